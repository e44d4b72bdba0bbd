#include "archive/ArchiveConfig.h"

#include "settings/SettingsFile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace {

const QString kSection = QStringLiteral("Archive");
const QString kDatabaseKey = QStringLiteral("Database");

bool IsPostgresUri(const QString& value)
{
    return value.startsWith(QLatin1String("postgresql://"), Qt::CaseInsensitive)
           || value.startsWith(QLatin1String("postgres://"), Qt::CaseInsensitive);
}

// The first control character of text (a NUL, a line feed...), or -1.
int ControlCharacter(const QString& text)
{
    for (const QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return c.unicode();
    return -1;
}

// text as a box may show it: control characters as \xHH.
QString Printable(const QString& text)
{
    QString out;
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

// A setting that cannot be used, named with its value (passwords masked).
[[noreturn]] void Refuse(const QString& key, const QString& value, const QString& reason)
{
    throw EArchiveError(QStringLiteral("%1=%2 in the section [Archive]: %3")
                            .arg(key, MaskPasswords(Printable(value)), reason),
                        afUnusable);
}

// Where a password parameter's value ends: at "&" or ";" (a list's
// separators) or a blank, or, for a quoted value, after its closing quote.
qsizetype ParameterValueEnd(const QString& text, qsizetype from)
{
    if (from < text.size() && text[from] == QLatin1Char('\'')) {
        for (qsizetype i = from + 1; i < text.size(); ++i) {
            if (text[i] == QLatin1Char('\\'))
                ++i;
            else if (text[i] == QLatin1Char('\''))
                return i + 1;
        }
        return text.size();
    }
    qsizetype i = from;
    while (i < text.size() && text[i] != QLatin1Char('&') && text[i] != QLatin1Char(';') && !text[i].isSpace())
        ++i;
    return i;
}

QString Decode(QStringView text)
{
    return QUrl::fromPercentEncoding(text.toUtf8());
}

// A value for a libpq "key=value" list: quoted when it holds blanks, quotes
// or backslashes; the list separator ";" is not allowed in it.
QString ConnValue(const QString& key, const QString& value)
{
    if (value.contains(QLatin1Char(';')))
        throw EArchiveError(QStringLiteral("The database parameter %1 may not contain \";\".").arg(key), afUnusable);
    if (!value.isEmpty() && !value.contains(QLatin1Char(' ')) && !value.contains(QLatin1Char('\''))
        && !value.contains(QLatin1Char('\\')))
        return value;
    QString quoted = value;
    quoted.replace(QLatin1String("\\"), QLatin1String("\\\\")).replace(QLatin1String("'"), QLatin1String("\\'"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

const char kPasswordRefused[] =
    "The database address holds a password. Passwords are never kept in the settings file: "
    "remove it and put it into ~/.pgpass or the environment variable PGPASSWORD.";

} // namespace

QString MaskPasswords(const QString& text)
{
    static const QString kMask = QStringLiteral("***");
    QString out = text;
    // scheme://user:password@host: the user information ends at the last
    // "@" before the path's query or the end of the address (a password may
    // hold "/" typed as it is).
    for (qsizetype scheme = out.indexOf(QLatin1String("://")); scheme >= 0;
         scheme = out.indexOf(QLatin1String("://"), scheme + 3)) {
        const qsizetype start = scheme + 3;
        qsizetype end = start;
        while (end < out.size() && !out[end].isSpace() && out[end] != QLatin1Char('?'))
            ++end;
        const qsizetype at = out.lastIndexOf(QLatin1Char('@'), end - 1);
        if (at < start)
            continue;
        const qsizetype colon = out.indexOf(QLatin1Char(':'), start);
        if (colon < 0 || colon > at)
            continue;
        out.replace(colon + 1, at - colon - 1, kMask);
    }
    // password=secret, in an address's query or a list of parameters.
    const QString key = QStringLiteral("password");
    for (qsizetype i = out.indexOf(key, 0, Qt::CaseInsensitive); i >= 0;
         i = out.indexOf(key, i + key.size(), Qt::CaseInsensitive)) {
        qsizetype value = i + key.size();
        while (value < out.size() && out[value] == QLatin1Char(' '))
            ++value;
        if (value >= out.size() || out[value] != QLatin1Char('='))
            continue;
        ++value;
        while (value < out.size() && out[value] == QLatin1Char(' '))
            ++value;
        const qsizetype end = ParameterValueEnd(out, value);
        out.replace(value, end - value, kMask);
    }
    return out;
}

QString PostgresConnectOptions(const QString& options)
{
    QStringList list = options.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    const auto has = [&list](const char* key) {
        for (const QString& pair : list)
            if (pair.section(QLatin1Char('='), 0, 0).trimmed() == QLatin1String(key))
                return true;
        return false;
    };
    const auto add = [&](const char* key, const QString& value) {
        if (!has(key))
            list << QLatin1String(key) + QLatin1Char('=') + value;
    };
    add("connect_timeout", QStringLiteral("10"));
    add("keepalives", QStringLiteral("1"));
    add("keepalives_idle", QStringLiteral("30"));
    add("keepalives_interval", QStringLiteral("10"));
    add("keepalives_count", QStringLiteral("3"));
    add("application_name", QStringLiteral("ombrix-evaluation"));
    // The server ends a statement that runs longer: the tool takes it for a
    // connection that does not answer. Options given in the settings keep
    // theirs.
    const QString limit = QStringLiteral("-c statement_timeout=%1").arg(kStatementTimeoutMs);
    bool merged = false;
    for (QString& pair : list) {
        if (pair.section(QLatin1Char('='), 0, 0).trimmed() != QLatin1String("options"))
            continue;
        merged = true;
        if (pair.contains(QLatin1String("statement_timeout")))
            break;
        QString value = pair.section(QLatin1Char('='), 1).trimmed();
        if (value.startsWith(QLatin1Char('\'')) && value.endsWith(QLatin1Char('\'')) && value.size() >= 2)
            value = value.mid(1, value.size() - 2);
        pair = QStringLiteral("options='%1 %2'").arg(value, limit);
        break;
    }
    if (!merged)
        list << QStringLiteral("options='%1'").arg(limit);
    return list.join(QLatin1Char(';'));
}

QString TArchiveConfig::DisplayName() const
{
    if (Driver == adSqlite)
        return SqliteFile;
    QString name = QStringLiteral("postgresql://");
    if (!UserName.isEmpty())
        name += QString::fromLatin1(QUrl::toPercentEncoding(UserName)) + QLatin1Char('@');
    if (Host.contains(QLatin1Char('/')))
        name += QString::fromLatin1(QUrl::toPercentEncoding(Host));
    else if (Host.contains(QLatin1Char(':')))
        name += QLatin1Char('[') + Host + QLatin1Char(']');
    else
        name += Host;
    if (Port >= 0)
        name += QLatin1Char(':') + QString::number(Port);
    return name + QLatin1Char('/') + DatabaseName;
}

void ParsePostgresUri(const QString& uri, TArchiveConfig& config)
{
    const qsizetype schemeEnd = uri.indexOf(QLatin1String("://"));
    if (schemeEnd < 0 || !IsPostgresUri(uri))
        throw EArchiveError(QStringLiteral("\"%1\" is no postgresql:// address.").arg(MaskPasswords(uri)), afUnusable);
    QStringView rest = QStringView(uri).mid(schemeEnd + 3);

    QStringView query;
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
    if (const qsizetype at = rest.lastIndexOf(QLatin1Char('@')); at >= 0) {
        const QStringView userInfo = rest.left(at);
        hostPort = rest.mid(at + 1);
        if (userInfo.contains(QLatin1Char(':')))
            throw EArchiveError(QString::fromLatin1(kPasswordRefused), afUnusable);
        config.UserName = Decode(userInfo);
    }
    // host, [v6 address] or empty; then ":port"
    QStringView host = hostPort;
    QStringView port;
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
    if (!port.isEmpty()) {
        bool ok = false;
        const int number = port.toInt(&ok);
        if (!ok || number < 1 || number > 65535)
            throw EArchiveError(QStringLiteral("\"%1\" is no port number (1 to 65535).").arg(port.toString()),
                                afUnusable);
        config.Port = number;
    }
    config.DatabaseName = Decode(path);
    if (config.DatabaseName.isEmpty())
        throw EArchiveError(QStringLiteral("The database address \"%1\" names no database.").arg(MaskPasswords(uri)),
                            afUnusable);

    QStringList options;
    bool timeoutGiven = false;
    for (const QStringView pair : query.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
        const qsizetype equals = pair.indexOf(QLatin1Char('='));
        const QString key = Decode(equals < 0 ? pair : pair.left(equals)).trimmed();
        const QString value = equals < 0 ? QString() : Decode(pair.mid(equals + 1));
        if (key.compare(QLatin1String("password"), Qt::CaseInsensitive) == 0)
            throw EArchiveError(QString::fromLatin1(kPasswordRefused), afUnusable);
        if (key.isEmpty() || key.contains(QLatin1Char(' ')) || key.contains(QLatin1Char(';')))
            throw EArchiveError(QStringLiteral("\"%1\" is no database parameter.").arg(key), afUnusable);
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
    const QString value = ReadProfileString(settings, kSection, kDatabaseKey, QString());
    if (value.isEmpty())
        return QFileInfo(settingsFilePath).absoluteDir().absoluteFilePath(QString::fromLatin1(kArchiveFileName));
    // Any value, also one that is no address the tool takes, is shown as it
    // was written, without a password and with its control characters made
    // visible.
    return MaskPasswords(Printable(value));
}

namespace {

// The stem of the journal files of a PostgreSQL database: beside the
// settings file, named after the database (not its password, which it never
// holds), so that settings naming another database later keep their own.
QString PostgresJournalStem(const QDir& folder, const TArchiveConfig& config)
{
    const QByteArray hash = QCryptographicHash::hash(config.DisplayName().toUtf8(), QCryptographicHash::Sha256);
    return folder.absoluteFilePath(QStringLiteral("ombrix-evaluation-postgresql-%1.unwritten")
                                       .arg(QString::fromLatin1(hash.toHex().left(12))));
}

} // namespace

TArchiveConfig ReadArchiveConfig(const QByteArray& settings, const QString& settingsFilePath,
                                 const QString& defaultPlant)
{
    TArchiveConfig config;
    const QDir folder = QFileInfo(settingsFilePath).absoluteDir();
    const QString database = ReadProfileString(settings, kSection, kDatabaseKey, QString());
    if (const int code = ControlCharacter(database); code >= 0)
        Refuse(kDatabaseKey, database, QStringLiteral("it holds a control character (code %1).").arg(code));
    if (database.isEmpty()) {
        config.SqliteFile = folder.absoluteFilePath(QString::fromLatin1(kArchiveFileName));
    } else if (database.contains(QLatin1String("://"))) {
        if (!IsPostgresUri(database))
            Refuse(kDatabaseKey, database,
                   QStringLiteral("\"%1://\" is no address this tool knows: a PostgreSQL database is "
                                  "postgresql://[user@]host[:port]/database, an SQLite file a path without \"://\".")
                       .arg(database.section(QLatin1String("://"), 0, 0)));
        try {
            ParsePostgresUri(database, config);
        } catch (const EArchiveError& e) {
            Refuse(kDatabaseKey, database, e.Message);
        }
        config.JournalStem = PostgresJournalStem(folder, config);
    } else {
        config.SqliteFile = QDir::cleanPath(folder.absoluteFilePath(database));
    }
    if (config.Driver == adSqlite)
        config.JournalStem = config.SqliteFile + QStringLiteral(".unwritten");

    const QString fold = ReadProfileString(settings, kSection, QStringLiteral("FoldAfterDays"), QString());
    if (!fold.isEmpty()) {
        bool ok = false;
        config.FoldAfterDays = fold.toInt(&ok);
        if (!ok || config.FoldAfterDays < 1)
            Refuse(QStringLiteral("FoldAfterDays"), fold, QStringLiteral("it is no whole number of days from 1 on."));
    }
    config.Plant = ReadProfileString(settings, kSection, QStringLiteral("Plant"), QString());
    if (const int code = ControlCharacter(config.Plant); code >= 0)
        Refuse(QStringLiteral("Plant"), config.Plant, QStringLiteral("it holds a control character (code %1).").arg(code));
    if (config.Plant.isEmpty())
        config.Plant = defaultPlant;
    // The plant's size tells what a read-out nobody asked for may hold; a
    // value that cannot be used is said by the history window, which reads
    // the section too.
    if (const std::optional<double> kwp =
            ProfileNumber(ReadProfileString(settings, QStringLiteral("Plant"), QStringLiteral("PeakPower"), QString()));
        kwp && *kwp > 0)
        config.PeakPowerKWp = *kwp;
    const QString enabled = ReadProfileString(settings, kSection, QStringLiteral("Enabled"), QStringLiteral("1"));
    if (enabled == QLatin1String("0"))
        config.Enabled = false;
    else if (enabled != QLatin1String("1"))
        Refuse(QStringLiteral("Enabled"), enabled, QStringLiteral("it is neither 1 nor 0."));
    return config;
}

TArchiveConfig SqliteArchiveConfig(const QString& path, const QString& plant)
{
    TArchiveConfig config;
    config.SqliteFile = QFileInfo(path).absoluteFilePath();
    config.Plant = plant;
    config.JournalStem = config.SqliteFile + QStringLiteral(".unwritten");
    return config;
}
