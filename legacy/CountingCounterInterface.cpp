/*
 * Turns a person's path into the step form: the last point and the one before it, or noPoint when
 * the path has a single point.
 */
#include "legacy/CountingCounterInterface.h"

#include "tracking/EventTriggerClassInterface.h"

namespace legacy {

int CountingCounterInterface::process(tckCmn::People* person, tckCmn::People::CountingEvent* event)
{
    // A null argument or an empty path yields 2, meaning nothing.
    if (person == nullptr || event == nullptr)
        return 2;
    const auto& path = person->getPath();
    if (path.empty())
        return 2;
    const cv::Point current = path.back().pixel;
    const cv::Point previous = path.size() < 2 ? noPoint : path[path.size() - 2].pixel;
    return process(current, previous, event->trigger.get());
}

}
