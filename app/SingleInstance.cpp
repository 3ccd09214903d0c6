#include "app/SingleInstance.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

namespace {

using Clock = std::chrono::steady_clock;

// A request is one short line; anything longer is not ours.
constexpr qsizetype kMaxRequest = 1024;
// What a copy of the previous version reads at most; a line with the desktop's tokens that
// is longer goes without them.
constexpr qsizetype kOldMaxRequest = 256;
constexpr int kRequestTimeoutMs = 5000;
// A launch that finds the running copy ending tries again this often.
constexpr int kAttempts = 3;
const QByteArray kAnswerOk = "ok\n";

QString DefaultFolder() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime)) return runtime + "/zolvane";
    return QStringLiteral("/tmp/zolvane-%1").arg(geteuid());
}

// Where the copies meet when the usual folder is another user's: the user's cache folder,
// which no one else can take.
QString FallbackFolder() {
    QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
    if (cache.isEmpty() || !QDir::isAbsolutePath(cache)) {
        const QString home = qEnvironmentVariable("HOME");
        if (home.isEmpty() || !QDir::isAbsolutePath(home)) return {};
        cache = home + "/.cache";
    }
    return cache + "/zolvane";
}

bool FillAddress(const QString& path, sockaddr_un* address) {
    const QByteArray native = QFile::encodeName(path);
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    if (size_t(native.size()) >= sizeof address->sun_path) return false;
    std::memcpy(address->sun_path, native.constData(), size_t(native.size()));
    return true;
}

int StreamSocket() { return socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0); }

// The user at the other end of a connected socket, or -1.
long long PeerUser(int fd) {
    ucred credentials = {};
    socklen_t size = sizeof credentials;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return -1;
    return credentials.uid;
}

bool PeerIsUs(int fd) { return PeerUser(fd) == geteuid(); }

void Wake(int) {}

// Takes the exclusive lock on `fd`, waiting at most `ms` milliseconds: 0, ETIMEDOUT, or the
// error. The wait is cut short by a timer signal aimed at this thread alone; once due, the
// timer fires again every few milliseconds, so that a signal that lands just before flock()
// starts waiting cannot leave it waiting for good.
int LockWithin(int fd, int ms) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
    if (errno != EWOULDBLOCK && errno != EINTR) return errno;
    const int signal = SIGRTMIN + 4;
    static std::once_flag installed;
    std::call_once(installed, [signal] {
        struct sigaction action = {};
        action.sa_handler = Wake;  // without SA_RESTART: flock() returns EINTR
        sigemptyset(&action.sa_mask);
        sigaction(signal, &action, nullptr);
    });
    sigset_t wake, previous;
    sigemptyset(&wake);
    sigaddset(&wake, signal);
    pthread_sigmask(SIG_UNBLOCK, &wake, &previous);
    sigevent event = {};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = signal;
    event._sigev_un._tid = gettid();  // sigev_notify_thread_id
    timer_t timer;
    int result = 0;
    if (timer_create(CLOCK_MONOTONIC, &event, &timer) != 0) {
        result = errno;
    } else {
        itimerspec when = {};
        when.it_value.tv_sec = ms / 1000;
        when.it_value.tv_nsec = long(ms % 1000) * 1000000 + 1;
        when.it_interval.tv_nsec = 20 * 1000000;
        timer_settime(timer, 0, &when, nullptr);
        const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            if (flock(fd, LOCK_EX) == 0) break;
            if (errno != EINTR) {
                result = errno;
                break;
            }
            if (Clock::now() >= deadline) {
                result = ETIMEDOUT;
                break;
            }
        }
        timer_delete(timer);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return result;
}

QString Seconds(int ms) { return QString::number((ms + 999) / 1000); }

// The desktop's tokens travel as fields after the request: "show activation=... startup=...".
bool HasTokens(const CommandLine::Request& request) {
    return !request.activationToken.isEmpty() || !request.startupId.isEmpty();
}

// One later launch's connection, on the socket itself (a local server of Qt's would bring
// in its whole network library): its line is read as it comes, then answered once.
class Connection : public QObject {
public:
    using LineHandler = std::function<void(const QByteArray& line, Connection* connection)>;

    Connection(int fd, QObject* parent, LineHandler onLine)
        : QObject(parent), fd_(fd), notifier_(fd, QSocketNotifier::Read, this) {
        connect(&notifier_, &QSocketNotifier::activated, this,
                [this, onLine = std::move(onLine)] { Read(onLine); });
        // A launch that says nothing is not waited for.
        QTimer::singleShot(kRequestTimeoutMs, this, [this] { Drop(); });
    }
    ~Connection() override { close(fd_); }

