#include "classify/GPIO_QZR_API.h"

#include "platform/IoBoard.h"

GPIO_QZR_API::GPIO_QZR_API()
{
    boardType = ioBoard::detectBoardType();
}
