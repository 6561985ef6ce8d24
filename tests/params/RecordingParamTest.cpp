/*
 * Checks that RecordingParam writes each piece of recording state to its own one-line text file in
 * the project folder, and that a fresh instance reads that state back through retrieveResumeInfo.
 * It also checks that unreadable files give empty values and that loading database rows through
 * ParamGroupLoader sets the recording flags without touching the file-backed state. SetUp creates
 * the folder under the temporary root because every setter writes into it.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>

#include "params/ParamGroupLoader.h"
#include "params/RecordingParam.h"
#include "tests/support/ParamDatabase.h"
#include "tests/support/TempRoot.h"
#include "util/HostKind.h"

using namespace sqlDatabase::ParamTableElement;

namespace {

const std::string folder = "/home/pi/projects/Ombrevale";

class RecordingParamTest : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directories(root.file(folder)); }

    testsupport::TempRoot root;
};

}

TEST_F(RecordingParamTest, StateIsMirroredInItsFilesAndReadBack)
{
    RecordingParam recording;
    // Taken before setFilename, so the start time stamped by a non-empty name must be at least
    // this value.
    const auto before = std::time(nullptr);
    recording.setFilename("/home/pi/Kestrine/Recording/a.h264");
    recording.setFrameCount(1234);
    recording.setMappingFilename("map.db");
    // Each setter rewrites its file at once as the value followed by a newline.
    EXPECT_EQ("/home/pi/Kestrine/Recording/a.h264\n", root.readFile(folder + "/recordFilename.txt"));
    EXPECT_EQ("1234\n", root.readFile(folder + "/recordFrameCount.txt"));
    EXPECT_EQ("map.db\n", root.readFile(folder + "/mappingFilename.txt"));
    const auto started = recording.getStartTime();
    EXPECT_GE(started, before);
    EXPECT_EQ(std::to_string(started) + "\n", root.readFile(folder + "/recordStartTime.txt"));

    // An empty name ends the recording but keeps its start time.
    recording.setFilename("");
    // An empty name still rewrites the file, leaving only the newline.
    EXPECT_EQ("\n", root.readFile(folder + "/recordFilename.txt"));
    EXPECT_EQ(started, recording.getStartTime());

    // The second line checks that retrieveResumeInfo takes only the first line of the file.
    root.writeFile(folder + "/recordFilename.txt", "resumed.h264\nignored\n");
    RecordingParam restarted;
    restarted.retrieveResumeInfo();
    EXPECT_EQ("resumed.h264", restarted.getFilename());
    EXPECT_EQ(1234, restarted.getFrameCount());
    // Frame count, start time and mapping name come only from the files the first instance wrote,
    // because this instance has set nothing.
    EXPECT_EQ(started, restarted.getStartTime());
    EXPECT_EQ("map.db", restarted.getMappingFilename());
}

TEST_F(RecordingParamTest, UnreadableStateGivesEmptyValues)
{
    // The count file is not numeric and the other files are absent, so every getter must fall back
    // to an empty string or zero.
    root.writeFile(folder + "/recordFrameCount.txt", "not a number\n");
    RecordingParam recording;
    recording.retrieveResumeInfo();
    EXPECT_EQ("", recording.getFilename());
    EXPECT_EQ(0, recording.getFrameCount());
    EXPECT_EQ(0, recording.getStartTime());
    EXPECT_EQ("", recording.getMappingFilename());

    // With the folder gone the file write fails, yet the in-memory value must still change.
    std::filesystem::remove_all(root.file(folder));
    recording.setFrameCount(7);
    EXPECT_EQ(7, recording.getFrameCount()) << "a file that cannot be written is skipped";
}

TEST_F(RecordingParamTest, LoadingRowsLeavesTheState)
{
    // Forces the non-development host kind for this load; the last line sets it back to
    // std::nullopt so later tests see the default.
    hostKind::setDevelopmentHost(false);
    testsupport::ParamDatabase db(root);
    db.put("Recording", "1");
    db.put("RecordPlusDepthCurrent", "-2");
    RecordingParam recording;
    recording.setFilename("running.h264");
    // The loader fills Recording and RecordPlusDepthCurrent from the rows, while the filename set
    // just before must survive the load.
    ParamGroupLoader({&recording}).load(db.path());
    EXPECT_TRUE(recording.getRecording());
    EXPECT_EQ(-2, recording.getRecordPlusDepthCurrent());
    EXPECT_EQ("running.h264", recording.getFilename());
    hostKind::setDevelopmentHost(std::nullopt);
}
