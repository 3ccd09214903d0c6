/*
 * Puts the countdown on the session bus. Calls come in through the slots, pass CallerIsTheUser and
 * go on to Remote, which acts on the form; a call that cannot be met is answered with a D-Bus
 * error through Refuse. Changes go out through CountdownChanged, which compares the form with the
 * last values, held in state_ and remaining_. The constructor exports nothing: Register does, and
 * the destructor withdraws it after a Register that succeeded.
 */
#include "app/BusService.h"

#include <unistd.h>

#include <QDBusAbstractAdaptor>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QVariantMap>
#include <algorithm>
#include <utility>

#include "app/CommandLine.h"
#include "app/Remote.h"
#include "app/Unit1.h"
#include "timeentry/FmtEdit.h"

namespace {

using CommandLine::Request;

// Error name for an action that is known but does not fit the countdown's state, so that a caller
// can tell it from InvalidArgs.
const QString kWrongState = QStringLiteral("io.github.zolvane.Zolvane.Error.WrongState");

// The desktop's launch tokens in an Activate's platform data.
Request Tokens(const QVariantMap& platformData) {
    Request r;
    r.activationToken = platformData.value(QStringLiteral("activation-token")).toString();
    r.startupId = platformData.value(QStringLiteral("desktop-startup-id")).toString();
    return r;
}

// An action's parameter: "av" gives a list of variants, which may come wrapped.
QVariant Unwrap(QVariant value) {
    if (value.canConvert<QDBusVariant>() && value.metaType() == QMetaType::fromType<QDBusVariant>())
        return qvariant_cast<QDBusVariant>(value).variant();
    return value;
}

}  // namespace

// The countdown for panel widgets.
class TCountdownAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "io.github.zolvane.Zolvane.Countdown")
    Q_PROPERTY(QString State READ State)
    Q_PROPERTY(uint Remaining READ Remaining)
public:
    // As a child of the service, the adaptor is found by ExportAdaptors and deleted with its
    // parent.
    TCountdownAdaptor(TBusService* parent, TForm1& form)
        : QDBusAbstractAdaptor(parent), form_(form) {}
    QString State() const { return Remote::StateName(Remote::StateOf(form_)); }
    // Clamped before the cast, since a negative number would wrap to a huge uint: -1 would read as
    // 4294967295.
    uint Remaining() const { return uint(std::max(0, Remote::StatusSeconds(form_))); }

private:
    TForm1& form_;
};

TBusService::TBusService(TForm1& form, QDBusConnection bus) : form_(form), bus_(std::move(bus)) {}

TBusService::~TBusService() {
    // Register withdraws the object itself when the name is refused, so without registered_ there
    // is nothing to undo here.
    if (!registered_) return;
    bus_.unregisterObject(kPath);
    bus_.interface()->unregisterService(kName);
}

bool TBusService::Register() {
    if (registered_ || !bus_.isConnected()) return registered_;
    new TCountdownAdaptor(this, form_);
    // The objects first, so that whoever sees the name appear finds them there.
    if (!bus_.registerObject(
            kPath, this, QDBusConnection::ExportAdaptors | QDBusConnection::ExportScriptableSlots))
        return false;
    // Not queueing gives an answer at once when another owns the name, and barring replacement
    // keeps a later copy from taking it over.
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> name =
        bus_.interface()->registerService(kName, QDBusConnectionInterface::DontQueueService,
                                          QDBusConnectionInterface::DontAllowReplacement);
    if (!name.isValid() || name.value() != QDBusConnectionInterface::ServiceRegistered) {
        bus_.unregisterObject(kPath);
        return false;
    }
    registered_ = true;
    // The starting point for CountdownChanged, which announces only what differs from the values
    // kept here.
    state_ = Remote::StateName(Remote::StateOf(form_));
    remaining_ = Remote::StatusSeconds(form_);
    connect(&form_, &TForm1::CountdownChanged, this, &TBusService::CountdownChanged);
    // While idle, Remaining is the time entry's total, so an edit there has to be announced as
    // well.
    connect(form_.TimeEdit1, &TTimeEdit::Changed, this, &TBusService::CountdownChanged);
    return true;
}

