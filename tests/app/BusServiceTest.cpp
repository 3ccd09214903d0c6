// The running copy on a private session bus: org.freedesktop.Application's calls act as the
// button does, the countdown's properties and their change signals, and a caller of another
// user gets nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QDir>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "app/BusService.h"
#include "app/Phrases.h"
#include "app/Remote.h"
#include "controls/SomeBtns.h"
#include "platform/sound/PlaySound.h"
#include "tests/app/FormHarness.h"
#include "tests/support/DesktopBus.h"
#include "tests/support/Processes.h"
#include "timeentry/FmtEdit.h"

namespace {

// What PropertiesChanged told, one entry per signal.
class ChangeLog : public QObject {
    Q_OBJECT
public:
    std::vector<QVariantMap> changes;
public slots:
    void Changed(const QString& interface, const QVariantMap& changed, const QStringList&) {
        // The signal is shared by all interfaces of the object, so those of other interfaces are
        // dropped here and do not disturb the count.
        if (interface == TBusService::kCountdownInterface) changes.push_back(changed);
    }
};

class BusServiceTest : public FormHarness {
protected:
    void SetUp() override {
        FormHarness::SetUp();
        // A fatal assertion in the harness only returns from the harness's own SetUp, so it has to
        // be asked for here.
        if (HasFatalFailure()) return;
        WithoutSoundServer(dir_);
        SetSoundPlayer(&silence_);
    }
    void TearDown() override {
        // The service was built on the window and goes before the harness is torn down.
        service_.reset();
        // Qt keeps connections by name for the whole process. Without this, the next connectToBus
        // with the same name would hand back the connection to the old bus.
        for (const char* name : {"service", "client"})
            QDBusConnection::disconnectFromBus(QString::fromLatin1(name));
        FormHarness::TearDown();
        // silence_ is a member of this fixture, so the player must be taken out before the fixture
        // is destroyed.
        SetSoundPlayer(nullptr);
        bus_.reset();
    }
    // The bus, the window and its service on it, and a client of the test's own.
    void StartBus(bool everyone = false) {
        std::string error;
        bus_ = PrivateBus::Start(dir_.path().toStdString(), &error, everyone);
        // The skip returns from StartBus only; the test's body goes on, which is why each caller
        // asks IsSkipped afterwards.
        if (!bus_) GTEST_SKIP() << error;
        const QString address = QString::fromStdString(bus_->Address());
        Make();
        // Service and client have a connection each, so calls and signals really travel over the
        // bus.
        service_ = std::make_unique<TBusService>(
            *form_, QDBusConnection::connectToBus(address, QStringLiteral("service")));
        ASSERT_TRUE(service_->Register());
        client_ = QDBusConnection::connectToBus(address, QStringLiteral("client"));
        ASSERT_TRUE(client_.isConnected());
    }
    // Calls and waits for the answer, serving the service meanwhile; the error's name or "".
    QString Call(const QString& method, const QVariantList& arguments,
                 const QString& interface = QStringLiteral("org.freedesktop.Application")) {
        QDBusMessage call = QDBusMessage::createMethodCall(TBusService::kName, TBusService::kPath,
                                                           interface, method);
        call.setArguments(arguments);
        // The service answers from this same thread, so a blocking call would wait for itself. The
        // call is sent asynchronously and the event loop runs until the answer is there. The
        // call's limit of 5000 ms lies below the wait's 6000 ms, so a missing answer ends as a bus
        // error first.
        QDBusPendingCall pending = client_.asyncCall(call, 5000);
        EXPECT_TRUE(QTest::qWaitFor([&] { return pending.isFinished(); }, 6000));
        // Kept for the callers that look at the arguments or the error text; the next Call, also
        // one made through Property, replaces it.
        reply_ = pending.reply();
        return pending.isError() ? pending.error().name() : QString();
    }
    QString Action(const QString& name, const QVariantList& parameter = {}) {
        return Call(QStringLiteral("ActivateAction"), {name, parameter, QVariantMap()});
    }
    QVariant Property(const char* name) {
        Call(QStringLiteral("Get"), {TBusService::kCountdownInterface, QString::fromLatin1(name)},
             QStringLiteral("org.freedesktop.DBus.Properties"));
        // Get wraps the value in a D-Bus variant, which is unwrapped here; an answer without
        // arguments gives an invalid QVariant.
        return reply_.arguments().isEmpty()
                   ? QVariant()
                   : qvariant_cast<QDBusVariant>(reply_.arguments().constFirst()).variant();
    }

