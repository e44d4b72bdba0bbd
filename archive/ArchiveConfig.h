#pragma once

#include "base/Exceptions.h"

#include <QByteArray>
#include <QString>

#include <optional>

// Where the archive lives and how it behaves, read from the section
// [Archive] of the settings file:
//
//   [Archive]
//   Database=postgresql://ombrix@db.example:5432/solar
//   Plant=Dachanlage Nord
//   FoldAfterDays=31
//
// - Database: empty or missing for the SQLite file "ombrix-evaluation.sqlite"
//   in the archive's folder (beside the settings file, or for an installed
//   program a data folder of its own: DefaultArchiveFolder); a text without
//   "://" is the path of an SQLite file (relative to the settings file's
//   folder).
//   "postgresql://[user@][host][:port]/dbname[?key=value&...]" (or
//   "postgres://") names a PostgreSQL server: the host may be a Unix socket
//   folder, percent-encoded ("%2Fvar%2Frun%2Fpostgresql"); the query keys
//   are further libpq connection parameters ("sslmode=require"), named in
//   small letters as libpq names them. Any other scheme is refused (a typing
//   error must not become a file name), and so is a password: libpq takes
//   it from PGPASSWORD or ~/.pgpass. A password is found in every form: in
//   the user information ("user:secret@"), as a parameter ("password=",
//   "sslpassword=", in any letter case), percent-encoded in any part
//   ("password%3Dsecret", "user%3Asecret%40host") and encoded over and over
//   ("%253D"): the address is read for it decoded until no percent-encoding
//   is left. A value without "://" that holds one (a libpq list
//   "host=db password=secret") is refused too, rather than taken for a
//   file's name. A control character that a part holds once decoded
//   ("%00") is refused as well.
// - Plant: the name under which this PC's read-outs and samples are kept, so
//   that several plants can share one database; by default the PC's host
//   name. Two loggers need two names.
// - FoldAfterDays: live samples older than this many days are folded into
//   one row per minute; default 31.
//
// No text of the archive ever shows a password: every message that holds a
// database address goes through MaskPasswords.

// What kind of failure an EArchiveError is, which decides what the writer
// does about it.
enum TArchiveFault {
    // The database cannot be reached or written now (server down, disk
    // full, a file locked or marked read-only, no rights, a statement that
    // took too long): tried again later.
    afConnection,
    // This one item cannot be stored (the database refuses it): retrying
    // cannot mend it.
    afItem,
    // The database cannot be used by this program at all (its tables are
    // newer, it is no archive, it is damaged) or the settings cannot be
    // used: retrying cannot mend it either.
    afUnusable,
    // Reading: the archive, or the plant in it, does not exist (yet).
    afAbsent,
    // This program has no Qt SQL driver for a database of that kind (a
    // Windows build without the PostgreSQL driver): it cannot use one at
    // all, while the same tool with the driver can.
    afNoDriver,
};

// A failure of the archive: the database cannot be opened, read or written,
// or its settings are wrong. The message says why.
class EArchiveError : public Exception {
public:
    explicit EArchiveError(QString message, TArchiveFault kind = afConnection, QString cause = QString())
        : Exception(std::move(message)), Kind(kind), Cause(std::move(cause))
    {
    }
    TArchiveFault Kind;
    // The reason alone, without what was being done ("permission denied for
    // schema public"); empty when Message is all there is.
    QString Cause;

    // Cause, or else Message.
    QString Reason() const { return Cause.isEmpty() ? Message : Cause; }
};

enum TArchiveDriver { adSqlite, adPostgres };

inline constexpr int kDefaultFoldAfterDays = 31;
inline constexpr char kArchiveFileName[] = "ombrix-evaluation.sqlite";

