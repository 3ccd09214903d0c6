#pragma once
// One running copy per user and display. The first launch listens on a unix socket in a
// folder only its user can enter ($XDG_RUNTIME_DIR/zolvane, or /tmp/zolvane-<uid>); a later
// launch hands its request over that socket and ends. A lock file (flock, which the kernel
// drops with its process) serialises the launches and the first copy's shutdown, so two
// launches never both listen and a copy that was killed blocks nothing: its socket is found
// dead and replaced.
//
// Only the user's own things are trusted: the folder must be the user's (one of another user's
// is not used: the meeting moves to a fallback folder of the user's own), a socket or lock
// file in it that is not the user's is removed, and a launch talks only to a peer that runs
// as the user (SO_PEERCRED), before it sends a byte. No launch waits without a limit: not
// for the lock (held by a copy that is ending, perhaps while it shows an error), not in
// connect() to a copy that does not accept, not for an answer.

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

#include "app/CommandLine.h"

class QSocketNotifier;

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // The folder and name for the present user and display.
    SingleInstance();
    // For tests: the socket and lock go into `folder`, named after `key`; `fallback` is
    // used instead where `folder` belongs to another user.
    SingleInstance(const QString& folder, const QString& key, const QString& fallback = {});
    ~SingleInstance() override;
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    enum Outcome {
        kFirst,       // no other copy: this one listens, and runs
        kHandedOver,  // the running copy took the request
        kNoAnswer,    // a running copy did not answer, or did not take the connection
        kAlone,       // no private folder to meet in: runs without the service
        kBusy,        // the lock stayed taken (a copy that does not finish ending)
        kNotRunning,  // a command for the running copy found none; this one does not run
    };
    // Before the application object exists: hands `request` to a running copy, or becomes
    // the running copy (not for a request with a command, which only a running copy takes).
    // What it has to tell is worded in `language`.
    Outcome Claim(const CommandLine::Request& request,
                  CommandLine::Language language = CommandLine::MessageLanguage());
    // What the last Claim has to tell the user (a folder or file that was not ours, a wait
    // that ran out), a line each, or empty.
    const QString& Notice() const { return notice_; }
    // The running copy's answer to the request handed over.
    const CommandLine::Reply& Reply() const { return reply_; }

    // Once the event loop can run: the requests of later launches go to `handler`, each
    // answered as taken before it runs; those with a command go to `commands`, and its reply
    // is the answer.
    using CommandHandler = std::function<CommandLine::Reply(const CommandLine::Request&)>;
    void Serve(std::function<void(const CommandLine::Request&)> handler,
               CommandHandler commands = {});
    // At shutdown: later launches wait until this process has ended and then start afresh,
    // so that one copy never reads the settings or takes the volume while another gives them
    // back.
    void Retire();

    const QString& SocketPath() const { return socketPath_; }
    const QString& Folder() const { return folder_; }

    // The bounds of a launch's waits and of the connections served at once.
    struct Limits {
        int lockWaitMs = 10000;    // for the lock
        int connectWaitMs = 3000;  // in connect() while the running copy's queue is full
        int answerWaitMs = 20000;  // for the running copy's answer
        int maxConnections = 16;   // later launches' connections held at once
    };
    void SetLimits(const Limits& limits) { limits_ = limits; }

    // The part of the names that stands for the display: an X display by server (":0",
    // ":0.0", "unix:0" and "unix/:0" are one; a host name is kept), else a Wayland display
    // by its socket name (a path in the runtime folder counts as the bare name).
    static QString DisplayKey(const QString& display, const QString& waylandDisplay,
                              const QString& runtimeDir);

private:
    enum LockResult { kLocked, kLockTimedOut, kLockFailed };
    enum Reach { kReached, kNobody, kNotAccepting };
    enum Answer { kOk, kRefused, kClosed, kSilent };

    bool MakeFolder();
    bool UseFolder(const QString& folder);
    LockResult Lock();
    bool OpenLock();
    void Unlock();
    Reach ReachRunningCopy(int* fd);
    Answer HandOver(int fd, const CommandLine::Request& request);
    void Accept();
    // Adds a line to the notice, in the language of the claim; `japanese` and `english`
    // take the same arguments (two at most).
    void Note(const char* japanese, const char* english, const QStringList& arguments = {});

    QString folder_;
    QString fallback_;
    QString key_;
    QString socketPath_;
    QString lockPath_;
    QString notice_;
    CommandLine::Language language_ = CommandLine::Language::kEnglish;
    Limits limits_;
    int lockFd_ = -1;
    int listenFd_ = -1;
    QSocketNotifier* listener_ = nullptr;
    QObject connections_;  // the later launches' connections not yet answered, oldest first
    std::function<void(const CommandLine::Request&)> handler_;
    CommandHandler commands_;
    CommandLine::Reply reply_;
};
