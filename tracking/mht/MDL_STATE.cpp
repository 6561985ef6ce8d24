/*
 * Prints a base state as its address, since it holds only its model pointer.
 */
#include "tracking/mht/MDL_STATE.h"

#include <ostream>

namespace mht {

void MDL_STATE::print(std::ostream& out) const
{
    out << "S:" << static_cast<const void*>(this);
}

}
