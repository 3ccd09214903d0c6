#include "app/SingleInstance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

// A request is one short line; anything longer is not ours.
constexpr qsizetype kMaxRequest = 256;
constexpr int kRequestTimeoutMs = 5000;
// A launch that finds the running copy ending tries again this often.
constexpr int kAttempts = 3;
const QByteArray kAnswerOk = "ok\n";

QString DisplayKey() {
    QString display = qEnvironmentVariable("DISPLAY");
    if (display.isEmpty()) display = qEnvironmentVariable("WAYLAND_DISPLAY");
    if (display.isEmpty()) display = QStringLiteral("none");
    for (QChar& c : display)
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != '.' && c != '-') c = '_';
    return display;
}

QString DefaultFolder() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime)) return runtime + "/zolvane";
    return QStringLiteral("/tmp/zolvane-%1").arg(geteuid());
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

// Whether the peer of a connected socket runs as this user.
bool PeerIsUs(int fd) {
    ucred credentials = {};
    socklen_t size = sizeof credentials;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 &&
           credentials.uid == geteuid();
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

    void Drop() {
        notifier_.setEnabled(false);
        deleteLater();
    }

    int fd_;
    QSocketNotifier notifier_;
    QByteArray line_;
};

}  // namespace

SingleInstance::SingleInstance() : SingleInstance(DefaultFolder(), DisplayKey()) {}

SingleInstance::SingleInstance(const QString& folder, const QString& key)
    : folder_(folder),
      socketPath_(folder + "/instance-" + key),
      lockPath_(folder + "/instance-" + key + ".lock") {}

SingleInstance::~SingleInstance() {
    Retire();
    if (lockFd_ >= 0) close(lockFd_);
}

bool SingleInstance::MakeFolder() {
    const QByteArray path = QFile::encodeName(folder_);
    if (mkdir(path.constData(), 0700) != 0 && errno != EEXIST) return false;
    // Only a folder of our own, closed to everyone else, is a safe place to meet.
    struct stat info = {};
    if (lstat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid())
        return false;
    return (info.st_mode & 077) == 0 || chmod(path.constData(), 0700) == 0;
}

bool SingleInstance::Lock() {
    if (lockFd_ < 0) {
        lockFd_ = open(QFile::encodeName(lockPath_).constData(),
                       O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (lockFd_ < 0) return false;
    }
    int result;
    while ((result = flock(lockFd_, LOCK_EX)) != 0 && errno == EINTR) {
    }
    return result == 0;
}

void SingleInstance::Unlock() {
    if (lockFd_ >= 0) flock(lockFd_, LOCK_UN);
}

SingleInstance::Outcome SingleInstance::Claim(const CommandLine::Request& request) {
    sockaddr_un address;
    if (!MakeFolder() || !FillAddress(socketPath_, &address)) return kAlone;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (!Lock()) return kAlone;
        const int fd = StreamSocket();
        if (fd < 0) {
            Unlock();
            return kAlone;
        }
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            Unlock();
            const Outcome outcome = HandOver(fd, request);
            close(fd);
            // A copy that closed the connection unanswered is ending: wait for it, then
            // try again.
            if (outcome != kFirst) return outcome;
            continue;
        }
        close(fd);
        // Nobody listens: a socket left behind by a copy that was killed, or none at all.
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

// Sends the request and waits for the answer. kFirst means the connection was closed
// without one.
SingleInstance::Outcome SingleInstance::HandOver(int fd, const CommandLine::Request& request) {
    const QByteArray line = CommandLine::Encode(request).toUtf8() + '\n';
    if (send(fd, line.constData(), size_t(line.size()), MSG_NOSIGNAL) != line.size()) return kFirst;
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(kAnswerTimeoutMs);
    QByteArray answer;
    while (!answer.endsWith('\n')) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return kNoAnswer;
        pollfd wait = {fd, POLLIN, 0};
        const int ready = poll(&wait, 1, int(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return kNoAnswer;
        char buffer[64];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return answer.isEmpty() ? kFirst : kNoAnswer;
        answer.append(buffer, n);
        if (answer.size() > kMaxRequest) return kNoAnswer;
    }
    return answer == kAnswerOk ? kHandedOver : kNoAnswer;
}

void SingleInstance::Serve(std::function<void(const CommandLine::Request&)> handler) {
    if (listenFd_ < 0) return;
    handler_ = std::move(handler);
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
        new Connection(fd, &connections_, [this](const QByteArray& line, Connection* connection) {
            const CommandLine::Request request =
                CommandLine::Decode(QString::fromUtf8(line).trimmed());
            const bool ok = request.kind == CommandLine::Request::kRun;
            connection->Answer(ok ? kAnswerOk : QByteArray("error\n"));
            // Answered first: the launch ends at once, whatever the request then shows.
            if (ok && handler_) QTimer::singleShot(0, this, [this, request] { handler_(request); });
        });
    }
}

void SingleInstance::Retire() {
    if (!listener_ && listenFd_ < 0) return;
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
