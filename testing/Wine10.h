#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// Windows programs under Wine 10, in the Debian 13 root that
// packaging/windows/wine10-root.sh makes (Debian 12's Wine 8 never tells
// Qt Serial Port of received bytes; Wine 10 does). The caller runs under
// packaging/windows/wine10-run.sh, which names the root in
// OMBRIX_WINE10_ROOT and gives it this machine's /proc, /dev and X sockets
// and a /tmp of its own: a pseudo-terminal of the simulator, made here, is
// the same device inside the root, and what is put into the root's /tmp is
// seen inside at the same path without it.
//
// Each object is one run: a folder in the root's /tmp (Work), a Wine prefix
// in it with German regional settings, and the library that gives
// pseudo-terminals modem lines (tests/wine/modem-lines.c, built in the root
// with its own compiler), which records what the program set on DTR and RTS
// in LinesLog. Programs run as
//   chroot ROOT env -i ... /usr/lib/wine/wine64 PROGRAM
// with a clean environment. Whatever Wine still runs in the prefix is
// ended when the object goes.
class TWine10 {
public:
    // The root that packaging/windows/wine10-run.sh names; empty elsewhere.
    static QString RootFromEnvironment();

    explicit TWine10(const QString& root);
    ~TWine10();
    TWine10(const TWine10&) = delete;
    TWine10& operator=(const TWine10&) = delete;

    // Makes the prefix and builds the library; false, with why, when a
    // step fails.
    bool Prepare(QString& why);

    // The path inside the root of a host path within it, and the other way.
    QString Inner(const QString& hostPath) const;
    QString Host(const QString& innerPath) const;
    // A path inside the root as a Windows program names it (Z:\...).
    static QString WindowsPath(const QString& innerPath);

    // Starts a Windows program (its path inside the root) in the prefix,
    // with the working folder dir (a host path), on the X display given
    // (":N"), with the library preloaded. env: more NAME=VALUE settings.
    void Start(QProcess& process, const QString& program, const QStringList& args, const QString& dir,
               const QString& display, const QStringList& env = {}) const;

    // Runs a Wine command (wineboot, reg) in the prefix and waits for it;
    // true when it ended with status 0 in time.
    bool Run(const QStringList& args, int timeoutMs) const;

    // Ends every program of the prefix (wineserver -k).
    void EndAll() const;

    // What the library recorded of the modem lines, one change a line:
    // "TIOCMBIC DTR=0 RTS=1".
    QStringList ModemLineChanges() const;

    QString Root;
    QString Work;     // host path of this run's folder in the root's /tmp
    QString Prefix;   // host path of the Wine prefix
    QString Library;  // host path of the built library
    QString LinesLog; // host path of the library's record

private:
    QStringList Command(const QStringList& command, const QString& innerDir, const QStringList& env) const;
};
