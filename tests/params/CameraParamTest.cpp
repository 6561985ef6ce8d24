/*
 * Tests CameraParam's error file and value copying: setError writes only once the target folder
 * exists, with each call replacing the file's content, and copyValuesFrom takes fps and the
 * live-stream flag from a loaded group whose table load leaves that flag at zero.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "params/CameraParam.h"
#include "params/ParamGroupLoader.h"
#include "tests/support/ParamDatabase.h"
#include "tests/support/TempRoot.h"
#include "util/HostKind.h"

using namespace sqlDatabase::ParamTableElement;

TEST(CameraParamTest, ErrorFileHoldsTheLastErrorOnly)
{
    testsupport::TempRoot root;
    CameraParam::setError("no error");
    EXPECT_FALSE(root.exists(CameraParam::errorFilename)) << "no folder, nothing written";

    std::filesystem::create_directories(root.file("/home/pi/projects/Ombrevale"));
    CameraParam::setError("Failed to detect camera");
    CameraParam::setError("no error");
    EXPECT_EQ("no error\n", root.readFile(CameraParam::errorFilename));
}

TEST(CameraParamTest, LiveStreamActiveIsCopiedButNeverLoaded)
{
    // Forces the non-development host behaviour; the override is cleared with nullopt at the end
    // of the test.
    hostKind::setDevelopmentHost(false);
    testsupport::TempRoot root;
    testsupport::ParamDatabase db(root);
    db.put("fps", "25");

    CameraParam loaded;
    ParamGroupLoader({&loaded}).load(db.path());
    EXPECT_EQ(25, loaded.getFps());
    EXPECT_EQ(0, loaded.getLiveStreamActive());

    CameraParam member;
    member.setLiveStreamActive(1);
    member.copyValuesFrom(loaded);
    EXPECT_EQ(25, member.getFps());
    EXPECT_EQ(0, member.getLiveStreamActive()) << "falls back to the loaded group's";
    // The lens degree reads 100, though neither the table nor the test sets it.
    EXPECT_EQ(100, member.getBuiltCameraDegree());
    hostKind::setDevelopmentHost(std::nullopt);
}
