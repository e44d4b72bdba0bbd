// Day numbers of the calendar: 0 is 30 December 1899.

#include "base/DateTime.h"
#include "logfile/Regional.h"
#include "base/Exceptions.h"
#include "testing/TestMain.h"

#include <QtTest>

// Checks the conversions between calendar dates, times and TDateTime day numbers, and the regional
// settings derived from a locale or from Windows format strings. Each data-driven test pairs with
// a slot of the same name plus "_data": Qt Test runs that one first to fill a table, then runs the
// test once per row, so the names must stay matched. The column names and types must also agree
// with what QFETCH and QTEST ask for. The tests share no state and can run in any order.
class TestDateTime : public QObject {
    Q_OBJECT
private slots:
    void encode_data();
    void encode();
    void invalidDates_data();
    void invalidDates();
    void times();
    void regionalFromLocale_data();
    void regionalFromLocale();
    void regionalFromFormats_data();
    void regionalFromFormats();
};

void TestDateTime::encode_data()
{
    QTest::addColumn<int>("y");
    QTest::addColumn<int>("m");
    QTest::addColumn<int>("d");
    QTest::addColumn<double>("day");
    QTest::newRow("epoch") << 1899 << 12 << 30 << 0.0;
    QTest::newRow("day after") << 1899 << 12 << 31 << 1.0;
    QTest::newRow("before epoch") << 1899 << 12 << 29 << -1.0;
    // From day 0, 1 January 1900 is 2 and 1 February is 33; 28 days more give 61. Counting a 29
    // February would give 62.
    QTest::newRow("1900-03-01 (1900 is no leap year)") << 1900 << 3 << 1 << 61.0;
    QTest::newRow("2000-02-29 (2000 is)") << 2000 << 2 << 29 << 36585.0;
    QTest::newRow("2002-01-01") << 2002 << 1 << 1 << 37257.0;
    // 364 after 1 January's 37257, as 2002 has 365 days.
    QTest::newRow("2002-12-31") << 2002 << 12 << 31 << 37621.0;
    QTest::newRow("2024-02-29") << 2024 << 2 << 29 << 45351.0;
    QTest::newRow("2024-03-01") << 2024 << 3 << 1 << 45352.0;
    QTest::newRow("year 1") << 1 << 1 << 1 << -693593.0;
    QTest::newRow("year 9999") << 9999 << 12 << 31 << 2958465.0;
}

void TestDateTime::encode()
{
    QFETCH(int, y);
    QFETCH(int, m);
    QFETCH(int, d);
    QFETCH(double, day);
    QCOMPARE(EncodeDate(y, m, d), day);
    // The whole part must be cut toward zero, not rounded down. The row for day -1 also tries
    // -1.75, which is still 29 December 1899; rounding down would give -2, the day before.
    QCOMPARE(QDateFromDateTime(day), QDate(y, m, d));
    // The fraction is the time of day on either side of day 0.
    QCOMPARE(QDateFromDateTime(day < 0 ? day - 0.75 : day + 0.75), QDate(y, m, d));
    QCOMPARE(DateTimeFromQDate(QDate(y, m, d)), day);
}

void TestDateTime::invalidDates_data()
{
    QTest::addColumn<int>("y");
    QTest::addColumn<int>("m");
    QTest::addColumn<int>("d");
    // Divisible by 100 but not by 400, so 1900 has no 29 February, unlike 2000 in the valid table.
    QTest::newRow("1900-02-29") << 1900 << 2 << 29;
    QTest::newRow("2026-02-29") << 2026 << 2 << 29;
    QTest::newRow("2002-02-31") << 2002 << 2 << 31;
    QTest::newRow("2002-04-31") << 2002 << 4 << 31;
    QTest::newRow("month 0") << 2002 << 0 << 1;
    QTest::newRow("month 13") << 2002 << 13 << 1;
    QTest::newRow("day 0") << 2002 << 1 << 0;
    QTest::newRow("day 32") << 2002 << 1 << 32;
    // This row and the next lie just outside the accepted years: 1 and 9999 are the end rows of
    // encode_data.
    QTest::newRow("year 0") << 0 << 1 << 1;
    QTest::newRow("year 10000") << 10000 << 1 << 1;
}

void TestDateTime::invalidDates()
{
    QFETCH(int, y);
    QFETCH(int, m);
    QFETCH(int, d);
    // A marker value: a refused date must leave the caller's variable as it was, so 123 has to
    // survive the call.
    TDateTime out = 123;
    QVERIFY(!TryEncodeDate(y, m, d, out));
    QCOMPARE(out, 123.0);
    QVERIFY_THROWS_EXCEPTION(EConvertError, EncodeDate(y, m, d));
}

