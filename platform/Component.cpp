/*
 * Keeps the state marks and removal notices that components share on top of Qt's object tree. Each
 * watched object has one connection in freeNotifies_, and its destroyed signal ends in
 * Notification with opRemove. Destroying has to run while the children still exist, since it
 * reaches them through self_.
 */
#include "platform/Component.h"

TComponentBase::TComponentBase(QObject* self) : self_(self) {
    // The owner hears of the removal of what it owns.
    if (TComponentBase* owner = Of(self->parent())) owner->FreeNotification(self);
}

TComponentBase::~TComponentBase() {
    // Qt drops these connections itself only when self_ dies; in TComponent that is after this
    // base, and a signal in between would call into it.
    for (auto& [other, connection] : freeNotifies_) QObject::disconnect(connection);
}

void TComponentBase::SetDesigning(bool designing) {
    if (designing)
        state_ |= csDesigning;
    else
        state_ &= ~csDesigning;
}

void TComponentBase::Destroying() {
    if (state_ & csDestroying) return;
    state_ |= csDestroying;
    for (QObject* child : self_->children())
        if (TComponentBase* c = Of(child)) c->Destroying();
}

void TComponentBase::Notification(QObject*, TOperation) {}

void TComponentBase::FreeNotification(QObject* other) {
    if (!other || other == self_ || freeNotifies_.count(other)) return;
    freeNotifies_[other] =
        QObject::connect(other, &QObject::destroyed, self_, [this](QObject* gone) {
            // The entry goes first, so Notification already finds the object unwatched.
            freeNotifies_.erase(gone);
            Notification(gone, opRemove);
        });
}

void TComponentBase::RemoveFreeNotification(QObject* other) {
    auto it = freeNotifies_.find(other);
    if (it == freeNotifies_.end()) return;
    QObject::disconnect(it->second);
    freeNotifies_.erase(it);
}

TComponentBase* TComponentBase::Of(const QObject* object) {
    return dynamic_cast<TComponentBase*>(const_cast<QObject*>(object));
}

bool TComponentBase::IsBeingDestroyed(const QObject* object) {
    const TComponentBase* c = Of(object);
    return c && c->IsDestroying();
}

TComponent::TComponent(QObject* owner) : QObject(owner), TComponentBase(this) {}

TComponent::~TComponent() { Destroying(); }
