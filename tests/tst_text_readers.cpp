// The readers of the energy log file's lines: the date reader under three
// kinds of regional settings, and the 32-bit integer reader.

#include "base/DateTime.h"
#include "logfile/TextReaders.h"
#include "logfile/Regional.h"
#include "base/Exceptions.h"
#include "testing/TestMain.h"

#include <QTest>

namespace {

TRegionalSettings Pc(const QString& dateSeparator, TDateOrder order, const QString& timeSeparator = QStringLiteral(":"))
{
    TRegionalSettings r;
    r.DateSeparator = dateSeparator;
    r.ShortDateOrder = order;
    r.TimeSeparator = timeSeparator;
    return r;
}

// The PCs the tables refer to by name.
TRegionalSettings PcNamed(const QString& name)
{
    if (name == QLatin1String("dmy."))
        return Pc(QStringLiteral("."), doDMY);
    if (name == QLatin1String("mdy/"))
        return Pc(QStringLiteral("/"), doMDY);
    if (name == QLatin1String("ymd-"))
        return Pc(QStringLiteral("-"), doYMD);
    if (name == QLatin1String("mdy."))
        return Pc(QStringLiteral("."), doMDY);
    if (name == QLatin1String("dmy. "))       // as in "d. M. yyyy"
        return Pc(QStringLiteral(". "), doDMY);
    if (name == QLatin1String("dmy blank"))   // date separator of blanks only
        return Pc(QStringLiteral(" "), doDMY);
    if (name == QLatin1String("dmy. time."))  // "." for the time as well
        return Pc(QStringLiteral("."), doDMY, QStringLiteral("."));
    qFatal("unknown PC %s", qPrintable(name));
}

const QDate kToday(2024, 6, 15);

double Day(int year, int month, int day)
{
    return EncodeDate(year, month, day);
}

double Time(int hour, int minute, int second = 0)
{
    return (hour * 3600.0 + minute * 60.0 + second) / 86400.0;
}

} // namespace

class TstTextReaders : public QObject {
    Q_OBJECT

private slots:
    void dateReads_data();
    void dateReads();
    void dateFails_data();
    void dateFails();
    void dateFailureMessage();
    void dateTwoNumbersTakeTodaysYear();

    void intReads_data();
    void intReads();
    void intFails_data();
    void intFails();
};

