#pragma once

#include <cassert>
#include <memory>

namespace mht {

// An array addressed from a movable first index (which may be negative).
// Setting a range that fits the storage keeps it (and its contents); a
// larger range gets fresh storage, the old contents dropped. Never shrinks.
template <class T>
class VECTOR_OF {
public:
    VECTOR_OF() = default;
    VECTOR_OF(int first, int last) { setRange(first, last); }

    void setRange(int first, int last)
    {
        const int length = last >= first ? last - first + 1 : 0;
        if (capacity < length + 1) {
            storage = std::make_unique<T[]>(static_cast<std::size_t>(length + 1));
            capacity = length + 1;
        }
        firstIndex = first;
        lastIndex = last;
    }
    T& operator[](int i)
    {
        assert(i >= firstIndex && i <= lastIndex);
        return storage[static_cast<std::size_t>(i - firstIndex)];
    }
    const T& operator[](int i) const
    {
        assert(i >= firstIndex && i <= lastIndex);
        return storage[static_cast<std::size_t>(i - firstIndex)];
    }
    void fill(const T& value)
    {
        for (int i = firstIndex; i <= lastIndex; ++i)
            (*this)[i] = value;
    }
    int getFirst() const { return firstIndex; }
    int getLast() const { return lastIndex; }
    int size() const { return lastIndex >= firstIndex ? lastIndex - firstIndex + 1 : 0; }
    int getCapacity() const { return capacity; }
    const T* data() const { return storage.get(); }

private:
    int capacity = 0;
    int firstIndex = 0;
    int lastIndex = -1;
    std::unique_ptr<T[]> storage;
};

}
