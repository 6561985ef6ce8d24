/*
 * Checks the verification log, a JSON-shaped text file in the recording folder of a temporary
 * device root that holds the direction of the counting lines, one entry per in/out count and the
 * recording's start and end times. The fixture builds each Verification from the environment and
 * recording parameters and a clock lambda that reads the `now` field, so a test sets `now` before
 * a call to fix its timestamp. A log's life is createLogFile, any number of writeInOutLog calls,
 * then endLog, which closes the entry array, appends the recording times and clears the recording
 * filename. Debug output goes to `console` so the refusal messages can be searched.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include <nlohmann/json.hpp>

#include "counting/Verification.h"
#include "params/EnvironmentParam.h"
#include "params/RecordingParam.h"
#include "tests/support/TempRoot.h"
#include "util/Debug.h"

namespace {

using Line = std::vector<cv::Point>;

// The exact opening bytes of a new log for the fixture's lines. The closed forms built below show
// endLog trimming this trailing text, or an entry's trailing ", ", before it writes the closing
// bracket.
const std::string header = "{ \n\"lineData\":{ \n\"width\":320, \n\"height\":240, \n\"direction\":\"opposite\"\n},"
                           "\"countingData\":[ \n";

// One entry exactly as writeInOutLog writes it, trailing separator included, so entries can be
// joined and compared byte for byte.
std::string entry(long long timestamp, int frame, int in, int out)
{
    return "{\"timestamp\":" + std::to_string(timestamp) + ", \n\"frameCount\":" + std::to_string(frame) +
           ", \n\"inCount\":" + std::to_string(in) + ", \n\"outCount\":" + std::to_string(out) + " \n}, ";
}

// A device root with the recording folder and the project folder of the
// recording state, counting lines that give "opposite", and a hand-set clock.
class VerificationTest : public ::testing::Test {
protected:
    // Each test starts with both folders in place; the missing-folder test removes the recording
    // folder itself.
    void SetUp() override
    {
        std::filesystem::create_directories(root.file(Verification::recordingPath));
        std::filesystem::create_directories(root.file("/home/pi/projects/Ombrevale"));
        // The in line runs left to right and the out line right to left, which gives the
        // "opposite" written in the header above.
        environment.getInLine() = {{10, 60}, {150, 60}};
        environment.getOutLine() = {{150, 80}, {10, 80}};
        Debug::getInstance().setOutputForTesting(&console, true);
    }
    // Debug is detached before the fixture's stream is destroyed.
    void TearDown() override { Debug::getInstance().setOutputForTesting(nullptr, false); }

    // Each call reads the lines as they stand at construction; the lambda captures `this`, so a
    // later change to `now` reaches every later write.
    std::unique_ptr<Verification> makeLog()
    {
        return std::make_unique<Verification>(environment, recording, [this] { return now; });
    }
    // Reads the log of one recording name by the same folder and extension that Verification uses.
    std::string logText(const std::string& name) const
    {
        return root.readFile(Verification::recordingPath + name + Verification::logFileExtension);
    }
    // Names of every item in the recording folder, used to show that no file was made.
    std::vector<std::string> recordingFolder() const
    {
        std::vector<std::string> names;
        for (const auto& item : std::filesystem::directory_iterator(root.file(Verification::recordingPath)))
            names.push_back(item.path().filename().string());
        return names;
    }

    testsupport::TempRoot root;
    sqlDatabase::ParamTableElement::EnvironmentParam environment;
    sqlDatabase::ParamTableElement::RecordingParam recording;
    // Starting clock value; tests move it forward between calls to tell the timestamps apart.
    std::time_t now = 1700000000;
    std::ostringstream console;
};

}

TEST_F(VerificationTest, DirectionOfTheCountingLines)
{
    struct Case {
        Line in;
        Line out;
        const char* word;
    };
    // Reversing both lines gives "normal"; lines of three points keep "opposite"; lines drawn the
    // same way, an in line with a vertical leg or a vertical in line give "neither".
    const Case cases[] = {
        {{{10, 60}, {150, 60}}, {{150, 80}, {10, 80}}, "opposite"},
        {{{150, 60}, {10, 60}}, {{10, 80}, {150, 80}}, "normal"},
        {{{10, 60}, {80, 20}, {150, 60}}, {{150, 80}, {100, 100}, {10, 80}}, "opposite"},
        {{{10, 60}, {150, 60}}, {{10, 80}, {150, 80}}, "neither"},
        {{{10, 60}, {10, 90}, {150, 60}}, {{150, 80}, {10, 80}}, "neither"},
        {{{150, 60}, {150, 10}}, {{10, 80}, {150, 80}}, "neither"},
    };
    for (const Case& c : cases) {
        environment.getInLine() = c.in;
        environment.getOutLine() = c.out;
        EXPECT_STREQ(c.word, Verification::directionWord(makeLog()->getDirection()));
    }

    // A line of one point leaves the direction as it was.
    environment.getInLine() = {{10, 60}};
    // A one-point in line at construction leaves the starting value, neither.
    EXPECT_EQ(Verification::neither, makeLog()->getDirection());
    // This log is built while the in line still has one point; init then reads the new "normal"
    // pair.
    auto log = makeLog();
    environment.getInLine() = {{150, 60}, {10, 60}};
    environment.getOutLine() = {{10, 80}, {150, 80}};
    log->init();
    EXPECT_EQ(Verification::normal, log->getDirection());
    environment.getInLine() = {{20, 60}};
    // A later one-point line makes init keep the last direction rather than reset it to neither.
    log->init();
    EXPECT_EQ(Verification::normal, log->getDirection());
}

TEST_F(VerificationTest, InitCopiesTheLinesOnlyWhenTheyChanged)
{
    // A new log holds a copy of the lines, so it starts unchanged; lineHasChanged compares that
    // copy with the environment.
    auto log = makeLog();
    EXPECT_FALSE(log->lineHasChanged());
    environment.getOutLine()[1].y = 81;  // only a y
    EXPECT_TRUE(log->lineHasChanged());
    // init copies the changed lines, clearing the change, and the moved end point does not alter
    // the direction.
    log->init();
    EXPECT_FALSE(log->lineHasChanged());
    EXPECT_EQ(Verification::opposite, log->getDirection());
    // A point added to a line is a change as well.
    environment.getInLine().push_back({159, 60});
    EXPECT_TRUE(log->lineHasChanged());
}

TEST_F(VerificationTest, ExactBytesAndValidJsonForNoneAndThreeEntries)
{
    // A filename is set so endLog can be seen clearing it; the start time is read now because
    // endLog writes it into recordingData.
    recording.setFilename("rec1");
    const long long start = recording.getStartTime();

    auto log = makeLog();
    // With false the file is new and gets only the header.
    log->createLogFile("rec0", false);
    EXPECT_EQ(header, logText("rec0"));
    now = 1700000100;
    // endTime is the clock at this call, 1700000100.
    log->endLog("");
    const std::string emptyLog = header.substr(0, header.size() - 1) + "], \n\"recordingData\":{ \n\"startTime\":" +
                                 std::to_string(start) + ", \n\"endTime\":1700000100\n}}";
    EXPECT_EQ(emptyLog, logText("rec0"));
    // endLog clears the filename but keeps the start time.
    EXPECT_EQ("", recording.getFilename()) << "the recording state is cleared";
    EXPECT_EQ(start, recording.getStartTime());

    log->createLogFile("rec1", false);
    // The first entry takes the clock still at 1700000100; the next two take 1700000101.
    log->writeInOutLog(1, 0, 42);
    now = 1700000101;
    log->writeInOutLog(0, 2, 57);
    log->writeInOutLog(3, 1, 99);
    // While open, the file is header plus entries with their trailing separators, which is not yet
    // valid JSON.
    EXPECT_EQ(header + entry(1700000100, 42, 1, 0) + entry(1700000101, 57, 0, 2) + entry(1700000101, 99, 3, 1),
              logText("rec1"));
    now = 1700000200;
    log->endLog("");
    const std::string full = logText("rec1");
    // Closing turns the last entry's separator into the array's closing bracket and adds
    // recordingData with the times.
    EXPECT_EQ(header + entry(1700000100, 42, 1, 0) + entry(1700000101, 57, 0, 2) + "{\"timestamp\":1700000101, \n"
                  "\"frameCount\":99, \n\"inCount\":3, \n\"outCount\":1 \n}], \n\"recordingData\":{ \n"
                  "\"startTime\":" + std::to_string(start) + ", \n\"endTime\":1700000200\n}}",
              full);

    const auto none = nlohmann::json::parse(emptyLog);
    EXPECT_TRUE(none["countingData"].empty());
    const auto three = nlohmann::json::parse(full);
    std::vector<std::string> members;
    // ordered_json keeps the members in file order, so this checks the write order; plain json
    // would sort the keys.
    const auto ordered = nlohmann::ordered_json::parse(full);
    for (const auto& item : ordered.items())
        members.push_back(item.key());
    EXPECT_EQ((std::vector<std::string>{"lineData", "countingData", "recordingData"}), members);
    EXPECT_EQ("opposite", three["lineData"]["direction"]);
    ASSERT_EQ(3u, three["countingData"].size());
    EXPECT_EQ(57, three["countingData"][1]["frameCount"]);
    EXPECT_EQ(1700000200, three["recordingData"]["endTime"]);

    // With the log closed, entries go nowhere.
    log->writeInOutLog(1, 1, 100);
    // After endLog the log is closed and a write leaves the file as it was.
    EXPECT_EQ(full, logText("rec1"));
}

TEST_F(VerificationTest, RestartResumesOrClosesTheInterruptedLog)
{
    recording.setFilename("rec2");
    {
        // The scope ends without endLog, leaving a file with an open entry array, as after a
        // crash.
        auto first = makeLog();
        first->createLogFile("rec2", false);
        first->writeInOutLog(1, 0, 10);
    }  // the process ends without closing the log

    // The recording goes on after the restart: no second header.
    auto resumed = makeLog();
    // With true the existing file is appended to without a second header, so the entry from before
    // the restart and this one give two.
    resumed->createLogFile("rec2", true);
    resumed->writeInOutLog(0, 1, 11);
    resumed->endLog("");
    const auto parsed = nlohmann::json::parse(logText("rec2"));
    ASSERT_EQ(2u, parsed["countingData"].size());
    EXPECT_EQ(11, parsed["countingData"][1]["frameCount"]);

    // Outside every schedule the leftover log is closed by name.
    recording.setFilename("rec3");
    {
        auto first = makeLog();
        first->createLogFile("rec3", false);
        first->writeInOutLog(2, 0, 20);
    }
    auto restarted = makeLog();
    // A new log with nothing open closes the leftover file by the recording filename, clears that
    // filename and leaves only a newline in the filename file.
    restarted->endLog(recording.getFilename());
    EXPECT_EQ(1u, nlohmann::json::parse(logText("rec3"))["countingData"].size());
    EXPECT_EQ("", recording.getFilename());
    EXPECT_EQ("\n", root.readFile(sqlDatabase::ParamTableElement::RecordingParam::filenameFile));
}

TEST_F(VerificationTest, NoOpenLogAndRefusedNamesWriteNothing)
{
    auto log = makeLog();
    // With nothing open, writing and ending do nothing and no file appears.
    log->writeInOutLog(1, 0, 5);
    log->endLog("");
    EXPECT_TRUE(recordingFolder().empty()) << "no log open: no file";

    // A file outside the recording folder that a crafted name would reach.
    root.writeFile("/home/pi/Kestrine/x.txt", "keep");
    // Each name holds "..", a slash or an absolute path; "a..b" shows that ".." anywhere in the
    // name is refused. logFilePath gives an empty path, and no call creates a file or touches the
    // one outside.
    for (const std::string name : {"../x", "sub/x", "..", "a..b", "/home/pi/Kestrine/x"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ("", Verification::logFilePath(name));
        log->createLogFile(name, false);
        log->writeInOutLog(1, 0, 5);
        log->endLog(name);
        log->endLog("");
        EXPECT_EQ("keep", root.readFile("/home/pi/Kestrine/x.txt"));
        EXPECT_TRUE(recordingFolder().empty());
    }
    // The refusal is reported on the Debug output with the name in quotes.
    EXPECT_NE(std::string::npos, console.str().find("Verification log refused for recording name \"../x\""));

    // A refused name in the recording state is still cleared.
    recording.setFilename("../x");
    // endLog with a refused name still clears the recording filename, while the file outside is
    // kept.
    log->endLog(recording.getFilename());
    EXPECT_EQ("", recording.getFilename());
    EXPECT_EQ("keep", root.readFile("/home/pi/Kestrine/x.txt"));
}

TEST_F(VerificationTest, MissingFolderLosesTheLogQuietly)
{
    // Without the folder createLogFile cannot open the file, and the calls that follow neither
    // report nor create the folder.
    std::filesystem::remove_all(root.file(Verification::recordingPath));
    auto log = makeLog();
    log->createLogFile("rec4", false);
    log->writeInOutLog(1, 0, 5);
    log->endLog("");
    EXPECT_FALSE(root.exists(Verification::recordingPath));
    // The log is closed: after the folder returns nothing is appended.
    std::filesystem::create_directories(root.file(Verification::recordingPath));
    // The failed open left the log closed, so a write after the folder returns makes no file.
    log->writeInOutLog(1, 0, 6);
    EXPECT_TRUE(recordingFolder().empty());
}
