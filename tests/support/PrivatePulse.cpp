/*
 * Runs pulseaudio as a child process on a socket in a temporary folder and works it through the
 * pactl and parec command line tools. Start makes the folder and address once; Launch can run
 * again on them, so after Restart clients find the server at the same place. WaitUntil and
 * WaitForClientsToGo both rest on Watch, which reads the server's event reports through a pipe. A
 * recording goes from parec to a file in the folder, which StopRecording reads back.
 */
#include "tests/support/PrivatePulse.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/support/Processes.h"

std::unique_ptr<PrivatePulse> PrivatePulse::Start(std::string* error) {
    auto fail = [error](const std::string& why) {
        if (error) *error = why;
        return nullptr;
    };
    std::unique_ptr<PrivatePulse> p(new PrivatePulse);
    char tmpl[] = "/tmp/zolvane-pulse-XXXXXX";
    if (!mkdtemp(tmpl)) return fail("mkdtemp failed");
    p->dir_ = tmpl;
    chmod(tmpl, 0700);
    p->server_ = "unix:" + p->dir_ + "/native";
    setenv("PULSE_SERVER", p->server_.c_str(), 1);
    // When this fails, the destructor of 'p' ends what was started, clears PULSE_SERVER and
    // removes the folder.
    if (!p->Launch(error)) return nullptr;
    return p;
}

