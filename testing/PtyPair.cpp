/*
 * Opens a pseudo-terminal, keeps its master end in master_ and leaves the slave to be opened by
 * path or through a link. The constructor sets master_ only after every step has worked, so a
 * negative value marks an unusable or closed pair, and both reads and writes check it first. The
 * master is non-blocking: Write and Read wait in poll when the line is full or empty, while
 * ReadAvailable stops at the first read that brings nothing.
 */
#include "testing/PtyPair.h"

#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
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

PtyPair::PtyPair()
{
    const int fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return;
    const char* name = nullptr;
    if (::grantpt(fd) != 0 || ::unlockpt(fd) != 0 || (name = ::ptsname(fd)) == nullptr || !MakeRaw(fd)) {
        ::close(fd);
        return;
    }
    // The path is kept even if the slave's setup fails below, so IsOpen() decides, not a filled
    // path.
    slavePath_ = QString::fromLocal8Bit(name);
    // The slave's settings stay with the pty while the master is open, so
    // bytes written before the program opens the slave already pass raw.
    const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    const bool raw = slave >= 0 && MakeRaw(slave);
    if (slave >= 0)
        ::close(slave);
    if (!raw) {
        ::close(fd);
        return;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    master_ = fd;
}

PtyPair::~PtyPair()
{
    CloseMaster();
    if (!linkPath_.isEmpty())
        QFile::remove(linkPath_);
}

bool PtyPair::MakeLink(const QString& linkPath)
{
    // symlink fails when the name is taken, so a file or link left there by an earlier run goes
    // first.
    QFile::remove(linkPath);
    if (::symlink(slavePath_.toLocal8Bit().constData(), linkPath.toLocal8Bit().constData()) != 0)
        return false;
    linkPath_ = linkPath;
    return true;
}

bool PtyPair::Write(const QByteArray& data)
{
    qsizetype done = 0;
    while (master_ >= 0 && done < data.size()) {
        const ssize_t n = ::write(master_, data.constData() + done, static_cast<size_t>(data.size() - done));
        if (n > 0) {
            done += n;
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            // The line's buffer is full or a signal came in. The one-second limit holds for each
            // such wait, not for the whole of data.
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
        // Asks for no more than is still missing, so later bytes stay queued: with count 600, at
        // most 512 and then 88.
        const ssize_t n = ::read(master_, buffer, std::min<size_t>(sizeof buffer, static_cast<size_t>(count - out.size())));
        if (n > 0) {
            out.append(buffer, n);
            continue;
        }
        // A real error, such as EIO on Linux once the slave is closed, ends the wait early with
        // what came so far.
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            break;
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
    while (master_ >= 0 && (n = ::read(master_, buffer, sizeof buffer)) > 0)
        out.append(buffer, n);
    return out;
}

void PtyPair::CloseMaster()
{
    if (master_ >= 0)
        ::close(master_);
    // Makes a second call, such as the destructor's, do nothing, and keeps a reused descriptor
    // number from being closed.
    master_ = -1;
}
