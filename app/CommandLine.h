#pragma once
// The command line: what a launch asks for, its help and version texts, and the line a later
// launch hands the running copy. What a request does to the window is app/Remote's.
//
//   zolvane                     start (or show the running copy's window)
//   zolvane [--start] HH:MM:SS  set the total time and start the countdown
//   zolvane --pause | --resume | --stop   act on the running copy's countdown
//   zolvane --status [--json]   print the running copy's countdown
//   zolvane --help | --version  print and exit, without a display

#include <QString>
#include <QStringList>

namespace CommandLine {

struct Request {
    enum Kind { kRun, kHelp, kVersion, kError };
    Kind kind = kRun;
    // "hh:mm:ss" to start a countdown with, or empty.
    QString start;
    // What to do to a running copy's countdown; these never start a copy of their own.
    enum Command { kNoCommand, kPause, kResume, kStop, kStatus };
    Command command = kNoCommand;
    // --status prints a JSON object; it stays with the launch and is not sent.
    bool json = false;
    // Why the command line was refused (kError).
    QString error;
    // The desktop's proof that the user asked for this launch, from its environment
    // (XDG_ACTIVATION_TOKEN on Wayland, DESKTOP_STARTUP_ID on X11): a running copy that
    // takes the request over raises its window with it.
    QString activationToken;
    QString startupId;

    bool operator==(const Request&) const = default;
};

// The language of what the command line prints, chosen as command-line programs choose it:
// the first of LC_ALL, LC_MESSAGES and LANG that is set; Japanese for ja*, English otherwise
// (also for C and POSIX). The window stays Japanese whatever it says.
enum class Language { kJapanese, kEnglish };
Language MessageLanguage();
// The text in `language`: what the launch prints before any window is up is worded both ways.
QString In(Language language, const char* japanese, const char* english);

// Reads the arguments (the program's name first); errors are told in `language`.
Request Parse(const QStringList& arguments, Language language = MessageLanguage());
Request Parse(int argc, char** argv, Language language = MessageLanguage());

// True for "hh:mm:ss" from 00:00:00 to 23:59:59, two digits each.
bool IsTotalTime(const QString& text);

QString HelpText(const QString& settingsFile, Language language = MessageLanguage());
QString VersionText();

// For a request that ends the launch at once (help, version, error): prints its text and
// returns the exit code.
int Answer(const Request& request, const QString& settingsFile,
           Language language = MessageLanguage());
// Prints `message` (one line or more) as an error and returns the exit code of a failed launch.
int Fail(const QString& message);
// Prints `message` (one line or more) as a warning; the launch goes on.
void Warn(const QString& message);

// The running copy's answer to a command: done, with the status line for --status; or not,
// with the state it met ("idle", "running", "paused"), which the launch words.
struct Reply {
    bool done = true;
    QString text;
    bool operator==(const Reply&) const = default;
};

// The countdown's state as --status prints it: "running 00:04:37", "paused 00:04:37",
// "idle 00:05:00" (the time entry's total), or "not running"; as a JSON object with the
// state, the time and the time in seconds.
inline const QString kNotRunning = QStringLiteral("not running");
QString StatusLine(const QString& state, const QString& time);
QString StatusJson(const QString& statusLine);
// Why `command` does not fit a countdown in `state` ("idle", "running", "paused").
QString Misfit(Request::Command command, const QString& state,
               Language language = MessageLanguage());
// For a request with a command: prints what the running copy replied (the status, or why
// the command did not fit) and returns the exit code: 0, or 1 for a command that did not fit.
int Finish(const Request& request, const Reply& reply, Language language = MessageLanguage());
// For a request with a command when no copy runs: "not running" and 3 for --status, a
// message and 1 otherwise.
int NoRunningCopy(const Request& request, Language language = MessageLanguage());

// Takes the desktop's tokens from this process's environment into `request`.
void TakeTokens(Request& request);

// The request as one line for the running copy, and back; an unreadable line gives kError.
// The tokens follow the verb as "activation=" and "startup=" fields, percent-encoded; fields
// a reader does not know are passed over.
QString Encode(const Request& request);
Request Decode(const QString& line);
// The answer as one line: "ok", "ok <text>" or "no <text>", the text percent-encoded; an
// unreadable line gives false.
QString EncodeReply(const Reply& reply);
bool DecodeReply(const QString& line, Reply* reply);

}  // namespace CommandLine
