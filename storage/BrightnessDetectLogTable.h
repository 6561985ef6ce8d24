#pragma once

#include <string>

#include "storage/DetectionLogTable.h"

namespace sqlDatabase {

// The brightness log (table "brightnessDetectLog" of its own database): the
// lighting statistics of the brightness detector, at most one row every 30 s.
// A refresh that finds more than 4000 rows keeps the 3000 newest. A float
// that is not finite is written as NULL.
class BrightnessDetectLogTable : public DetectionLogTable {
public:
    static const std::string logTableName;

    BrightnessDetectLogTable();

    void create();

    void insert(long timestamp, int averageBlue, int averageGreen, int averageRed, float frameBrightnessMean,
                float frameBrightnessStd, float brightPixelPercentageMean, float brightPixelPercentageStd,
                int brightnessLevel, int brightnessChangedLevel);

    static std::string insertStatement(long timestamp, int averageBlue, int averageGreen, int averageRed,
                                       float frameBrightnessMean, float frameBrightnessStd,
                                       float brightPixelPercentageMean, float brightPixelPercentageStd,
                                       int brightnessLevel, int brightnessChangedLevel);
};

}