bool PrivatePulse::Launch(std::string* error) {
    auto fail = [error](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    const std::string socket = dir_ + "/native";
    const std::string sinkArg =
        std::string("module-null-sink sink_name=") + kSink + " channels=2 rate=44100";
    const std::string protoArg =
        "module-native-protocol-unix socket=" + socket + " auth-anonymous=1";
    // With -n the default startup script is not loaded, so the server has just the two modules
    // named here. The environment keeps its state and settings inside the test's folder, away from
    // the user's own.
    serverPid_ = SpawnProcess(
        {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
         "--use-pid-file=no", "--disable-shm=yes", "--log-target=stderr", "-L", sinkArg, "-L",
         protoArg},
        {"XDG_RUNTIME_DIR=" + dir_, "HOME=" + dir_, "PULSE_STATE_PATH=" + dir_ + "/state"});
    if (serverPid_ < 0) return fail("fork failed");
    // Up to 100 tries with 50 ms between them, so at least 5 seconds before giving up.
    for (int i = 0; i < 100; ++i) {
        if (Pactl("info") == 0) return true;
        if (ProcessExited(serverPid_)) {
            // Forgotten so that a later Stop or Pause does not signal a process that is gone.
            serverPid_ = -1;
            return fail("pulseaudio exited at start");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // serverPid_ stays set here: the silent server may still be running, and Stop or the
    // destructor ends it.
    return fail("pulseaudio did not answer");
}

void PrivatePulse::Stop() {
    StopProcess(recorderPid_);
    Resume();  // a stopped server would take its SIGTERM only when continued
    StopProcess(serverPid_);
}

void PrivatePulse::Pause() {
    // The check matters: kill with a pid of -1 would signal every process this user may signal.
    if (serverPid_ > 0) kill(serverPid_, SIGSTOP);
}

void PrivatePulse::Resume() {
    if (serverPid_ > 0) kill(serverPid_, SIGCONT);
}

void PrivatePulse::Crash() {
    if (serverPid_ <= 0) return;
    // SIGKILL also ends a paused process, so no Resume is needed first. The waitpid then collects
    // it, so no zombie is left.
    kill(serverPid_, SIGKILL);
    waitpid(serverPid_, nullptr, 0);
    serverPid_ = -1;
}

bool PrivatePulse::Restart(std::string* error) {
    // Ends a running recording too, so StartRecording must be called again afterwards.
    Stop();
    return Launch(error);
}

PrivatePulse::~PrivatePulse() {
    Stop();
    unsetenv("PULSE_SERVER");
    std::error_code ec;
    // The folder goes after the server that uses it. dir_ is empty when mkdtemp failed, and then
    // there is nothing to remove.
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

int PrivatePulse::Pactl(const std::string& args, std::string* output) const {
    // The line is run by a shell, so a caller must quote whatever in 'args' the shell would
    // otherwise interpret.
    const std::string cmd = "pactl --server=" + server_ + " " + args + " 2>/dev/null";
    FILE* f = popen(cmd.c_str(), "r");
    if (!f) return -1;
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    int status = pclose(f);
    if (output) *output = text;
    // -1 when the command was ended by a signal, as when popen fails above.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool PrivatePulse::WaitUntil(const std::function<bool()>& done, double seconds,
                             const std::string& facility) const {
    // Saves starting a watcher when the condition already holds.
    if (done()) return true;
    const std::string wanted = "on " + facility;
    return Watch(
        [&](const std::string& line) {
            // The empty line is Watch's first look. "on sink" is also found in reports on
            // sink-input, which costs one more call of 'done' but cannot give a wrong result.
            return (line.empty() || line.find(wanted) != std::string::npos) && done();
        },
        seconds);
}

bool PrivatePulse::WaitForClientsToGo(pid_t pid, int most, double seconds) const {
    std::vector<std::string> removals;
    std::string out;
    Pactl("list clients", &out);
    // The closing quote belongs to the match; without it pid 12 would also find 123.
    const std::string mine = "application.process.id = \"" + std::to_string(pid) + "\"";
    for (size_t at = out.find(mine); at != std::string::npos; at = out.find(mine, at + 1)) {
        const size_t block = out.rfind("Client #", at);
        if (block == std::string::npos) continue;
        // 8 is the length of "Client #". From "Client #42" the digits are cut out as "42", giving
        // "'remove' on client #42" to look for.
        const size_t end = out.find_first_not_of("0123456789", block + 8);
        removals.push_back("'remove' on client #" + out.substr(block + 8, end - block - 8));
    }
    int left = int(removals.size());
    if (left <= most) return true;
    // Only the program's own clients' removals count: the listing above is a client too.
    return Watch(
        [&](const std::string& line) {
            // Counted afresh once the watcher listens, as clients may have gone since the first
            // listing.
            if (line.empty()) return (left = ClientsOf(pid)) <= most;
            // The removal must end the line, or client #4 would match a report about client #42.
            for (const std::string& removal : removals)
                if (line.find(removal) != std::string::npos &&
                    line.size() == line.find(removal) + removal.size())
                    return --left <= most;
            return false;
        },
        seconds);
}

bool PrivatePulse::Watch(const std::function<bool(const std::string&)>& done,
                         double seconds) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    const auto remainingMs = [&] {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Never below 0, because poll takes a negative timeout as no limit. The one deadline
        // covers both the watcher's start and the wait itself.
        return std::max<int>(0, static_cast<int>(left.count()));
    };
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    pid_t watcher = SpawnProcess({"pactl", "--server=" + server_, "subscribe"}, {},
                                 "/proc/self/fd/" + std::to_string(fds[1]), fds[1]);
    // With our copy of the write end closed, read can report the end of the pipe when the watcher
    // dies.
    close(fds[1]);
    // Kept between calls of awaitLine: it holds a half-read line and any lines after the one
    // taken.
    std::string pending;
    // Reads what the watcher reports, line by line, until 'take' takes one or the deadline.
    const auto awaitLine = [&](const std::function<bool(const std::string&)>& take,
                               int boundMs) {
        for (;;) {
            for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
                const std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                if (take(line)) return true;
            }
            pollfd p{fds[0], POLLIN, 0};
            char buf[1024];
            ssize_t n;
            // boundMs limits each silence rather than the whole wait, which remainingMs bounds. A
            // timeout, an error and the end of the pipe all give false.
            if (poll(&p, 1, std::min(boundMs, remainingMs())) <= 0 ||
                (n = read(fds[0], buf, sizeof buf)) <= 0)
                return false;
            pending.append(buf, static_cast<size_t>(n));
        }
    };
    // The watcher is listening once it reports a client of ours coming; a probe made before
    // it was goes unseen, so it is made again. What it reported before that was already so
    // when the caller looked.
    bool listening = false;
    while (!listening && remainingMs() > 0) {
        // Connecting is itself an event: pactl joins as a client, which a listening watcher
        // reports. After 200 ms of silence another probe is made.
        Pactl("info");
        listening = awaitLine(
            [](const std::string& line) { return line.find("on client") != std::string::npos; },
            200);
    }
    // First whatever changed while the watcher started.
    const bool ok = listening && (done("") || awaitLine(done, remainingMs()));
    StopProcess(watcher);
    close(fds[0]);
    return ok;
}

int PrivatePulse::ClientsOf(pid_t pid) const {
    std::string out;
    // If pactl fails, 'out' has no clients in it and the result is 0, the same as for a process
    // with none.
    Pactl("list clients", &out);
    const std::string mine = "application.process.id = \"" + std::to_string(pid) + "\"";
    int count = 0;
    for (std::size_t at = out.find(mine); at != std::string::npos; at = out.find(mine, at + 1))
        ++count;
    return count;
}

bool PrivatePulse::StartRecording(int rate) {
    // Ends an earlier recording first, so there is one recorder at a time.
    StopProcess(recorderPid_);
    rate_ = rate;
    recordFile_ = dir_ + "/record.raw";
    recorderPid_ = SpawnProcess(
        {"parec", "--server=" + server_, "-d", std::string(kSink) + ".monitor", "--latency-msec=10",
         "--format=float32le", "--channels=1", "--rate=" + std::to_string(rate), "--raw"},
        {}, recordFile_);
    if (recorderPid_ < 0) return false;
    // Wait until the recorder is connected, then restart the sink so that its large
    // initial buffer does not delay what is played next.
    for (int i = 0; i < 100; ++i) {
        std::string out;
        Pactl("list short source-outputs", &out);
        if (!out.empty()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    Pactl(std::string("suspend-sink ") + kSink + " 1");
    Pactl(std::string("suspend-sink ") + kSink + " 0");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return true;
}

std::vector<float> PrivatePulse::StopRecording() {
    // Stopped before the file is read, so its size no longer grows.
    StopProcess(recorderPid_);
    std::vector<float> samples;
    std::ifstream in(recordFile_, std::ios::binary);
    // No file means nothing was recorded, and the result is empty.
    if (!in) return samples;
    in.seekg(0, std::ios::end);
    const auto size = static_cast<size_t>(in.tellg());
    in.seekg(0);
    // A sample cut off at the end is dropped: 4098 bytes give 1024 floats. The recording is mono,
    // so at 44100 Hz one second is 44100 of them.
    samples.resize(size / sizeof(float));
    in.read(reinterpret_cast<char*>(samples.data()), samples.size() * sizeof(float));
    return samples;
}
