#pragma once

// Common base of the background-subtraction engines; it has no operations of
// its own beyond a virtual destructor.
class CBackgroundSubtractionAPI {
public:
    virtual ~CBackgroundSubtractionAPI() = default;
};
