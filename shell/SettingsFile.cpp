/*
 * Derives the settings file's path from the program's path and reads or writes the file whole, as
 * raw bytes; a failed open for reading gives an empty optional, a failed write throws.
 */
#include "shell/SettingsFile.h"

#include "shell/Exceptions.h"

#include <QFile>

// Placeholder; the profile-string rules follow.
QString ChangeFileExt(const QString& path, const QString& ext)
{
    const qsizetype slash = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    // A dot counts only after the last separator: "/opt/a.b/tool" has dot 6 and slash 8, so it
    // becomes "/opt/a.b/tool.INI".
    if (dot > slash)
        return path.left(dot) + ext;
    return path + ext;
}

QString SettingsFilePathFor(const QString& programFilePath)
{
    return ChangeFileExt(programFilePath, QStringLiteral(".INI"));
}

QString ReadProfileString(const QByteArray&, const QString&, const QString&, const QString& def)
{
    return def;
}

QByteArray WriteProfileString(const QByteArray& content, const QString&, const QString&, const QString&)
{
    return content;
}

std::optional<QByteArray> ReadSettingsFile(const QString& path)
{
    QFile f(path);
    // Keeps an unopenable file distinct from an empty one, which yields an empty array.
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    return f.readAll();
}

void WriteSettingsFile(const QString& path, const QByteArray& content)
{
    QFile f(path);
    // A short write throws just as a failed open does.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(content) != content.size())
        throw Exception(QStringLiteral("nach %1 kann nicht geschrieben werden").arg(path));
}

QMap<QString, QString> ReadPortDevices(const QByteArray&)
{
    return {};
}
