#pragma once

#include <memory>
#include <mutex>
#include <utility>

namespace sqlDatabase {

// A process-wide list that a table read rebuilds while other threads read it.
// Readers get the published list as an immutable shared snapshot; a read
// fills a separate list row by row and publishes it whole, so a reader sees
// either the previous list or the new one, never one half rebuilt.
template <typename List>
class ReloadableList {
public:
    explicit ReloadableList(List empty = {})
        : empty(empty), building(empty), published(std::make_shared<const List>(std::move(empty)))
    {
    }

    std::shared_ptr<const List> current() const
    {
        std::lock_guard<std::mutex> guard(lock);
        return published;
    }

    // Starts a new read: the rows offered from now on go to an empty list.
    void begin()
    {
        std::lock_guard<std::mutex> guard(lock);
        building = empty;
    }

    // Applies f to the list being read.
    template <typename F>
    void edit(F&& f)
    {
        std::lock_guard<std::mutex> guard(lock);
        f(building);
    }

    // The list being read becomes the published one; the next read starts empty.
    void publish()
    {
        std::lock_guard<std::mutex> guard(lock);
        published = std::make_shared<const List>(std::move(building));
        building = empty;
    }

    // Publishes a list read elsewhere.
    void replace(List list)
    {
        auto next = std::make_shared<const List>(std::move(list));
        std::lock_guard<std::mutex> guard(lock);
        published = std::move(next);
    }

private:
    mutable std::mutex lock;
    const List empty;
    List building;
    std::shared_ptr<const List> published;
};

}
