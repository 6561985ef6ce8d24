/*
 * Maps track ids to colour codes and trims a track's step history.
 */
#include "tracking/mht/CORNER_TRACK.h"

#include <array>

namespace mht {

int CORNER_TRACK::getTrackColor(int trackId)
{
    static constexpr std::array<unsigned char, 25> codes = {1,  2,  3,  4,  5,  6,  8,  9,   10,  11,  12,  13, 14,
                                                            15, 67, 72, 75, 81, 85, 90, 97, 101, 153, 156, 164};
    // The double modulo keeps negative ids in range: id -3 gives ((-3 % 25) + 25) % 25 = 22.
    const int index = ((trackId % 25) + 25) % 25;
    return codes[static_cast<std::size_t>(index)];
}

void CORNER_TRACK::dropOldElements(int keep)
{
    // Each dropped step is counted so totalElements keeps the full count; a keep of 0 or less
    // empties the list.
    while (static_cast<int>(elements.size()) > keep) {
        elements.pop_front();
        ++droppedElements;
    }
}

}
