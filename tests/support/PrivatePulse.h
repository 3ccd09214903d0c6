#pragma once
// A private PulseAudio server for tests that need the real sound server: a stereo null sink
// whose monitor can be recorded. The server listens on a unix socket in a fresh folder of its
// own; the test process is pointed at it through PULSE_SERVER. Everything it starts is
// stopped by the destructor.

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class PrivatePulse {
public:
    static constexpr const char* kSink = "zolvane_test";

    // Starts the server and waits until it answers. Returns null (with a reason in 'error')
    // when pulseaudio cannot be started here.
    static std::unique_ptr<PrivatePulse> Start(std::string* error = nullptr);
    ~PrivatePulse();
    PrivatePulse(const PrivatePulse&) = delete;
    PrivatePulse& operator=(const PrivatePulse&) = delete;

    // Ends the server (and the recorder): its clients see it go away.
    void Stop();
    // Ends the server and starts a fresh one on the same socket, as a desktop's sound
    // server comes back after a restart: the sink's volume and mute are new.
    bool Restart(std::string* error = nullptr);
    // Stops the server where it is (SIGSTOP), as a hung sound server behaves: its clients
    // stay connected and hear nothing until Resume (SIGCONT).
    void Pause();
    void Resume();
    // Ends the server at once (SIGKILL), stopped or not: what it had not answered stays
    // unanswered. Restart starts a fresh one.
    void Crash();

    // "unix:<socket path>", also set as PULSE_SERVER for this process.
    const std::string& Server() const { return server_; }
    // Runs "pactl <args>" against the server; returns its exit code and its output.
    int Pactl(const std::string& args, std::string* output = nullptr) const;

    // Waits up to 'seconds' until 'done' holds, looking again at each change of a sink (or,
    // with "sample_cache", of the sample cache) the server reports (pactl subscribe), not by
    // polling.
    bool WaitUntil(const std::function<bool()>& done, double seconds,
                   const std::string& facility = "sink") const;

    // Waits up to 'seconds' until at most 'most' of the clients the process 'pid' has now
    // are left, at the server's reports of their removal (pactl subscribe). True when that
    // many have gone.
    bool WaitForClientsToGo(pid_t pid, int most, double seconds) const;

    // How many clients of the process 'pid' the server lists.
    int ClientsOf(pid_t pid) const;

    // Records the sink's monitor as mono 32-bit float samples at 'rate' Hz. Sound played
    // after this returns shows up in the recording 10-20 ms after it is played.
    bool StartRecording(int rate = 44100);
    // Stops the recorder and returns what it recorded.
    std::vector<float> StopRecording();
    int RecordingRate() const { return rate_; }

private:
    PrivatePulse() = default;
    bool Launch(std::string* error);
    // Runs 'done' on each line the server reports (pactl subscribe) until it returns true
    // or 'seconds' have passed; first once with an empty line, once the watcher listens.
    bool Watch(const std::function<bool(const std::string&)>& done, double seconds) const;
    std::string dir_;
    std::string server_;
    pid_t serverPid_ = -1;
    pid_t recorderPid_ = -1;
    std::string recordFile_;
    int rate_ = 44100;
};
