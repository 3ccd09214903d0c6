#pragma once
// One running copy per user and display. The first launch listens on a unix socket in a
// folder only its user can enter ($XDG_RUNTIME_DIR/zolvane, or /tmp/zolvane-<uid>); a later
// launch hands its request over that socket and ends. A lock file (flock, which the kernel
// drops with its process) serialises the launches and the first copy's shutdown, so two
// launches never both listen and a copy that was killed blocks nothing: its socket is found
// dead and replaced.

#include <QObject>
#include <QString>
#include <functional>

#include "app/CommandLine.h"

class QSocketNotifier;

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // The folder and name for the present user and display.
    SingleInstance();
    // For tests: the socket and lock go into `folder`, named after `key`.
    SingleInstance(const QString& folder, const QString& key);
    ~SingleInstance() override;
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    enum Outcome {
        kFirst,       // no other copy: this one listens, and runs
        kHandedOver,  // the running copy took the request
        kNoAnswer,    // a running copy did not answer
        kAlone,       // no private folder to meet in: runs without the service
    };
    // Before the application object exists: hands `request` to a running copy, or becomes
    // the running copy.
    Outcome Claim(const CommandLine::Request& request);

    // Once the event loop can run: the requests of later launches go to `handler`, each
    // answered once it has run.
    void Serve(std::function<void(const CommandLine::Request&)> handler);
    // At shutdown: later launches wait until this process has ended and then start afresh,
    // so that one copy never reads the settings or takes the volume while another gives them
    // back.
    void Retire();

    const QString& SocketPath() const { return socketPath_; }

    // How long a later launch waits for the running copy's answer.
    static constexpr int kAnswerTimeoutMs = 20000;

private:
    bool MakeFolder();
    bool Lock();
    void Unlock();
    Outcome HandOver(int fd, const CommandLine::Request& request);
    void Accept();

    QString folder_;
    QString socketPath_;
    QString lockPath_;
    int lockFd_ = -1;
    int listenFd_ = -1;
    QSocketNotifier* listener_ = nullptr;
    QObject connections_;  // the later launches' connections not yet answered
    std::function<void(const CommandLine::Request&)> handler_;
};