void TstTextReaders::dateReads_data()
{
    QTest::addColumn<QString>("pc");
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("expected");

    const double apr14 = Day(2002, 4, 14);

    // The tool's own form reads the same on every PC.
    for (const char* pc : {"dmy.", "mdy/", "ymd-", "mdy."}) {
        QTest::addRow("own form on %s", pc) << pc << "14.04.2002" << apr14;
        QTest::addRow("own form with time on %s", pc) << pc << "14.04.2002 12:00" << apr14 + 0.5;
    }
    QTest::newRow("own form wins over month first") << "mdy." << "12.04.2002" << Day(2002, 4, 12);
    QTest::newRow("own form, year padded by %4u") << "mdy/" << "01.02. 999" << Day(999, 2, 1);
    QTest::newRow("own form, year 2 taken as written") << "mdy/" << "01.02.   2" << Day(2, 2, 1);
    QTest::newRow("own form, trailing blanks") << "ymd-" << "14.04.2002  " << apr14;
    QTest::newRow("own form, text after the time") << "ymd-" << "14.04.2002 12:00 Uhr" << apr14 + 0.5;
    QTest::newRow("own form, seconds") << "mdy/" << "14.04.2002 06:30:15" << apr14 + Time(6, 30, 15);

    // Regional forms.
    QTest::newRow("mdy /") << "mdy/" << "4/14/2002" << apr14;
    QTest::newRow("ymd -") << "ymd-" << "2002-04-14" << apr14;
    QTest::newRow("dmy . single digits") << "dmy." << "14.4.2002" << apr14;
    QTest::newRow("dmy trailing separator") << "dmy." << "14.4.2002." << apr14;
    QTest::newRow("trailing separator, blank and time") << "dmy." << "14.4.2002. 12:00" << apr14 + 0.5;
    QTest::newRow("blanks after the date") << "dmy." << "14.4.2002.  " << apr14;
    QTest::newRow("blanks before numbers and separators") << "dmy." << " 14 . 4 .  2002" << apr14;
    QTest::newRow("blanks on mdy") << "mdy/" << " 4/ 14 /2002" << apr14;
    QTest::newRow("two-character separator") << "dmy. " << "14. 4. 2002" << apr14;
    QTest::newRow("two-character separator, blanks left out") << "dmy. " << "14.4.2002" << apr14;
    QTest::newRow("blank separator") << "dmy blank" << "14 4 2002" << apr14;
    QTest::newRow("blank separator and time") << "dmy blank" << "14 4 2002 12:00" << apr14 + 0.5;
    QTest::newRow("regional with time") << "mdy/" << "4/14/2002 18:30" << apr14 + Time(18, 30);
    QTest::newRow("regional with time and seconds") << "ymd-" << "2002-4-14 0:00:01" << apr14 + Time(0, 0, 1);
    QTest::newRow("text after the time is not looked at") << "mdy/" << "4/14/2002 6:00 x y" << apr14 + 0.25;
    QTest::newRow("PM") << "mdy/" << "4/14/2002 6:30 PM" << apr14 + Time(18, 30);
    QTest::newRow("12 AM is midnight") << "mdy/" << "4/14/2002 12:00 am" << apr14;
    QTest::newRow("no AM in a following word") << "dmy." << "14.4.2002 12:00 Amsterdam" << apr14 + 0.5;
    QTest::newRow("leap day") << "dmy." << "29.2.2024" << Day(2024, 2, 29);

    // Years of one or two digits: 50 years back to 49 ahead of 2024.
    QTest::newRow("02 -> 2002") << "dmy." << "14.04.02" << apr14;
    QTest::newRow("74 -> 1974") << "dmy." << "14.04.74" << Day(1974, 4, 14);
    QTest::newRow("73 -> 2073") << "dmy." << "14.04.73" << Day(2073, 4, 14);
    QTest::newRow("00 -> 2000") << "dmy." << "1.1.00" << Day(2000, 1, 1);
    QTest::newRow("one digit") << "dmy." << "1.1.5" << Day(2005, 1, 1);
    QTest::newRow("mdy 73 -> 2073") << "mdy/" << "4/14/73" << Day(2073, 4, 14);
    QTest::newRow("ymd 74 -> 1974") << "ymd-" << "74-4-14" << Day(1974, 4, 14);
    QTest::newRow("three digits as written") << "dmy." << "14.4.999" << Day(999, 4, 14);
    QTest::newRow("four digits as written") << "dmy." << "1.1.0002" << Day(2, 1, 1);

    // Before day 0 the time of day counts away from zero.
    QTest::newRow("day 0 at noon") << "dmy." << "30.12.1899 12:00" << 0.5;
    QTest::newRow("day -1 at 6:00") << "dmy." << "29.12.1899 06:00" << -1.25;

    // A time of day alone is a time on day 0.
    for (const char* pc : {"dmy.", "mdy/", "ymd-"}) {
        QTest::addRow("bare hour on %s", pc) << pc << "12" << 0.5;
        QTest::addRow("time alone on %s", pc) << pc << "12:30" << Time(12, 30);
    }
    QTest::newRow("hour 0") << "dmy." << "0" << 0.0;
    QTest::newRow("hour 23") << "dmy." << "23" << 23.0 / 24.0;
    QTest::newRow("time with seconds and blanks") << "dmy." << "  6:05:30  " << Time(6, 5, 30);
    QTest::newRow("time alone PM") << "dmy." << "1 PM" << Time(13, 0);
    // "12.30" is no date (no month 30), so it is read as a time.
    QTest::newRow("time with date's separator") << "dmy. time." << "12.30" << Time(12, 30);
}

void TstTextReaders::dateReads()
{
    QFETCH(QString, pc);
    QFETCH(QString, text);
    QFETCH(double, expected);
    TDateTime value = -1e9;
    try {
        value = StrToDateTime(text, PcNamed(pc), kToday);
    } catch (const Exception& e) {
        QFAIL(qPrintable(QStringLiteral("raised: ") + e.Message));
    }
    QCOMPARE(value, expected);
}

