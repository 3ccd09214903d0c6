#pragma once
// Notification-area icons for trays that take them over the session bus (the
// StatusNotifierItem protocol: KDE, xfce4-panel, GNOME's AppIndicator extension, most Wayland
// desktops). The tray is followed as its watcher comes and goes; the icon's menu is offered
// to hosts that ask for one (the com.canonical.dbusmenu protocol). Without a session bus none
// of it is there, and nothing complains.

#include <QIcon>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

class QAction;
class QDBusServiceWatcher;
class QDBusVirtualObject;

// Whether a StatusNotifier host is there: the watcher (org.kde.StatusNotifierWatcher) has an
// owner that says a host is registered with it. Follows the watcher's owner and its host
// signals; reports each change with Changed(). Main thread only.
class TStatusNotifierWatch : public QObject {
    Q_OBJECT
public:
    static TStatusNotifierWatch& Instance();
    bool HostAvailable() const { return hostAvailable_; }
    // Whether the first answer has come (at once without a session bus). Changed() reports
    // that answer too, whatever it is.
    bool Known() const { return known_; }

signals:
    void Changed(bool hostAvailable);

private slots:
    // Bus signals of the watcher, connected by name as Qt D-Bus requires.
    void HostRegistered();
    void HostUnregistered();

private:
    TStatusNotifierWatch();
    void Ask();
    void Set(bool available);

    QDBusServiceWatcher* watcher_ = nullptr;
    bool hostAvailable_ = false;
    bool known_ = false;
    unsigned asked_ = 0;  // the answer to an older question is stale
};

// One icon, registered with the watcher while it lives. A click comes back as Activated()
// with the QSystemTrayIcon::ActivationReason the host's request stands for: Activate (left
// click) Trigger, ContextMenu (right click) Context, SecondaryActivate (middle click)
// MiddleClick.
class TStatusNotifierItem : public QObject {
    Q_OBJECT
public:
    explicit TStatusNotifierItem(QObject* parent = nullptr);
    ~TStatusNotifierItem() override;

    void SetIcon(const QIcon& icon);
    void SetToolTip(const QString& tip);
    QString ToolTip() const { return tip_; }
    // The menu offered to hosts that show one of their own (null: none). Its actions are
    // triggered when chosen there.
    void SetMenu(const QList<QAction*>& actions);
    // The item's name on the bus, empty when it could not be put there.
    QString Service() const { return service_; }

signals:
    void Activated(int reason);

private:
    friend class TStatusNotifierObject;
    friend class TDBusMenuObject;
    void Register();
    void EmitSignal(const QString& path, const QString& interface, const QString& name);

    QString service_;
    QVariant pixmaps_;  // the icon as the host reads it, made once per icon
    QString tip_;
    QList<QPointer<QAction>> menu_;
    unsigned menuRevision_ = 1;
    QDBusVirtualObject* item_ = nullptr;
    QDBusVirtualObject* menuObject_ = nullptr;
};
