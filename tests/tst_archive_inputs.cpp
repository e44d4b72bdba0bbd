// What the archive reads besides the database: its settings in the section
// [Archive] of the settings file, and energy log files to import.
#include "archive/ArchiveConfig.h"
#include "archive/Export.h"
#include "archive/Readout.h"
#include "base/SystemErrors.h"

#include "testing/FileFaults.h"
#include "testing/TestFiles.h"
#include "testing/TestMain.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>

// Feeds settings texts, log bytes and sample values to the archive's functions and compares the
// results exactly, down to the wording of a refusal. Each test except csvExports() has a twin
// ending in _data, which Qt Test calls first: it declares typed columns and fills rows, and the
// test then runs once per row, fetching the columns by name. A row's values must therefore follow
// the order and types of its columns. Refusals arrive as EArchiveError. The tests share no state,
// so they may run singly or in another order; only importedFiles() touches real files, in a
// temporary folder.
class TArchiveInputs : public QObject {
    Q_OBJECT
private slots:
    void settings_data();
    void settings();
    void refusedSettings_data();
    void refusedSettings();
    void passwordsMaskedInEveryText_data();
    void passwordsMaskedInEveryText();
    void passwordsInASetting_data();
    void passwordsInASetting();
    void connectionLimits_data();
    void connectionLimits();
    void logFiles_data();
    void logFiles();
    void importedFiles_data();
    void importedFiles();
    void csvExports();
};

void TArchiveInputs::settings_data()
{
    // Each row gives the settings text first and then every field expected from it. An SQLite row
    // leaves the server fields empty and a server row leaves the file empty; a port of -1 means
    // that none was given.
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<int>("driver");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("database");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("options");
    QTest::addColumn<QString>("plant");
    QTest::addColumn<int>("fold");
    QTest::addColumn<QString>("display"); // as a user reads it: "C:\\..." on Windows

    // Paths from the system's root ("/" or "C:/"): the settings file lies in
    // <root>opt/ombrix.
    const QString root = QDir::rootPath();
    // A foreign section: alone it must leave every archive setting at its default, and in front of
    // [archive] it must not disturb the reading.
    const QByteArray comport = "[Comport]\r\nDeviceName=COM2\r\n";
    // With nothing set, the file takes its folder and base name from the settings file:
    // ombrix-evaluation.INI gives ombrix-evaluation.sqlite. The plant falls back to the third
    // argument of ReadArchiveConfig(), "pc-1", and the fold age to 31 days.
    QTest::newRow("no section: the file beside the settings")
        << comport << int(adSqlite) << root + "opt/ombrix/ombrix-evaluation.sqlite" << "" << -1 << "" << "" << ""
        << "pc-1" << 31 << QDir::toNativeSeparators(root + "opt/ombrix/ombrix-evaluation.sqlite");
    // The section and key are in lower case here, with blanks around the "=", and must still be
    // found. A relative path counts from the folder of the settings file, not from the working
    // directory: data/solar.sqlite becomes <root>opt/ombrix/data/solar.sqlite.
    QTest::newRow("relative file, plant, fold age")
        << comport + "[archive]\r\ndatabase = data/solar.sqlite\r\nPlant=Dach Nord\r\nFoldAfterDays=7\r\n"
        << int(adSqlite) << root + "opt/ombrix/data/solar.sqlite" << "" << -1 << "" << "" << "" << "Dach Nord" << 7
        << QDir::toNativeSeparators(root + "opt/ombrix/data/solar.sqlite");
    QTest::newRow("absolute file") << "[Archive]\r\nDatabase=" + (root + "var/lib/ombrix/a.sqlite").toLocal8Bit() + "\r\n"
                                   << int(adSqlite) << root + "var/lib/ombrix/a.sqlite" << "" << -1 << "" << "" << ""
                                   << "pc-1" << 31 << QDir::toNativeSeparators(root + "var/lib/ombrix/a.sqlite");
    // The address gives no parameters, yet Options holds connect_timeout=10: the reader adds this
    // limit itself.
    QTest::newRow("server, user, port")
        << QByteArray("[Archive]\r\nDatabase=postgresql://ombrix@db.plant.example:5433/solar\r\n") << int(adPostgres)
        << "" << "db.plant.example" << 5433 << "solar" << "ombrix" << "connect_timeout=10" << "pc-1" << 31
        << "postgresql://ombrix@db.plant.example:5433/solar";
    QTest::newRow("socket folder, percent-encoded")
        << QByteArray("[Archive]\r\nDatabase=postgres://%2Fvar%2Frun%2Fpostgresql/solar%20data\r\n") << int(adPostgres)
        << "" << "/var/run/postgresql" << -1 << "solar data" << "" << "connect_timeout=10" << "pc-1" << 31
        << "postgresql://%2Fvar%2Frun%2Fpostgresql/solar data";
    // The user "a@b" needs %40 because a plain "@" ends the user information. The brackets are
    // dropped from Host and put back for display. In Options the "&" becomes ";" and a value with
    // a blank gets quotes. The address's own connect_timeout=3 stands, so no 10 is added, and the
    // display name leaves the parameters out.
    QTest::newRow("IPv6 address, parameters")
        << QByteArray("[Archive]\r\nDatabase=postgresql://a%40b@[::1]:5432/db?sslmode=require&application_name=Ombrix%20PC&connect_timeout=3\r\n")
        << int(adPostgres) << "" << "::1" << 5432 << "db" << "a@b"
        << "sslmode=require;application_name='Ombrix PC';connect_timeout=3" << "pc-1" << 31
        << "postgresql://a%40b@[::1]:5432/db";
}

