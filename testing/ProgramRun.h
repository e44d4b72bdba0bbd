#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A copy of the built program in a fresh folder, with its settings file
// beside it, run as a child process. The headless build has no program
// with a window (OMBRIX_APP not defined): there the folder holds the
// settings file alone.
struct TProgramCopy {
    explicit TProgramCopy(const QByteArray& settings);

    // Starts it with the given extra environment (QT_QPA_PLATFORM, DISPLAY).
    void Start(const QProcessEnvironment& extra);
    QByteArray Settings() const;

    QTemporaryDir Dir;
    QString Path;
    QString SettingsPath;
    QProcess Process;
    // Keep the program's error output for the test (Process's standard
    // error) instead of passing it on.
    bool CaptureErrorOutput = false;
};

// Whether the process holds the file open.
bool ProcessHasOpen(qint64 pid, const QString& path);

// The lock files that Qt Serial Port keeps for a device path, in whichever
// of the usual lock folders it uses.
QStringList LockFilesFor(const QString& device);
