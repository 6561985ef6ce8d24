#pragma once

#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <vector>

namespace testsupport {

// A job that holds a queue's worker until the test opens the gate.
struct Gate {
    std::promise<void> open;
    std::shared_future<void> opened = open.get_future().share();
    std::atomic<bool> entered{false};
    std::atomic<bool> left{false};

    std::function<void()> job()
    {
        return [this] {
            entered = true;
            opened.wait();
            left = true;
        };
    }
};

// Jobs that record their value in the order the worker runs them.
struct Recorder {
    std::mutex lock;
    std::vector<int> done;

    std::function<void()> job(int value)
    {
        return [this, value] {
            std::lock_guard<std::mutex> guard(lock);
            done.push_back(value);
        };
    }
    std::vector<int> get()
    {
        std::lock_guard<std::mutex> guard(lock);
        return done;
    }
};

}
