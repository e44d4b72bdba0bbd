// Pieces shared by the benchmark programs: option readers, the window shown
// on a fake link, a pty behind a link, sample messages, and small helpers
// for statistics and for reading /proc. The doubles themselves (desktop,
// link, pty, simulator, program copy) are the project's testing library.
#pragma once

#include "link/CustomComm.h"
#include "link/Framing.h"
#include "shell/Unit1.h"
#include "testing/FakeComm.h"
#include "testing/LoggerSimProcess.h"
#include "testing/ProgramRun.h"
#include "pty/PtyPair.h"
#include "testing/TestDesktop.h"

#include <QApplication>
#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QWidget>
#include <QWindow>

#include <csignal>
#include <fcntl.h>
#include <optional>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace bench {

// A desktop for measuring: boxes are recorded and answered at once (OK or
// No), dialogs are cancelled, the clock is the PC's own, the regional
// settings are German, and the settings file lies in a folder of its own.
inline std::unique_ptr<TTestDesktop> MeasuringDesktop()
{
    auto desktop = std::make_unique<TTestDesktop>();
    desktop->RealClock = true;
    desktop->UseTemporarySettings();
    return desktop;
}

// Options of the benchmark programs: "--name N".
inline int IntOption(const QStringList& args, const char* name, int fallback, int least)
{
    const qsizetype at = args.indexOf(QLatin1String(name));
    if (at <= 0 || at + 1 >= args.size())
        return fallback;
    return std::max(least, args.at(at + 1).toInt());
}

inline QString TextOption(const QStringList& args, const char* name, const QString& fallback)
{
    const qsizetype at = args.indexOf(QLatin1String(name));
    return at > 0 && at + 1 < args.size() ? args.at(at + 1) : fallback;
}

// Measurements run offscreen unless a platform was asked for.
inline void PreferOffscreen()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

// What every benchmark program starts with: the offscreen platform unless
// another was asked for, the application (which stays when its last window
// closes), and its arguments.
class TBenchApp {
public:
    TBenchApp(int& argc, char** argv) : app_((PreferOffscreen(), argc), argv)
    {
        QApplication::setQuitOnLastWindowClosed(false);
        Args = QApplication::arguments();
    }

    QStringList Args;

private:
    QApplication app_;
};

// Waits (at most 5 s) until the window is on the screen, so that what is
// measured afterwards does not include showing it.
inline void WaitExposed(QWidget& w)
{
    QElapsedTimer t;
    t.start();
    while ((!w.windowHandle() || !w.windowHandle()->isExposed()) && t.elapsed() < 5000)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    QApplication::processEvents();
}

// The main window shown on a fake link that is open, as with a port opened
// at start-up, on a desktop for measuring; the window owns the link. With
// the archive (an SQLite file in the settings' folder) or without it
// ([Archive] Enabled=0), for figures of the window alone.
inline std::unique_ptr<TTestDesktop> MeasuringDesktop(bool archive)
{
    auto desktop = MeasuringDesktop();
    if (!archive) {
        QFile f(desktop->SettingsPath);
        if (f.open(QIODevice::WriteOnly))
            f.write("[Archive]\r\nEnabled=0\r\n");
    }
    return desktop;
}

struct TReplayWindow {
    explicit TReplayWindow(bool archive = true)
        : Desktop(MeasuringDesktop(archive)), Comm(new TFakeComm), Form(*Desktop, Comm)
    {
        Comm->RecordCalls = false;
        Comm->OpenDevice();
        Form.show();
        WaitExposed(Form);
    }

    std::unique_ptr<TTestDesktop> Desktop;
    TFakeComm* Comm;
    TForm1 Form;
};

// A pseudo-terminal with nobody sending, behind a symbolic link in a folder
// of its own, as a serial port.
struct TBarePty {
    TBarePty() : Link(Dir.filePath(QStringLiteral("ttyBare"))), Slave(Pty.SlavePath())
    {
        Ok = Pty.IsOpen() && Pty.MakeLink(Link);
    }

    QTemporaryDir Dir;
    PtyPair Pty;
    QString Link;
    QString Slave;
    bool Ok = false;
};

