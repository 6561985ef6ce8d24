#pragma once

#include "web/WebApiStoreInterface.h"

class DatabaseLogger;

namespace sqlDatabase::ParamTableElement {
class CameraParam;
class FacilityParam;
}

// The web API's view of the program's stores: the database registry's file
// names, the device table's names, the camera and facility groups of the live
// parameter set, the counting writers' running totals and the logger's
// "HttpHandler" channel. It borrows the logger and the two groups; the
// parameter handler that owns them must outlive it.
class WebApiStore : public WebApiStoreInterface {
public:
    WebApiStore(DatabaseLogger& logger, const sqlDatabase::ParamTableElement::CameraParam& camera,
                const sqlDatabase::ParamTableElement::FacilityParam& facility);

    std::string getDatabase() const override;
    std::string getCountingDatabase() const override;
    std::string getCompanyCode() const override;
    std::string getCameraName() const override;
    int getFps() const override;
    bool getLiveViewOff() const override;
    std::pair<int, int> takeCounts() override;
    void resetCounts() override;
    LogChannel& getHttpHandlerLog() override;

private:
    DatabaseLogger& logger;
    const sqlDatabase::ParamTableElement::CameraParam& camera;
    const sqlDatabase::ParamTableElement::FacilityParam& facility;
};
