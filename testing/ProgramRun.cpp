/*
 * Helpers for tests that run the real program: a copy of it with its own settings file in a
 * private folder, and checks on what a process holds open or has locked. The constructor writes
 * both files, so settings are in place before Start().
 */
#include "testing/ProgramRun.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

TProgramCopy::TProgramCopy(const QByteArray& settings)
{
    Path = Dir.filePath(QStringLiteral("ombrix-evaluation"));
    SettingsPath = Dir.filePath(QStringLiteral("ombrix-evaluation.INI"));
#ifdef OMBRIX_APP
    QFile::copy(QStringLiteral(OMBRIX_APP), Path);
    QFile::setPermissions(Path, QFile::ExeOwner | QFile::ReadOwner | QFile::WriteOwner);
#endif
    QFile file(SettingsPath);
    if (file.open(QIODevice::WriteOnly))
        file.write(settings);
}

void TProgramCopy::Start(const QProcessEnvironment& extra)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Added after the system's variables, so a key in extra replaces the inherited value.
    for (const QString& key : extra.keys())
        env.insert(key, extra.value(key));
    Process.setProcessEnvironment(env);
    Process.setProcessChannelMode(CaptureErrorOutput ? QProcess::ForwardedOutputChannel : QProcess::ForwardedChannels);
    Process.start(Path, {});
}

QByteArray TProgramCopy::Settings() const
{
    QFile file(SettingsPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

bool ProcessHasOpen(qint64 pid, const QString& path)
{
    // Links under /proc name the resolved file, so a path through a symbolic link matches only in
    // its canonical form, which is empty when the file does not exist.
    const QString target = QFileInfo(path).canonicalFilePath();
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    // QDir::System brings in descriptors of devices, such as serial ports.
    for (const QString& fd : fds.entryList(QDir::Files | QDir::System)) {
        const QString open = QFile::symLinkTarget(fds.filePath(fd));
        if (open == path || (!target.isEmpty() && open == target))
            return true;
    }
    return false;
}

QStringList LockFilesFor(const QString& device)
{
    // "/dev/pts/3" becomes "pts_3" and is looked for as "/run/lock/LCK..pts_3". Where /var/lock is
    // a link to /run/lock, one file is listed under both names.
    QString name = device;
    if (name.startsWith(QLatin1String("/dev/")))
        name = name.mid(5);
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    QStringList found;
    for (const char* folder : {"/run/lock", "/var/lock", "/tmp"}) {
        const QString path = QStringLiteral("%1/LCK..%2").arg(QLatin1String(folder), name);
        if (QFileInfo::exists(path))
            found << path;
    }
    return found;
}
