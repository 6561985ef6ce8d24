/*
 * Builds and prints a position report: x and y are stored as the 2 x 1 column z, print writes both
 * coordinates, and describe ignores the indent and prints z with the matrix's printer.
 */
#include "tracking/mht/CONSTPOS_REPORT.h"

#include <ostream>

namespace mht {

CONSTPOS_REPORT::CONSTPOS_REPORT(double falarmLogLikelihood, double x, double y, std::vector<float> texture,
                                 int frameNumber, int cornerId)
    : falarmLogLikelihood(falarmLogLikelihood), texture(std::move(texture)), frameNumber(frameNumber),
      cornerId(cornerId)
{
    z.set({x, y});
}

void CONSTPOS_REPORT::print(std::ostream& out) const
{
    out << "  " << z[0] << " " << z[1];
}

void CONSTPOS_REPORT::describe(std::ostream& out, int indent) const
{
    z.print(out, 0);
}

}
