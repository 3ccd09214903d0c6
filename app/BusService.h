#pragma once
// The running copy on the session bus, as io.github.zolvane.Zolvane: the desktop's
// org.freedesktop.Application (Activate; ActivateAction with start, pause, resume, stop,
// show and hide) and the countdown's own interface, whose State ("idle", "running",
// "paused") and Remaining (seconds: the time left, or the time entry's total while idle)
// announce their changes with PropertiesChanged, once a second while counting.
//
// The session bus is the user's own: the bus lets in only the user (and root). The calls
// are acted on only for a caller the bus names as running as this user, so that a bus
// opened wider than that still reaches nothing. Without a bus the program runs as ever.

#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

class TForm1;

// The object itself is org.freedesktop.Application; the countdown's interface is an adaptor.
class TBusService : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")
public:
    static inline const QString kName = QStringLiteral("io.github.zolvane.Zolvane");
    static inline const QString kPath = QStringLiteral("/io/github/zolvane/Zolvane");
    static inline const QString kCountdownInterface =
        QStringLiteral("io.github.zolvane.Zolvane.Countdown");

    explicit TBusService(TForm1& form, QDBusConnection bus = QDBusConnection::sessionBus());
    ~TBusService() override;
    // Exports the objects and takes the name on the session bus; false where there is no bus
    // or another owns the name (the program goes on without it).
    bool Register();

public slots:
    Q_SCRIPTABLE void Activate(const QVariantMap& platformData);
    // No files to open: the window is shown, as for Activate.
    Q_SCRIPTABLE void Open(const QStringList& uris, const QVariantMap& platformData);
    Q_SCRIPTABLE void ActivateAction(const QString& action, const QVariantList& parameter,
                                     const QVariantMap& platformData);

private:
    void Start(const QVariantList& parameter);
    bool CallerIsTheUser();
    // An error for the caller of a call from the bus (a direct call has none to tell).
    template <class Error>
    void Refuse(Error error, const QString& text) {
        if (calledFromDBus()) sendErrorReply(error, text);
    }
    void CountdownChanged();

    TForm1& form_;
    QDBusConnection bus_;
    bool registered_ = false;
    QString state_;
    int remaining_ = -1;
};
