#include "archive/ArchiveConfig.h"

#include "settings/SettingsFile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

const QString kSection = QStringLiteral("Archive");
const QString kDatabaseKey = QStringLiteral("Database");

bool IsPostgresUri(const QString& value)
{
    // The "://" is part of the test, so a file called postgres.sqlite still counts as a path.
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
                            .arg(key, MaskSettingPasswords(Printable(value)), reason),
                        afUnusable);
}

// ---------------------------------------------------------------- passwords

// A text decoded from percent-encoding until none is left: from left to
// right, and a character decoded joins what comes before it again, so that
// "%253D" is "=" ("%25" is "%", and "%3D" follows). Each character keeps the
// part of the text it came from; one that stands for itself (not decoded)
// is "literal". The checks for passwords read this text: whatever a reader
// of the address decodes, once or more often, shows no more than it.
struct TDecodedText {
    QString Text;
    std::vector<std::pair<qsizetype, qsizetype>> From; // [begin, end) in the text as given

    bool Literal(qsizetype i) const { return From[size_t(i)].second - From[size_t(i)].first == 1; }
    bool LiteralIs(qsizetype i, char c) const { return Literal(i) && Text[i] == QLatin1Char(c); }
};

int HexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

TDecodedText DecodeFully(const QString& text)
{
    TDecodedText d;
    d.Text.reserve(text.size());
    d.From.reserve(size_t(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        d.Text += text[i];
        d.From.emplace_back(i, i + 1);
        // The last three characters "%XX": one character, which may end
        // another "%XX" with those before it.
        for (qsizetype n = d.Text.size(); n >= 3 && d.Text[n - 3] == QLatin1Char('%'); n = d.Text.size()) {
            const int high = HexDigit(d.Text[n - 2]);
            const int low = HexDigit(d.Text[n - 1]);
            if (high < 0 || low < 0)
                break;
            const int byte = high * 16 + low;
            const qsizetype begin = d.From[size_t(n - 3)].first;
            d.Text.chop(3);
            d.From.resize(size_t(n - 3));
            // Bytes beyond ASCII are part of some character: never one that
            // ends or starts anything here.
            d.Text += byte < 0x80 ? QChar(byte) : QChar(QChar::ReplacementCharacter);
            d.From.emplace_back(begin, i + 1);
        }
    }
    return d;
}

// Where the passwords of text are: [begin, end) in d's text, an empty range
// for an empty password. A whole setting's value is one address or list,
// in which blanks and ";" belong to a password; in other texts a blank ends
// it, and so do ";" and "&" (a list's separators). What ends a password
// must stand for itself: a decoded "&", "?" or blank is part of it.
std::vector<std::pair<qsizetype, qsizetype>> FindPasswords(const TDecodedText& d, bool wholeSetting)
{
    std::vector<std::pair<qsizetype, qsizetype>> found;
    const QString& t = d.Text;
    const qsizetype n = t.size();
    const auto blankEnds = [&](qsizetype i) { return !wholeSetting && d.Literal(i) && t[i].isSpace(); };
    // scheme://user:password@host: the user information ends at the last
    // "@" before the query or the end of the address (a password may hold
    // "/" typed as it is, and an "@" of its own).
    for (qsizetype scheme = t.indexOf(QLatin1String("://")); scheme >= 0;
         scheme = t.indexOf(QLatin1String("://"), scheme + 3)) {
        const qsizetype start = scheme + 3;
        qsizetype end = start;
        while (end < n && !d.LiteralIs(end, '?') && !blankEnds(end))
            ++end;
        const qsizetype at = end > start ? t.lastIndexOf(QLatin1Char('@'), end - 1) : -1;
        if (at < start)
            continue;
        const qsizetype colon = t.indexOf(QLatin1Char(':'), start);
        if (colon < 0 || colon > at)
            continue;
        found.emplace_back(colon + 1, at);
    }
    // password=secret (also sslpassword=, PASSWORD = ...): in an address's
    // query or a list of libpq parameters.
    const QString key = QStringLiteral("password");
    for (qsizetype i = t.indexOf(key, 0, Qt::CaseInsensitive); i >= 0;
         i = t.indexOf(key, i + key.size(), Qt::CaseInsensitive)) {
        qsizetype value = i + key.size();
        while (value < n && t[value].isSpace())
            ++value;
        if (value >= n || t[value] != QLatin1Char('='))
            continue;
        ++value;
        while (value < n && t[value].isSpace())
            ++value;
        qsizetype end = value;
        if (value < n && t[value] == QLatin1Char('\'')) {
            // Quoted as in a libpq list: up to the closing quote. Within a
            // quote that stands for itself, only such a quote closes it (a
            // list is not decoded); an encoded one is closed by any.
            const bool literal = d.Literal(value);
            const auto is = [&](qsizetype j, char c) { return literal ? d.LiteralIs(j, c) : t[j] == QLatin1Char(c); };
            end = n;
            for (qsizetype j = value + 1; j < n; ++j) {
                if (is(j, '\\')) {
                    ++j;
                } else if (is(j, '\'')) {
                    end = j + 1;
                    break;
                }
            }
        } else {
            while (end < n && !d.LiteralIs(end, '&') && !(!wholeSetting && d.LiteralIs(end, ';')) && !blankEnds(end))
                ++end;
        }
        found.emplace_back(value, end);
    }
    return found;
}

QString Mask(const QString& text, bool wholeSetting)
{
    const TDecodedText d = DecodeFully(text);
    // The ranges in the text as given, joined where they meet.
    std::vector<std::pair<qsizetype, qsizetype>> ranges;
    for (const auto& [begin, end] : FindPasswords(d, wholeSetting)) {
        const qsizetype from = begin < d.Text.size() ? d.From[size_t(begin)].first : text.size();
        ranges.emplace_back(from, end > begin ? d.From[size_t(end - 1)].second : from);
    }
    std::sort(ranges.begin(), ranges.end());
    std::vector<std::pair<qsizetype, qsizetype>> joined;
    for (const auto& r : ranges) {
        if (!joined.empty() && r.first <= joined.back().second)
            joined.back().second = std::max(joined.back().second, r.second);
        else
            joined.push_back(r);
    }
    QString out = text;
    for (auto r = joined.rbegin(); r != joined.rend(); ++r)
        out.replace(r->first, r->second - r->first, QStringLiteral("***"));
    return out;
}

// A part of an address, percent-decoded once (as libpq reads it). A control
// character it then holds (a NUL ends a C string early) is refused.
QString Decode(QStringView text)
{
    const QString decoded = QUrl::fromPercentEncoding(text.toUtf8());
    if (const int code = ControlCharacter(decoded); code >= 0)
        throw EArchiveError(
            QStringLiteral("The database address holds a control character (code %1) once percent-decoded.").arg(code),
            afUnusable);
    return decoded;
}

// A libpq parameter's name: small letters, digits and "_" (libpq knows no
// other, and takes names as they are written).
bool IsParameterName(const QString& key)
{
    if (key.isEmpty() || key[0] < QLatin1Char('a') || key[0] > QLatin1Char('z'))
        return false;
    for (const QChar c : key)
        if (!((c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
              || c == QLatin1Char('_')))
            return false;
    return true;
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
    return Mask(text, false);
}

QString MaskSettingPasswords(const QString& value)
{
    return Mask(value, true);
}

bool HoldsPassword(const QString& value)
{
    return !FindPasswords(DecodeFully(value), true).empty();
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
        return QDir::toNativeSeparators(SqliteFile); // a path in Windows' way there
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
        throw EArchiveError(
            QStringLiteral("\"%1\" is no postgresql:// address.").arg(MaskSettingPasswords(Printable(uri))), afUnusable);
    // Before anything of it is read: no part of a password reaches a text
    // (a port that is none, a host that is unknown).
    if (HoldsPassword(uri))
        throw EArchiveError(QString::fromLatin1(kPasswordRefused), afUnusable);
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
            throw EArchiveError(
                QStringLiteral("\"%1\" is no port number (1 to 65535).").arg(Printable(port.toString())), afUnusable);
        config.Port = number;
    }
    config.DatabaseName = Decode(path);
    if (config.DatabaseName.isEmpty())
        throw EArchiveError(
            QStringLiteral("The database address \"%1\" names no database.").arg(MaskSettingPasswords(Printable(uri))),
            afUnusable);

    QStringList options;
    bool timeoutGiven = false;
    for (const QStringView pair : query.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
        const qsizetype equals = pair.indexOf(QLatin1Char('='));
        const QString key = Decode(equals < 0 ? pair : pair.left(equals)).trimmed();
        const QString value = equals < 0 ? QString() : Decode(pair.mid(equals + 1));
        // password, sslpassword, in any case, also without a value.
        if (key.contains(QLatin1String("password"), Qt::CaseInsensitive))
            throw EArchiveError(QString::fromLatin1(kPasswordRefused), afUnusable);
        if (!IsParameterName(key))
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

namespace {

QDir ArchiveDir(const QString& settingsFilePath, const QString& archiveFolder)
{
    return archiveFolder.isEmpty() ? QFileInfo(settingsFilePath).absoluteDir() : QDir(archiveFolder);
}

} // namespace

QString DefaultArchiveFolder(const QString& settingsFilePath, const QString& dataHome)
{
    const QDir beside = QFileInfo(settingsFilePath).absoluteDir();
    if (dataHome.isEmpty() || beside.dirName() != QLatin1String("bin"))
        return beside.absolutePath();
    // What an earlier run left beside the settings file stays there.
    const QStringList earlier = beside.entryList(
        {QString::fromLatin1(kArchiveFileName) + QLatin1Char('*'), QStringLiteral("ombrix-evaluation-postgresql-*")},
        QDir::Files | QDir::Hidden | QDir::System);
    if (!earlier.isEmpty())
        return beside.absolutePath();
    return QDir(dataHome).absoluteFilePath(QString::fromLatin1(kArchiveFolderName));
}

QString ArchiveDatabaseForDisplay(const QByteArray& settings, const QString& settingsFilePath,
                                  const QString& archiveFolder)
{
    const QString value = ReadProfileString(settings, kSection, kDatabaseKey, QString());
    if (value.isEmpty())
        return QDir::toNativeSeparators(
            ArchiveDir(settingsFilePath, archiveFolder).absoluteFilePath(QString::fromLatin1(kArchiveFileName)));
    // Any value, also one that is no address the tool takes, is shown as it
    // was written, without a password and with its control characters made
    // visible.
    return MaskSettingPasswords(Printable(value));
}

namespace {

// The stem of the journal files of a PostgreSQL database: in the archive's
// folder (beside the settings file unless installed), named after the database (not its password, which it never
// holds), so that settings naming another database later keep their own.
QString PostgresJournalStem(const QDir& folder, const TArchiveConfig& config)
{
    const QByteArray hash = QCryptographicHash::hash(config.DisplayName().toUtf8(), QCryptographicHash::Sha256);
    return folder.absoluteFilePath(QStringLiteral("ombrix-evaluation-postgresql-%1.unwritten")
                                       .arg(QString::fromLatin1(hash.toHex().left(12))));
}

} // namespace

TArchiveConfig ReadArchiveConfig(const QByteArray& settings, const QString& settingsFilePath,
                                 const QString& defaultPlant, const QString& archiveFolder)
{
    TArchiveConfig config;
    const QDir folder = QFileInfo(settingsFilePath).absoluteDir();
    const QDir own = ArchiveDir(settingsFilePath, archiveFolder);
    const QString database = ReadProfileString(settings, kSection, kDatabaseKey, QString());
    if (const int code = ControlCharacter(database); code >= 0)
        Refuse(kDatabaseKey, database, QStringLiteral("it holds a control character (code %1).").arg(code));
    if (database.isEmpty()) {
        config.SqliteFile = own.absoluteFilePath(QString::fromLatin1(kArchiveFileName));
    } else if (database.contains(QLatin1String("://"))) {
        if (!IsPostgresUri(database))
            Refuse(kDatabaseKey, database,
                   QStringLiteral("\"%1://\" is no address this tool knows: a PostgreSQL database is "
                                  "postgresql://[user@]host[:port]/database, an SQLite file a path without \"://\".")
                       .arg(MaskSettingPasswords(database.section(QLatin1String("://"), 0, 0))));
        try {
            ParsePostgresUri(database, config);
        } catch (const EArchiveError& e) {
            Refuse(kDatabaseKey, database, e.Message);
        }
        config.JournalStem = PostgresJournalStem(own, config);
    } else {
        // Not an address, but it may be meant as one ("host=db password=...",
        // an address percent-encoded): its password would become part of a
        // file name that texts show.
        if (HoldsPassword(database))
            Refuse(kDatabaseKey, database, QString::fromLatin1(kPasswordRefused));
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
