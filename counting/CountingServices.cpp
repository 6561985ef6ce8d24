/*
 * Builds the services from the parameter handler. The stores are the handler's own objects,
 * refresh calls back into the handler through a reference, and the clock is left empty so now()
 * reads the system clock.
 */
#include "counting/CountingServices.h"

#include "params/ParamHandler.h"

CountingServices CountingServices::fromHandler(ParamHandler& handler)
{
    return CountingServices{handler.getParamTable(),
                            handler.getDatabaseLogger(),
                            handler.getCountingTable(),
                            handler.getOperateHourTable(),
                            handler.getRecordScheduleTable(),
                            handler.getBrightnessDetectLogTable(),
                            handler.getPathLogTable(),
                            [&handler] { handler.refresh(); },
                            {},
                            &handler.getPersonTable(),
                            &handler.getRabbitMq(),
                            &handler.getOccupancyCountTable(),

                            &handler.getHumanDetectLogTable()};
}
