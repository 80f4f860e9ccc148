#pragma once

// An ordered window of work: items 0 to Total - 1 are taken one after another,
// each into a slot of its own, and released in the same order; at most Size
// of them are taken and not yet released, so that what their slots hold does
// not grow with the work. A slot serves again the item Size after its own.
// It has no lock of its own: its users guard it with theirs.

#include <cstddef>
#include <vector>

template <class T> class TOrderedWindow {
public:
    TOrderedWindow(int Total, int Size)
        : Items(Total)
        , Slots(static_cast<size_t>(Size > 0 ? Size : 1))
    {
    }

    int Total() const { return Items; }
    int Size() const { return static_cast<int>(Slots.size()); }
    // The items taken so far, which is the next one to take.
    int Taken() const { return Next; }
    // The items released so far, which is the oldest one not yet released.
    int Released() const { return Done; }

    // True when an item is left to take and the window has room for it.
    bool CanTake() const { return Next < Items && Next < Done + Size(); }
    // Takes the next item; only where CanTake().
    int Take() { return Next++; }
    // The slot of Item, taken and not yet released.
    T& operator[](int Item) { return Slots[static_cast<size_t>(Item) % Slots.size()]; }
    // Releases the oldest item not yet released, making room for one more.
    void Release() { ++Done; }

private:
    int Items;
    std::vector<T> Slots;
    int Next = 0;
    int Done = 0;
};