    SilentPlayer silence_;
    std::unique_ptr<PrivateBus> bus_;
    std::unique_ptr<TBusService> service_;
    // QDBusConnection has no default constructor; StartBus puts the real connection in.
    QDBusConnection client_{QString()};
    QDBusMessage reply_;
};

// Expected for a known action that does not fit the present state, while kInvalidArgs stands for
// an unknown action or an unusable time.
const QString kWrongState = QStringLiteral("io.github.zolvane.Zolvane.Error.WrongState");
const QString kInvalidArgs = QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs");

// Walks one window through a table of actions. The steps depend on their order: each starts in the
// state the one before left, and a refused step must leave that state as it was and say nothing.
TEST_F(BusServiceTest, ActionsActAsTheButtonAndRefuseWhatDoesNotFit) {
    StartBus();
    if (IsSkipped()) return;
    // Differs on purpose from the 00:10:30 sent below. The last step starts without a time and
    // must speak 00:10:30, which shows that the time sent earlier has replaced this one.
    form_->TimeEdit1->SetTimeText("00:05:00");
    speech_.clear();
    // The parameter is a list of variants on the bus, so the string is wrapped in a QDBusVariant;
    // a bare string would be sent as another type.
    const QVariantList tenThirty = {QVariant::fromValue(QDBusVariant(QStringLiteral("00:10:30")))};
    struct Step {
        const char* action;
        QVariantList parameter;
        QString error;
        const char* state;
        std::vector<QString> spoken;
    } steps[] = {
        {"pause", {}, kWrongState, "idle", {}},
        {"start", tenThirty, {}, "running", {Phrases::Start("00:10:30")}},
        {"start", {}, kWrongState, "running", {}},
        {"resume", {}, kWrongState, "running", {}},
        {"pause", {}, {}, "paused", {Phrases::kPause, Phrases::kUncheckToEnd}},
        {"pause", {}, kWrongState, "paused", {}},
        {"resume", {}, {}, "running", {Phrases::Resume("00:10:30")}},
        {"pause", {}, {}, "paused", {Phrases::kPause, Phrases::kUncheckToEnd}},
        {"stop", {}, {}, "idle", {Phrases::Stop("00:10:30")}},
        {"stop", {}, kWrongState, "idle", {}},
        {"start",
         {QVariant::fromValue(QDBusVariant(QStringLiteral("24:00:00")))},
         kInvalidArgs,
         "idle",
         {}},
        {"start", {QVariant::fromValue(QDBusVariant(42))}, kInvalidArgs, "idle", {}},
        {"bogus", {}, kInvalidArgs, "idle", {}},
        // Without a time: the Start button, with the time entry's total.
        {"start", {}, {}, "running", {Phrases::Start("00:10:30")}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.action);
        speech_.clear();
        EXPECT_EQ(Action(s.action, s.parameter), s.error);
        // Read before the Property call below, which overwrites reply_.
        if (!s.error.isEmpty()) {
            EXPECT_FALSE(reply_.errorMessage().isEmpty());
        }
        // The state is checked twice, at the window itself and as a client reads it over the bus.
        EXPECT_EQ(Remote::StateName(Remote::StateOf(*form_)), s.state);
        EXPECT_EQ(Property("State").toString(), s.state);
        EXPECT_EQ(speech_.Texts(), s.spoken);
    }
    // 00:10:30 is 10 * 60 + 30 = 630 seconds, and one tick by hand takes it to 629.
    EXPECT_EQ(Property("Remaining").toUInt(), 630u);
    form_->Tick();
    EXPECT_EQ(Property("Remaining").toUInt(), 629u);
    EXPECT_TRUE(messages_.empty());
}

TEST_F(BusServiceTest, ShowAndHideAndActivateMoveTheWindow) {
    StartBus();
    if (IsSkipped()) return;
    // Shown first, so that the hide has a visible window to act on.
    form_->show();
    EXPECT_EQ(Action("hide"), QString());
    EXPECT_FALSE(form_->isVisible());  // into the tray
    EXPECT_EQ(Action("show"), QString());
    EXPECT_TRUE(form_->isVisible());
    // Hidden again, or Activate would find the window visible already and the check after it would
    // prove nothing.
    Action("hide");
    EXPECT_EQ(Call("Activate", {QVariantMap{{"activation-token", "t"}}}), QString());
    EXPECT_TRUE(form_->isVisible());
    // Moving the window must not start the countdown.
    EXPECT_EQ(Remote::StateOf(*form_), Remote::State::kIdle);
}

// Expects exactly five signals: one for the start, three for the ticks and one for the pause, each
// carrying only the properties that changed.
TEST_F(BusServiceTest, ChangesAreSignalledOncePerSecondWhileCounting) {
    StartBus();
    if (IsSkipped()) return;
    ChangeLog log;
    // Connected before the first action, so the signal of the start is not missed.
    ASSERT_TRUE(client_.connect(TBusService::kName, TBusService::kPath,
                                "org.freedesktop.DBus.Properties", "PropertiesChanged", &log,
                                SLOT(Changed(QString, QVariantMap, QStringList))));
    // Runs the event loop until n signals have come. It accepts more than n; the exact number is
    // checked at the end.
    const auto await = [&](size_t n) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return log.changes.size() >= n; }, 5000));
    };
    Action("start", {QVariant::fromValue(QDBusVariant(QStringLiteral("00:00:20")))});
    await(1);
    // Three ticks from 20 give 19, 18 and 17, the second to fourth entries.
    for (int i = 0; i < 3; ++i) form_->Tick();
    await(4);
    Action("pause");
    await(5);
    // An echo after the last would be here by the end of one more round trip to the bus.
    Property("State");
    const std::vector<QVariantMap> expected = {
        {{"Remaining", 20u}, {"State", "running"}},
        {{"Remaining", 19u}},
        {{"Remaining", 18u}},
        {{"Remaining", 17u}},
        {{"State", "paused"}},
    };
    // Fatal, because the loop below indexes log.changes by the expected size.
    ASSERT_EQ(log.changes.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        // QMap returns its keys sorted, so this compares the exact set of properties: a Remaining
        // sent along with the pause would fail here.
        EXPECT_EQ(log.changes[i].keys(), expected[i].keys());
        for (const QString& key : expected[i].keys())
            EXPECT_EQ(log.changes[i].value(key).toString(), expected[i].value(key).toString());
    }
}

