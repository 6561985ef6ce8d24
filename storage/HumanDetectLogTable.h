#pragma once

#include <string>

#include "storage/DetectionLogTable.h"

namespace sqlDatabase {

// The human-detect log (table "humanDetectLog" of its own database): per
// interval of the deep analyzer, the human, non-human and unclassified
// tracks counted in, counted out and counted neither way. A refresh that
// finds more than 2000 rows keeps the 1000 newest.
class HumanDetectLogTable : public DetectionLogTable {
public:
    static const std::string logTableName;

    HumanDetectLogTable();

    // The table, then the three unclassified columns an older table lacks
    // (on a current table those statements fail, which exec only prints).
    void create();

    void insert(long timestamp, int humanInCount, int nonHumanInCount, int humanOutCount, int nonHumanOutCount,
                int humanNoCount, int nonHumanNoCount, int unclassifiedInCount, int unclassifiedOutCount,
                int unclassifiedNoCount);

    static std::string insertStatement(long timestamp, int humanInCount, int nonHumanInCount, int humanOutCount,
                                       int nonHumanOutCount, int humanNoCount, int nonHumanNoCount,
                                       int unclassifiedInCount, int unclassifiedOutCount, int unclassifiedNoCount);
};

}