void TArchiveInputs::settings()
{
    QFETCH(QByteArray, ini);
    // The path starts at the same root as the expected files, so that relative and default files
    // resolve to the same text on each platform.
    const TArchiveConfig c = ReadArchiveConfig(ini, QDir::rootPath() + QStringLiteral("opt/ombrix/ombrix-evaluation.INI"),
                                               QStringLiteral("pc-1"));
    QTEST(int(c.Driver), "driver");
    QTEST(c.SqliteFile, "file");
    QTEST(c.Host, "host");
    QTEST(c.Port, "port");
    QTEST(c.DatabaseName, "database");
    QTEST(c.UserName, "user");
    QTEST(c.Options, "options");
    QTEST(c.Plant, "plant");
    QTEST(c.FoldAfterDays, "fold");
    QTEST(c.DisplayName(), "display");
    // The text read next has a further [Archive] section at its end. In rows that already have
    // one, the section then stands twice, and Enabled must be found in the second.
    QVERIFY(c.Enabled);
    // Enabled=0 turns the archive off; 1 is the default.
    QVERIFY(!ReadArchiveConfig(ini + "[Archive]\r\nEnabled=0\r\n", QStringLiteral("/opt/ombrix/ombrix-evaluation.INI"),
                               QStringLiteral("pc-1"))
                 .Enabled);
}

