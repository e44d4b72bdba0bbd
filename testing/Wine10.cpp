/*
 * Prepares a Wine prefix inside a chroot and runs Windows programs in it. The constructor picks
 * the run's folder, Prepare fills it with the library and the prefix, and Start and Run depend on
 * both being there. Each process is a chroot call whose arguments come from Command. The path
 * members are host paths, so they pass through Inner before a process inside the root sees them.
 * Wine's server can outlive the command that started it, which is why EndAll ends the whole prefix
 * before the folder is removed.
 */
#include "testing/Wine10.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {

const QString kWine = QStringLiteral("/usr/lib/wine/wine64");
const QString kWineServer = QStringLiteral("/usr/lib/wine/wineserver");

// True only for a normal exit with status 0 within the time; a crash, a failed start or a timeout
// gives false. After a timeout the process is killed and waited for, so that p is not destroyed
// while it still runs.
bool RunToEnd(QProcess& p, int timeoutMs)
{
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(5000);
        return false;
    }
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

} // namespace

QString TWine10::RootFromEnvironment()
{
    return qEnvironmentVariable("OMBRIX_WINE10_ROOT");
}

// The canonical path has no links, ".." or trailing slash, which the prefix comparison in Inner
// relies on.
TWine10::TWine10(const QString& root) : Root(QDir(root).canonicalPath())
{
    // A folder of its own in the root's /tmp (a tmpfs of the runner's).
    QTemporaryDir dir(Root + QStringLiteral("/tmp/ombrix-XXXXXX"));
    // dir is local to the constructor and would take the folder with it on return; the destructor
    // removes it instead.
    dir.setAutoRemove(false);
    Work = dir.path();
    Prefix = Work + QStringLiteral("/prefix");
    Library = Work + QStringLiteral("/modem-lines.so");
    LinesLog = Work + QStringLiteral("/modem-lines.log");
}

TWine10::~TWine10()
{
    // Programs still running could write into the folder while it is being deleted, so they end
    // first.
    EndAll();
    if (!Work.isEmpty() && Work.startsWith(Root + QStringLiteral("/tmp/")))
        QDir(Work).removeRecursively();
}

QString TWine10::Inner(const QString& hostPath) const
{
    const QString path = QFileInfo(hostPath).absoluteFilePath();
    // The slash in the comparison keeps a sibling out: with Root "/srv/w10", "/srv/w10/tmp/a"
    // becomes "/tmp/a", but "/srv/w10b/a" stays as it is. Paths outside the root, such as
    // "/dev/pts/3", also come back unchanged.
    return path.startsWith(Root + QLatin1Char('/')) ? path.mid(Root.size()) : path;
}

QString TWine10::Host(const QString& innerPath) const
{
    return Root + innerPath;
}

QString TWine10::WindowsPath(const QString& innerPath)
{
    // Wine maps Z: to the root folder, so "/tmp/a/b.exe" becomes "Z:\tmp\a\b.exe".
    return QStringLiteral("Z:") + QString(innerPath).replace(QLatin1Char('/'), QLatin1Char('\\'));
}

QStringList TWine10::Command(const QStringList& command, const QString& innerDir, const QStringList& env) const
{
    // A clean environment: nothing of this machine's (its Qt settings, its
    // locale, its library path) reaches Wine or the program.
    QStringList args{Root, QStringLiteral("/usr/bin/env"), QStringLiteral("-i")};
    // env takes its options before the NAME=VALUE settings, and the first argument that is neither
    // is the command, so the order of these parts is fixed.
    if (!innerDir.isEmpty())
        args << QStringLiteral("--chdir=") + innerDir;
    // The empty override disables mscoree and mshtml, so that wineboot does not stop to offer Mono
    // and Gecko for installation.
    args << QStringLiteral("PATH=/usr/bin:/bin") << QStringLiteral("HOME=/root") << QStringLiteral("USER=root")
         << QStringLiteral("LANG=C.UTF-8") << QStringLiteral("WINEPREFIX=") + Inner(Prefix)
         << QStringLiteral("WINEDLLOVERRIDES=mscoree,mshtml=");
    bool debugGiven = false;
    for (const QString& e : env)
        debugGiven = debugGiven || e.startsWith(QLatin1String("WINEDEBUG="));
    if (!debugGiven)
        args << QStringLiteral("WINEDEBUG=-all");
    // The caller's settings follow the defaults, so for a name given twice the caller's value
    // wins.
    args << env << command;
    return args;
}

