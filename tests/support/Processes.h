#pragma once
// Processes the tests and benchmarks start themselves (servers, the program under test), and
// end again by their id.

#include <sys/types.h>

#include <string>
#include <vector>

// Starts argv[0] (looked up on PATH) with the extra environment entries ("NAME=value").
// Its standard output goes to the file 'output', or nowhere; standard input and error go
// nowhere. Descriptors above 2 other than 'keepFd' are closed in the child.
pid_t SpawnProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                   const std::string& output = {}, int keepFd = -1);
// Starts argv[0] like SpawnProcess, its standard input from a pipe whose writing end goes to
// 'input' (when given) and its standard output (and error, with 'withErrors') into a pipe
// whose reading end goes to 'output'.
pid_t SpawnPiped(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                 int* input, int* output, bool withErrors = false);
// Reads from 'fd' into 'buffer' until it holds a line that starts with 'prefix', within
// 'seconds'; takes that line and the ones before it out of the buffer, and puts what follows
// the prefix into 'rest'. False when the time is up or the writer has gone.
bool AwaitLine(int fd, std::string& buffer, const std::string& prefix, double seconds,
               std::string* rest = nullptr);
// True once the process has ended; it is then reaped and 'status' holds its wait status.
bool ProcessExited(pid_t pid, int* status = nullptr);
// Waits up to 'seconds' for a process we started to end (woken by its end, not polling);
// true once it has ended: it is then reaped and 'status' holds its wait status.
bool WaitForExit(pid_t pid, double seconds, int* status = nullptr);
// Ends a process we started: SIGTERM, then SIGKILL after the grace time. Sets 'pid' to -1.
void StopProcess(pid_t& pid, double graceSeconds = 3.0);
// Runs a shell command and returns its standard output (its errors are dropped).
std::string RunShell(const std::string& command);