    void Answer(const QByteArray& answer) {
        [[maybe_unused]] ssize_t n =
            send(fd_, answer.constData(), size_t(answer.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
        Drop();
    }

    // Leaves the connections at once (they are counted by their number) and goes.
    void Drop() {
        notifier_.setEnabled(false);
        setParent(nullptr);
        deleteLater();
    }

private:
    void Read(const LineHandler& onLine) {
        char buffer[kMaxRequest + 1];
        const ssize_t n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
        if (n <= 0) return Drop();
        line_.append(buffer, n);
        const qsizetype end = line_.indexOf('\n');
        if (end < 0) {
            if (line_.size() > kMaxRequest) Drop();
            return;
        }
        notifier_.setEnabled(false);
        onLine(line_.left(std::min<qsizetype>(end + 1, kMaxRequest + 1)), this);
    }

    int fd_;
    QSocketNotifier notifier_;
    QByteArray line_;
};

}  // namespace

SingleInstance::SingleInstance()
    : SingleInstance(
          DefaultFolder(),
          DisplayKey(qEnvironmentVariable("DISPLAY"), qEnvironmentVariable("WAYLAND_DISPLAY"),
                     qEnvironmentVariable("XDG_RUNTIME_DIR")),
          FallbackFolder()) {}

SingleInstance::SingleInstance(const QString& folder, const QString& key, const QString& fallback)
    : folder_(folder),
      fallback_(fallback),
      key_(key),
      socketPath_(folder + "/instance-" + key),
      lockPath_(folder + "/instance-" + key + ".lock") {}

SingleInstance::~SingleInstance() {
    Retire();
    if (lockFd_ >= 0) close(lockFd_);
}

QString SingleInstance::DisplayKey(const QString& display, const QString& waylandDisplay,
                                   const QString& runtimeDir) {
    QString name;
    if (!display.isEmpty()) {
        // [protocol/][host]:number[.screen]; the screen does not make another server, and a
        // local socket is local whichever way it is written.
        static const QRegularExpression x11(
            QStringLiteral("^(?:([A-Za-z]+)/)?([^/:]*):([0-9]+)(?:\\.[0-9]+)?$"));
        const QRegularExpressionMatch m = x11.match(display);
        if (m.hasMatch()) {
            QString host = m.captured(2);
            if (m.captured(1) == QLatin1String("unix") || host == QLatin1String("unix"))
                host.clear();
            name = host + ':' + QString::number(m.captured(3).toULongLong());
        } else {
            name = display;
        }
    } else if (!waylandDisplay.isEmpty()) {
        QString socket = waylandDisplay;
        const QFileInfo path(socket);
        if (path.isAbsolute() && !runtimeDir.isEmpty() &&
            QDir::cleanPath(path.absolutePath()) == QDir::cleanPath(runtimeDir))
            socket = path.fileName();
        name = QStringLiteral("wl-") + socket;
    } else {
        name = QStringLiteral("none");
    }
    for (QChar& c : name)
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != '.' && c != '-') c = '_';
    // A socket's path has room for about a hundred bytes.
    if (name.size() > 48)
        name = QString::fromLatin1(
            QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha1).toHex().left(32));
    return name;
}

void SingleInstance::Note(const char* japanese, const char* english, const QStringList& arguments) {
    QString line = CommandLine::In(language_, japanese, english);
    // At once, so that a "%2" in a path is not taken for the next place.
    if (arguments.size() == 1) line = line.arg(arguments[0]);
    if (arguments.size() == 2) line = line.arg(arguments[0], arguments[1]);
    if (!notice_.isEmpty()) notice_ += '\n';
    notice_ += line;
}

bool SingleInstance::UseFolder(const QString& folder) {
    const QByteArray path = QFile::encodeName(folder);
    if (mkdir(path.constData(), 0700) != 0 && errno != EEXIST) return false;
    // Only a folder of our own, closed to everyone else, is a safe place to meet.
    struct stat info = {};
    if (lstat(path.constData(), &info) != 0) return false;
    if (!S_ISDIR(info.st_mode)) {
        Note("%1 はフォルダではないので使いません。", "%1 is not a folder; it is not used.",
             {folder});
        return false;
    }
    if (info.st_uid != geteuid()) {
        Note("%1 は別のユーザー (uid %2) のものなので使いません。",
             "%1 belongs to another user (uid %2); it is not used.",
             {folder, QString::number(info.st_uid)});
        return false;
    }
    return (info.st_mode & 077) == 0 || chmod(path.constData(), 0700) == 0;
}

