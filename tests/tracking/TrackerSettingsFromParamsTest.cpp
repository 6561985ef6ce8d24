/*
 * Checks that readTrackerSettings copies every row of the environment, tracking and green-noise
 * parameter groups into a TrackerSettings. It does this twice. Untouched groups must give the same
 * values as a default-constructed TrackerSettings. After each row is written, every field must
 * carry the value written to its row.
 */
#include <gtest/gtest.h>

#include "params/EnvironmentParam.h"
#include "params/GreenNoiseParam.h"
#include "params/TrackingParam.h"
#include "tracking/TrackerSettingsFromParams.h"

namespace {

// The plain settings start at the catalogue defaults, and every field follows its row.
TEST(TrackerSettingsFromParamsTest, DefaultsMatchTheCatalogueAndValuesFollowTheRows)
{
    sqlDatabase::ParamTableElement::EnvironmentParam environment;
    sqlDatabase::ParamTableElement::TrackingParam tracking;
    sqlDatabase::ParamTableElement::GreenNoiseParam greenNoise;

    // The groups go in as environment, tracking, green noise, and the plain settings below give
    // the defaults to compare against.
    const tckPpl::TrackerSettings fromGroups = tckPpl::readTrackerSettings(environment, tracking, greenNoise);
    const tckPpl::TrackerSettings plain;
    EXPECT_EQ(fromGroups.legacyTracking, plain.legacyTracking);
    EXPECT_EQ(fromGroups.crowdedMode, plain.crowdedMode);
    EXPECT_EQ(fromGroups.speed, plain.speed);
    // Float fields use EXPECT_FLOAT_EQ, which allows a few units of rounding rather than exact bit
    // equality.
    EXPECT_FLOAT_EQ(fromGroups.minDistance3D, plain.minDistance3D);
    EXPECT_EQ(fromGroups.multipleLineCounting, plain.multipleLineCounting);
    EXPECT_EQ(fromGroups.queueCounting, plain.queueCounting);
    EXPECT_EQ(fromGroups.humanDetectionTflite, plain.humanDetectionTflite);
    EXPECT_EQ(fromGroups.staffExclusion, plain.staffExclusion);
    EXPECT_FLOAT_EQ(fromGroups.staffExclusionThreshold, plain.staffExclusionThreshold);
    EXPECT_FLOAT_EQ(fromGroups.exclusionButtonTimeout, plain.exclusionButtonTimeout);
    EXPECT_EQ(fromGroups.maxMissingFrame, plain.maxMissingFrame);
    EXPECT_EQ(fromGroups.greenNoise, plain.greenNoise);
    EXPECT_FLOAT_EQ(fromGroups.greenNoiseThresh, plain.greenNoiseThresh);

    // The getters return references, so these assignments change the same group objects that the
    // second readTrackerSettings call reads.
    tracking.getLegacyTracking() = 3;
    tracking.getCrowdedMode() = true;
    tracking.getSpeed() = 2;
    tracking.getMinDistance3D() = 0.8F;
    environment.getMultipleLineCounting() = true;
    environment.getQueueCounting() = 2;
    environment.getHumanDetectionTflite() = 0;
    environment.getStaffExclusion() = true;
    environment.getStaffExclusionThreshold() = 7.5F;
    environment.getExclusionButtonTimeout() = 2.5F;
    environment.getMaxMissingFrame() = 12;
    greenNoise.getGreenNoise() = false;
    greenNoise.getGreenNoiseThresh() = 0.3F;
    // The same three objects are read again, so each expectation below ties one field to the row
    // set above.
    const tckPpl::TrackerSettings changed = tckPpl::readTrackerSettings(environment, tracking, greenNoise);
    EXPECT_EQ(changed.legacyTracking, 3);
    EXPECT_TRUE(changed.crowdedMode);
    EXPECT_EQ(changed.speed, 2);
    EXPECT_FLOAT_EQ(changed.minDistance3D, 0.8F);
    EXPECT_TRUE(changed.multipleLineCounting);
    EXPECT_EQ(changed.queueCounting, 2);
    EXPECT_EQ(changed.humanDetectionTflite, 0);
    EXPECT_TRUE(changed.staffExclusion);
    EXPECT_FLOAT_EQ(changed.staffExclusionThreshold, 7.5F);
    EXPECT_FLOAT_EQ(changed.exclusionButtonTimeout, 2.5F);
    EXPECT_EQ(changed.maxMissingFrame, 12);
    EXPECT_FALSE(changed.greenNoise);
    EXPECT_FLOAT_EQ(changed.greenNoiseThresh, 0.3F);
}

}