void TArchiveInputs::refusedSettings_data()
{
    // A whole line of the section rather than just an address: some rows set Plant, FoldAfterDays
    // or Enabled instead of Database.
    QTest::addColumn<QByteArray>("database");
    QTest::addColumn<QString>("reason"); // the whole text; %1: the settings' folder
    // The masked address goes in through a single arg() call. Codes such as %2F or %3A in it
    // survive for that reason; a second arg() would take them for place markers.
    const QString password = QStringLiteral(
        "Database=%1 in the section [Archive]: The database address holds a password. Passwords are never kept in "
        "the settings file: remove it and put it into ~/.pgpass or the environment variable PGPASSWORD.");
    // The password in these rows is the word that refusedSettings() searches for in the displayed
    // name, so a new row with a password should use the same word.
    QTest::newRow("password") << QByteArray("Database=postgresql://ombrix:geheim@db/solar")
                              << password.arg("postgresql://ombrix:***@db/solar");
    // The ":" alone makes it a password: nothing follows it, yet the address is refused and *** is
    // shown in the empty place.
    QTest::newRow("empty password") << QByteArray("Database=postgresql://ombrix:@db/solar")
                                    << password.arg("postgresql://ombrix:***@db/solar");
    QTest::newRow("password parameter") << QByteArray("Database=postgresql://db/solar?password=geheim&sslmode=require")
                                        << password.arg("postgresql://db/solar?password=***&sslmode=require");
    // The scheme is unknown, so the refusal is about the scheme and not the password. The message
    // quotes the address all the same, which is why masking must not depend on a known scheme.
    QTest::newRow("scheme mistyped, with a password")
        << QByteArray("Database=postgresq://ombrix:geheim@db/solar")
        << "Database=postgresq://ombrix:***@db/solar in the section [Archive]: \"postgresq://\" is no address this tool "
           "knows: a PostgreSQL database is postgresql://[user@]host[:port]/database, an SQLite file a path without "
           "\"://\".";
    QTest::newRow("another scheme") << QByteArray("Database=file:///var/lib/a.sqlite")
                                    << "Database=file:///var/lib/a.sqlite in the section [Archive]: \"file://\" is no "
                                       "address this tool knows: a PostgreSQL database is "
                                       "postgresql://[user@]host[:port]/database, an SQLite file a path without \"://\".";
    QTest::newRow("port") << QByteArray("Database=postgresql://db:99999/solar")
                          << "Database=postgresql://db:99999/solar in the section [Archive]: \"99999\" is no port "
                             "number (1 to 65535).";
    QTest::newRow("no database") << QByteArray("Database=postgresql://db:5432")
                                 << "Database=postgresql://db:5432 in the section [Archive]: The database address "
                                    "\"postgresql://db:5432\" names no database.";
    // The length is given because the constructor would otherwise stop at the NUL: 9 bytes for
    // "Database=", 3 for a, NUL and b, 7 for ".sqlite" make 19. The message spells the NUL as the
    // four characters \x00, so the text stays whole when shown.
    QTest::newRow("a NUL in the file name") << QByteArray("Database=a\0b.sqlite", 19)
                                            << "Database=a\\x00b.sqlite in the section [Archive]: it holds a control "
                                               "character (code 0).";
    QTest::newRow("a tab in the plant") << QByteArray("Plant=Dach\tNord")
                                        << "Plant=Dach\\x09Nord in the section [Archive]: it holds a control character "
                                           "(code 9).";
    QTest::newRow("fold age 0") << QByteArray("FoldAfterDays=0")
                                << "FoldAfterDays=0 in the section [Archive]: it is no whole number of days from 1 on.";
    QTest::newRow("fold age text") << QByteArray("FoldAfterDays=a month")
                                   << "FoldAfterDays=a month in the section [Archive]: it is no whole number of days "
                                      "from 1 on.";
    QTest::newRow("neither on nor off") << QByteArray("Enabled=yes")
                                        << "Enabled=yes in the section [Archive]: it is neither 1 nor 0.";
    // Percent-encoded: the password is found, and refused before anything
    // else of the address is read (the port would name a part of it).
    QTest::newRow("password with an encoded =, and a port out of range")
        << QByteArray("Database=postgres://%2Ftmp%2Fpg:99999/solar?user=ombrix&password%3Dgeheim")
        << password.arg("postgres://%2Ftmp%2Fpg:99999/solar?user=ombrix&password%3D***");
    // As written, the only plain ":" stands before the port and there is no plain "@". The
    // password shows up only after decoding, and the mask replaces just that part, leaving %3A and
    // %40 as they were typed.
    QTest::newRow("encoded : and @ in the user information")
        << QByteArray("Database=postgresql://ombrix%3Ageheim%40db:5432/solar")
        << password.arg("postgresql://ombrix%3A***%40db:5432/solar");
    QTest::newRow("password in a libpq list") << QByteArray("Database=host=/tmp/pg dbname=solar password=geheim")
                                              << password.arg("host=/tmp/pg dbname=solar password=***");
    // It takes two rounds of decoding to reach the "=": %253D gives %3D, which gives "=". The key
    // is matched in any letter case.
    QTest::newRow("sslpassword, encoded twice") << QByteArray("Database=postgresql://db/solar?SSLPassword%253Dgeheim")
                                                << password.arg("postgresql://db/solar?SSLPassword%253D***");
    // The raw text holds no control character, so the check has to be made again on the decoded
    // address. The message can quote the value unchanged.
    QTest::newRow("a NUL once decoded") << QByteArray("Database=postgresql://db/sol%00ar")
                                        << "Database=postgresql://db/sol%00ar in the section [Archive]: The database "
                                           "address holds a control character (code 0) once percent-decoded.";
    // Names of parameters must match in letter case, unlike the search for passwords, which finds
    // SSLPassword too.
    QTest::newRow("a parameter in capitals") << QByteArray("Database=postgresql://db/solar?SSLMODE=require")
                                             << "Database=postgresql://db/solar?SSLMODE=require in the section "
                                                "[Archive]: \"SSLMODE\" is no database parameter.";
    // Name and value are split at a plain "=" before decoding. Here there is none, so the whole
    // piece counts as the name and appears decoded in the message.
    QTest::newRow("an encoded = in a parameter's name")
        << QByteArray("Database=postgresql://db/solar?sslmode%3Drequire")
        << "Database=postgresql://db/solar?sslmode%3Drequire in the section [Archive]: \"sslmode=require\" is no "
           "database parameter.";
}