bool SingleInstance::MakeFolder() {
    if (UseFolder(folder_)) return true;
    if (!fallback_.isEmpty() && fallback_ != folder_) {
        QDir().mkpath(QFileInfo(fallback_).absolutePath());
        if (UseFolder(fallback_)) {
            Note("代わりに %1 で待ち合わせます。", "Using %1 instead.", {fallback_});
            folder_ = fallback_;
            socketPath_ = folder_ + "/instance-" + key_;
            lockPath_ = socketPath_ + ".lock";
            return true;
        }
    }
    if (!notice_.isEmpty())
        Note("起動中のコピーへの受け渡しをせずに起動します。",
             "Starting without handing over to a running copy.");
    return false;
}

// Opens the lock file, which must be a regular file of ours. Anything else in its place (a
// link, a FIFO, another user's file, planted while the folder was open to others) is removed
// first: the folder is ours.
bool SingleInstance::OpenLock() {
    const QByteArray path = QFile::encodeName(lockPath_);
    for (int round = 0; round < 2; ++round) {
        const int fd =
            open(path.constData(),
                 O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
        if (fd < 0 && errno != ELOOP) return false;
        struct stat mine = {};
        if (fd >= 0 && fstat(fd, &mine) == 0 && S_ISREG(mine.st_mode) && mine.st_uid == geteuid()) {
            lockFd_ = fd;
            return true;
        }
        struct stat there = {};
        if (lstat(path.constData(), &there) == 0 &&
            (fd < 0 || (there.st_dev == mine.st_dev && there.st_ino == mine.st_ino)))
            unlink(path.constData());
        if (fd >= 0) close(fd);
        Note("%1 は自分のロックファイルではないので取り除きました。",
             "%1 was not our own lock file; it was removed.", {lockPath_});
    }
    return false;
}

SingleInstance::LockResult SingleInstance::Lock() {
    if (lockFd_ < 0 && !OpenLock()) return kLockFailed;
    const int result = LockWithin(lockFd_, limits_.lockWaitMs);
    if (result == 0) return kLocked;
    return result == ETIMEDOUT ? kLockTimedOut : kLockFailed;
}

void SingleInstance::Unlock() {
    if (lockFd_ >= 0) flock(lockFd_, LOCK_UN);
}

// Connects to the running copy, if one of ours listens. A socket file that is not ours is
// removed unused; a peer that runs as another user gets not a byte.
SingleInstance::Reach SingleInstance::ReachRunningCopy(int* fd) {
    const QByteArray path = QFile::encodeName(socketPath_);
    struct stat info = {};
    if (lstat(path.constData(), &info) != 0) return kNobody;
    if (!S_ISSOCK(info.st_mode) || info.st_uid != geteuid()) {
        unlink(path.constData());
        Note("%1 は自分のソケットではないので取り除きました。",
             "%1 was not our own socket; it was removed.", {socketPath_});
        return kNobody;
    }
    sockaddr_un address;
    FillAddress(socketPath_, &address);
    const int s = StreamSocket();
    if (s < 0) return kNobody;
    // Bounds connect() while the running copy's queue is full, and later the request's send.
    timeval bound = {limits_.connectWaitMs / 1000, (limits_.connectWaitMs % 1000) * 1000};
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
    int result;
    while ((result = ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address)) != 0 &&
           errno == EINTR) {
    }
    if (result != 0) {
        const int error = errno;
        close(s);
        if (error != EAGAIN) return kNobody;
        Note("起動中の Zolvane が %1 秒待っても接続を受け付けません。",
             "The running Zolvane did not take the connection within %1 seconds.",
             {Seconds(limits_.connectWaitMs)});
        return kNotAccepting;
    }
    const long long peer = PeerUser(s);
    if (peer != geteuid()) {
        close(s);
        unlink(path.constData());
        Note("%1 で別のユーザー (uid %2) が待ち受けていたので、何も渡さずに取り除きました。",
             "Another user (uid %2) was listening at %1; it was removed, and nothing was sent.",
             {socketPath_, QString::number(peer)});
        return kNobody;
    }
    *fd = s;
    return kReached;
}