struct TArchiveConfig {
    TArchiveDriver Driver = adSqlite;
    QString SqliteFile;   // absolute path of the SQLite file
    QString Host;         // PostgreSQL: host name, address or socket folder; empty for libpq's default
    int Port = -1;        // PostgreSQL: -1 for libpq's default
    QString DatabaseName; // PostgreSQL
    QString UserName;     // PostgreSQL: empty for libpq's default (PGUSER, the login name)
    QString Options;      // PostgreSQL: further libpq parameters, "key=value;key=value"
    QString Plant;
    int FoldAfterDays = kDefaultFoldAfterDays;
    // [Plant] PeakPower, in kWp: what a day's value of a read-out may be.
    std::optional<double> PeakPowerKWp;
    // [Archive] Enabled=0: keep no archive at all.
    bool Enabled = true;
    // Where the writer keeps what it has not written yet (see
    // archive/Journal.h): the stem of its journal files, beside the SQLite
    // file or, for PostgreSQL, beside the settings file. Empty: in memory only.
    QString JournalStem;

    // How the database is named to the user: the SQLite file's path, or the
    // PostgreSQL URI (never with a password).
    QString DisplayName() const;
};

// text with every password it holds replaced by "***": the password of the
// user information of an address ("scheme://user:secret@host") and the value
// of every password parameter ("password=secret", "?password=secret&",
// "password='se cret'", "sslpassword=secret"), found as HoldsPassword finds
// them (percent-encoded, any letter case). Where a password ends is decided
// only by characters that stand for themselves: an encoded "&", "?" or blank
// is masked with it. In a text, a blank ends a password, and so do "&" and
// ";".
QString MaskPasswords(const QString& text);

// The same for the whole value of a setting (an address, a list of libpq
// parameters): blanks and ";" in it are part of a password, only "&" (or
// the closing quote of a quoted value) ends one.
QString MaskSettingPasswords(const QString& value);

// Whether a setting's value holds a password (an empty one too), read
// decoded until no percent-encoding is left: exactly where
// MaskSettingPasswords masks something.
bool HoldsPassword(const QString& value);

// The libpq connection options the archive connects with: options, and for
// what options do not set, the limits that keep a database that does not
// answer from holding up a connection for long: connect_timeout=10, TCP
// keep-alives (a peer gone is noticed within about a minute), every
// statement limited by statement_timeout (kStatementTimeoutMs), and the
// application name "ombrix-evaluation", by which an administrator sees the
// tool's sessions.
QString PostgresConnectOptions(const QString& options);
inline constexpr int kStatementTimeoutMs = 15000;

// The PostgreSQL part of a "postgresql://" URI into config (Host, Port,
// DatabaseName, UserName, Options). Raises EArchiveError on a URI it cannot
// read and on one that holds a password (HoldsPassword, checked before any
// part of it is read).
void ParsePostgresUri(const QString& uri, TArchiveConfig& config);

// The archive's settings from the bytes of the settings file at
// settingsFilePath; defaultPlant is used when the key Plant is missing or
// empty. Raises EArchiveError on a value it cannot use.
// archiveFolder holds the default SQLite file and, for PostgreSQL, the
// journal; empty: the settings file's folder.
TArchiveConfig ReadArchiveConfig(const QByteArray& settings, const QString& settingsFilePath,
                                 const QString& defaultPlant, const QString& archiveFolder = QString());

// The folder of the archive when the settings name no database of their
// own: the settings file's folder, as a program in a folder of its own has
// it (a build, the demo, an unzipped Windows folder, a test's copy). A
// program installed into a folder "bin" (cmake --install into ~/.local or
// /usr/local), whose settings file lies there beside the programs, keeps its
// archive and journals in a data folder instead, dataHome/ombrix-evaluation
// (on Linux $XDG_DATA_HOME, by default ~/.local/share), where an owner who
// backs up their data looks; unless an archive or a journal of an earlier
// run lies beside the settings file already, which stays where it is, so
// that nothing is split or left unwritten. An empty dataHome (Windows: the
// tool's folder is all it writes to) keeps the settings file's folder.
inline constexpr char kArchiveFolderName[] = "ombrix-evaluation";
QString DefaultArchiveFolder(const QString& settingsFilePath, const QString& dataHome);

// The database that the section [Archive] names, as a box shows it also
// when ReadArchiveConfig refuses the section: the default file, the path as
// written, or the address without a password.
QString ArchiveDatabaseForDisplay(const QByteArray& settings, const QString& settingsFilePath,
                                  const QString& archiveFolder = QString());

// The settings of an SQLite file at path (tests, tools); its journal beside it.
TArchiveConfig SqliteArchiveConfig(const QString& path, const QString& plant);
