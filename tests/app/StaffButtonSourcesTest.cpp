/*
 * Checks that a staff-exclusion press, whether it comes as a message on a broker queue or as an
 * edge on an IO board input pin, makes a line tracker write one walker as staff. One broker serves
 * the whole suite. Each case first clears the queue and the button's process-wide state. It then
 * builds the program's sources pointed at that broker, registers them with StaffExclusionButton,
 * and builds a tracker whose environment starts those sources. Scripted frames move a fake clock
 * 100 ms each, and the rows the environment records are packed into integers and compared.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "app/StaffButtonSources.h"
#include "classify/GPIO_QZR_API.h"
#include "classify/IoBoard.h"
#include "classify/StaffExclusionButtonPin.h"
#include "platform/InMemoryGpio.h"
#include "tests/support/AmqpBroker.h"
#include "tests/support/HandlerRoot.h"
#include "tests/support/TrackingFakes.h"
#include "tests/support/WaitUntil.h"
#include "tracking/People3d.h"
#include "tracking/StaffExclusionButton.h"
#include "tracking/TrackPeople.h"

using namespace std::chrono_literals;
using tckPpl::StaffExclusionButton;

namespace {

// The fake environment, but the button sources are the program's.
class ProgramButtonEnvironment : public testsupport::FakeTrackerEnvironment {
public:
    using FakeTrackerEnvironment::FakeTrackerEnvironment;
    // The base call must still run: the first case expects environment->buttonSourcesStarted to be
    // 1 right after the tracker is built, and only then are the program's sources started.
    void startStaffButtonSources() override
    {
        FakeTrackerEnvironment::startStaffButtonSources();
        StaffExclusionButton::startSources();
    }
};

// Packs a detection at floor point (x, y) with a fixed 1.7 height and a pixel 40 px per metre from
// (80, 60); for example at(1.1, 0) gives pixel (124, 60).
tckCmn::humanPoint at(float x, float y)
{
    tckCmn::humanPoint p;
    p.position = {x, y};
    p.height = 1.7F;
    p.pixel = {80 + static_cast<int>(std::lround(x * 40.0F)), 60 + static_cast<int>(std::lround(y * 40.0F))};
    return p;
}

// The program's button sources (one broker node shared by the cases, an IO
// board on an in-memory pin bank) feeding a line tracker with one entry
// counter that is driven by scripted detections; events are recorded by the
// fake environment.
class StaffButtonSourcesTest : public ::testing::Test {
protected:
    // Static, so a single broker process is shared by every case; TearDownTestSuite drops it after
    // the last case.
    static void SetUpTestSuite() { broker = std::make_unique<testsupport::AmqpBroker>(); }
    static void TearDownTestSuite() { broker.reset(); }

    void SetUp() override
    {
        ASSERT_TRUE(broker);
        // Drops messages an earlier case left behind, such as the press the first case
        // deliberately leaves waiting in the queue.
        broker->deleteQueue(RabbitMQ::queueName);
        // The button's counters are static and outlive each fixture, so they are cleared before
        // every case and again after it.
        StaffExclusionButton::resetForTesting();
        environment->current.greenNoise = false;
        environment->current.multipleLineCounting = true;
    }
    void TearDown() override
    {
        // The sources object lives in the test body and is destroyed before TearDown runs, so the
        // static registration is cleared here instead of being left pointing at it.
        StaffExclusionButton::setSources(nullptr);
        StaffExclusionButton::resetForTesting();
    }

    std::unique_ptr<StaffButtonSources> makeSources()
    {
        RabbitMQ::Settings settings = StaffButtonSources::consumerSettings();
        settings.address.host = "127.0.0.1";
        settings.address.port = broker->port();
        settings.firstRetry = 200ms;
        auto sources = std::make_unique<StaffButtonSources>(handlerRoot.handler(), &api, settings);
        // Registered before makeTracker is called, because building the tracker starts the sources
        // through StaffExclusionButton::startSources.
        StaffExclusionButton::setSources(sources.get());
        return sources;
    }

    std::unique_ptr<tckPpl::TrackPeople> makeTracker()
    {
        return std::make_unique<tckPpl::TrackPeople>(
            environment, std::vector<std::shared_ptr<MultiClassEventCounterInterface>>{counter}, 0);
    }

    void frame(tckPpl::TrackPeople& tracker, std::vector<tckCmn::humanPoint> detections)
    {
        const float dt = 0.1F;
        // Each frame stands for 0.1 s, and the speed setting is multiplied by dt × 100; a speed of
        // 1 therefore gives 10.
        const float scaled = static_cast<float>(environment->current.speed) * dt * 100.0F;
        tracker.process(scaled, dt, detections, mats, ++frameNumber);
        // The fake clock moves by the same 100 ms as dt, so event times agree with the frames.
        environment->clock.advance(100);
    }

    // Walker A walks 1 m along y = 0 while walker B waits at y = 3.
    void walk(tckPpl::TrackPeople& tracker)
    {
        // k runs 0..10, which is 11 frames: walker A goes from x = 0 to x = 1.0 in 0.1 m steps
        // while B stays at (0, 3).
        for (int k = 0; k <= 10; ++k)
            frame(tracker, {at(0.1F * static_cast<float>(k), 0.0F), at(0.0F, 3.0F)});
    }

    // Both leave; their finished events are written once they are deleted.
    std::vector<int> typesWritten(tckPpl::TrackPeople& tracker)
    {
        // Fifteen empty frames (1.5 s on the fake clock) let the tracker drop both tracks so their
        // rows get written.
        for (int k = 0; k < 15; ++k)
            frame(tracker, {});
        std::vector<int> types;
        for (const auto& row : environment->rows)
            types.push_back(row.peopleId * 1000 + row.peopleTypeId * 100 + row.combineObjectTypeId);
        return types;
    }

    static inline std::unique_ptr<testsupport::AmqpBroker> broker;
    testsupport::HandlerRoot handlerRoot;
    std::shared_ptr<InMemoryGpio> gpio = std::make_shared<InMemoryGpio>();
    std::shared_ptr<IoBoard> board =
        std::make_shared<IoBoard>(IoBoard::Setup{gpio, "", "", [](std::chrono::milliseconds) {}, "mpg123"});
    GPIO_QZR_API api{board};
    std::shared_ptr<ProgramButtonEnvironment> environment =
        std::make_shared<ProgramButtonEnvironment>(handlerRoot.root.path() + "/eventRaw.db");
    std::vector<testsupport::RecordingCounter::Call> calls;
    std::shared_ptr<testsupport::RecordingCounter> counter = std::make_shared<testsupport::RecordingCounter>(1, calls, true);
    std::shared_ptr<TrackingInterface::TrackMats> mats = std::make_shared<TrackingInterface::TrackMats>();
    unsigned short frameNumber = 0;
};

TEST_F(StaffButtonSourcesTest, ABrokerButtonMessageExcludesTheWalkerOthersChangeNothing)
{
    auto sources = makeSources();
    auto tracker = makeTracker();
    ASSERT_EQ(1, environment->buttonSourcesStarted);
    // Waiting for the consumer matters because SetUp deleted the queue; messages published before
    // it is declared and bound again would reach no queue.
    ASSERT_TRUE(testsupport::waitUntil([&] { return sources->consumer().isReady(); }, 60s)) << broker->output();
    walk(*tracker);

    // These three messages must not press: the first has a routing key for another topic, and the
    // other two are a malformed 100-byte body and a 1 MiB body of spaces.
    broker->publish(RabbitMQ::exchangeName, "kestrine.Elsewhere", "{}");
    broker->publish(RabbitMQ::exchangeName, "kestrine.SEButton", std::string(100, '['));
    broker->publish(RabbitMQ::exchangeName, "kestrine.SEButton", std::string(1 << 20, ' '));
    // The queue counts reaching zero shows that all three messages were taken and acknowledged
    // before the frame below checks that none of them pressed.
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            const auto counts = broker->counts(RabbitMQ::queueName);
            return counts.ready == 0 && counts.unacknowledged == 0;
        },
        60s));
    frame(*tracker, {at(1.1F, 0.0F), at(0.0F, 3.0F)});
    EXPECT_EQ(0, StaffExclusionButton::pendingPresses());
    // Walker A still has type 1, so no press reached the tracker.
    EXPECT_EQ(1, dynamic_cast<tckPpl::People3d&>(*tracker->getPeople()[0]).PeopleTypeID);

    // Any other message of the queue presses, JSON or not.
    broker->publish(RabbitMQ::exchangeName, "kestrine.SEButton", "pressed");
    // A press stays pending until the next frame uses it up.
    ASSERT_TRUE(testsupport::waitUntil([] { return StaffExclusionButton::pendingPresses() == 1; }, 60s));
    frame(*tracker, {at(1.2F, 0.0F), at(0.0F, 3.0F)});
    // After that frame the press has been spent on excluding a walker.
    EXPECT_EQ(0, StaffExclusionButton::exclusionsLeft.load());

    // Walker A (PeopleID 1) is written as staff; walker B, who never walked, as a person.
    EXPECT_EQ(typesWritten(*tracker), (std::vector<int>{1221, 2111}));
    const auto counts = broker->counts(RabbitMQ::queueName);
    EXPECT_EQ(0, counts.ready);
    EXPECT_EQ(0, counts.unacknowledged);

    // A press after the tracker is gone only waits in the queue.
    tracker.reset();
    broker->publish(RabbitMQ::exchangeName, "kestrine.SEButton", "{}");
    EXPECT_TRUE(testsupport::waitUntil([] { return StaffExclusionButton::pendingPresses() == 1; }, 60s));
    // Destroyed here, while the broker is still up; TearDown then clears the registration.
    sources.reset();
}

TEST_F(StaffButtonSourcesTest, TheBoardButtonExcludesTheWalkerTheSameWay)
{
    auto sources = makeSources();
    auto tracker = makeTracker();
    // An in-memory pin bank with no pins set detects as neither v6 nor v10a, so the sources watch
    // otherBoardPin.
    ASSERT_EQ(StaffExclusionButtonPin::otherBoardPin, sources->buttonPin()) << "a board that is not v6 or v10a";
    walk(*tracker);

    // A rising edge and then a falling edge; waitForInterrupts makes sure the handler has run
    // before the press count is read.
    gpio->setInputLevel(StaffExclusionButtonPin::otherBoardPin, 1);
    gpio->setInputLevel(StaffExclusionButtonPin::otherBoardPin, 0);
    gpio->waitForInterrupts();
    EXPECT_EQ(1, StaffExclusionButton::pendingPresses());
    frame(*tracker, {at(1.1F, 0.0F), at(0.0F, 3.0F)});
    EXPECT_EQ(typesWritten(*tracker), (std::vector<int>{1221, 2111}));
}

TEST_F(StaffButtonSourcesTest, AV6BoardHasNoButtonPin)
{
    // Setting pins 12 and 13 high as inputs is what makes this board detect as v6, which the
    // assertion below confirms.
    gpio->setPin(12, "IN", 1);
    gpio->setPin(13, "IN", 1);
    auto v6 = std::make_shared<IoBoard>(IoBoard::Setup{gpio, "", "", [](std::chrono::milliseconds) {}, "mpg123"});
    GPIO_QZR_API v6Api(v6);
    ASSERT_EQ(IoBoardDetector::v6Board, v6Api.getBoardType());
    int presses = 0;
    // On a v6 board registerPress returns noPin and does not register the callback.
    EXPECT_EQ(StaffExclusionButtonPin::noPin,
              StaffExclusionButtonPin::registerPress(v6Api, [&] { ++presses; }, [](const std::string&) {}));
    // Toggling both candidate pins still gives no presses, so no handler was attached to either of
    // them.
    for (const int pin : {StaffExclusionButtonPin::v10aPin, StaffExclusionButtonPin::otherBoardPin}) {
        gpio->setInputLevel(pin, 0);
        gpio->setInputLevel(pin, 1);
    }
    gpio->waitForInterrupts();
    EXPECT_EQ(0, presses);
}

}
