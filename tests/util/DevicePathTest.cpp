/*
 * Tests devicePath. Without the root variable an absolute path comes back unchanged. With a
 * TempRoot in place, absolute paths get its path as a prefix, while relative paths, the empty path
 * and paths already under the root are left alone. Trailing slashes on the root are not doubled.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/TempRoot.h"
#include "util/DevicePath.h"

TEST(DevicePathTest, ResolvesUnderRootOnlyWhenSet)
{
    // The previous value is kept as a string and set again at the end, so the test leaves the
    // environment as it found it.
    const char* saved = std::getenv("KESTRINE_ROOT");
    const std::string previous = saved ? saved : "";
    unsetenv("KESTRINE_ROOT");
    EXPECT_EQ("/home/pi/alert.txt", devicePath("/home/pi/alert.txt"));
    {
        testsupport::TempRoot root;
        struct Case {
            std::string in;
            std::string out;
        };
        const std::vector<Case> cases = {
            {"/home/pi/alert.txt", root.path() + "/home/pi/alert.txt"},
            {"/mnt/mmcblk0p4/fpsLog/", root.path() + "/mnt/mmcblk0p4/fpsLog/"},
            {"/var/www/pi-cgi/count.cgi", root.path() + "/var/www/pi-cgi/count.cgi"},
            {"relative/file.db", "relative/file.db"},
            {"", ""},
            {root.path() + "/etc/issue", root.path() + "/etc/issue"},
        };
        for (const auto& c : cases)
            EXPECT_EQ(c.out, devicePath(c.in)) << c.in;
        // A root ending in "//" must still give a single slash before the absolute path.
        setenv("KESTRINE_ROOT", (root.path() + "//").c_str(), 1);
        EXPECT_EQ(root.path() + "/etc/issue", devicePath("/etc/issue"));
        setenv("KESTRINE_ROOT", root.path().c_str(), 1);
    }
    if (saved)
        setenv("KESTRINE_ROOT", previous.c_str(), 1);
}