// Each value that cannot be used is refused in plain words that name the
// setting and its value, never with a password.
void TArchiveInputs::refusedSettings()
{
    QFETCH(QByteArray, database);
    QFETCH(QString, reason);
    const QByteArray ini = "[Archive]\r\n" + database + "\r\n";
    try {
        ReadArchiveConfig(ini, QStringLiteral("/x/y.INI"), QStringLiteral("pc"));
        // Reached only if nothing was thrown. An exception of another type is not caught here and
        // fails the test as well.
        QFAIL("accepted");
    } catch (const EArchiveError& e) {
        // The whole message is compared, so a password left in it would fail the row, as would any
        // change of wording.
        QCOMPARE(e.Message, reason);
        QCOMPARE(e.Kind, afUnusable);
    }
    // The box names the database as the settings do, masked, never empty.
    const QString shown = ArchiveDatabaseForDisplay(ini, QStringLiteral("/x/y.INI"));
    // This holds also for rows whose Database line is absent, such as FoldAfterDays=0: there is
    // still a database to name.
    QVERIFY(!shown.isEmpty());
    QVERIFY2(!shown.contains(QLatin1String("geheim")), qPrintable(shown));
    QVERIFY2(!shown.contains(QChar(0)), qPrintable(shown));
}

void TArchiveInputs::passwordsMaskedInEveryText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("masked");
    QTest::newRow("user information") << "postgresql://ombrix:TOPSECRET1@db/solar" << "postgresql://ombrix:***@db/solar";
    // The password "x/y" holds a slash, so the mask has to run on to the "@" instead of stopping
    // where a path could begin. The ":5" after the host is a port and stays.
    QTest::newRow("in a sentence, twice")
        << "\"postgresq://a:TOPSECRET1@h/d\" and postgres://b:x/y@h:5/d failed"
        << "\"postgresq://a:***@h/d\" and postgres://b:***@h:5/d failed";
    QTest::newRow("query parameter") << "postgresql://h/d?sslmode=require&password=TOPSECRET1&x=1"
                                     << "postgresql://h/d?sslmode=require&password=***&x=1";
    // A quoted value ends at its closing quote, not at the blank inside it, and the quotes vanish
    // with it.
    QTest::newRow("libpq list, quoted") << "host=h;password='TOP SECRET';user=u" << "host=h;password=***;user=u";
    QTest::newRow("upper case, blanks") << "PASSWORD = TOPSECRET1 next" << "PASSWORD = *** next";
    // The only ":" behind the scheme follows the "@", so it starts a port and nothing is masked.
    QTest::newRow("no password") << "postgresql://ombrix@db:5432/solar" << "postgresql://ombrix@db:5432/solar";
    QTest::newRow("a path with @") << "/home/a@b/archive.sqlite" << "/home/a@b/archive.sqlite";
    // Percent-encoded, in any part, any letter case, encoded over again:
    // what ends a password stands for itself.
    QTest::newRow("encoded =") << "postgres://%2Ftmp%2Fpg/solar?user=ombrix&password%3DTOPSECRET1 failed"
                               << "postgres://%2Ftmp%2Fpg/solar?user=ombrix&password%3D*** failed";
    QTest::newRow("encoded & before it, mixed case") << "postgresql://h/d?sslmode=require%26PassWord%3DTOPSECRET1"
                                                     << "postgresql://h/d?sslmode=require%26PassWord%3D***";
    // With a plain "=" before the password, an encoded "&" or blank belongs to it; only the plain
    // "&" ends it. Stopping at %26 would leave "SE%20CRET1" readable.
    QTest::newRow("encoded & and blank inside it") << "postgresql://h/d?password=TOP%26SE%20CRET1&x=1 failed"
                                                   << "postgresql://h/d?password=***&x=1 failed";
    // %70 is "p" and %41 is "A", so the key decodes to "pAssword". The key keeps its encoded
    // spelling in the result.
    QTest::newRow("encoded key") << "postgresql://h/d?%70%41ssword=TOPSECRET1" << "postgresql://h/d?%70%41ssword=***";
    QTest::newRow("encoded : and @") << "postgresql://ombrix%3ATOPSECRET1%40db/solar"
                                     << "postgresql://ombrix%3A***%40db/solar";
    QTest::newRow("encoded ? and blank in the user information") << "postgresql://u:TOP%3FSE%20CRET1@h/d failed"
                                                                 << "postgresql://u:***@h/d failed";
    // Each round of decoding turns %25 into "%": %253D needs two rounds to become "=", %25253A
    // needs three to become ":". The mask leaves the separators at their depth of encoding.
    QTest::newRow("encoded twice, three times")
        << "postgresql://h/d?password%253DTOPSECRET1 and postgresql://u%25253ATOPSECRET1@h/d"
        << "postgresql://h/d?password%253D*** and postgresql://u%25253A***@h/d";
    // The first %3A belongs to the "://" of the scheme; the one after "u" starts the password, and
    // %40 ends it.
    QTest::newRow("scheme encoded") << "postgresql%3A%2F%2Fu%3ATOPSECRET1%40h%2Fd" << "postgresql%3A%2F%2Fu%3A***%40h%2Fd";
    QTest::newRow("sslpassword, libpq list with blanks") << "host=/tmp/pg sslpassword=TOPSECRET1 user=u"
                                                         << "host=/tmp/pg sslpassword=*** user=u";
    QTest::newRow("encoded quotes") << "password=%27TOP SECRET1%27 next" << "password=*** next";
    // "%zz" has no hex digits and "%4" has only one. Such signs must pass through unchanged, since
    // the function also gets ordinary sentences.
    QTest::newRow("percent signs that encode nothing") << "100% of %zz and %4" << "100% of %zz and %4";
}