SingleInstance::Outcome SingleInstance::Claim(const CommandLine::Request& request,
                                              CommandLine::Language language) {
    language_ = language;
    notice_.clear();
    reply_ = {};
    sockaddr_un address;
    if (!MakeFolder() || !FillAddress(socketPath_, &address)) return kAlone;
    CommandLine::Request sent = request;
    if (HasTokens(sent) && CommandLine::Encode(sent).size() >= kOldMaxRequest)
        sent.activationToken = sent.startupId = QString();
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        switch (Lock()) {
            case kLocked:
                break;
            case kLockTimedOut:
                Note(
                    "起動中の Zolvane が %1 秒待っても終わりません "
                    "(エラーの知らせが開いたままかもしれません)。",
                    "The running Zolvane did not finish ending within %1 seconds "
                    "(an error message may still be open).",
                    {Seconds(limits_.lockWaitMs)});
                return kBusy;
            case kLockFailed:
                return kAlone;
        }
        int fd = -1;
        const Reach reach = ReachRunningCopy(&fd);
        if (reach == kNotAccepting) {
            Unlock();
            return kNoAnswer;
        }
        if (reach == kReached) {
            Unlock();
            const Answer answer = HandOver(fd, sent);
            close(fd);
            if (answer == kOk) return kHandedOver;
            if (answer == kSilent) {
                Note("起動中の Zolvane が %1 秒のうちに応答しませんでした。",
                     "The running Zolvane did not answer within %1 seconds.",
                     {Seconds(limits_.answerWaitMs)});
                return kNoAnswer;
            }
            // A copy of the previous version refuses the tokens: the same again without them.
            if (answer == kRefused && HasTokens(sent)) {
                sent.activationToken = sent.startupId = QString();
                continue;
            }
            if (answer == kRefused) return kNoAnswer;
            // A copy that closed the connection unanswered is ending: wait for it, then
            // try again.
            continue;
        }
        // Nobody listens: a socket left behind by a copy that was killed, or none at all.
        if (request.command != CommandLine::Request::kNoCommand) {
            Unlock();
            return kNotRunning;
        }
        unlink(address.sun_path);
        listenFd_ = StreamSocket();
        const bool listening =
            listenFd_ >= 0 &&
            ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(listenFd_, 16) == 0;
        Unlock();
        if (!listening) {
            if (listenFd_ >= 0) close(listenFd_);
            listenFd_ = -1;
            return kAlone;
        }
        return kFirst;
    }
    return kNoAnswer;
}

// Sends the request and waits for the answer.
SingleInstance::Answer SingleInstance::HandOver(int fd, const CommandLine::Request& request) {
    const QByteArray line = CommandLine::Encode(request).toUtf8() + '\n';
    if (send(fd, line.constData(), size_t(line.size()), MSG_NOSIGNAL) != line.size())
        return kClosed;
    const auto deadline = Clock::now() + std::chrono::milliseconds(limits_.answerWaitMs);
    QByteArray answer;
    while (!answer.endsWith('\n')) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return kSilent;
        pollfd wait = {fd, POLLIN, 0};
        const int ready = poll(&wait, 1, int(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return kSilent;
        char buffer[64];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return answer.isEmpty() ? kClosed : kRefused;
        answer.append(buffer, n);
        if (answer.size() > kMaxRequest) return kRefused;
    }
    return CommandLine::DecodeReply(QString::fromUtf8(answer.chopped(1)), &reply_) ? kOk : kRefused;
}

void SingleInstance::Serve(std::function<void(const CommandLine::Request&)> handler,
                           CommandHandler commands) {
    if (listenFd_ < 0) return;
    handler_ = std::move(handler);
    commands_ = std::move(commands);
    fcntl(listenFd_, F_SETFL, fcntl(listenFd_, F_GETFL) | O_NONBLOCK);
    listener_ = new QSocketNotifier(listenFd_, QSocketNotifier::Read, this);
    connect(listener_, &QSocketNotifier::activated, this, &SingleInstance::Accept);
}

void SingleInstance::Accept() {
    for (;;) {
        const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (!PeerIsUs(fd)) {
            close(fd);
            continue;
        }
        // Room for the newest: a launch that has said nothing yet while this many wait is
        // the least likely to be one that matters.
        const QObjectList open = connections_.children();
        if (open.size() >= limits_.maxConnections) static_cast<Connection*>(open.first())->Drop();
        new Connection(fd, &connections_, [this](const QByteArray& line, Connection* connection) {
            const CommandLine::Request request =
                CommandLine::Decode(QString::fromUtf8(line).trimmed());
            const bool ok = request.kind == CommandLine::Request::kRun;
            if (ok && request.command != CommandLine::Request::kNoCommand) {
                // Done before the answer: it carries the outcome.
                const CommandLine::Reply reply =
                    commands_ ? commands_(request) : CommandLine::Reply{false, {}};
                return connection->Answer(CommandLine::EncodeReply(reply).toUtf8() + '\n');
            }
            connection->Answer(ok ? kAnswerOk : QByteArray("error\n"));
            // Answered first: the launch ends at once, whatever the request then shows.
            if (ok && handler_) QTimer::singleShot(0, this, [this, request] { handler_(request); });
        });
    }
}

void SingleInstance::Retire() {
    if (!listener_ && listenFd_ < 0) return;
    // Bounded too: a copy ends even where a launch keeps the lock.
    Lock();
    delete listener_;
    listener_ = nullptr;
    const QObjectList connections = connections_.children();
    qDeleteAll(connections);
    if (listenFd_ >= 0) close(listenFd_);
    listenFd_ = -1;
    unlink(QFile::encodeName(socketPath_).constData());
    // The lock stays held until this process ends.
}
