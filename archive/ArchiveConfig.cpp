/*
 * Turns the Archive section of the settings bytes into a TArchiveConfig and renders such a setup
 * as text again. ReadArchiveConfig picks the driver from the Database value: ParsePostgresUri
 * fills the server fields, while a plain path or an empty value gives an absolute SQLite path. The
 * helpers above them recognise the scheme, undo percent-encoding and quote connection values.
 * ArchiveDatabaseForDisplay reads the same key without those checks, so a refused section can
 * still be shown. A password is refused in the address and in its query keys alike.
 */
#include "archive/ArchiveConfig.h"

#include "shell/SettingsFile.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace {

const QString kSection = QStringLiteral("Archive");
const QString kDatabaseKey = QStringLiteral("Database");

bool IsPostgresUri(const QString& value)
{
    // The "://" is part of the test, so a file called postgres.sqlite still counts as a path.
    return value.startsWith(QLatin1String("postgresql://"), Qt::CaseInsensitive)
           || value.startsWith(QLatin1String("postgres://"), Qt::CaseInsensitive);
}

// Call this on a part after it has been cut out, not on the whole address: a "%2F" or "%40"
// decoded earlier would be taken for a separator. A "+" stays a plus sign.
QString Decode(QStringView text)
{
    return QUrl::fromPercentEncoding(text.toUtf8());
}