void TArchiveInputs::passwordsMaskedInEveryText()
{
    QFETCH(QString, text);
    QTEST(MaskPasswords(text), "masked");
}

void TArchiveInputs::passwordsInASetting_data()
{
    QTest::addColumn<QString>("value");  // of [Archive] Database=
    QTest::addColumn<QString>("masked"); // as texts show it; the value itself where it holds no password
    QTest::newRow("an encoded = in the query") << "postgres://%2Ftmp%2Fpg/solar?user=ombrix&password%3DTOPSECRET1"
                                               << "postgres://%2Ftmp%2Fpg/solar?user=ombrix&password%3D***";
    // Here the value is known to be one address, so blanks do not end the password as they would
    // in a sentence; it runs to the "@".
    QTest::newRow("blanks in the user information's password") << "postgresql://ombrix:TOP SECRET1 x@db/solar"
                                                               << "postgresql://ombrix:***@db/solar";
    // The ";" is part of the password in an address's query; only "&" separates parameters there.
    QTest::newRow("; in a parameter's password") << "postgresql://db/solar?password=TOP;SECRET1&sslmode=require"
                                                 << "postgresql://db/solar?password=***&sslmode=require";
    // In a list the password is masked to the end of the value. Stopping at the blank or the ";"
    // would show the rest of it.
    QTest::newRow("a libpq list") << "host=/tmp/pg dbname=solar password=TOP SECRET1;x"
                                  << "host=/tmp/pg dbname=solar password=***";
    QTest::newRow("an empty password, the : encoded") << "postgresql://ombrix%3A@db/solar"
                                                      << "postgresql://ombrix%3A***@db/solar";
    QTest::newRow("an encoded @ alone") << "postgresql://ombrix:TOPSECRET1%40db/solar"
                                        << "postgresql://ombrix:***%40db/solar";
    QTest::newRow("the whole address encoded") << "postgresql%3A%2F%2Fombrix%3ATOPSECRET1%40db%2Fsolar"
                                               << "postgresql%3A%2F%2Fombrix%3A***%40db%2Fsolar";
    QTest::newRow("sslpassword in capitals") << "postgresql://db/solar?SSLPASSWORD=TOPSECRET1"
                                             << "postgresql://db/solar?SSLPASSWORD=***";
    QTest::newRow("encoded three times") << "postgresql://db/solar?password%25253DTOPSECRET1"
                                         << "postgresql://db/solar?password%25253D***";
    // Accepted as they are.
    QTest::newRow("no password: user with an encoded @, IPv6, parameters")
        << "postgresql://a%40b@[::1]:5432/db?sslmode=require&application_name=Ombrix%20PC"
        << "postgresql://a%40b@[::1]:5432/db?sslmode=require&application_name=Ombrix%20PC";
    QTest::newRow("no password: a socket folder") << "postgres://%2Fvar%2Frun%2Fpostgresql:5433/solar%20data"
                                                  << "postgres://%2Fvar%2Frun%2Fpostgresql:5433/solar%20data";
    // The word "password" without a "=" after it is no key, and an "@" without a scheme is no user
    // information, so the path is accepted.
    QTest::newRow("no password: a file") << "/home/a@b/100% password archive.sqlite"
                                         << "/home/a@b/100% password archive.sqlite";
}

