/*
 * Registers the board's button pin so that each press queues a staff-button press, with the
 * registration's lines going to the staff-exclusion button log.
 */
#include "app/StaffButtonPinSource.h"

#include "classify/GPIO_QZR_API.h"
#include "classify/StaffExclusionButtonPin.h"
#include "params/ParamHandler.h"
#include "storage/DatabaseLogger.h"
#include "tracking/StaffExclusionButton.h"

void StaffButtonPinSource::start()
{
    if (board == nullptr)
        return;
    LogChannel& log = handler.getDatabaseLogger().getStaffExclusionButtonLog();
    // The lambda captures log by reference, so the database logger must outlive the registration.
    pin = StaffExclusionButtonPin::registerPress(
        *board, [] { tckPpl::StaffExclusionButton::press(); }, [&log](const std::string& line) { log.info(line); });
}
