#include "testing/FileFaults.h"

#include <QFile>

#include <QFileInfo>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>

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
    // Process id 0 means the calling thread. Version 3 sets are 64 bits wide, hence the two data
    // elements of 32 bits each.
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
    // Without root's user id nothing is dropped, and dropped_ stays false so that the destructor
    // changes nothing.
    if (::geteuid() != 0) {
        holds_ = true;
        return;
    }
    __user_cap_data_struct data[2] {};
    if (!GetCaps(data))
        return;
    saved_[0] = data[0].effective;
    saved_[1] = data[1].effective;
    // Both capabilities have numbers below 32, so they lie in the first element. Only the
    // effective set loses them; they stay in the permitted set, without which the destructor could
    // not raise them again.
    data[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    dropped_ = SetCaps(data);
    holds_ = dropped_;
}

TPermissionBitsHold::~TPermissionBitsHold()
{
    if (!dropped_)
        return;
    // Read afresh, so that only the effective words are put back and the other sets stay as they
    // are now. This acts on the calling thread, so the object must end on the thread that made it.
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
    // Only the soft limit goes down. The hard limit stays, so raising the soft one again needs no
    // privilege.
    small.rlim_cur = static_cast<rlim_t>(maxBytes);
    holds_ = ::setrlimit(RLIMIT_FSIZE, &small) == 0;
}

TFileSizeLimit::~TFileSizeLimit()
{
    if (!holds_ && !savedHandler_)
        return;
    rlimit limit {};
    // Starts from the limits in force now, so the hard limit is passed back unchanged.
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0) {
        limit.rlim_cur = static_cast<rlim_t>(saved_);
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    std::signal(SIGXFSZ, savedHandler_);
}

bool MakeNamedPipe(const QString& path)
{
    // Fails when something already exists at path. The mode lets only the owner read and write.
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
    // The link is not made over an existing file; the result is then empty.
    return QFile::link(QStringLiteral("/dev/zero"), path) ? path : QString();
#endif
}

#if defined(__linux__)

namespace {

// What a TSyncFault sets; fdatasync below reads it.
struct TSyncFaultState {
    // Guards all the fields below, which the test's thread and the syncing threads share.
    std::mutex Mutex;
    std::condition_variable Released;
    bool Active = false;
    std::string Prefix;
    int DelayMs = 0;
    bool HoldNew = false;
    int Held = 0;
    std::map<std::string, long long> LastSize; // of each file at its last sync
};

TSyncFaultState& SyncFaultState()
{
    // Made at first use, so a sync that comes early, from whichever library, finds it ready.
    static TSyncFaultState state;
    return state;
}

// The path of an open descriptor, empty when it has none.
std::string DescriptorPath(int fd)
{
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char path[4096];
    const ssize_t n = ::readlink(link, path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

} // namespace

// Comes before the C library's for every call of this program.
extern "C" int fdatasync(int fd)
{
    TSyncFaultState& s = SyncFaultState();
    std::unique_lock<std::mutex> lock(s.Mutex);
    if (s.Active) {
        const std::string path = DescriptorPath(fd);
        if (!path.empty() && path.compare(0, s.Prefix.size(), s.Prefix) == 0) {
            struct stat st {};
            const long long size = ::fstat(fd, &st) == 0 ? static_cast<long long>(st.st_size) : 0;
            const auto last = s.LastSize.find(path);
            // A file last synced at 4096 bytes counts as anew at 100 bytes, but not at 4096 or
            // 5000.
            const bool anew = last == s.LastSize.end() || size < last->second;
            // Noted before the wait, so a second sync of the same file at the same size is not
            // held as well.
            s.LastSize[path] = size;
            const int delay = s.DelayMs;
            if (anew && s.HoldNew) {
                ++s.Held;
                // The wait gives up the mutex, so other syncs, Held and Release can go on
                // meanwhile.
                s.Released.wait(lock, [&s] { return !s.HoldNew; });
                --s.Held;
            }
            // The delay is slept without the mutex; otherwise delayed syncs would queue behind
            // each other and block the test's own calls.
            lock.unlock();
            if (delay > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        }
    }
    if (lock.owns_lock())
        lock.unlock();
    // Asks the kernel directly, since a call of fdatasync by name would come back into this
    // function.
    return static_cast<int>(::syscall(SYS_fdatasync, fd));
}

TSyncFault::TSyncFault(const QString& pathPrefix, int delayMs)
{
    TSyncFaultState& s = SyncFaultState();
    std::lock_guard<std::mutex> lock(s.Mutex);
    s.Active = true;
    // As the system names an open file: its folder without symbolic links.
    const QFileInfo prefix(pathPrefix);
    // The file itself may not exist yet, so only its folder is resolved. If /tmp/a links to /data,
    // the prefix /tmp/a/j becomes /data/j, which also matches /data/j.1.
    const QString folder = QFileInfo(prefix.absolutePath()).canonicalFilePath();
    s.Prefix = QFile::encodeName(folder.isEmpty() ? prefix.absoluteFilePath()
                                                  : folder + QLatin1Char('/') + prefix.fileName())
                   .toStdString();
    s.DelayMs = delayMs;
    s.HoldNew = false;
    // Forgets sizes from an earlier object, so each matching file counts as new at its next sync.
    s.LastSize.clear();
    holds_ = true;
}

TSyncFault::~TSyncFault()
{
    // Must come before the lock below: Release takes the same mutex, which is not recursive.
    Release();
    TSyncFaultState& s = SyncFaultState();
    std::unique_lock<std::mutex> lock(s.Mutex);
    s.Active = false;
    s.DelayMs = 0;
}

void TSyncFault::HoldNewFiles()
{
    TSyncFaultState& s = SyncFaultState();
    std::lock_guard<std::mutex> lock(s.Mutex);
    s.HoldNew = true;
}

int TSyncFault::Held() const
{
    TSyncFaultState& s = SyncFaultState();
    std::lock_guard<std::mutex> lock(s.Mutex);
    return s.Held;
}

void TSyncFault::Release()
{
    TSyncFaultState& s = SyncFaultState();
    {
        std::lock_guard<std::mutex> lock(s.Mutex);
        // Changed under the mutex, so a sync between its check and its sleep cannot miss the
        // wake-up.
        s.HoldNew = false;
    }
    s.Released.notify_all();
}

#else

TSyncFault::TSyncFault(const QString&, int) {}
TSyncFault::~TSyncFault() = default;
void TSyncFault::HoldNewFiles() {}
int TSyncFault::Held() const
{
    return 0;
}
void TSyncFault::Release() {}

#endif
