#include <fontconfig/fontconfig.h>
#include <pthread.h>
#include <sched.h>

#include <QApplication>
#include <QFile>
#include <memory>
#include <thread>

#include "app/BusService.h"
#include "app/CommandLine.h"
#include "app/Desktop.h"
#include "app/Paths.h"
#include "app/Remote.h"
#include "app/SingleInstance.h"
#include "app/Termination.h"
#include "app/Unit1.h"
#include "platform/DynLib.h"
#include "platform/shell/Application.h"
#include "platform/sound/PulseLoop.h"
#include "platform/sound/SoundServer.h"

namespace {

// The work beside the application object is as heavy as the object's own. A new thread starts
// on its parent's processor and is moved only later, so for the first milliseconds the two
// would take turns on one processor while the others idle.
void KeepOffThisProcessor(std::thread& thread) {
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0 || CPU_COUNT(&allowed) < 2) return;
    const int here = sched_getcpu();
    if (here < 0 || !CPU_ISSET(here, &allowed)) return;
    CPU_CLR(here, &allowed);
    pthread_setaffinity_np(thread.native_handle(), sizeof allowed, &allowed);
}

}  // namespace

int main(int argc, char** argv) {
    // What the launch prints follows the locale; the window stays Japanese.
    const CommandLine::Language language = CommandLine::MessageLanguage();
    // --help, --version and a bad command line are answered before any window or sound.
    const CommandLine::Request request = CommandLine::Parse(argc, argv, language);
    if (request.kind != CommandLine::Request::kRun)
        return CommandLine::Answer(request, Paths::SettingsFile(Paths::RunningExecutable()),
                                   language);
    // One copy per user and display: a later launch hands its request over, with the
    // desktop's tokens for the raise, and ends.
    CommandLine::Request handed = request;
    CommandLine::TakeTokens(handed);
    SingleInstance instance;
    const SingleInstance::Outcome claim = instance.Claim(handed, language);
    const auto noAnswer = [&instance, language] {
        return CommandLine::Fail(instance.Notice().isEmpty()
                                     ? CommandLine::In(language,
                                                       "起動中の Zolvane が応答しません。",
                                                       "The running Zolvane does not answer.")
                                     : instance.Notice());
    };
    if (request.command != CommandLine::Request::kNoCommand) {
        // --pause, --resume, --stop, --status: for the running copy alone.
        if (claim == SingleInstance::kHandedOver)
            return CommandLine::Finish(request, instance.Reply(), language);
        if (claim == SingleInstance::kNotRunning || claim == SingleInstance::kAlone) {
            CommandLine::Warn(instance.Notice());
            return CommandLine::NoRunningCopy(request, language);
        }
        return noAnswer();
    }
    if (claim == SingleInstance::kHandedOver) return 0;
    if (claim == SingleInstance::kNoAnswer || claim == SingleInstance::kBusy) return noAnswer();
    // Whatever was not ours and was passed over on the way is said once.
    CommandLine::Warn(instance.Notice());

    Desktop::ChoosePlatform();
    Desktop::AvoidLaunchingASessionBus();
    // Drawing through shared memory makes the X server answer every flush with an event,
    // which wakes the program once more for each repaint; the window is small enough to
    // send as it is.
    if (qEnvironmentVariableIsEmpty("QT_XCB_NO_MITSHM")) qputenv("QT_XCB_NO_MITSHM", "1");
    // Three parts of the start-up that the application object does not need are done beside
    // it: fontconfig reads its configuration and caches (the first font the window asks for
    // would wait for that); the speech library beside the program is mapped and linked with
    // the libraries it needs, so that the speech step finds it loaded; and the connection to
    // the sound server is begun, so that the mixer's first look at the master volume finds
    // it open instead of waiting for it.
    const QByteArray speechLibrary =
        QFile::encodeName(Paths::SpeechLibrary(Paths::RunningExecutable(), TForm1::SpeechLibrary));
    HMODULE speechEarly = nullptr;
    std::thread beside([&speechLibrary, &speechEarly] {
        FcInit();
        // By its full path only, with the checks of every load.
        if (speechLibrary.startsWith('/')) speechEarly = LoadLibraryA(speechLibrary.constData());
        const TPulseLoop::TLock lock(SoundServer());
        SoundServer().Connect();
    });
    KeepOffThisProcessor(beside);
    QApplication app(argc, argv);
    beside.join();
    // Before the first start-up step changes the master volume.
    Termination::EndOnSignals();
    Application::SetTitle(QStringLiteral("Zolvane"));
    Desktop::Integrate();
    // The tray icon keeps the program alive while its window is hidden.
    QApplication::setQuitOnLastWindowClosed(false);

    auto form = std::make_unique<TForm1>();
    // The speech step holds its own reference now; unloading it unloads the library.
    if (speechEarly) FreeLibrary(speechEarly);
    // A display connection that breaks ends the process from inside Qt.
    Termination::OnExit([window = form.get()] { window->FormEndWithoutDisplay(); });
    std::unique_ptr<TBusService> bus;
    int result = 0;
    if (!Application::Terminated()) {
        instance.Serve(
            [&form](const CommandLine::Request& r) { Remote::Apply(*form, r); },
            [&form](const CommandLine::Request& r) { return Remote::Command(*form, r.command); });
        // On the session bus too, where there is one.
        bus = std::make_unique<TBusService>(*form);
        bus->Register();
        form->show();
        if (!request.start.isEmpty()) Remote::StartCountdown(*form, request.start);
        result = app.exec();
    }
    instance.Retire();
    bus.reset();
    form.reset();
    Termination::OnExit(nullptr);
    return result;
}
