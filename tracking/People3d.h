#pragma once

#include <memory>

#include "tracking/People.h"

namespace tckPpl {

// The person record of every three-dimensional tracker: a constant-velocity
// Kalman filter over floor x, floor y and head height, the running human
// score of the human-versus-noise classifier, and the two type identifiers
// that every written event carries.
//
// `CombineObjectTypeID` holds one decimal digit per decision, counted from the
// units digit: 0 human (1) or noise (0); 1 person (1) or staff (2); 3 the
// height class (3 up to 1.4 m, else 5; 0 until decided).
class People3d : public tckCmn::People {
public:
    People3d(const tckCmn::humanPoint& first, unsigned short id,
             std::shared_ptr<tckCmn::People::StaffExclusion> staff);
    // A person without points; its owner fills the path and the filter.
    People3d(unsigned short id, std::shared_ptr<tckCmn::People::StaffExclusion> staff);

    // Percentage of human score over the scored points; -1 when none was scored.
    float getPercentageOfHumanCounter() override;
    // One frame's movement update, with the matched detection or null. The
    // person needs a path point and a predicted point (predict runs first).
    virtual void move(float& dt, const tckCmn::humanPoint* point);

    // Advances the filter by dt seconds and records the predicted point.
    void predict(float dt);

    // Asks the event's trigger to save the event (only a confirmed end writes a
    // row) with this person's types, as staff when the event says so: the
    // person's own types are put back afterwards. The staff mark stays, so
    // every later row of the event is staff as well.
    void saveEvent(tckCmn::People::CountingEvent& event, int metricId, int regionId);

    int getCombineObjectTypeIDDigit(int n) const;
    void setCombineObjectTypeIDDigit(int n, int value);
    void setTypeID(short type) { PeopleTypeID = type; }
    short getTypeID() const { return PeopleTypeID; }

    float humanScoreSum = 0.0F;
    int humanScoreCount = 0;
    int edgeHoldFrames = 0;
    short PeopleTypeID = 1;
    int CombineObjectTypeID = 11;

protected:
    People3d(const People3d& other) = default;

private:
    void countHumanScore(const tckCmn::humanPoint& point);
    void setUpFilter(const tckCmn::humanPoint& first);
    // A point made by the filter: image fields from the last path point, the rest default.
    tckCmn::humanPoint filterPoint(float x, float y, float height, bool withRects) const;
};

}
