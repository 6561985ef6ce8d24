#include "classify/GPIO_QZR_API.h"

#include "platform/IoBoardStandIn.h"

GPIO_QZR_API::GPIO_QZR_API()
{
    boardType = ioBoardStandIn::detectBoardType();
}
