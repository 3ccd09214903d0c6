/*
 * Starts child processes with fork and exec, reads their output and reaps them. SpawnProcess and
 * SpawnPiped return the child's pid, which the caller later hands to WaitForExit, ProcessExited or
 * StopProcess; a successful waitpid uses the pid up, so the exit status can be collected once.
 * AwaitLine suits the reading end that SpawnPiped gives out, with a buffer the caller keeps
 * between calls.
 */
#include "tests/support/Processes.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

pid_t SpawnProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                   const std::string& output, int keepFd) {
    pid_t pid = fork();
    // The parent leaves here with the child's pid, or with -1 when fork failed; all that follows
    // runs in the child.
    if (pid != 0) return pid;
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    const int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(devnull, 2);
    const int out =
        output.empty() ? devnull : open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, 1);
    for (int fd = 3; fd < 256; ++fd)
        if (fd != keepFd) close(fd);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // execvp returns only when it fails. _exit skips the exit handlers and stdio buffers copied
    // from the parent, and 127 is what a shell reports for a command it cannot find.
    _exit(127);
}

pid_t SpawnPiped(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                 int* input, int* output, bool withErrors) {
    int in[2] = {-1, -1}, out[2] = {-1, -1};
    if ((input && pipe(in) != 0) || (output && pipe(out) != 0)) return -1;
    const pid_t pid = fork();
    if (pid != 0) {
        if (input) {
            close(in[0]);
            *input = in[1];
        }
        if (output) {
            // The parent must drop its copy of the writing end: while it stayed open, reading the
            // pipe would never reach end of file after the child had gone.
            close(out[1]);
            *output = out[0];
        }
        return pid;
    }
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    const int devnull = open("/dev/null", O_RDWR);
    dup2(input ? in[0] : devnull, 0);
    dup2(output ? out[1] : devnull, 1);
    dup2(output && withErrors ? out[1] : devnull, 2);
    for (int fd = 3; fd < 256; ++fd) close(fd);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
}

bool AwaitLine(int fd, std::string& buffer, const std::string& prefix, double seconds,
               std::string* rest) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        // With the prefix "ready ", a buffer of "a\nready 5\nxy" gives "5" as the rest and keeps
        // "xy", an unfinished line, for the next read or call.
        for (size_t end; (end = buffer.find('\n')) != std::string::npos;) {
            const std::string line = buffer.substr(0, end);
            buffer.erase(0, end + 1);
            if (line.rfind(prefix, 0) == 0) {
                if (rest) *rest = line.substr(prefix.size());
                return true;
            }
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, int(left)) <= 0) return false;
        char chunk[4096];
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n <= 0) return false;
        buffer.append(chunk, size_t(n));
    }
}

bool ProcessExited(pid_t pid, int* status) {
    int s = 0;
    // WNOHANG makes waitpid return 0 while the child runs, and -1 when it is not our child or was
    // reaped before; both count as not exited here.
    if (pid <= 0 || waitpid(pid, &s, WNOHANG) != pid) return false;
    if (status) *status = s;
    return true;
}

bool WaitForExit(pid_t pid, double seconds, int* status) {
    if (pid <= 0) return false;
    // A pidfd turns readable when the process ends. Where the call fails, fd is negative and the
    // result comes from one immediate check.
    const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (fd >= 0) {
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, static_cast<int>(seconds * 1000));
        close(fd);
    }
    return ProcessExited(pid, status);
}

void StopProcess(pid_t& pid, double graceSeconds) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(graceSeconds);
    while (!ProcessExited(pid)) {
        if (std::chrono::steady_clock::now() > deadline) {
            // Not reaped yet, so the id is still ours.
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid = -1;
}

std::string RunShell(const std::string& command) {
    std::string out;
    if (FILE* f = popen((command + " 2>/dev/null").c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
        pclose(f);
    }
    return out;
}
