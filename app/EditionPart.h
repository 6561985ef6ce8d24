#pragma once

#include <memory>

#include "app/ProgramPartInterface.h"

// A program part owning one object of a lower folder; a schedule refresh
// reaches the object when it has refreshSchedule().
template <typename T>
class EditionPart : public ProgramPartInterface {
public:
    explicit EditionPart(std::unique_ptr<T> owned) : owned(std::move(owned)) {}

    void refreshSchedule() override
    {
        if constexpr (requires(T& t) { t.refreshSchedule(); })
            owned->refreshSchedule();
    }

    T& get() { return *owned; }

private:
    std::unique_ptr<T> owned;
};
