#pragma once
// The component protocol on Qt's object tree: the owner is the QObject parent, Name is
// objectName, and a component knows whether it is being loaded from a stored form,
// designed or destroyed. Controls that are widgets mix TComponentBase into their QWidget
// class; non-visual components derive from TComponent.

#include <QObject>
#include <QString>
#include <functional>
#include <map>

enum TComponentStateFlag : unsigned { csLoading = 1, csDesigning = 2, csDestroying = 4 };
enum TOperation { opInsert, opRemove };

// A handler bound to its object, called with the sending component.
using TNotifyEvent = std::function<void(QObject* sender)>;

class TComponentBase {
public:
    virtual ~TComponentBase();
    TComponentBase(const TComponentBase&) = delete;
    TComponentBase& operator=(const TComponentBase&) = delete;

    QObject* Self() const { return self_; }
    QObject* Owner() const { return self_->parent(); }
    QString Name() const { return self_->objectName(); }
    void SetName(const QString& name) { self_->setObjectName(name); }

    unsigned ComponentState() const { return state_; }
    bool IsLoading() const { return state_ & csLoading; }
    bool IsDesigning() const { return state_ & csDesigning; }
    bool IsDestroying() const { return state_ & csDestroying; }
    void SetDesigning(bool designing);

    // The stored form's properties are about to be set.
    void BeginLoading() { state_ |= csLoading; }
    // End-of-loading hook: runs once after the stored properties have been set.
    virtual void Loaded() { state_ &= ~csLoading; }
    // Marks this component and every component it owns as being destroyed. Destructors
    // call it first, so that code running during the teardown can tell.
    void Destroying();

    // Called when a component this one asked about (FreeNotification) or owns goes away.
    virtual void Notification(QObject* component, TOperation operation);
    // Asks to be told (Notification with opRemove) when 'other' is destroyed.
    void FreeNotification(QObject* other);
    void RemoveFreeNotification(QObject* other);

    // The component protocol of an object, or null when it is a plain QObject.
    static TComponentBase* Of(const QObject* object);
    // True when the object is a component being destroyed.
    static bool IsBeingDestroyed(const QObject* object);

protected:
    explicit TComponentBase(QObject* self);

private:
    QObject* self_;
    unsigned state_ = 0;
    std::map<const QObject*, QMetaObject::Connection> freeNotifies_;
};

class TComponent : public QObject, public TComponentBase {
    Q_OBJECT
public:
    explicit TComponent(QObject* owner = nullptr);
    ~TComponent() override;
};
