/*
 * Runs the simulator as a child process and turns its standard output into Lines, which the tests
 * search. Output comes in through Collect; WaitForLine moves forward through the lines with next_,
 * while LinesStarting and WaitForLines look at the whole list and leave next_ alone. After a
 * start, WaitReady has to succeed before Slave can be used.
 */
#include "testing/LoggerSimProcess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>
#include <csignal>

TLoggerSimProcess::TLoggerSimProcess()
{
    Link = Dir.filePath(QStringLiteral("ttyLogger"));
}

TLoggerSimProcess::TLoggerSimProcess(const QStringList& args, bool pumpEvents) : TLoggerSimProcess()
{
    PumpEvents = pumpEvents;
    Start(args + QStringList{QStringLiteral("--link"), Link});
}

TLoggerSimProcess::~TLoggerSimProcess()
{
    if (Proc.state() != QProcess::NotRunning) {
        Signal(SIGTERM);
        // Three seconds for an orderly end, then a hard kill; the last wait lets QProcess take
        // note of the end before it is destroyed.
        if (!Proc.waitForFinished(3000))
            Proc.kill();
        Proc.waitForFinished(1000);
    }
}

void TLoggerSimProcess::Start(const QStringList& args)
{
    Proc.start(QStringLiteral(OMBRIX_LOGGER_SIM), args);
}

bool TLoggerSimProcess::WaitReady()
{
    const std::optional<QString> line = WaitForLine(QStringLiteral("^ready "), 5000);
    if (!line)
        return false;
    // With Link "/tmp/a/ttyLogger" the line "ready /tmp/a/ttyLogger -> /dev/pts/5" sets Slave to
    // "/dev/pts/5". A run started with some other link path fails the comparison below.
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("^ready (.+) -> (/dev/pts/\\d+)$")).match(*line);
    if (!m.hasMatch() || m.captured(1) != Link) {
        qWarning("unexpected ready line: %s", qPrintable(*line));
        return false;
    }
    Slave = m.captured(2);
    return true;
}

std::optional<QString> TLoggerSimProcess::WaitForLine(const QString& pattern, int timeoutMs)
{
    const QRegularExpression re(pattern);
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        Collect();
        // Lines that do not fit are passed for good: a later call does not see them, so wait for
        // lines in the order they are printed.
        for (; next_ < Lines.size(); ++next_) {
            if (re.match(Lines[next_]).hasMatch())
                return Lines[next_++];
        }
        const qint64 left = timeoutMs - timer.elapsed();
        if (left <= 0 || Proc.state() == QProcess::NotRunning) {
            Collect();
            qWarning("no line matching '%s'; lines so far:\n%s\nstderr: %s", qPrintable(pattern),
                     qPrintable(Lines.join(QLatin1Char('\n'))), Proc.readAllStandardError().constData());
            return std::nullopt;
        }
        // Short slices, so that the time limit and the state of the process are looked at again at
        // least about every 50 ms.
        WaitForOutput(static_cast<int>(std::min<qint64>(left, 50)));
    }
}

QStringList TLoggerSimProcess::LinesStarting(const QString& prefix)
{
    Collect();
    QStringList out;
    for (const QString& line : Lines)
        if (line.startsWith(prefix))
            out << line;
    return out;
}

QStringList TLoggerSimProcess::WaitForLines(const QString& prefix, qsizetype n, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    QStringList found = LinesStarting(prefix);
    while (found.size() < n && timer.elapsed() < timeoutMs && Proc.state() != QProcess::NotRunning) {
        WaitForOutput(50);
        found = LinesStarting(prefix);
    }
    return found;
}

QString TLoggerSimProcess::Ask(const QByteArray& command)
{
    Proc.write(command + '\n');
    // Takes the first answer after next_. An answer left unread from a command written directly to
    // Proc would be taken for this one.
    return WaitForLine(QStringLiteral("^(ok|error) "), 3000).value_or(QString());
}

// Call it only while the process runs: without one processId() is 0, and kill with 0 signals the
// test's own process group.
void TLoggerSimProcess::Signal(int signo)
{
    ::kill(static_cast<pid_t>(Proc.processId()), signo);
}

bool TLoggerSimProcess::WaitExit(int timeoutMs)
{
    const bool done = Proc.waitForFinished(timeoutMs);
    Collect();
    return done;
}

void TLoggerSimProcess::Collect()
{
    // Output arrives in any pieces: "rea" and then "dy x\nok" give the line "ready x" and leave
    // "ok" in partial_. Decoding whole lines also keeps a UTF-8 character from being cut in two.
    partial_ += Proc.readAllStandardOutput();
    qsizetype nl;
    while ((nl = partial_.indexOf('\n')) >= 0) {
        Lines << QString::fromUtf8(partial_.left(nl));
        partial_.remove(0, nl + 1);
    }
}

void TLoggerSimProcess::WaitForOutput(int ms)
{
    if (PumpEvents)
        QTest::qWait(std::min(ms, 10));
    else
        Proc.waitForReadyRead(ms);
}
