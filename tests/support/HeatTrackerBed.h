#pragma once

#include <condition_variable>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "tests/support/AreaTrackerBed.h"
#include "tracking/StaffCallBoardInterface.h"
#include "tracking/TrackHeat.h"
#include "tracking/VipCallButton.h"

namespace testsupport {

// A tracker environment that records the heat trackers' rows and hands out
// tag zones and a staff-call board set by the test.
class HeatEnvironment : public FakeTrackerEnvironment {
public:
    struct HeatRow {
        unsigned passedByZone, engagedZone;
        float zoneDwell;
        unsigned passedByArea, engagedArea;
        float areaDwell;
        bool operator==(const HeatRow&) const = default;
    };
    struct HourlyRow {
        cv::Mat map;
        std::time_t hourStart;
    };
    struct ServeRow {
        float zoneDwell, areaDwell, waiting, serving;
    };
    struct TagRow {
        std::string text;
        float trackedTime;
    };

    using FakeTrackerEnvironment::FakeTrackerEnvironment;

    float frameCounted() const override { return frameCountedSeconds; }
    std::vector<tckPpl::TagZone> tagZones() const override { return tags; }
    void writeHeat(unsigned a, unsigned b, float zoneDwell, unsigned c, unsigned d, float areaDwell) override
    {
        heatRows.push_back({a, b, zoneDwell, c, d, areaDwell});
    }
    void writeHeatZoneHourly(const cv::Mat& map, std::time_t hourStart) override
    {
        hourlyRows.push_back({map.clone(), hourStart});
    }
    void writeServeTime(float a, float b, float c, float d) override { serveRows.push_back({a, b, c, d}); }
    void writeMultipleHeat(const std::string& text, float trackedTime) override
    {
        tagRows.push_back({text, trackedTime});
    }
    std::shared_ptr<tckPpl::StaffCallBoardInterface> staffCallBoard() const override { return board; }

    float frameCountedSeconds = 5.0F;
    std::vector<tckPpl::TagZone> tags;
    std::shared_ptr<tckPpl::StaffCallBoardInterface> board;
    std::vector<HeatRow> heatRows;
    std::vector<HourlyRow> hourlyRows;
    std::vector<ServeRow> serveRows;
    std::vector<TagRow> tagRows;
};

// A staff-call board that records what it is asked. The alarm "plays" until
// stopAlarm() or finishAlarm(), on the thread that called playAlarm().
class FakeCallBoard : public tckPpl::StaffCallBoardInterface {
public:
    int boardType() const override { return type; }
    bool hasCallButton() const override { return button; }
    void registerCallButton(std::function<void()> handler) override
    {
        std::lock_guard<std::mutex> guard(lock);
        ++registrations;
        this->handler = std::move(handler);
    }
    void releaseCallButton() override
    {
        std::lock_guard<std::mutex> guard(lock);
        handler = nullptr;
    }
    bool playAlarm() override
    {
        std::unique_lock<std::mutex> guard(lock);
        ++alarmsPlayed;
        playing = true;
        changed.notify_all();
        changed.wait(guard, [this] { return !playing; });
        return true;
    }
    void stopAlarm() override { finishAlarm(); }
    bool isAlarmPlaying() const override
    {
        std::lock_guard<std::mutex> guard(lock);
        return playing;
    }
    void showRedLed(int seconds) override
    {
        std::lock_guard<std::mutex> guard(lock);
        redSeconds.push_back(seconds);
    }
    void blinkRedLed() override
    {
        std::lock_guard<std::mutex> guard(lock);
        ++blinks;
    }

    void finishAlarm()
    {
        std::lock_guard<std::mutex> guard(lock);
        playing = false;
        changed.notify_all();
    }
    bool waitPlaying()
    {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(10), [this] { return playing; });
    }
    // The registered handler, as the interrupt thread would call it.
    void pressButton()
    {
        std::function<void()> call;
        {
            std::lock_guard<std::mutex> guard(lock);
            call = handler;
        }
        if (call)
            call();
    }
    int played() const
    {
        std::lock_guard<std::mutex> guard(lock);
        return alarmsPlayed;
    }

    int type = 1;
    bool button = true;
    int registrations = 0;
    int blinks = 0;
    std::vector<int> redSeconds;

private:
    mutable std::mutex lock;
    std::condition_variable changed;
    std::function<void()> handler;
    bool playing = false;
    int alarmsPlayed = 0;
};

// The area-tracker bed with a recording heat environment and the three heat
// files in the temporary folder. The real-world point map it writes is a
// 160 x 120 floor seen from 3 m: pixel (c, r) lies at x = (c - 80) * 0.05 m,
// y = (r - 60) * 0.05 m; columns below `shelfColumns` are a shelf top (1.5 m
// from the camera), not floor.
class HeatTrackerBed : public AreaTrackerBed {
public:
    static constexpr int shelfColumns = 10;

    HeatTrackerBed()
    {
        heat->current = environment->current;
        environment = heat;
        tckPpl::VipCallButton::resetForTesting();
    }
    ~HeatTrackerBed() { tckPpl::VipCallButton::resetForTesting(); }

    tckPpl::TrackHeat::Files files() const
    {
        return {root.path() + "/realWorld.xml", root.path() + "/FloorSpace3D.xml", root.path() + "/HeatMapData.xml"};
    }

    static cv::Mat realWorld()
    {
        cv::Mat points(120, 160, CV_32FC3);
        for (int r = 0; r < points.rows; ++r)
            for (int c = 0; c < points.cols; ++c)
                points.at<cv::Vec3f>(r, c) = cv::Vec3f((c - 80) * 0.05F, (r - 60) * 0.05F, c < shelfColumns ? 1.5F : 3.0F);
        return points;
    }

    void writeRealWorld() const
    {
        cv::FileStorage storage(files().realWorld, cv::FileStorage::WRITE);
        storage << "realWorldPoint" << realWorld();
    }

    // A detection at a floor position with the pixel the real-world map gives it.
    static tckCmn::humanPoint floorPoint(float x, float y)
    {
        const cv::Point pixel(static_cast<int>(std::lround(x / 0.05F)) + 80,
                              static_cast<int>(std::lround(y / 0.05F)) + 60);
        return at(x, y, pixel);
    }

    std::shared_ptr<HeatEnvironment> heat = std::make_shared<HeatEnvironment>(root.path() + "/eventRaw.db");
};

}
