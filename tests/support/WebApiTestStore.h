#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "web/WebApiStore.h"

namespace testsupport {

// The web API's real store, except that the accessor named in failOn raises
// std::runtime_error, as a store failing underneath a handler would, and
// that a test may hold a handler where it asks for the counting database.
class WebApiTestStore : public WebApiStore {
public:
    using WebApiStore::WebApiStore;

    std::string failOn;
    // Called first in getCountingDatabase, on the handler's thread.
    std::function<void()> onCountingDatabase;

    std::string getDatabase() const override { return check("getDatabase", [&] { return WebApiStore::getDatabase(); }); }
    std::string getCountingDatabase() const override
    {
        if (onCountingDatabase)
            onCountingDatabase();
        return check("getCountingDatabase", [&] { return WebApiStore::getCountingDatabase(); });
    }
    std::string getCompanyCode() const override
    {
        return check("getCompanyCode", [&] { return WebApiStore::getCompanyCode(); });
    }
    std::string getCameraName() const override
    {
        return check("getCameraName", [&] { return WebApiStore::getCameraName(); });
    }
    int getFps() const override { return check("getFps", [&] { return WebApiStore::getFps(); }); }
    std::pair<int, int> takeCounts() override
    {
        return check("takeCounts", [&] { return WebApiStore::takeCounts(); });
    }

private:
    template <typename F>
    std::invoke_result_t<F> check(const char* name, F&& value) const
    {
        if (failOn == name)
            throw std::runtime_error(std::string(name) + " failed");
        return value();
    }
};

}
