#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <optional>

// One run of the logger simulator (ombrix-logger-sim), with its symbolic
// link in a fresh folder; stopped with SIGTERM when the object goes. Its
// output is read line by line. With PumpEvents, waiting for output lets the
// test's own event loop run (a window in the test keeps taking its data
// events); without, it waits on the process alone.
class TLoggerSimProcess {
public:
    // Not started yet: for tests that prepare the link path first.
    TLoggerSimProcess();
    // Started with "--link" and the path in a fresh folder after args.
    explicit TLoggerSimProcess(const QStringList& args, bool pumpEvents = false);
    ~TLoggerSimProcess();

    void Start(const QStringList& args);

    // Waits for the ready line; returns false (and says why) when it does
    // not come. Sets Slave to the pty's slave device.
    bool WaitReady();

    // The next line after those already matched that fits the pattern.
    std::optional<QString> WaitForLine(const QString& pattern, int timeoutMs);

    // Every line printed so far that starts with the prefix.
    QStringList LinesStarting(const QString& prefix);

    // Lines with the prefix, once at least n have been printed (or time is up).
    QStringList WaitForLines(const QString& prefix, qsizetype n, int timeoutMs);

    // Sends one command line on standard input and returns its answer
    // ("ok ..." or "error ..."), or an empty text when none comes.
    QString Ask(const QByteArray& command);

    void Signal(int signo);
    bool WaitExit(int timeoutMs = 5000);
    void Collect();

    QTemporaryDir Dir;
    QString Link;
    QString Slave;
    QProcess Proc;
    QStringList Lines;
    bool PumpEvents = false;

private:
    void WaitForOutput(int ms);

    qsizetype next_ = 0;
    QByteArray partial_;
};
