/*
 * The base process ignores both arguments and returns a pointer to its own detections member.
 */
#include "detection/DetectionInterface.h"

const std::vector<tckCmn::humanPoint>* DetectionInterface::process(std::shared_ptr<DepthMapAnalyzerMats> mats,
                                                                   bool keepBody)
{
    return &detections;
}
