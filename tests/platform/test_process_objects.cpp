// The process-wide objects' one owner: released newest first, once each, an object made anew
// moving to the newest place, and a release free to hand over or release others.
#include "platform/ProcessObjects.h"
#include "platform/SharedSlot.h"

#include <QStringList>

#include <gtest/gtest.h>

using namespace tbv;

TEST(ProcessObjects, ReleasesNewestFirstAndEachOnce)
{
    QStringList released;
    int a = 0, b = 0, c = 0, late = 0;
    ProcessObjects::own(&a, [&] { released << "a"; });
    ProcessObjects::own(&b, [&] { released << "b"; });
    ProcessObjects::own(&c, [&] {
        released << "c";
        // A release that makes (or hands over) another object: that one goes too, in the same pass.
        ProcessObjects::own(&late, [&] { released << "late"; });
    });
    ProcessObjects::own(&a, [&] { released << "a again"; }); // made anew: now the newest
    ProcessObjects::releaseAll();
    EXPECT_EQ(released, QStringList({"a again", "c", "late", "b"}));
    released.clear();
    ProcessObjects::releaseAll();
    EXPECT_TRUE(released.isEmpty());
}

TEST(ProcessObjects, ASlotsServiceIsReleasedUnlessTheSlotWentFirst)
{
    SharedSlot<int> kept, emptied;
    kept.set(std::make_shared<int>(1));
    emptied.set(std::make_shared<int>(2));
    const std::weak_ptr<int> watched = kept.get();
    emptied.set(nullptr);
    {
        SharedSlot<int> gone; // a slot of an object that went: never reached again
        gone.set(std::make_shared<int>(3));
    }
    ProcessObjects::releaseAll();
    EXPECT_FALSE(kept.get());
    EXPECT_TRUE(watched.expired());
    EXPECT_FALSE(emptied.get());
}
