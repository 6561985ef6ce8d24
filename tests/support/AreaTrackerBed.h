#pragma once

#include <cmath>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include "tests/support/TempRoot.h"
#include "tests/support/TrackingFakes.h"
#include "tracking/StaffExclusionButton.h"
#include "tracking/TrackPeople.h"
#include "util/ThreeDCalculationCamera.h"

namespace testsupport {

// What the area-family tracker tests share: a 160 x 120 working image seen
// by a 90 x 90 degree lens from 3 m, a floor space of pixels (10, 10) to
// (150, 110), a fake environment with area settings, a blank 8-bit noise map,
// and frames of 0.1 s.
class AreaTrackerBed {
public:
    static constexpr float dt = 0.1F;

    AreaTrackerBed()
    {
        tckPpl::StaffExclusionButton::resetForTesting();
        auto& s = environment->current;
        s.greenNoise = false;
        s.maxMissingFrame = 10;
        s.ceilingHeight = 3.0F;
        s.floorSpace = {{10, 10}, {150, 10}, {150, 110}, {10, 110}};
        mats->greenNoiseMap = cv::Mat::zeros(120, 160, CV_8UC1);
    }
    ~AreaTrackerBed() { tckPpl::StaffExclusionButton::resetForTesting(); }

    static std::shared_ptr<ThreeDCalculation::Camera> makeCamera()
    {
        const cv::Mat intrinsic = (cv::Mat_<double>(3, 3) << 80, 0, 80, 0, 60, 60, 0, 0, 1);
        return std::make_shared<ThreeDCalculation::Camera>(intrinsic, 0, 0, 1.0F, cv::Point(80, 60), cv::Size(160, 120));
    }

    // A head at a floor position (metres) and an image pixel.
    static tckCmn::humanPoint at(float x, float y, cv::Point pixel = {80, 60}, int label = 0)
    {
        tckCmn::humanPoint p;
        p.position = {x, y};
        p.height = 1.7F;
        p.pixel = pixel;
        p.classValue = label;
        return p;
    }

    void frame(tckPpl::TrackPeople& tracker, std::vector<tckCmn::humanPoint> detections)
    {
        const float scaled = static_cast<float>(environment->current.speed) * dt * 100.0F;
        tracker.process(scaled, dt, detections, mats, ++frameNumber);
        environment->clock.advance(100);
    }

    TempRoot root;
    std::shared_ptr<FakeTrackerEnvironment> environment =
        std::make_shared<FakeTrackerEnvironment>(root.path() + "/eventRaw.db");
    std::shared_ptr<ThreeDCalculation::Camera> camera = makeCamera();
    std::shared_ptr<TrackingInterface::TrackMats> mats = std::make_shared<TrackingInterface::TrackMats>();
    unsigned short frameNumber = 0;
};

}