void TestDateTime::times()
{
    TDateTime t = 0;
    // Times are fractions of a day: 12 of 24 hours is 0.5, 6 of 24 is 0.25.
    QVERIFY(TryEncodeTime(12, 0, 0, 0, t));
    QCOMPARE(t, 0.5);
    QVERIFY(TryEncodeTime(6, 0, 0, 0, t));
    QCOMPARE(t, 0.25);
    // Hour 24 is refused, not carried into the next day.
    QVERIFY(!TryEncodeTime(24, 0, 0, 0, t));
    QVERIFY(!TryEncodeTime(0, 60, 0, 0, t));
    // Far beyond what an integer day count can hold, so the result must be an invalid QDate.
    QVERIFY(!QDateFromDateTime(1e300).isValid());
}

void TestDateTime::regionalFromLocale_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("dateSeparator");
    QTest::addColumn<int>("order");
    QTest::addColumn<QString>("thousands");
    QTest::newRow("de_DE") << "de_DE" << "." << int(doDMY) << ".";
    QTest::newRow("en_US") << "en_US" << "/" << int(doMDY) << ",";
    QTest::newRow("en_GB") << "en_GB" << "/" << int(doDMY) << ",";
    // The expected group separator is a no-break space (U+00A0), which does not compare equal to
    // an ordinary space.
    QTest::newRow("sv_SE") << "sv_SE" << "-" << int(doYMD) << QString(QChar(0xA0));
    QTest::newRow("ja_JP") << "ja_JP" << "/" << int(doYMD) << ",";
    // The C locale's short date "d MMM yyyy" has no separator between
    // numbers: the tool's own "." and day-month order stand in.
    QTest::newRow("C") << "C" << "." << int(doDMY) << ",";
}

void TestDateTime::regionalFromLocale()
{
    QFETCH(QString, locale);
    const TRegionalSettings r = RegionalFromLocale(QLocale(locale));
    QTEST(r.DateSeparator, "dateSeparator");
    // QTEST reads the column as the type of its first argument, so the enum is cast to int here as
    // in the table.
    QTEST(int(r.ShortDateOrder), "order");
    QCOMPARE(r.TimeSeparator, QStringLiteral(":"));
    QTEST(r.ThousandSeparator, "thousands");
}

// The formats as Windows keeps them for the user (LOCALE_SSHORTDATE,
// LOCALE_SSHORTTIME), also as changed by hand in the Control Panel.
void TestDateTime::regionalFromFormats_data()
{
    QTest::addColumn<QString>("shortDate");
    QTest::addColumn<QString>("shortTime");
    QTest::addColumn<QString>("dateSeparator");
    QTest::addColumn<int>("order");
    QTest::addColumn<QString>("timeSeparator");
    QTest::newRow("German") << "dd.MM.yyyy" << "HH:mm" << "." << int(doDMY) << ":";
    QTest::newRow("US") << "M/d/yyyy" << "h:mm tt" << "/" << int(doMDY) << ":";
    QTest::newRow("ISO") << "yyyy-MM-dd" << "HH:mm" << "-" << int(doYMD) << ":";
    // The separator is the dot alone, without the space that follows it in the format.
    QTest::newRow("Hungarian") << "yyyy. MM. dd." << "H:mm" << "." << int(doYMD) << ":";
    QTest::newRow("Finnish time") << "d.M.yyyy" << "H.mm" << "." << int(doDMY) << ".";
    QTest::newRow("two-digit year, day first") << "dd/MM/yy" << "HH:mm" << "/" << int(doDMY) << ":";
    // The quoted word and the space after it are not part of the numeric date; the separator
    // stands between day, month and year.
    QTest::newRow("quoted text before") << "'Tag' dd-MM-yyyy" << "HH:mm" << "-" << int(doDMY) << ":";
    // A long month name is no short numeric date: the tool's own day.month.year.
    QTest::newRow("month name") << "dd MMMM yyyy" << "HH:mm" << "." << int(doDMY) << ":";
}

void TestDateTime::regionalFromFormats()
{
    QFETCH(QString, shortDate);
    QFETCH(QString, shortTime);
    // Neither character is an expected date or time separator in the table, so a mix-up between
    // the fields would show.
    const TRegionalSettings r = RegionalFromFormats(shortDate, shortTime, QStringLiteral("'"), QStringLiteral(","));
    QTEST(r.DateSeparator, "dateSeparator");
    QTEST(int(r.ShortDateOrder), "order");
    QTEST(r.TimeSeparator, "timeSeparator");
    QCOMPARE(r.ThousandSeparator, QStringLiteral("'"));
    QCOMPARE(r.DecimalSeparator, QStringLiteral(","));
}

OMBRIX_TEST_GUILESS_MAIN(TestDateTime)
#include "tst_datetime.moc"
