/*
 * Opens a pseudo-terminal with both ends raw and moves bytes through its master. Open() does the
 * work for the constructor; if a step fails, the constructor closes what was opened and the reason
 * stays in error_. A descriptor of -1 means closed, and the methods that transfer or count bytes
 * test for it first. MakeLink() records its path in linkPath_, from which RemoveLink(), also run
 * by the destructor, knows what to take away.
 */
#include "pty/PtyPair.h"

#include "pty/PtyTermios.h"

#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

bool MakeRaw(int fd)
{
    termios tio {};
    if (::tcgetattr(fd, &tio) != 0)
        return false;
    ::cfmakeraw(&tio);
    // A blocking read returns as soon as one byte is there, with no timer between bytes.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    return ::tcsetattr(fd, TCSANOW, &tio) == 0;
}

} // namespace

PtyPair::PtyPair() : PtyPair(TOptions {}) {}

PtyPair::PtyPair(const TOptions& options)
{
    if (!Open(options)) {
        if (slave_ >= 0)
            ::close(slave_);
        if (master_ >= 0)
            ::close(master_);
        slave_ = master_ = -1;
    }
}

bool PtyPair::Fail(const char* what)
{
    // Reads errno, so it must be called before anything else can overwrite the failed call's
    // value.
    error_ = QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
    return false;
}

bool PtyPair::Open(const TOptions& options)
{
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0)
        return Fail("posix_openpt");
    char name[128];
    // The slave cannot be opened until unlockpt() has released it.
    if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
        return Fail("grantpt/unlockpt");
    if (::ptsname_r(master_, name, sizeof name) != 0)
        return Fail("ptsname_r");
    if (!MakeRaw(master_))
        return Fail("raw master");
    slavePath_ = QString::fromLocal8Bit(name);
    // The slave's settings stay with the pty while the master is open, so
    // bytes written before the program opens the slave already pass raw.
    const int slave = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave < 0)
        return Fail("open slave");
    slave_ = slave;
    if (!MakeRaw(slave_))
        return Fail("raw slave");
    if (options.LoggerLine && !SetLoggerLine(slave_, options.LineRate))
        return Fail("line settings");
    if (!options.KeepSlaveOpen) {
        ::close(slave_);
        slave_ = -1;
    }
    if (options.NonBlockingMaster)
        ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    return true;
}

PtyPair::~PtyPair()
{
    // The link goes first: once the master is closed, the system may give the same slave name to
    // another terminal.
    RemoveLink();
    CloseMaster();
    if (slave_ >= 0)
        ::close(slave_);
}

bool PtyPair::MakeLink(const QString& linkPath)
{
    const QByteArray path = QFile::encodeName(linkPath);
    struct stat st {};
    // lstat() looks at the link itself, so a link whose target is gone is still recognised and
    // replaced.
    if (::lstat(path.constData(), &st) == 0 && !S_ISLNK(st.st_mode)) {
        error_ = QStringLiteral("%1 exists and is not a symlink; not replacing it").arg(linkPath);
        return false;
    }
    // Made beside it and renamed over it: a reader never finds no link.
    const QByteArray temp = path + ".tmp" + QByteArray::number(::getpid());
    ::unlink(temp.constData());
    if (::symlink(QFile::encodeName(slavePath_).constData(), temp.constData()) != 0
        || ::rename(temp.constData(), path.constData()) != 0) {
        error_ = QStringLiteral("cannot create symlink %1: %2").arg(linkPath, QString::fromLocal8Bit(std::strerror(errno)));
        ::unlink(temp.constData());
        return false;
    }
    linkPath_ = linkPath;
    return true;
}

void PtyPair::RemoveLink()
{
    if (linkPath_.isEmpty())
        return;
    // Someone else may have taken the path over meanwhile.
    const QByteArray path = QFile::encodeName(linkPath_);
    char buf[4096];
    // readlink() adds no terminating zero; one byte of the buffer is kept free for it.
    const ssize_t n = ::readlink(path.constData(), buf, sizeof buf - 1);
    if (n >= 0) {
        buf[n] = '\0';
        if (QFile::decodeName(buf) == slavePath_)
            ::unlink(path.constData());
    }
    linkPath_.clear();
}

int PtyPair::Waiting() const
{
    int n = 0;
    if (slave_ < 0 || ::ioctl(slave_, FIONREAD, &n) != 0)
        return 0;
    return n;
}

bool PtyPair::Write(const QByteArray& data)
{
    // One write may take only part of the data: if 300 of 1000 bytes go out, the next starts at
    // 300. The limit of 1000 ms holds for each wait for room, not for the whole call. After false,
    // part of the data may already be sent.
    qsizetype done = 0;
    while (master_ >= 0 && done < data.size()) {
        const ssize_t n = ::write(master_, data.constData() + done, static_cast<size_t>(data.size() - done));
        if (n > 0) {
            done += n;
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd p { master_, POLLOUT, 0 };
            if (::poll(&p, 1, 1000) <= 0)
                return false;
        } else {
            return false;
        }
    }
    return done == data.size();
}

QByteArray PtyPair::Read(int count, int timeoutMs)
{
    QByteArray out;
    QElapsedTimer timer;
    timer.start();
    while (master_ >= 0 && out.size() < count) {
        char buffer[512];
        // Asks for no more than is missing, so later bytes stay queued for the next call: with
        // count 600, at most 512 and then the rest.
        const ssize_t n = ::read(master_, buffer, std::min<size_t>(sizeof buffer, static_cast<size_t>(count - out.size())));
        if (n > 0) {
            out.append(buffer, n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            break;
        // The limit covers the whole call: with timeoutMs 200 and 150 ms gone, poll() waits at
        // most 50. This relies on a non-blocking master, as read() would otherwise wait by itself.
        const qint64 left = timeoutMs - timer.elapsed();
        if (left <= 0)
            break;
        pollfd p { master_, POLLIN, 0 };
        ::poll(&p, 1, static_cast<int>(left));
    }
    return out;
}

QByteArray PtyPair::ReadAvailable()
{
    QByteArray out;
    char buffer[512];
    ssize_t n;
    // On a non-blocking master an empty queue makes read() return -1, which ends the loop.
    while (master_ >= 0 && (n = ::read(master_, buffer, sizeof buffer)) > 0)
        out.append(buffer, n);
    return out;
}

void PtyPair::CloseMaster()
{
    if (master_ >= 0)
        ::close(master_);
    // Makes a second call, and the one from the destructor, harmless.
    master_ = -1;
}
