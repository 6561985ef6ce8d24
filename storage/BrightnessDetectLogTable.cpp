/*
 * Creates and fills the brightness detector's log table. create makes the ten-column table,
 * insertStatement turns one set of detector statistics into a literal INSERT, and insert runs that
 * statement on the table's database file. Row limits and the database choice are handed to
 * DetectionLogTable.
 */
#include "storage/BrightnessDetectLogTable.h"

#include "storage/SqlDatabase.h"
#include "storage/SqlNumber.h"

namespace sqlDatabase {

const std::string BrightnessDetectLogTable::logTableName = "brightnessDetectLog";

// The two numbers are the row limits handed to DetectionLogTable; the logic that applies them
// lives in the base class.
BrightnessDetectLogTable::BrightnessDetectLogTable()
    : DetectionLogTable("BrightnessDetectLog", DatabaseName::BrightnessDetectLog, logTableName, 4000, 3000)
{
}

void BrightnessDetectLogTable::create()
{
    // IF NOT EXISTS lets create run at every start; a table that already exists is left as it is,
    // whatever its columns.
    exec(databaseFile(),
         "CREATE TABLE IF NOT EXISTS " + logTableName
             + " (timestamp DATETIME, averageBlue INTEGER, averageGreen INTEGER, averageRed INTEGER, "
               "frameBrightnessMean REAL, frameBrightnessStd REAL, brightPixelPercentageMean REAL, "
               "brightPixelPercentageStd REAL, brightnessLevel INTEGER, brightnessChangedLevel INTEGER);");
}

std::string BrightnessDetectLogTable::insertStatement(long timestamp, int averageBlue, int averageGreen,
                                                      int averageRed, float frameBrightnessMean,
                                                      float frameBrightnessStd, float brightPixelPercentageMean,
                                                      float brightPixelPercentageStd, int brightnessLevel,
                                                      int brightnessChangedLevel)
{
    // The statement has no column list, so the values must follow the CREATE column order exactly.
    // For example, timestamp 100 and blue 12 start "INSERT INTO brightnessDetectLog
    // VALUES(100,12,". Integers go through std::to_string and floats through floatLiteral.
    return "INSERT INTO " + logTableName + " VALUES(" + std::to_string(timestamp) + "," + std::to_string(averageBlue)
           + "," + std::to_string(averageGreen) + "," + std::to_string(averageRed) + ","
           + floatLiteral(frameBrightnessMean) + "," + floatLiteral(frameBrightnessStd) + ","
           + floatLiteral(brightPixelPercentageMean) + "," + floatLiteral(brightPixelPercentageStd) + ","
           + std::to_string(brightnessLevel) + "," + std::to_string(brightnessChangedLevel) + ");";
}

void BrightnessDetectLogTable::insert(long timestamp, int averageBlue, int averageGreen, int averageRed,
                                      float frameBrightnessMean, float frameBrightnessStd,
                                      float brightPixelPercentageMean, float brightPixelPercentageStd,
                                      int brightnessLevel, int brightnessChangedLevel)
{
    // The insert is a single statement run on this table's own database file, and the exec result
    // is not passed back to the caller.
    exec(databaseFile(), insertStatement(timestamp, averageBlue, averageGreen, averageRed, frameBrightnessMean,
                                         frameBrightnessStd, brightPixelPercentageMean, brightPixelPercentageStd,
                                         brightnessLevel, brightnessChangedLevel));
}

}