// An address or list holds a password exactly where a text would mask one;
// the settings refuse it then, naming it masked, and take it otherwise.
void TArchiveInputs::passwordsInASetting()
{
    QFETCH(QString, value);
    QFETCH(QString, masked);
    QCOMPARE(MaskSettingPasswords(value), masked);
    // A row states only the masked text; where that equals the value, there is no password and the
    // setting must be accepted. This one flag decides which of the two outcomes below is correct.
    const bool holds = masked != value;
    QCOMPARE(HoldsPassword(value), holds);
    const QByteArray ini = "[Archive]\r\nDatabase=" + value.toUtf8() + "\r\n";
    try {
        const TArchiveConfig config = ReadArchiveConfig(ini, QStringLiteral("/x/y.INI"), QStringLiteral("pc"));
        QVERIFY2(!holds, "accepted");
        QVERIFY(!config.DisplayName().contains(QLatin1String("TOPSECRET1")));
    } catch (const EArchiveError& e) {
        QVERIFY2(holds, qPrintable(e.Message));
        QVERIFY2(e.Message.contains(QLatin1String("holds a password")), qPrintable(e.Message));
        // Only the tail of the password is looked for, because some rows split it by a blank or
        // ";". A mask that stopped there would leave "SECRET1" without the "TOP" before it.
        QVERIFY2(!e.Message.contains(QLatin1String("SECRET1")), qPrintable(e.Message));
    }
    // Accepted or refused, the box shows the value as typed apart from the mask. Unlike
    // DisplayName(), it keeps the parameters.
    QCOMPARE(ArchiveDatabaseForDisplay(ini, QStringLiteral("/x/y.INI")), masked);
}

void TArchiveInputs::connectionLimits_data()
{
    QTest::addColumn<QString>("options");
    QTest::addColumn<QString>("expected");
    // The expected texts are compared as strings, so order matters: the caller's own options come
    // first, then the missing limits in a fixed order.
    const QString limits = QStringLiteral("keepalives=1;keepalives_idle=30;keepalives_interval=10;keepalives_count=3;"
                                          "application_name=ombrix-evaluation");
    QTest::newRow("none given") << "" << "connect_timeout=10;" + limits + ";options='-c statement_timeout=15000'";
    // The list is written out here because "limits" ends with the default application_name, which
    // must not follow the one given.
    QTest::newRow("own time-out and name kept")
        << "connect_timeout=3;application_name='Ombrix PC'"
        << "connect_timeout=3;application_name='Ombrix PC';keepalives=1;keepalives_idle=30;keepalives_interval=10;"
           "keepalives_count=3;options='-c statement_timeout=15000'";
    // The server options share one quoted value, so the time-out (15000 ms) is joined inside the
    // quotes. A second options= entry would be a duplicate key.
    QTest::newRow("own options joined") << "options='-c search_path=solar'"
                                        << "options='-c search_path=solar -c statement_timeout=15000';connect_timeout=10;"
                                               + limits;
    QTest::newRow("own statement time-out kept")
        << "options='-c statement_timeout=60000'"
        << "options='-c statement_timeout=60000';connect_timeout=10;" + limits;
}

// Every connection the archive makes limits how long the server may keep
// it waiting.
void TArchiveInputs::connectionLimits()
{
    QFETCH(QString, options);
    QTEST(PostgresConnectOptions(options), "expected");
}

