#pragma once

#include <memory>

namespace mht {

// A circular queue of fixed capacity; it holds at most capacity - 1 entries.
// A push into a full queue is refused (returns false, the entry is dropped and
// counted) instead of overwriting the oldest entry.
template <class T>
class QUEUE_OF {
public:
    explicit QUEUE_OF(int capacity = 1) { reset(capacity); }

    // Empties the queue and, when larger, grows it to the capacity.
    void reset(int newCapacity)
    {
        if (newCapacity > capacity) {
            buffer = std::make_unique<T[]>(static_cast<std::size_t>(newCapacity));
            capacity = newCapacity;
        }
        clear();
    }
    void clear()
    {
        head = 0;
        tail = capacity - 1;
    }
    bool isEmpty() const { return head == (tail + 1) % capacity; }
    bool isFull() const { return (head + 1) % capacity == (tail + 1) % capacity; }
    bool push(const T& value)
    {
        if (isFull()) {
            ++refused;
            return false;
        }
        buffer[static_cast<std::size_t>(head)] = value;
        head = (head + 1) % capacity;
        return true;
    }
    // The oldest entry; the queue must not be empty.
    T pop()
    {
        tail = (tail + 1) % capacity;
        return buffer[static_cast<std::size_t>(tail)];
    }
    int getCapacity() const { return capacity; }
    long long refusedCount() const { return refused; }

private:
    std::unique_ptr<T[]> buffer;
    int capacity = 0;
    int head = 0;
    int tail = 0;
    long long refused = 0;
};

}