TEST_F(BusServiceTest, WithoutABusTheWindowRunsAsEver) {
    Make();
    // No bus listens at this path in the test's own folder, so the connection fails and Register
    // has to report it.
    TBusService service(*form_, QDBusConnection::connectToBus(
                                    QDir(dir_.path()).filePath("no-bus").prepend("unix:path="),
                                    QStringLiteral("service")));
    EXPECT_FALSE(service.Register());
    // The button must still start the countdown although the service is not registered.
    form_->TriStateBtn1->click();
    EXPECT_EQ(Remote::StateOf(*form_), Remote::State::kRunning);
}

// Another user (nobody) calls "start": the session bus does not let them in, and where a bus
// does, the service refuses them.
TEST_F(BusServiceTest, AnotherUsersCallChangesNothing) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a caller as nobody";
    if (RunShell("command -v gdbus setpriv").empty()) GTEST_SKIP() << "gdbus or setpriv missing";
    for (bool everyone : {false, true}) {
        SCOPED_TRACE(everyone ? "a bus open to everyone" : "a session bus");
        // The framework has already run SetUp once. Taking everything down and up again gives each
        // round a fresh bus and an idle window.
        TearDown();
        SetUp();
        chmod(dir_.path().toUtf8().constData(), 0755);  // nobody may reach the socket
        StartBus(everyone);
        if (IsSkipped()) return;
        const std::string out = dir_.filePath("nobody.out").toStdString();
        // The caller has to be a process of its own, since the user id it runs under is what is
        // being tested. It finds the private bus through the environment passed along.
        pid_t caller = SpawnProcess(
            {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "gdbus", "call",
             "--session", "--dest", TBusService::kName.toStdString(), "--object-path",
             TBusService::kPath.toStdString(), "--method",
             "org.freedesktop.Application.ActivateAction", "start", "[<'00:00:30'>]", "{}"},
            {bus_->Environment(), "HOME=/"}, out);
        int status = 0;
        // The wait keeps the event loop running, so the service can answer the caller meanwhile.
        ASSERT_TRUE(QTest::qWaitFor([&] { return ProcessExited(caller, &status); }, 10000));
        EXPECT_NE(WEXITSTATUS(status), 0);
        // A failed exit alone does not show that nothing happened, so the window must also be idle
        // and silent.
        EXPECT_EQ(Remote::StateOf(*form_), Remote::State::kIdle);
        EXPECT_TRUE(speech_.Texts().empty());
        // The user's own call does start it.
        EXPECT_EQ(Action("start", {QVariant::fromValue(QDBusVariant(QStringLiteral("00:00:30")))}),
                  QString());
        EXPECT_EQ(Remote::StateOf(*form_), Remote::State::kRunning);
    }
}

}  // namespace

#include "BusServiceTest.moc"