// The settings file of a program copy that opens "COM2" on the given
// device at start-up.
inline QByteArray PortSettings(const QString& device)
{
    return QStringLiteral("[Ports]\r\nCOM2=%1\r\n[Comport]\r\nDeviceName=COM2\r\n").arg(device).toUtf8();
}

// Nanoseconds that all threads of a process have run (schedstat), -1 when
// the process is gone.
inline qint64 ProcessRunNs(qint64 pid)
{
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    if (!tasks.exists())
        return -1;
    qint64 sum = 0;
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(tasks.filePath(tid + QStringLiteral("/schedstat")));
        if (f.open(QIODevice::ReadOnly))
            sum += f.readAll().split(' ').value(0).toLongLong();
    }
    return sum;
}

// State letter of a process's main thread (R, S, D, ...), 0 when gone.
inline char ProcessState(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray stat = f.readAll();
    const qsizetype close = stat.lastIndexOf(')');
    return close > 0 && close + 2 < stat.size() ? stat.at(close + 2) : 0;
}

// The figures of the simulator's "done live sent=N elapsed_ms=T unseen=U".
struct TDoneLine {
    long Sent = -1;
    double ElapsedMs = -1;
    long Unseen = -1;
};

inline TDoneLine ParseDone(const QString& line)
{
    TDoneLine d;
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("sent=(\\d+) elapsed_ms=([0-9.]+) unseen=(\\d+)")).match(line);
    if (m.hasMatch()) {
        d.Sent = m.captured(1).toLong();
        d.ElapsedMs = m.captured(2).toDouble();
        d.Unseen = m.captured(3).toLong();
    }
    return d;
}

// Live-values message number i: 11 P Us Un T N with plausible readings that
// change from message to message, as a logger's do.
inline QByteArray LiveMessage(int i)
{
    QByteArray m(6, '\0');
    m[0] = static_cast<char>(kLiveValuesLead);
    m[1] = static_cast<char>(100 + (i * 7) % 120);
    m[2] = static_cast<char>(170 + (i * 3) % 60);
    m[3] = static_cast<char>(225 + i % 11);
    m[4] = static_cast<char>(190 + (i / 13) % 20);
    m[5] = static_cast<char>(i & 0xFF);
    return m;
}

// A full energy dump: 126 days from the given month and day.
inline QByteArray EnergyDump(int month, int day)
{
    QByteArray d(kEnergyDumpSize, '\0');
    d[0] = static_cast<char>(255);
    d[1] = static_cast<char>(month);
    d[2] = static_cast<char>(day);
    for (int i = 0; i < 126; ++i) {
        const int value = static_cast<int>(std::lround(12000 + 20000 * std::sin(i * 3.14159 / 126) + (i * 7919) % 11000));
        d[3 + 2 * i] = static_cast<char>(value & 0xFF);
        d[4 + 2 * i] = static_cast<char>((value >> 8) & 0xFF);
    }
    return d;
}

// The p-th percentile (0..100) of samples, nearest rank.
inline double Percentile(std::vector<double> samples, double p)
{
    if (samples.empty())
        return 0;
    std::sort(samples.begin(), samples.end());
    const double rank = std::ceil(p / 100.0 * static_cast<double>(samples.size()));
    const size_t index = static_cast<size_t>(std::clamp(rank, 1.0, static_cast<double>(samples.size()))) - 1;
    return samples[index];
}

inline double Median(const std::vector<double>& samples)
{
    return Percentile(samples, 50);
}

inline double Mean(const std::vector<double>& samples)
{
    if (samples.empty())
        return 0;
    double sum = 0;
    for (double s : samples)
        sum += s;
    return sum / static_cast<double>(samples.size());
}

// A value of a "Name:   value kB" line of /proc/<pid>/status, in kB; -1 when
// missing.
inline long StatusField(const QString& statusPath, const char* name)
{
    QFile f(statusPath);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray key = QByteArray(name) + ':';
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toLong();
    return -1;
}

inline long RssKb(const QString& pid = QStringLiteral("self"))
{
    return StatusField(QStringLiteral("/proc/%1/status").arg(pid), "VmRSS");
}

inline void Rule(int width = 78)
{
    std::printf("%s\n", std::string(static_cast<size_t>(width), '-').c_str());
}

inline void Verdict(bool met, const char* text)
{
    std::printf("goal %-60s %s\n", text, met ? "MET" : "MISSED");
}

} // namespace bench
