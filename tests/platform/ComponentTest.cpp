#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/Component.h"

namespace {

struct Probe : TComponent {
    using TComponent::TComponent;
    std::vector<QString>* log = nullptr;
    std::vector<QObject*> removed;
    void Loaded() override {
        TComponent::Loaded();
        if (log) log->push_back(Name());
    }
    void Notification(QObject* c, TOperation op) override {
        if (op == opRemove) removed.push_back(c);
    }
};

TEST(Component, LoadingTreeRunsLoadedOnceChildrenFirst) {
    std::vector<QString> log;
    Probe root;
    root.SetName("root");
    root.log = &log;
    auto* a = new Probe(&root);
    a->SetName("a");
    a->log = &log;
    auto* b = new Probe(&root);
    b->SetName("b");
    b->log = &log;
    EXPECT_EQ(a->Owner(), &root);

    BeginLoadingTree(&root);
    EXPECT_TRUE(a->IsLoading());
    EXPECT_TRUE(root.IsLoading());
    EndLoadingTree(&root);
    EndLoadingTree(&root);  // already loaded: no second Loaded
    EXPECT_EQ(log, (std::vector<QString>{"a", "b", "root"}));
    EXPECT_FALSE(b->IsLoading());
}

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
        child->sawDestroying = &saw;
        EXPECT_FALSE(TComponentBase::IsBeingDestroyed(child));
    }
    EXPECT_TRUE(saw);
}

}  // namespace
