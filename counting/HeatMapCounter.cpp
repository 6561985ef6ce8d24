/*
 * Builds a NormalCounter with the given services, camera, files and parts (default Parts when none
 * are given) and switches on its heatMapStages flag.
 */
#include "counting/HeatMapCounter.h"

HeatMapCounter::HeatMapCounter(CountingServices services, std::shared_ptr<ThreeDCalculation::Camera>& camera,
                               DataFiles files)
    : HeatMapCounter(std::move(services), camera, std::move(files), Parts())
{
}

HeatMapCounter::HeatMapCounter(CountingServices services, std::shared_ptr<ThreeDCalculation::Camera>& camera,
                               DataFiles files, Parts parts)
    : NormalCounter(std::move(services), camera, std::move(files), std::move(parts))
{
    heatMapStages = true;
}
