/*
 * Checks that each named row passed to TrackingParam::update or PinkPatchParam::update lands in
 * the field of the right sub-block: 2-D or 3-D track settings, and depth or 2-D trigger settings.
 * Each case uses a fresh group, and the stored float is compared with std::stof of the row's text.
 * The defaults of fields that no row reaches are checked as well.
 */
#include <gtest/gtest.h>

#include <functional>

#include "params/PinkPatchParam.h"
#include "params/TrackingParam.h"

using namespace sqlDatabase::ParamTableElement;

// Rows bound into the setting blocks fill the block field of their own block.
TEST(TrackingParamTest, BlockRowsFillTheirBlockFields)
{
    using Field = std::function<float(const TrackingParam&)>;
    // Each case gives the row name, its text and a getter for the field it must fill. "speed" and
    // "BlobMinSize" go to the 3-D block, while "LegacySpeed" goes to the 2-D one.
    const std::tuple<const char*, const char*, Field> cases[] = {
        {"LegacySpeed", "21", [](const TrackingParam& p) { return p.getTrackSetting2D().getSpeed(); }},
        {"speed", "19", [](const TrackingParam& p) { return p.getTrackSetting3D().getSpeed(); }},
        {"ShoulderWidth", "33", [](const TrackingParam& p) { return p.getTrackSetting2D().getShoulderWidth(); }},
        {"ShoulderWidth3D", "0.4", [](const TrackingParam& p) { return p.getTrackSetting3D().getShoulderWidth(); }},
        {"Morphy", "12", [](const TrackingParam& p) { return p.getTrackSetting2D().getMorphy(); }},
        {"Sensitivity", "4", [](const TrackingParam& p) { return p.getTrackSetting2D().getSensitivity(); }},
        {"BlobMinSize", "0.2", [](const TrackingParam& p) { return p.getTrackSetting3D().getSensitivity(); }},
        {"MinDistance2D", "3", [](const TrackingParam& p) { return p.getTrackSetting2D().getMinDistance(); }},
        {"MinDistance3D", "0.7", [](const TrackingParam& p) { return p.getTrackSetting3D().getMinDistance(); }},
    };
    for (const auto& [name, value, field] : cases) {
        SCOPED_TRACE(name);
        TrackingParam group;
        // An ASSERT returns from the whole test, so a rejected row skips the cases after it.
        ASSERT_EQ(ValueAccepted, group.update(name, value));
        EXPECT_FLOAT_EQ(std::stof(value), field(group));
    }
    // A group with no updates shows its built-in defaults.
    const TrackingParam defaults;
    EXPECT_FLOAT_EQ(1.0f, defaults.getTrackSetting3D().getMorphy()) << "the 3-D morphy has no row";
    EXPECT_FLOAT_EQ(0.01f, defaults.getBlobMinSize());
    EXPECT_EQ(18, defaults.getLegacySpeed());
}

TEST(TrackingParamTest, PinkPatchRowsFillTheirTriggerBlocks)
{
    using Field = std::function<float(const PinkPatchParam&)>;
    // Names carrying "2d" fill the 2-D trigger block; the others fill the depth block.
    const std::tuple<const char*, const char*, Field> cases[] = {
        {"PinkPatchUpperTrigger", "7", [](const PinkPatchParam& p) { return p.getTriggerSettingDepth().getUpperTrigger(); }},
        {"PinkPatchLowerTrigger", "2", [](const PinkPatchParam& p) { return p.getTriggerSettingDepth().getLowerTrigger(); }},
        {"PinkPatchGrowthRate", "300", [](const PinkPatchParam& p) { return p.getTriggerSettingDepth().getGrowthRate(); }},
        {"PinkPatchDecayRate", "4", [](const PinkPatchParam& p) { return p.getTriggerSettingDepth().getDecayRate(); }},
        {"PinkPatch2dUpperTrigger", "8", [](const PinkPatchParam& p) { return p.getTriggerSetting2D().getUpperTrigger(); }},
        {"PinkPatch2dLowerTrigger", "1", [](const PinkPatchParam& p) { return p.getTriggerSetting2D().getLowerTrigger(); }},
        {"PinkPatch2dGrowthRate", "2", [](const PinkPatchParam& p) { return p.getTriggerSetting2D().getGrowthRate(); }},
        {"PinkPatch2dDecayRate", "3", [](const PinkPatchParam& p) { return p.getTriggerSetting2D().getDecayRate(); }},
    };
    for (const auto& [name, value, field] : cases) {
        SCOPED_TRACE(name);
        PinkPatchParam group;
        ASSERT_EQ(ValueAccepted, group.update(name, value));
        EXPECT_FLOAT_EQ(std::stof(value), field(group));
    }
}
