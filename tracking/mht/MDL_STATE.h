#pragma once

#include <iosfwd>
#include <limits>

namespace mht {

class MODEL;

// A model's state of one track hypothesis; knows the model that made it.
class MDL_STATE {
public:
    explicit MDL_STATE(MODEL* model) : model(model) {}
    virtual ~MDL_STATE() = default;

    virtual double getLogLikelihood() { return -std::numeric_limits<double>::infinity(); }
    virtual void print(std::ostream& out) const;
    MODEL* getModel() const { return model; }

private:
    MODEL* model;
};

}
