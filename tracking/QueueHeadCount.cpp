/*
 * Lowers the shared head count by one with a compare-exchange loop. The loop rereads the value
 * after each failure and stops at 0.
 */
#include "tracking/QueueHeadCount.h"

namespace tckPpl {

bool QueueHeadCount::lower()
{
    unsigned short current = count.load();
    while (current > 0) {
        if (count.compare_exchange_weak(current, static_cast<unsigned short>(current - 1)))
            return true;
    }
    return false;
}

}