void TArchiveInputs::logFiles_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QDate>("start");
    QTest::addColumn<QList<int>>("values");
    QTest::newRow("as saved") << QByteArray("14.04.2002\r\n1200\r\n0\r\n845\r\n") << QDate(2002, 4, 14)
                              << QList<int>{1200, 0, 845};
    QTest::newRow("date line alone") << QByteArray("14.04.2002\r\n") << QDate(2002, 4, 14) << QList<int>{};
    // The year 24 is read as 2024, not 1924, and the last value counts although no line break
    // follows it.
    QTest::newRow("lone LF, no break at the end, two-digit year")
        << QByteArray("01.02.24\n5\n6") << QDate(2024, 2, 1) << QList<int>{5, 6};
    // The 3 after "abc" is dropped rather than moved up: values belong to days by their position,
    // and skipping a line would shift every later one.
    QTest::newRow("stops at the first line that is no value")
        << QByteArray("14.04.2002\r\n1\r\nabc\r\n3\r\n") << QDate(2002, 4, 14) << QList<int>{1};
    QTest::newRow("values beyond 16 bits as read") << QByteArray("14.04.2002\r\n70000\r\n-5\r\n") << QDate(2002, 4, 14)
                                                   << QList<int>{70000, -5};
    QTest::newRow("a date with a time of day") << QByteArray("14.04.2002 12:30\r\n7\r\n") << QDate(2002, 4, 14)
                                               << QList<int>{7};
    // February has no 31st day, so the line gives no date. An invalid QDate in the "start" column
    // tells logFiles() to expect a refusal.
    QTest::newRow("no date") << QByteArray("31.02.2002\r\n1\r\n") << QDate() << QList<int>{};
    QTest::newRow("a time alone") << QByteArray("12\r\n1\r\n") << QDate() << QList<int>{};
    QTest::newRow("empty") << QByteArray() << QDate() << QList<int>{};
}

void TArchiveInputs::logFiles()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QDate, start);
    QFETCH(QList<int>, values);
    const QDateTime modified(QDate(2024, 6, 1), QTime(8, 0));
    if (!start.isValid()) {
        QVERIFY_THROWS_EXCEPTION(EArchiveError, FileReadout(bytes, modified, QStringLiteral("f"), QDate(2024, 6, 1)));
        return;
    }
    const TReadout r = FileReadout(bytes, modified, QStringLiteral("f"), QDate(2024, 6, 1));
    QCOMPARE(r.Kind, rkFile);
    QCOMPARE(r.Start, start);
    QCOMPARE(r.ReadAt, modified);
    QCOMPARE(r.DayCount, values.size());
    QCOMPARE(QList<int>(r.Values.begin(), r.Values.end()), values);
    // ReadoutValueAt() finds one value directly in the bytes. It must agree with the list
    // FileReadout() made, also in where it stops.
    for (int i = 0; i < values.size(); ++i) {
        qint32 v = 0;
        QVERIFY(ReadoutValueAt(rkFile, bytes, i, v));
        QCOMPARE(v, values[i]);
    }
    qint32 v = 0;
    // One past the last value gives false. In the row with "abc" this is index 1, so the 3 behind
    // that line cannot be reached either.
    QVERIFY(!ReadoutValueAt(rkFile, bytes, int(values.size()), v));
    // The same bytes are the same file, whatever its name and time.
    QCOMPARE(ReadoutContentHash(rkFile, 1, QStringLiteral("a"), bytes),
             ReadoutContentHash(rkFile, 2, QStringLiteral("b"), bytes));
    // For a read-out from the logger the time counts: the name and bytes are equal here, and only
    // the second argument differs.
    QVERIFY(ReadoutContentHash(rkLogger, 1, QStringLiteral("a"), bytes)
            != ReadoutContentHash(rkLogger, 2, QStringLiteral("a"), bytes));
}

// Files to import are read by the rules of Load Data: a log file as saved
// is read whole; anything else is refused at once with the reason, without
// blocking (a named pipe waits for a writer) or reading without end (a link
// to /dev/zero).
void TArchiveInputs::importedFiles_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("as saved") << "log" << QString();
#ifdef Q_OS_WIN
    QTest::newRow("missing") << "missing" << SystemErrorText(2); // ERROR_FILE_NOT_FOUND
#else
    QTest::newRow("missing") << "missing" << SystemErrorText(ENOENT);
#endif
    QTest::newRow("named pipe") << "fifo" << "it is not a regular file";
    QTest::newRow("a device (/dev/zero, NUL)") << "zero" << "it is not a regular file";
    QTest::newRow("folder") << "folder" << "it is a folder";
    // The file made for it has 12 + 20000 * 6 = 120012 bytes, well over the limit of 65536.
    QTest::newRow("100 kB of value lines") << "large" << "it is larger than 64 KiB";
    // The long line is no usable day value, but reading for import only fetches the bytes and must
    // not cut or refuse it.
    QTest::newRow("a note of 2000 characters, as Save Data writes it") << "line" << QString();
}