// A value for a libpq "key=value" list: quoted when it holds blanks, quotes
// or backslashes; the list separator ";" is not allowed in it.
QString ConnValue(const QString& key, const QString& value)
{
    // ParsePostgresUri joins the options with ";", and quoting would not keep a ";" inside a value
    // from splitting the list.
    if (value.contains(QLatin1Char(';')))
        throw EArchiveError(QStringLiteral("The database parameter %1 may not contain \";\".").arg(key));
    // An empty value falls through to the quoting and becomes '', since libpq needs the quotes to
    // see an empty value.
    if (!value.isEmpty() && !value.contains(QLatin1Char(' ')) && !value.contains(QLatin1Char('\''))
        && !value.contains(QLatin1Char('\\')))
        return value;
    QString quoted = value;
    // Backslashes are doubled first; the other way round, those added before the quotes would be
    // doubled too. The value it's becomes 'it\'s'.
    quoted.replace(QLatin1String("\\"), QLatin1String("\\\\")).replace(QLatin1String("'"), QLatin1String("\\'"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

const char kPasswordRefused[] =
    "The database address holds a password. Passwords are never kept in the settings file: "
    "remove it and put it into ~/.pgpass or the environment variable PGPASSWORD.";

} // namespace

QString TArchiveConfig::DisplayName() const
{
    // The remaining fields mean something for PostgreSQL alone.
    if (Driver == adSqlite)
        return SqliteFile;
    QString name = QStringLiteral("postgresql://");
    if (!UserName.isEmpty())
        name += QString::fromLatin1(QUrl::toPercentEncoding(UserName)) + QLatin1Char('@');
    // Undoes what ParsePostgresUri did to the host. A socket folder is encoded again, /tmp giving
    // %2Ftmp, as its slash would otherwise end the host part; an IPv6 address gets back the
    // brackets that set its colons apart from the port's.
    if (Host.contains(QLatin1Char('/')))
        name += QString::fromLatin1(QUrl::toPercentEncoding(Host));
    else if (Host.contains(QLatin1Char(':')))
        name += QLatin1Char('[') + Host + QLatin1Char(']');
    else
        name += Host;
    // Port -1 stands for libpq's default and is left out.
    if (Port >= 0)
        name += QLatin1Char(':') + QString::number(Port);
    return name + QLatin1Char('/') + DatabaseName;
}

// Fills config as it goes, so after an exception some fields may already be changed; Driver is set
// last. For "u@db:5432/solar?sslmode=require" behind the scheme, the cuts give the query
// "sslmode=require", the path "solar", the user "u", the host "db" and the port "5432".
void ParsePostgresUri(const QString& uri, TArchiveConfig& config)
{
    const qsizetype schemeEnd = uri.indexOf(QLatin1String("://"));
    if (schemeEnd < 0 || !IsPostgresUri(uri))
        throw EArchiveError(QStringLiteral("\"%1\" is no postgresql:// address.").arg(uri));
    QStringView rest = QStringView(uri).mid(schemeEnd + 3);

    QStringView query;
    // The query is cut off first because its values may hold "/" or "@", such as a folder name,
    // which the next searches would mistake for separators.
    if (const qsizetype q = rest.indexOf(QLatin1Char('?')); q >= 0) {
        query = rest.mid(q + 1);
        rest = rest.left(q);
    }
    QStringView path;
    if (const qsizetype slash = rest.indexOf(QLatin1Char('/')); slash >= 0) {
        path = rest.mid(slash + 1);
        rest = rest.left(slash);
    }
    QStringView hostPort = rest;
    // The last "@" counts, so an unencoded one in the user name stays part of that name.
    if (const qsizetype at = rest.lastIndexOf(QLatin1Char('@')); at >= 0) {
        const QStringView userInfo = rest.left(at);
        hostPort = rest.mid(at + 1);
        // Tested before decoding: a plain ":" starts a password, while "%3A" is a colon within the
        // user name.
        if (userInfo.contains(QLatin1Char(':')))
            throw EArchiveError(QString::fromLatin1(kPasswordRefused));
        config.UserName = Decode(userInfo);
    }
    // host, [v6 address] or empty; then ":port"
    QStringView host = hostPort;
    QStringView port;
    // A colon starts the port when it stands behind the closing bracket. In "[::1]:5432" the
    // bracket is at 4 and the last colon at 5, so the port is 5432; in "[::1]" the last colon is
    // at 2 and belongs to the address. Without brackets, bracket is -1 and the last colon counts.
    const qsizetype bracket = hostPort.lastIndexOf(QLatin1Char(']'));
    const qsizetype colon = hostPort.lastIndexOf(QLatin1Char(':'));
    if (colon >= 0 && colon > bracket) {
        host = hostPort.left(colon);
        port = hostPort.mid(colon + 1);
    }
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    config.Host = Decode(host);
    config.Port = -1;
    // "db:" with nothing behind the colon is accepted and leaves the default port.
    if (!port.isEmpty()) {
        bool ok = false;
        const int number = port.toInt(&ok);
        if (!ok || number < 1 || number > 65535)
            throw EArchiveError(QStringLiteral("\"%1\" is no port number.").arg(port.toString()));
        config.Port = number;
    }
    config.DatabaseName = Decode(path);
    if (config.DatabaseName.isEmpty())
        throw EArchiveError(QStringLiteral("The database address \"%1\" names no database.").arg(uri));

    QStringList options;
    bool timeoutGiven = false;
    for (const QStringView pair : query.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
        const qsizetype equals = pair.indexOf(QLatin1Char('='));
        // The key is decoded and trimmed before the checks, so an encoded spelling of "password"
        // is refused as well. A key without "=" gets an empty value.
        const QString key = Decode(equals < 0 ? pair : pair.left(equals)).trimmed();
        const QString value = equals < 0 ? QString() : Decode(pair.mid(equals + 1));
        if (key.compare(QLatin1String("password"), Qt::CaseInsensitive) == 0)
            throw EArchiveError(QString::fromLatin1(kPasswordRefused));
        if (key.isEmpty() || key.contains(QLatin1Char(' ')) || key.contains(QLatin1Char(';')))
            throw EArchiveError(QStringLiteral("\"%1\" is no database parameter.").arg(key));
        timeoutGiven = timeoutGiven || key == QLatin1String("connect_timeout");
        options << key + QLatin1Char('=') + ConnValue(key, value);
    }
    // A server that does not answer must not hold the writer for long.
    if (!timeoutGiven)
        options << QStringLiteral("connect_timeout=10");
    config.Options = options.join(QLatin1Char(';'));
    config.Driver = adPostgres;
}

QString ArchiveDatabaseForDisplay(const QByteArray& settings, const QString& settingsFilePath)
{
    // A path comes back as written, not resolved against the settings folder as ReadArchiveConfig
    // does.
    const QString value = ReadProfileString(settings, kSection, kDatabaseKey, QString());
    if (value.isEmpty())
        return QFileInfo(settingsFilePath).absoluteDir().absoluteFilePath(QString::fromLatin1(kArchiveFileName));
    // Any address, also one that is no PostgreSQL address, is shown without
    // a password.
    if (value.contains(QLatin1String("://")))
        return QUrl(value).toDisplayString(QUrl::RemovePassword);
    return value;
}

TArchiveConfig ReadArchiveConfig(const QByteArray& settings, const QString& settingsFilePath,
                                 const QString& defaultPlant)
{
    TArchiveConfig config;
    // Relative paths start from the settings file's folder, so the working directory of the
    // process has no influence on them.
    const QDir folder = QFileInfo(settingsFilePath).absoluteDir();
    const QString database = ReadProfileString(settings, kSection, kDatabaseKey, QString());
    if (database.isEmpty())
        config.SqliteFile = folder.absoluteFilePath(QString::fromLatin1(kArchiveFileName));
    else if (IsPostgresUri(database))
        ParsePostgresUri(database, config);
    else
        config.SqliteFile = QDir::cleanPath(folder.absoluteFilePath(database));

    const QString fold = ReadProfileString(settings, kSection, QStringLiteral("FoldAfterDays"), QString());
    if (!fold.isEmpty()) {
        bool ok = false;
        // Text that is no number, or too large for an int, clears ok; 0 and negative numbers fail
        // the second test. A missing key keeps the default from TArchiveConfig.
        config.FoldAfterDays = fold.toInt(&ok);
        if (!ok || config.FoldAfterDays < 1)
            throw EArchiveError(
                QStringLiteral("FoldAfterDays=%1 in the section [Archive] is no whole number of days from 1 on.")
                    .arg(fold));
    }
    config.Plant = ReadProfileString(settings, kSection, QStringLiteral("Plant"), QString());
    if (config.Plant.isEmpty())
        config.Plant = defaultPlant;
    // Read last, so an unusable Database or FoldAfterDays raises even with Enabled=0.
    const QString enabled = ReadProfileString(settings, kSection, QStringLiteral("Enabled"), QStringLiteral("1"));
    if (enabled == QLatin1String("0"))
        config.Enabled = false;
    else if (enabled != QLatin1String("1"))
        throw EArchiveError(QStringLiteral("Enabled=%1 in the section [Archive] is neither 1 nor 0.").arg(enabled));
    return config;
}

TArchiveConfig SqliteArchiveConfig(const QString& path, const QString& plant)
{
    TArchiveConfig config;
    // A relative path is resolved against the current directory here, as there is no settings file
    // to start from. Driver keeps its default, adSqlite.
    config.SqliteFile = QFileInfo(path).absoluteFilePath();
    config.Plant = plant;
    return config;
}
