/*
 * Tests parseCameraArguments against CameraControl's shared state. The first test runs a table of
 * command lines through a helper that collects each option and value the parser reports, in order.
 * The second test passes every option in one command line and reads each one back from
 * CameraControl::state. It then relies on those stored values to show that setArgs leaves them
 * alone.
 */
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/CameraArguments.h"
#include "camera/CameraControl.h"

namespace {

using Found = std::vector<std::pair<std::string, int>>;

// argv[0] is the program, as on a real command line.
Found parse(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), "kestrine");
    std::vector<char*> argv;
    // text.data() gives the writable char* that argv needs. It stays valid because `arguments` is
    // a local copy that lives until the function returns.
    for (auto& text : arguments)
        argv.push_back(text.data());
    Found found;
    // The callback records the option text with its parsed value, so a case fails on a wrong
    // value, a missing pair, an extra pair or a changed order.
    parseCameraArguments(static_cast<int>(argv.size()), argv.data(),
                         [&found](const CameraArgument& a, int value) { found.emplace_back(a.option, value); });
    return found;
}

}

TEST(CameraArgumentsTest, OptionsTakeTheFollowingArgumentAsTheirValue)
{
    // Values that are not numbers give 0, leading digits are kept ("12abc" gives 12), and values
    // beyond int are clamped ("99999999999" gives INT_MAX).
    const struct {
        std::vector<std::string> arguments;
        Found expected;
    } cases[] = {
        {{"-brightness", "40"}, {{"-brightness", 40}}},
        {{"-awbMode", "max"}, {{"-awbMode", INT_MAX}}},
        {{"-flickerAvoidMode", "max", "-drcLevel", "max"}, {{"-flickerAvoidMode", INT_MAX}, {"-drcLevel", INT_MAX}}},
        // "max" is a word only for the options that take it; elsewhere it is not a number.
        {{"-brightness", "max"}, {{"-brightness", 0}}},
        {{"-contrast", "abc"}, {{"-contrast", 0}}},
        {{"-contrast", "12abc"}, {{"-contrast", 12}}},
        {{"-iso", "-5"}, {{"-iso", -5}}},
        {{"-bitRate", "99999999999"}, {{"-bitRate", INT_MAX}}},
        // The last option has no value.
        {{"-sharpness"}, {}},
        {{"-saturation", "3", "-sharpness"}, {{"-saturation", 3}}},
        // The value is compared with the options too.
        {{"-iso", "-contrast", "5"}, {{"-iso", 0}, {"-contrast", 5}}},
        // Program options and unknown words are passed over.
        {{"--verbose", "--stereo", "-exposure", "7", "-sensorMode", "2", "--bogus"}, {{"-sensorMode", 2}}},
        // Options are matched exactly.
        {{"-Brightness", "1", "brightness", "2", "-brightness=3"}, {}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        // The joined arguments name the failing case in the failure message.
        std::string line;
        for (const auto& a : c.arguments)
            line += a + " ";
        EXPECT_EQ(c.expected, parse(c.arguments)) << line;
    }
}

TEST(CameraArgumentsTest, EveryOptionReachesItsOwnSetting)
{
    auto& p = CameraControl::state.cameraParameters;
    const struct {
        const char* option;
        int value;
        // Returning double lets int, enum and bool settings all be compared with the same int
        // value. Each lambda reads its setting only after the parse.
        std::function<double()> stored;
    } cases[] = {
        {"-brightness", 41, [&] { return p.brightness; }},
        {"-contrast", -12, [&] { return p.contrast; }},
        {"-sharpness", 13, [&] { return p.sharpness; }},
        {"-saturation", -14, [&] { return p.saturation; }},
        {"-iso", 400, [&] { return p.ISO; }},
        {"-exposureCompensation", -3, [&] { return p.exposureCompensation; }},
        {"-shutterSpeed", 8000, [&] { return p.shutterSpeed; }},
        {"-awbRedGain", 2, [&] { return p.awbGainsR; }},
        {"-awbBlueGain", 3, [&] { return p.awbGainsB; }},
        {"-drcLevel", 2, [&] { return static_cast<int>(p.drcLevel); }},
        {"-statsPass", 1, [&] { return p.statsPass; }},
        {"-exposureMode", 4, [&] { return static_cast<int>(p.exposureMode); }},
        {"-exposureMeter", 3, [&] { return static_cast<int>(p.exposureMeterMode); }},
        {"-awbMode", 5, [&] { return static_cast<int>(p.awbMode); }},
        {"-imageEffect", 6, [&] { return static_cast<int>(p.imageEffect); }},
        {"-colourEffectsEnable", 1, [&] { return static_cast<double>(p.colourEffects.enable); }},
        {"-colourEffectsU", 128, [&] { return static_cast<double>(p.colourEffects.u); }},
        {"-colourEffectsV", 77, [&] { return static_cast<double>(p.colourEffects.v); }},
        {"-flickerAvoidMode", 3, [&] { return static_cast<int>(p.flickerAvoidMode); }},
        {"-bitRate", 17000000, [&] { return CameraControl::state.bitrate; }},
        {"-sensorMode", 7, [&] { return CameraControl::state.sensorMode; }},
    };
    // A newly added camera option fails this check until it gets a case here.
    ASSERT_EQ(std::size(cases), cameraArguments().size());

    std::vector<std::string> texts = {"kestrine"};
    for (const auto& c : cases) {
        texts.push_back(c.option);
        texts.push_back(std::to_string(c.value));
    }
    std::vector<char*> argv;
    for (auto& text : texts)
        argv.push_back(text.data());
    // No callback is given here, so the values land in the shared camera state.
    parseCameraArguments(static_cast<int>(argv.size()), argv.data());
    for (const auto& c : cases)
        EXPECT_EQ(c.value, c.stored()) << c.option;

    // Without a camera, or without arguments, nothing changes.
    char program[] = "kestrine";
    char option[] = "-brightness";
    char value[] = "9";
    char* again[] = {program, option, value};
    EXPECT_EQ(0, setArgs(3, again, nullptr));
    // 41 is the value stored by the parse above, so the 9 was not applied.
    EXPECT_EQ(41, p.brightness);
}