void TArchiveInputs::importedFiles()
{
    // The kind selects what is put at the path. "missing" has no branch below, so nothing is
    // created for it.
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString path = dir.filePath(QStringLiteral("import.txt"));
    const QByteArray log("14.04.2002\r\n1200\r\n0\r\n");
    if (kind == QLatin1String("log")) {
        WriteAll(path, log);
    } else if (kind == QLatin1String("fifo")) {
        if (!MakeNamedPipe(path))
            QSKIP("no named pipes here");
    } else if (kind == QLatin1String("zero")) {
        // The path is replaced by that of the device, and the expected message further down names
        // this new path.
        path = DeviceInPlaceOfFile(path);
        QVERIFY(!path.isEmpty());
    } else if (kind == QLatin1String("folder")) {
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("import.txt")));
    } else if (kind == QLatin1String("large")) {
        WriteAll(path, "14.04.2002\r\n" + QByteArray("1234\r\n").repeated(20000));
    } else if (kind == QLatin1String("line")) {
        WriteAll(path, "14.04.2002\r\n12\r\n" + QByteArray(2000, '7') + "\r\n");
    }
    // An empty reason means that the file must be read.
    if (reason.isEmpty()) {
        const TLogFileBytes file = ReadLogFileForImport(path);
        QCOMPARE(file.Bytes, ReadAll(path));
        // Comparing with the literal as well keeps the check independent of the helpers that wrote
        // the file and read it back.
        if (kind == QLatin1String("log"))
            QCOMPARE(file.Bytes, log);
        QCOMPARE(file.Modified, QFileInfo(path).lastModified());
        return;
    }
    try {
        ReadLogFileForImport(path);
        QFAIL("read");
    } catch (const EArchiveError& e) {
        // Both markers are filled in one arg() call, so a "%" in the path cannot be taken for the
        // second marker.
        QCOMPARE(ExceptionMessage(e), QStringLiteral("%1 cannot be read: %2").arg(path, reason));
    }
}

// The CSV exports byte for byte: ISO dates, ";" between fields, CR LF,
// gaps left out; samples in time order with their zone's offset, a folded
// minute as its means.
void TArchiveInputs::csvExports()
{
    QCOMPARE(DailyCsv({}), QByteArray("date;Wh\r\n"));
    // The 15th is missing and gets no line, while the 16th has a real 0 and does. The third number
    // of each day does not appear in the export.
    const std::vector<TDayValue> days = {{QDate(2026, 4, 14), 1200, 1}, {QDate(2026, 4, 16), 0, 1},
                                         {QDate(2026, 12, 31), 65535, 2}};
    QCOMPARE(DailyCsv(days), QByteArray("date;Wh\r\n2026-04-14;1200\r\n2026-04-16;0\r\n2026-12-31;65535\r\n"));

    // A fixed zone makes the result independent of the machine's own. In April it is on summer
    // time, hence +02:00 in each line.
    const QTimeZone berlin(QByteArrayLiteral("Europe/Berlin"));
    QVERIFY(berlin.isValid());
    TDaySamples samples;
    const qint64 noon = QDateTime(QDate(2026, 4, 14), QTime(12, 0, 1), berlin).toMSecsSinceEpoch();
    samples.Raw.push_back({noon, {1375, 220, 230, 30}});
    samples.Raw.push_back({noon + 60000, {0, 0, 231, -1}});
    // The minute is set an hour before the raw samples but added after them and kept in a list of
    // its own, so its line comes first only if the export merges both lists by time.
    TMinuteSample minute;
    minute.MSecs = noon - 3600000;
    minute.Count = 60;
    // The mean comes first, then the lowest and highest value, which the export leaves out. Means
    // are rounded to whole numbers with halves away from zero: 1000.5 gives 1001, 219.4 gives 219
    // and -2.5 gives -3.
    minute.Leistung = {1000.5, 900, 1100};
    minute.SolarU = {219.4, 210, 230};
    minute.NetzU = {230.0, 229, 231};
    minute.Temperatur = {-2.5, -4, 0};
    samples.Minutes.push_back(minute);
    QCOMPARE(SamplesCsv(samples, berlin), QByteArray("time;P;Us;Un;T\r\n"
                                                     "2026-04-14T11:00:01+02:00;1001;219;230;-3\r\n"
                                                     "2026-04-14T12:00:01+02:00;1375;220;230;30\r\n"
                                                     "2026-04-14T12:01:01+02:00;0;0;231;-1\r\n"));
}

// The class is defined in this .cpp, so the moc output has to be included after it; without that
// its meta-object would be undefined at link time.
OMBRIX_TEST_GUILESS_MAIN(TArchiveInputs)
#include "tst_archive_inputs.moc"