// What changed goes out in one PropertiesChanged: every second while counting, the
// Remaining; with a start, pause, resume, stop or the end, the State too.
void TBusService::CountdownChanged() {
    const QString state = Remote::StateName(Remote::StateOf(form_));
    const int remaining = std::max(0, Remote::StatusSeconds(form_));
    QVariantMap changed;
    if (state != state_) changed.insert(QStringLiteral("State"), state);
    // Sent as uint to match the property's declared type. When a running countdown goes from 277
    // to 276 seconds, Remaining goes out alone.
    if (remaining != remaining_) changed.insert(QStringLiteral("Remaining"), uint(remaining));
    state_ = state;
    remaining_ = remaining;
    if (changed.isEmpty()) return;
    QDBusMessage signal =
        QDBusMessage::createSignal(kPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                   QStringLiteral("PropertiesChanged"));
    // The last argument names properties that changed without their value being sent; it is empty
    // because the new values are in the map.
    signal << kCountdownInterface << changed << QStringList();
    bus_.send(signal);
}

void TBusService::Activate(const QVariantMap& platformData) {
    if (CallerIsTheUser()) Remote::Apply(form_, Tokens(platformData));
}

void TBusService::Open(const QStringList&, const QVariantMap& platformData) {
    Activate(platformData);
}

void TBusService::ActivateAction(const QString& action, const QVariantList& parameter,
                                 const QVariantMap& platformData) {
    if (!CallerIsTheUser()) return;
    if (action == QLatin1String("show")) return Remote::Apply(form_, Tokens(platformData));
    if (action == QLatin1String("hide")) return form_.PutOutOfSight();
    if (action == QLatin1String("start")) return Start(parameter);
    const Request::Command command = action == QLatin1String("pause")    ? Request::kPause
                                     : action == QLatin1String("resume") ? Request::kResume
                                     : action == QLatin1String("stop")   ? Request::kStop
                                                                         : Request::kNoCommand;
    if (command == Request::kNoCommand)
        return Refuse(QDBusError::InvalidArgs, QStringLiteral("No action \"%1\".").arg(action));
    const CommandLine::Reply reply = Remote::Command(form_, command);
    if (!reply.done) Refuse(kWrongState, CommandLine::Misfit(command, reply.text));
}

// "start" with a total time "hh:mm:ss" starts that countdown, stopping one that runs or is
// paused, as --start does; without one it is the Start button of an idle countdown.
void TBusService::Start(const QVariantList& parameter) {
    if (parameter.size() > 1)
        return Refuse(QDBusError::InvalidArgs, QStringLiteral("One time at most."));
    if (parameter.isEmpty()) {
        // Only the call without a time insists on idle; one with a time goes through in any state.
        if (Remote::StateOf(form_) != Remote::State::kIdle)
            return Refuse(kWrongState, CommandLine::In(CommandLine::MessageLanguage(),
                                                       "カウントダウンはすでに動いています。",
                                                       "A countdown is on already."));
        return Remote::StartCountdown(form_, form_.TimeEdit1->GetTimeText());
    }
    // A value of another type is turned into text first and then has to pass the same test: the
    // number 5 becomes "5" and is refused.
    const QString total = Unwrap(parameter.constFirst()).toString();
    if (!CommandLine::IsTotalTime(total))
        return Refuse(QDBusError::InvalidArgs,
                      QStringLiteral("Not a time from 00:00:00 to 23:59:59: \"%1\".").arg(total));
    Remote::StartCountdown(form_, total);
}

// A call from anyone the bus names as another user is refused.
bool TBusService::CallerIsTheUser() {
    // message() and connection() mean something only during a call from the bus, so direct calls
    // are let through before either is used.
    if (!calledFromDBus()) return true;
    // Asks the bus which user owns the sender's connection. A failed lookup is refused just like
    // another uid, root's included unless the program itself runs as root.
    const QDBusReply<uint> uid = connection().interface()->serviceUid(message().service());
    if (uid.isValid() && uid.value() == geteuid()) return true;
    Refuse(QDBusError::AccessDenied, QStringLiteral("Not this user's caller."));
    return false;
}

#include "BusService.moc"
