/*
 * Formats each log event as a single line and writes it to the given stream. Whether that stream
 * is the journal's is decided once, in the constructor, and sets the prefix of every later line.
 */
#include "collector/CollectorLog.h"

#include "archive/ArchiveConfig.h"

#include <QByteArray>
#include <QTime>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

bool IsJournalStream(const QByteArray& journalStream, int fd)
{
#ifdef Q_OS_UNIX
    // An unset variable arrives as an empty array, which splits into one part, so it ends here as
    // no journal.
    const QList<QByteArray> parts = journalStream.split(':');
    if (parts.size() != 2)
        return false;
    bool deviceOk = false;
    bool inodeOk = false;
    const qulonglong device = parts[0].toULongLong(&deviceOk);
    const qulonglong inode = parts[1].toULongLong(&inodeOk);
    struct stat st {};
    if (!deviceOk || !inodeOk || ::fstat(fd, &st) != 0)
        return false;
    // Both numbers have to match, since an inode number is unique only within its device.
    return static_cast<qulonglong>(st.st_dev) == device && static_cast<qulonglong>(st.st_ino) == inode;
#else
    // No journal: Windows keeps its own event log, which the collector
    // does not write (its error output goes where it is started from).
    Q_UNUSED(journalStream);
    Q_UNUSED(fd);
    return false;
#endif
}

QString LogLine(TLogLevel level, const QString& text, bool journal, const QString& time)
{
    QString line = MaskPasswords(text);
    // The pair goes first: replaced singly, "a\r\nb" would get two separators instead of "a / b".
    line.replace(QLatin1String("\r\n"), QLatin1String(" / "));
    line.replace(QLatin1Char('\n'), QLatin1String(" / "));
    line.replace(QLatin1Char('\r'), QLatin1String(" / "));
    if (journal)
        return QStringLiteral("<%1>").arg(static_cast<int>(level)) + line;
    return time + QLatin1Char(' ') + line;
}

TCollectorLog::TCollectorLog(std::FILE* out) : out_(out)
{
    journal_ = IsJournalStream(qgetenv("JOURNAL_STREAM"), fileno(out_));
}

void TCollectorLog::Write(TLogLevel level, const QString& text)
{
    const QString line =
        LogLine(level, text, journal_, QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz")));
    std::fprintf(out_, "%s\n", line.toLocal8Bit().constData());
    // Flushed at each line, so that a buffered stream holds no event back.
    std::fflush(out_);
}
