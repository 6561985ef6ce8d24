#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "counting/CountingServices.h"
#include "counting/NormalCounter.h"
#include "counting/StereoImageAnalyzer.h"
#include "counting/Verification.h"
#include "net/RabbitMq.h"
#include "params/ParamHandler.h"
#include "sim/StereoRig.h"
#include "storage/CountingTable.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/TempRoot.h"

namespace testsupport {

// The program's frame analyzer on an installed device root: the device image
// installed in a temporary root with the default stereo rig's calibration and
// field-of-view files, the parameter handler on its databases, the counting
// writers posting to a loopback bus bridge, a verification log writer and
// the analyzer, each made when the test asks for it.
// The device is not a development host and the console debug stream goes to
// `console` while the test runs.
class InstalledDeviceScene : public ::testing::Test {
protected:
    static constexpr double fps = 15.0;
    static inline const std::string kestrineFolder = "/home/pi/Kestrine/";
    static inline const std::string projectFolder = "/home/pi/projects/Ombrevale/";

    void TearDown() override;

    // Installs the device image and writes the rig's files; false when the
    // installation fails. `timestamps`: the console lines carry their time.
    // `freshShared`: the shared table names, the loaded parameter flag and
    // the zone parameter list start over first.
    bool install(bool timestamps, bool freshShared = false);
    // Replaces a row of the parameter database, adding it where missing.
    void setParameter(const std::string& name, const std::string& value) const;
    std::string storedParameter(const std::string& name) const;
    // Creates the parameter handler and reads its configuration (no refresh).
    void openHandler();
    // Creates the bus poster and the counting writers; `resetCounting`: the
    // counting table starts without old rows.
    void openCounting(bool resetCounting);
    // Creates the verification log writer on the handler's settings.
    void openVerification();
    // The handler's services counting into this fixture's counting writers
    // (the handler's own where none are open), with the test's clock.
    // `handlerExtras`: the person table, poster, occupancy and statistics
    // writers of the handler come along too.
    CountingServices services(CountingServices::Clock clock = {}, bool handlerExtras = false);
    // Makes the analyzer on services() and initialises it.
    void makeAnalyzer(CountingServices::Clock clock = {}, bool handlerExtras = false);
    NormalCounter& normalCounter();

    // The summed in and out values of the counting rows.
    std::pair<int, int> countedTotals() const;
    // The number of event rows matching an SQL condition on EventRaw.
    int eventRows(const std::string& condition) const;

    // Frames rendered once per test program under a key naming the scene and
    // renderer: the first call renders them with `render(index)`.
    static const std::vector<cv::Mat>& renderedOnce(const std::string& key, int count,
                                                     const std::function<cv::Mat(int)>& render);

    TempRoot root;
    std::ostringstream console;
    const stereoSim::StereoRig rig;
    std::unique_ptr<ParamHandler> handler;
    LoopbackHttpServer bridge;
    std::unique_ptr<RabbitMq> poster;
    std::unique_ptr<sqlDatabase::CountingTable> counting;
    std::unique_ptr<Verification> verification;
    std::shared_ptr<ThreeDCalculation::Camera> geometry;
    std::unique_ptr<StereoImageAnalyzer> analyzer;
};

}