bool TWine10::Prepare(QString& why)
{
    if (!QFileInfo(Host(kWine)).isExecutable()) {
        why = QStringLiteral("no Wine 10 in %1").arg(Root);
        return false;
    }
    if (!QDir().mkpath(Work)) {
        why = QStringLiteral("cannot make %1").arg(Work);
        return false;
    }
    // The library, built in the root against its C library.
    const QString source = Work + QStringLiteral("/modem-lines.c");
    // QFile::copy does not overwrite, so a copy from an earlier Prepare would make it fail.
    QFile::remove(source);
    if (!QFile::copy(QStringLiteral(OMBRIX_SOURCE_DIR "/tests/wine/modem-lines.c"), source)) {
        why = QStringLiteral("cannot copy tests/wine/modem-lines.c");
        return false;
    }
    {
        QProcess cc;
        cc.setProcessChannelMode(QProcess::ForwardedChannels);
        cc.start(QStringLiteral("chroot"),
                 Command({QStringLiteral("gcc"), QStringLiteral("-O2"), QStringLiteral("-Wall"), QStringLiteral("-shared"),
                          QStringLiteral("-fPIC"), QStringLiteral("-o"), Inner(Library), Inner(source),
                          QStringLiteral("-ldl")},
                         {}, {}));
        if (!RunToEnd(cc, 60000)) {
            why = QStringLiteral("the modem-lines library did not build in the root");
            return false;
        }
    }
    // The prefix, with German regional settings in the user's own choices,
    // where Windows keeps them.
    if (!Run({QStringLiteral("wineboot"), QStringLiteral("-i")}, 300000)) {
        why = QStringLiteral("wineboot -i failed");
        return false;
    }
    // With these values 15 December 2026 reads 15.12.2026 and 1234.5 reads 1.234,5. The /f switch
    // below overwrites an existing value without asking, as nobody could answer.
    for (const auto& [name, value] : {std::pair{"sShortDate", "dd.MM.yyyy"}, std::pair{"sThousand", "."},
                                      std::pair{"sDecimal", ","}}) {
        if (!Run({QStringLiteral("reg"), QStringLiteral("add"), QStringLiteral("HKCU\\Control Panel\\International"),
                  QStringLiteral("/v"), QLatin1String(name), QStringLiteral("/t"), QStringLiteral("REG_SZ"),
                  QStringLiteral("/d"), QLatin1String(value), QStringLiteral("/f")},
                 60000)) {
            why = QStringLiteral("reg add %1 failed").arg(QLatin1String(name));
            return false;
        }
    }
    // wineserver -w returns once the prefix's server has ended, by which time the registry changes
    // are on disk. The result is not checked: Prepare succeeds even if the two minutes run out.
    QProcess wait;
    wait.start(QStringLiteral("chroot"), Command({kWineServer, QStringLiteral("-w")}, {}, {}));
    RunToEnd(wait, 120000);
    return true;
}

void TWine10::Start(QProcess& process, const QString& program, const QStringList& args, const QString& dir,
                    const QString& display, const QStringList& env) const
{
    // The library's path is the inner one because the loader looks it up after the chroot. env
    // sets these only for the command it starts, so chroot and env themselves run without the
    // library.
    QStringList all{QStringLiteral("DISPLAY=") + display, QStringLiteral("LD_PRELOAD=") + Inner(Library),
                    QStringLiteral("OMBRIX_MODEM_LINES_LOG=") + Inner(LinesLog)};
    all << env;
    process.start(QStringLiteral("chroot"), Command(QStringList{kWine, program} + args, Inner(dir), all));
}

bool TWine10::Run(const QStringList& args, int timeoutMs) const
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.setStandardOutputFile(QProcess::nullDevice());
    // The empty DISPLAY keeps these commands off any X display.
    p.start(QStringLiteral("chroot"), Command(QStringList{kWine} + args, {}, {QStringLiteral("DISPLAY=")}));
    return RunToEnd(p, timeoutMs);
}

void TWine10::EndAll() const
{
    // Without a prefix there is no server to end, as when Prepare failed early or was not called.
    if (!QFileInfo::exists(Prefix))
        return;
    QProcess kill;
    kill.start(QStringLiteral("chroot"), Command({kWineServer, QStringLiteral("-k")}, {}, {}));
    RunToEnd(kill, 20000);
}

QStringList TWine10::ModemLineChanges() const
{
    QFile log(LinesLog);
    // No log gives an empty list, just like a log without changes.
    if (!log.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}
