#include "testing/FileFaults.h"

#include <QFile>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#if defined(__linux__)
#include <linux/capability.h>
#include <sys/syscall.h>

namespace {

bool GetCaps(__user_cap_data_struct (&data)[2])
{
    __user_cap_header_struct header {_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(SYS_capget, &header, data) == 0;
}

bool SetCaps(__user_cap_data_struct (&data)[2])
{
    __user_cap_header_struct header {_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(SYS_capset, &header, data) == 0;
}

} // namespace

TPermissionBitsHold::TPermissionBitsHold()
{
    if (::geteuid() != 0) {
        holds_ = true;
        return;
    }
    __user_cap_data_struct data[2] {};
    if (!GetCaps(data))
        return;
    saved_[0] = data[0].effective;
    saved_[1] = data[1].effective;
    data[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    dropped_ = SetCaps(data);
    holds_ = dropped_;
}

TPermissionBitsHold::~TPermissionBitsHold()
{
    if (!dropped_)
        return;
    __user_cap_data_struct data[2] {};
    if (!GetCaps(data))
        return;
    data[0].effective = saved_[0];
    data[1].effective = saved_[1];
    SetCaps(data);
}

#elif defined(Q_OS_UNIX)

TPermissionBitsHold::TPermissionBitsHold() : holds_(::geteuid() != 0) {}
TPermissionBitsHold::~TPermissionBitsHold() = default;

#else

TPermissionBitsHold::TPermissionBitsHold() = default;
TPermissionBitsHold::~TPermissionBitsHold() = default;

#endif

#ifdef Q_OS_UNIX

TFileSizeLimit::TFileSizeLimit(long long maxBytes)
{
    rlimit old {};
    if (::getrlimit(RLIMIT_FSIZE, &old) != 0)
        return;
    saved_ = old.rlim_cur;
    // Without this the first write beyond the limit would end the process.
    savedHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = static_cast<rlim_t>(maxBytes);
    holds_ = ::setrlimit(RLIMIT_FSIZE, &small) == 0;
}

TFileSizeLimit::~TFileSizeLimit()
{
    if (!holds_ && !savedHandler_)
        return;
    rlimit limit {};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0) {
        limit.rlim_cur = static_cast<rlim_t>(saved_);
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    std::signal(SIGXFSZ, savedHandler_);
}

bool MakeNamedPipe(const QString& path)
{
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
}

#else

TFileSizeLimit::TFileSizeLimit(long long) {}
TFileSizeLimit::~TFileSizeLimit() = default;

bool MakeNamedPipe(const QString&)
{
    return false;
}

#endif

QString DeviceInPlaceOfFile(const QString& path)
{
#ifdef Q_OS_WIN
    Q_UNUSED(path);
    return QStringLiteral("//./NUL");
#else
    return QFile::link(QStringLiteral("/dev/zero"), path) ? path : QString();
#endif
}
