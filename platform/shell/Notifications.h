#pragma once
// A desktop notification (org.freedesktop.Notifications on the session bus): a title, a
// text, the program's icon and one action, for moments the user must not miss while the
// window is out of sight. Without a session bus or a notification server nothing is shown,
// and nothing complains.

#include <QIcon>
#include <QObject>
#include <QString>

class TDesktopNotification : public QObject {
    Q_OBJECT
public:
    explicit TDesktopNotification(QObject* parent = nullptr);
    // A notification still shown goes with its program.
    ~TDesktopNotification() override;

    // Shows the notification, in place of the one this object showed before. The icon goes
    // by the desktop entry's name (QGuiApplication::desktopFileName) and as an image.
    void Show(const QString& summary, const QString& body, const QIcon& icon,
              const QString& actionLabel);
    void Close();

signals:
    // The user chose the action (or clicked the notification itself).
    void ActionInvoked();

private slots:
    // Bus signals of the notification server, connected by name as Qt D-Bus requires.
    void OnActionInvoked(uint id, const QString& action);
    void OnClosed(uint id, uint reason);

private:
    uint id_ = 0;  // the server's number for the notification shown, 0 for none
    bool connected_ = false;
};
