/*
 * Opens a pseudo-terminal pair, sets its slave side up as a raw serial line, and manages a symlink
 * that can point at a device path. Open runs once per object and stores each descriptor as soon as
 * it has it, so after a failure half-way the destructor still closes what was opened. MakeLink and
 * RemoveLink keep no state and work on paths alone.
 */
#include "PtyLink.h"

#include "LineRate.h"
#include "SimProtocol.h"

#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

// Reads errno, so call it straight after the failed call, before anything else can change it.
static QString ErrnoText(const char* what)
{
    return QStringLiteral("%1: %2").arg(QString::fromLatin1(what), QString::fromLocal8Bit(std::strerror(errno)));
}

PtyLink::~PtyLink()
{
    if (slave_ >= 0)
        ::close(slave_);
    if (master_ >= 0)
        ::close(master_);
}

bool PtyLink::Open(QString& error)
{
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master_ < 0) {
        error = ErrnoText("posix_openpt");
        return false;
    }
    // The slave cannot be opened until the master has been granted and unlocked, so this comes
    // before the open below.
    if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
        error = ErrnoText("grantpt/unlockpt");
        return false;
    }
    char name[128];
    if (::ptsname_r(master_, name, sizeof name) != 0) {
        error = ErrnoText("ptsname_r");
        return false;
    }
    slaveName_ = QString::fromLocal8Bit(name);
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave_ < 0) {
        error = ErrnoText("open slave");
        return false;
    }
    termios tio {};
    if (::tcgetattr(slave_, &tio) != 0) {
        error = ErrnoText("tcgetattr");
        return false;
    }
    ::cfmakeraw(&tio);
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    if (::tcsetattr(slave_, TCSANOW, &tio) != 0) {
        error = ErrnoText("tcsetattr");
        return false;
    }
    // The rate means nothing to a pty, but a reader that looks at the line
    // settings finds those of the logger's line.
    if (!SetLineRate(slave_, sim::kLineRate)) {
        error = ErrnoText("set line rate");
        return false;
    }
    return true;
}

// A failed query counts as 0, so a caller cannot tell it from an emptied queue.
int PtyLink::Waiting() const
{
    int n = 0;
    if (::ioctl(slave_, FIONREAD, &n) != 0)
        return 0;
    return n;
}

bool MakeLink(const QString& link, const QString& target, QString& error)
{
    const QByteArray path = QFile::encodeName(link);
    struct stat st {};
    if (::lstat(path.constData(), &st) == 0 && !S_ISLNK(st.st_mode)) {
        error = QStringLiteral("%1 exists and is not a symlink; not replacing it").arg(link);
        return false;
    }
    // The link is built under a name holding the process id and then renamed over the path, so the
    // path never goes missing in between.
    const QByteArray temp = path + ".tmp" + QByteArray::number(::getpid());
    ::unlink(temp.constData());
    if (::symlink(QFile::encodeName(target).constData(), temp.constData()) != 0) {
        error = QStringLiteral("cannot create symlink %1: %2").arg(link, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    if (::rename(temp.constData(), path.constData()) != 0) {
        error = QStringLiteral("cannot create symlink %1: %2").arg(link, QString::fromLocal8Bit(std::strerror(errno)));
        ::unlink(temp.constData());
        return false;
    }
    return true;
}

void RemoveLink(const QString& link, const QString& target)
{
    const QByteArray path = QFile::encodeName(link);
    char buf[4096];
    // readlink writes no terminator; the byte held back leaves room for it.
    const ssize_t n = ::readlink(path.constData(), buf, sizeof buf - 1);
    if (n < 0)
        return;
    buf[n] = '\0';
    if (QFile::decodeName(buf) == target)
        ::unlink(path.constData());
}
