#include "serial/DeviceLock.h"

#include <cstring>

namespace {

// The highest process id Linux gives (PID_MAX_LIMIT on 64-bit systems).
constexpr qint32 kPidLimit = 4 * 1024 * 1024;

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The pid of the text forms: blanks, digits, and then the end, a line end
// (HDB) or a line end followed by anything (Qt's further lines).
std::optional<qint64> TextPid(const QByteArray& contents)
{
    qsizetype at = 0;
    while (at < contents.size() && IsBlank(contents.at(at)))
        ++at;
    const qsizetype digitsFrom = at;
    qint64 pid = 0;
    while (at < contents.size() && IsDigit(contents.at(at))) {
        if (at - digitsFrom >= 18) // no process has such a number
            return std::nullopt;
        pid = pid * 10 + (contents.at(at) - '0');
        ++at;
    }
    if (at == digitsFrom)
        return std::nullopt;
    if (at < contents.size() && contents.at(at) == '\r')
        ++at;
    if (at < contents.size() && contents.at(at) != '\n')
        return std::nullopt;
    if (pid <= 0)
        return std::nullopt;
    return pid;
}

} // namespace

std::optional<qint64> LockFilePid(const QByteArray& contents)
{
    if (contents.isEmpty())
        return std::nullopt;
    if (const std::optional<qint64> pid = TextPid(contents))
        return pid;
    // Text is read first: "123\n" is the pid 123, not the int 0x0a333231;
    // four bytes of other text ("-42\n") make a number no process has.
    if (contents.size() == 4) {
        qint32 pid = 0;
        std::memcpy(&pid, contents.constData(), sizeof pid);
        if (pid > 0 && pid <= kPidLimit)
            return pid;
    }
    return std::nullopt;
}
