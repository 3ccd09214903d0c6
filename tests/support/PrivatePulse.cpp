#include "tests/support/PrivatePulse.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

// Starts argv[0] with the given extra environment; stdout goes to 'out' when given.
pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const std::string& out = {}) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(devnull, 2);
    if (!out.empty()) {
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
    } else {
        dup2(devnull, 1);
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
}

void Stop(pid_t& pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 300; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
}

}  // namespace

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
    const std::string socket = p->dir_ + "/native";
    p->server_ = "unix:" + socket;
    const std::string sinkArg = std::string("module-null-sink sink_name=") + kSink +
                                " channels=2 rate=44100";
    const std::string protoArg =
        "module-native-protocol-unix socket=" + socket + " auth-anonymous=1";
    p->serverPid_ = Spawn({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                           "--disallow-exit", "--use-pid-file=no", "--disable-shm=yes",
                           "--log-target=stderr", "-L", sinkArg, "-L", protoArg},
                          {"XDG_RUNTIME_DIR=" + p->dir_, "HOME=" + p->dir_,
                           "PULSE_STATE_PATH=" + p->dir_ + "/state"});
    if (p->serverPid_ < 0) return fail("fork failed");
    setenv("PULSE_SERVER", p->server_.c_str(), 1);
    for (int i = 0; i < 100; ++i) {
        if (p->Pactl("info") == 0) return p;
        int status = 0;
        if (waitpid(p->serverPid_, &status, WNOHANG) == p->serverPid_) {
            p->serverPid_ = -1;
            return fail("pulseaudio exited at start");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return fail("pulseaudio did not answer");
}

PrivatePulse::~PrivatePulse() {
    Stop(recorderPid_);
    Stop(serverPid_);
    unsetenv("PULSE_SERVER");
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

int PrivatePulse::Pactl(const std::string& args, std::string* output) const {
    const std::string cmd = "pactl --server=" + server_ + " " + args + " 2>/dev/null";
    FILE* f = popen(cmd.c_str(), "r");
    if (!f) return -1;
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    int status = pclose(f);
    if (output) *output = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool PrivatePulse::StartRecording(int rate) {
    Stop(recorderPid_);
    rate_ = rate;
    recordFile_ = dir_ + "/record.raw";
    recorderPid_ = Spawn({"parec", "--server=" + server_, "-d", std::string(kSink) + ".monitor",
                          "--latency-msec=10", "--format=float32le", "--channels=1",
                          "--rate=" + std::to_string(rate), "--raw"},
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
    Stop(recorderPid_);
    std::vector<float> samples;
    std::ifstream in(recordFile_, std::ios::binary);
    if (!in) return samples;
    in.seekg(0, std::ios::end);
    const auto size = static_cast<size_t>(in.tellg());
    in.seekg(0);
    samples.resize(size / sizeof(float));
    in.read(reinterpret_cast<char*>(samples.data()), samples.size() * sizeof(float));
    return samples;
}