void TstTextReaders::dateFails_data()
{
    QTest::addColumn<QString>("pc");
    QTest::addColumn<QString>("text");

    for (const char* pc : {"dmy.", "mdy/", "ymd-"}) {
        QTest::addRow("31.02.2002 on %s", pc) << pc << "31.02.2002";
        QTest::addRow("hour 25 on %s", pc) << pc << "25";
        QTest::addRow("empty on %s", pc) << pc << "";
        QTest::addRow("abc on %s", pc) << pc << "abc";
    }
    QTest::newRow("own form, month 13 is not read month first") << "mdy." << "02.13.2002";
    QTest::newRow("own form, bad time") << "mdy/" << "14.04.2002 25:00";
    QTest::newRow("own form, no time after blank") << "dmy." << "14.04.2002 abc";
    QTest::newRow("own form, year 0") << "dmy." << "01.01.   0";
    QTest::newRow("other separator") << "dmy." << "14/04/2002";
    QTest::newRow("dmy text on mdy") << "mdy/" << "14/4/2002";
    QTest::newRow("29.2 of a common year") << "dmy." << "29.2.2023";
    QTest::newRow("year 10000") << "dmy." << "1.1.10000";
    QTest::newRow("day 0") << "dmy." << "0.1.2002";
    QTest::newRow("one number and separator") << "dmy." << "14.";
    QTest::newRow("two numbers, two closing separators") << "dmy." << "14.4..";
    QTest::newRow("three numbers, two closing separators") << "dmy." << "14.4.2002..";
    QTest::newRow("minute 60") << "dmy." << "12:60";
    QTest::newRow("second 60") << "dmy." << "12:00:60";
    QTest::newRow("time separator then nothing") << "dmy." << "12:";
    QTest::newRow("text after a time alone") << "dmy." << "12:30 x";
    QTest::newRow("13 PM") << "dmy." << "13 PM";
    QTest::newRow("0 AM") << "dmy." << "0 AM";
    QTest::newRow("blanks only") << "dmy." << "   ";
    QTest::newRow("separators only") << "dmy." << "..::..";
    QTest::newRow("huge numbers") << "dmy." << QString(400, QLatin1Char('9')) + "." + QString(400, QLatin1Char('9'));
    QTest::newRow("huge year") << "dmy." << "1.1." + QString(50, QLatin1Char('9'));
    QTest::newRow("huge hour") << "dmy." << QString(50, QLatin1Char('9')) + ":00";
    QTest::newRow("non-ASCII digits") << "dmy." << QString::fromUtf8("١٤.٠٤.٢٠٠٢");
    // After the date only blanks, or blanks and a time of day.
    QTest::newRow("a number after the closing separator") << "dmy." << "14.04.2002.5";
    QTest::newRow("a time after the closing separator") << "dmy." << "14.4.2002.12:00";
    QTest::newRow("a letter after the date") << "dmy." << "14.4.2002x";
    QTest::newRow("a letter after the date, mdy") << "mdy/" << "4/14/2002x 6:00";
    QTest::newRow("a letter after two numbers") << "dmy." << "14.4x";
}

void TstTextReaders::dateFails()
{
    QFETCH(QString, pc);
    QFETCH(QString, text);
    QVERIFY_THROWS_EXCEPTION(EConvertError, StrToDateTime(text, PcNamed(pc), kToday));
}

void TstTextReaders::dateFailureMessage()
{
    try {
        StrToDateTime(QStringLiteral("abc"), PcNamed(QStringLiteral("dmy.")), kToday);
        QFAIL("no error raised");
    } catch (const EConvertError& e) {
        QCOMPARE(e.Message, QStringLiteral("'abc' is not a valid date and time"));
    }
}

