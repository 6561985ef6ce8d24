/*
 * A binary max-heap ordered by each entry's priority(), with slot 0 unused so that node i has
 * parent i/2 and children 2i and 2i+1; put sifts a new entry up, and pop moves the last entry to
 * the root and sifts it down with heapify.
 */
#pragma once

#include <vector>

namespace mht {

// A max-heap stored from index 1; T supplies priority(). Ties keep the parent
// (and prefer the left child).
template <class T>
class PQUEUE_OF {
public:
    // Empties the heap and makes room for `slots` entries (it only grows).
    void reset(int slots)
    {
        // One extra slot because index 0 is never used; storage never shrinks.
        if (static_cast<int>(heap.size()) < slots + 1)
            heap.resize(static_cast<std::size_t>(slots + 1));
        count = 0;
    }
    bool isEmpty() const { return count == 0; }
    int size() const { return count; }
    const T& top() const { return heap[1]; }

    void put(const T& value)
    {
        ++count;
        // put grows storage itself, so reset only pre-sizes.
        if (static_cast<int>(heap.size()) <= count)
            heap.resize(static_cast<std::size_t>(count + 1));
        int i = count;
        // Strict comparison: an entry equal to its parent stays below it. Putting 3 then 5 moves 3
        // to slot 2 and puts 5 in slot 1.
        while (i > 1 && heap[static_cast<std::size_t>(i / 2)].priority() < value.priority()) {
            heap[static_cast<std::size_t>(i)] = heap[static_cast<std::size_t>(i / 2)];
            i /= 2;
        }
        heap[static_cast<std::size_t>(i)] = value;
    }
    T pop()
    {
        // top and pop read slot 1, so the heap must hold at least one entry.
        T best = heap[1];
        // When count was 1 this copies the root onto itself, and heapify then has nothing to
        // compare.
        heap[1] = heap[static_cast<std::size_t>(count)];
        --count;
        heapify(1);
        return best;
    }
    void heapify(int i)
    {
        for (;;) {
            int chosen = i;
            const int left = 2 * i;
            const int right = left + 1;
            if (left <= count && at(chosen).priority() < at(left).priority())
                chosen = left;
            // The right child wins only if strictly greater than the current choice, so ties go
            // left.
            if (right <= count && at(chosen).priority() < at(right).priority())
                chosen = right;
            if (chosen == i)
                return;
            std::swap(heap[static_cast<std::size_t>(i)], heap[static_cast<std::size_t>(chosen)]);
            i = chosen;
        }
    }

private:
    const T& at(int i) const { return heap[static_cast<std::size_t>(i)]; }

    std::vector<T> heap{1};
    int count = 0;
};

}
