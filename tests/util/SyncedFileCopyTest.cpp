/*
 * Tests copyFileSynced and syncPath inside a temporary root, with Debug output captured so that
 * messages can be checked. A successful copy replaces the target with the full source content and
 * permission bits, logs nothing, and leaves no extra file in the folder. A failed copy keeps the
 * old target, leaves no temporary file, and logs a message that starts by naming the failing step.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <sstream>

#include "tests/support/TempRoot.h"
#include "util/Debug.h"
#include "util/SyncedFileCopy.h"

namespace {

class SyncedFileCopyTest : public ::testing::Test {
protected:
    // SetUp sends Debug output into console, and TearDown detaches it again before the fixture's
    // console is destroyed.
    void SetUp() override { Debug::getInstance().setOutputForTesting(&console, true); }
    void TearDown() override { Debug::getInstance().setOutputForTesting(nullptr, false); }

    // Returns the sorted entry names of one folder, so that whole-list comparisons prove no
    // leftover temporary file exists.
    std::vector<std::string> folderEntries(const std::string& devicePath) const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(root.file(devicePath)))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    testsupport::TempRoot root;
    std::ostringstream console;
};

}

TEST_F(SyncedFileCopyTest, ReplacesTargetWithFullCopy)
{
    // Binary content larger than one copy buffer.
    std::string content;
    // Because 7 shares no factor with 256, i * 7 cast to char cycles through every byte value,
    // zero included, across 200000 bytes.
    for (int i = 0; i < 200000; ++i)
        content.push_back(static_cast<char>(i * 7));
    root.writeFile("/home/pi/model.xml-temp", content);
    root.writeFile("/home/pi/model.xml", "old model");
    // Mode 0640 is set on the source, and the copy must carry it over to the replaced target.
    chmod(root.file("/home/pi/model.xml-temp").c_str(), 0640);

    EXPECT_TRUE(copyFileSynced(root.file("/home/pi/model.xml-temp"), root.file("/home/pi/model.xml")));
    EXPECT_EQ(content, root.readFile("/home/pi/model.xml"));
    EXPECT_EQ(content, root.readFile("/home/pi/model.xml-temp"));
    struct stat info{};
    ASSERT_EQ(0, stat(root.file("/home/pi/model.xml").c_str(), &info));
    EXPECT_EQ(0640u, info.st_mode & 07777);
    EXPECT_EQ((std::vector<std::string>{"model.xml", "model.xml-temp"}), folderEntries("/home/pi"));
    EXPECT_EQ("", console.str());

    // An empty file copies as an empty file.
    root.writeFile("/home/pi/empty", "");
    EXPECT_TRUE(copyFileSynced(root.file("/home/pi/empty"), root.file("/home/pi/model.xml")));
    EXPECT_EQ("", root.readFile("/home/pi/model.xml"));
}

TEST_F(SyncedFileCopyTest, FailureLeavesTargetAndNoTemporary)
{
    root.writeFile("/home/pi/target", "kept");
    struct Case {
        std::string source;
        std::string target;
        std::string message;
    };
    const Case cases[] = {
        {root.file("/home/pi/missing"), root.file("/home/pi/target"), "copyFileSynced: open " + root.file("/home/pi/missing")},
        {root.file("/home/pi"), root.file("/home/pi/target"), "copyFileSynced: not a regular file: " + root.file("/home/pi")},
        {root.file("/home/pi/target"), root.file("/home/pi/nofolder/target"), "copyFileSynced: create "},
    };
    for (const auto& c : cases) {
        console.str("");
        EXPECT_FALSE(copyFileSynced(c.source, c.target)) << c.source;
        // A find result of 0 means the log begins with the expected text. The create case gives
        // only its prefix.
        EXPECT_EQ(0u, console.str().find(c.message)) << console.str();
        EXPECT_EQ("kept", root.readFile("/home/pi/target"));
        EXPECT_EQ(std::vector<std::string>{"target"}, folderEntries("/home/pi"));
    }
}

TEST_F(SyncedFileCopyTest, SyncPath)
{
    root.writeFile("/home/pi/file", "x");
    EXPECT_TRUE(syncPath(root.file("/home/pi/file")));
    EXPECT_TRUE(syncPath(root.file("/home/pi")));
    // A missing path fails, and the system's error text reaches the log.
    EXPECT_FALSE(syncPath(root.file("/home/pi/missing")));
    EXPECT_NE(std::string::npos, console.str().find("No such file or directory"));
}
