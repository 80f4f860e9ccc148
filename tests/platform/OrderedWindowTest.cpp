// The ordered window: what may be taken, and which slot each item has.

#include "platform/OrderedWindow.h"

#include <gtest/gtest.h>

#include <string>

// However the work and the window compare, at most Size items are out at
// once, every item is taken once and in order, and an item's slot is its
// own while it is out.
TEST(OrderedWindow, KeepsAtMostItsSizeOutInOrder)
{
    const struct {
        int Total;
        int Size;
    } Cases[] = { { 0, 3 }, { 1, 1 }, { 5, 1 }, { 5, 2 }, { 7, 3 }, { 2, 8 } };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(std::to_string(Case.Total) + " items, " + std::to_string(Case.Size) + " slots");
        TOrderedWindow<int> Window(Case.Total, Case.Size);
        int Taken = 0;
        while (Window.Released() < Case.Total) {
            while (Window.CanTake()) {
                const int Item = Window.Take();
                EXPECT_EQ(Item, Taken++);
                Window[Item] = Item;
            }
            EXPECT_LE(Window.Taken() - Window.Released(), Case.Size);
            EXPECT_TRUE(Window.Taken() == Case.Total || Window.Taken() - Window.Released() == Case.Size);
            // Every item out still has its own slot.
            for (int Item = Window.Released(); Item < Window.Taken(); ++Item)
                EXPECT_EQ(Window[Item], Item);
            Window.Release();
        }
        EXPECT_EQ(Taken, Case.Total);
        EXPECT_FALSE(Window.CanTake());
    }
}