void TstTextReaders::dateTwoNumbersTakeTodaysYear()
{
    // Day first only where the short date format begins with the day.
    QCOMPARE(StrToDateTime(QStringLiteral("14.4"), PcNamed(QStringLiteral("dmy.")), kToday), Day(2024, 4, 14));
    QCOMPARE(StrToDateTime(QStringLiteral("4/14"), PcNamed(QStringLiteral("mdy/")), kToday), Day(2024, 4, 14));
    QCOMPARE(StrToDateTime(QStringLiteral("04-14"), PcNamed(QStringLiteral("ymd-")), kToday), Day(2024, 4, 14));
    QCOMPARE(StrToDateTime(QStringLiteral("14.4."), PcNamed(QStringLiteral("dmy.")), kToday), Day(2024, 4, 14));
    QCOMPARE(StrToDateTime(QStringLiteral("14.4 12:00"), PcNamed(QStringLiteral("dmy.")), kToday),
             Day(2024, 4, 14) + 0.5);
    QCOMPARE(StrToDateTime(QStringLiteral("14.4"), PcNamed(QStringLiteral("dmy.")), QDate(1999, 1, 1)),
             Day(1999, 4, 14));
    QVERIFY_THROWS_EXCEPTION(EConvertError,
                             StrToDateTime(QStringLiteral("14.4"), PcNamed(QStringLiteral("mdy.")), kToday));
    QVERIFY_THROWS_EXCEPTION(EConvertError,
                             StrToDateTime(QStringLiteral("29.2"), PcNamed(QStringLiteral("dmy.")), QDate(2023, 1, 1)));
}

void TstTextReaders::intReads_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint32>("expected");

    QTest::newRow("zero") << "0" << 0;
    QTest::newRow("value line") << "1200" << 1200;
    QTest::newRow("above 16 bits") << "70000" << 70000;
    QTest::newRow("negative") << "-5" << -5;
    QTest::newRow("plus") << "+7" << 7;
    QTest::newRow("leading zeros") << "0000000000000000000042" << 42;
    QTest::newRow("leading blanks") << " 12" << 12;
    QTest::newRow("leading tab") << "\t12" << 12;
    QTest::newRow("max") << "2147483647" << 2147483647;
    QTest::newRow("min") << "-2147483648" << qint32(-2147483647 - 1);
    QTest::newRow("$FF") << "$FF" << 255;
    QTest::newRow("$ff") << "$ff" << 255;
    QTest::newRow("0x10") << "0x10" << 16;
    QTest::newRow("0X1f") << "0X1f" << 31;
    QTest::newRow("-$10") << "-$10" << -16;
    QTest::newRow("+0x10") << "+0x10" << 16;
    QTest::newRow("0x7FFFFFFF") << "0x7FFFFFFF" << 2147483647;
    // Hexadecimal within the signed 32-bit range too.
    QTest::newRow("-$80000000") << "-$80000000" << qint32(-2147483647 - 1);
    QTest::newRow("hex leading zeros") << "$000000000FF" << 255;
}

void TstTextReaders::intReads()
{
    QFETCH(QString, text);
    QFETCH(qint32, expected);
    qint32 value = 0;
    try {
        value = StrToInt(text);
    } catch (const Exception& e) {
        QFAIL(qPrintable(QStringLiteral("raised: ") + e.Message));
    }
    QCOMPARE(value, expected);
}

void TstTextReaders::intFails_data()
{
    QTest::addColumn<QString>("text");

    for (const char* text : {"", " ", "+", "-", "$", "0x", "-$", "+0x", "1e3", "12a", "12 ", "1 2", "- 5", "--5",
                             "$-10", "0x-1", "$G", "2147483648", "-2147483649", "99999999999999999999",
                             "$100000000", "0x1FFFFFFFF", "1.5", "1,5", "abc", "12\r", "$80000000", "0x80000000",
                             "$FFFFFFFF", "-$FFFFFFFF", "-$80000001", "-0x80000001"})
        QTest::addRow("'%s'", text) << QString::fromLatin1(text);
    QTest::newRow("non-ASCII digits") << QString::fromUtf8("١٢");
    QTest::newRow("full-width digits") << QString::fromUtf8("１２");
}

void TstTextReaders::intFails()
{
    QFETCH(QString, text);
    try {
        StrToInt(text);
        QFAIL("no error raised");
    } catch (const EConvertError& e) {
        QCOMPARE(e.Message, QStringLiteral("'%1' is not a valid integer value").arg(text));
    }
}

OMBRIX_TEST_GUILESS_MAIN(TstTextReaders)
#include "tst_text_readers.moc"
