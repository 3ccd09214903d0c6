/*
 * Checks who hears of a component's end. Probe records the removals it is told of: an owner hears
 * without asking, other components after FreeNotification and until RemoveFreeNotification. Spy
 * reads its own destroying mark in its destructor while its owner is being destroyed.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/Component.h"

namespace {

struct Probe : TComponent {
    using TComponent::TComponent;
    std::vector<QObject*> removed;
    void Notification(QObject* c, TOperation op) override {
        if (op == opRemove) removed.push_back(c);
    }
};

TEST(Component, RemovalReachesOwnerAndWatchers) {
    Probe owner;
    Probe watcher;
    auto* child = new Probe(&owner);
    auto* other = new Probe;
    watcher.FreeNotification(other);
    watcher.FreeNotification(child);
    watcher.RemoveFreeNotification(child);
    delete child;
    delete other;
    EXPECT_EQ(owner.removed, std::vector<QObject*>{child});
    EXPECT_EQ(watcher.removed, std::vector<QObject*>{other});
}

// An owner marks what it owns before any of it is torn down.
TEST(Component, DestroyingMarksOwnedComponents) {
    struct Spy : Probe {
        using Probe::Probe;
        bool* sawDestroying = nullptr;
        ~Spy() override { *sawDestroying = TComponentBase::IsBeingDestroyed(this); }
    };
    bool saw = false;
    {
        auto owner = std::make_unique<Probe>();
        auto* child = new Spy(owner.get());
        // ~Spy writes through this pointer unchecked, so it must be set before the owner goes, to
        // a variable that outlives both.
        child->sawDestroying = &saw;
        EXPECT_FALSE(TComponentBase::IsBeingDestroyed(child));
    }
    EXPECT_TRUE(saw);
}

}  // namespace
