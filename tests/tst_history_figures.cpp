// The figures of the history window, without widgets: the unit a view
// shows its energy in, the same period of earlier years (leap years,
// missing years, partial months), the differences, the plant's figures
// from the settings file and the expected yield, the table and its copied
// and CSV text; and the archive generator's sun and clock.

#include "historyview/HistoryView.h"
#include "historyview/PlantFigures.h"
#include "tools/archive-gen/ArchiveGenerator.h"
#include "testing/TestMain.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

Q_DECLARE_METATYPE(std::vector<TDayValue>)
Q_DECLARE_METATYPE(THistoryView)

namespace {

// Every day of from..to with the same value.
std::vector<TDayValue> Days(const QDate& from, const QDate& to, qint64 wh)
{
    std::vector<TDayValue> days;
    for (QDate d = from; d <= to; d = d.addDays(1))
        days.push_back({d, wh, 0});
    return days;
}

std::vector<TDayValue> Joined(std::initializer_list<std::vector<TDayValue>> parts)
{
    std::vector<TDayValue> all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    std::sort(all.begin(), all.end(), [](const TDayValue& a, const TDayValue& b) { return a.Day < b.Day; });
    return all;
}

TRegionalSettings German()
{
    return TRegionalSettings{};
}

// "2023: +0 300 1/31 | +1 ..." per year: the offset of each bar's key from
// the view's first key, its Wh and days.
QStringList SeriesTexts(const std::vector<TYearSeries>& years, const THistoryView& view)
{
    QStringList texts;
    const double first = PeriodKey(BarPeriod(view.Kind), view.From);
    for (const TYearSeries& y : years) {
        QStringList bars;
        for (const TEnergyBar& b : y.Bars)
            bars << QStringLiteral("+%1 %2 %3/%4").arg(b.Key - first).arg(b.Wh).arg(b.DaysCovered).arg(b.Days);
        texts << QString::number(y.Year) + QStringLiteral(": ") + bars.join(QStringLiteral(" | "));
    }
    return texts;
}

} // namespace

class TestHistoryFigures : public QObject {
    Q_OBJECT
private slots:
    void unitChoice_data();
    void unitChoice();
    void earlierYears_data();
    void earlierYears();
    void differences();
    void plantSettings_data();
    void plantSettings();
    void expectedYield();
    void totalsWithPlant();
    void tableTexts();
    void generatorSunAndClock();
};

// --- Units -------------------------------------------------------------------

void TestHistoryFigures::unitChoice_data()
{
    QTest::addColumn<double>("largest");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");

    QTest::newRow("nothing") << 0.0 << 0.0 << "0 Wh";
    QTest::newRow("below a kWh") << 999.0 << 999.0 << "999 Wh";
    QTest::newRow("a kWh") << 1000.0 << 1000.0 << "1,00 kWh";
    QTest::newRow("a winter day") << 4321.0 << 4321.0 << "4,32 kWh";
    QTest::newRow("a summer day") << 21659.0 << 21659.0 << "21,7 kWh";
    QTest::newRow("a day beside a month's bars") << 651234.0 << 21659.0 << "21,7 kWh";
    QTest::newRow("a month") << 651234.0 << 651234.0 << "651,2 kWh";
    QTest::newRow("a year") << 4712345.0 << 4712345.0 << "4.712 kWh";
    QTest::newRow("ten years") << 47123456.0 << 47123456.0 << "47,12 MWh";
    QTest::newRow("a large plant's years") << 312345678.0 << 312345678.0 << "312,3 MWh";
    QTest::newRow("negative values by their size") << -2500.0 << -2500.0 << "-2,50 kWh";
    QTest::newRow("a 0 among kWh") << 21659.0 << 0.0 << "0,0 kWh";
}

void TestHistoryFigures::unitChoice()
{
    QFETCH(double, largest);
    QFETCH(double, value);
    QFETCH(QString, text);
    const TEnergyScale scale = EnergyScaleFor(largest);
    QCOMPARE(FormatEnergy(value, scale, German()), text);
    // The scale is the same for every value of the view, whatever its own size.
    QCOMPARE(EnergyScaleFor(largest), scale);
    QCOMPARE(FormatEnergyNumber(value, scale, German()) + QLatin1Char(' ') + scale.Symbol(), text);
}

// --- Earlier years ---------------------------------------------------------------

void TestHistoryFigures::earlierYears_data()
{
    QTest::addColumn<std::vector<TDayValue>>("days");
    QTest::addColumn<THistoryView>("view");
    QTest::addColumn<QStringList>("expected");

    // February of a common year after a leap year: the 29th stands after
    // the 28th, where the shown month has no day.
    QTest::newRow("leap February before a common one")
        << Joined({Days(QDate(2024, 2, 27), QDate(2024, 2, 29), 100), Days(QDate(2025, 2, 1), QDate(2025, 2, 2), 7)})
        << MonthView(QDate(2025, 2, 10)) << QStringList{"2024: +26 100 1/1 | +27 100 1/1 | +28 100 1/1"};
    QTest::newRow("common February before a leap one")
        << Joined({Days(QDate(2023, 2, 28), QDate(2023, 3, 1), 50)}) << MonthView(QDate(2024, 2, 1))
        << QStringList{"2023: +27 50 1/1"};
    // A year without values is no series; the newest comes first.
    QTest::newRow("missing years, newest first")
        << Joined({Days(QDate(2019, 6, 1), QDate(2019, 6, 2), 10), Days(QDate(2022, 6, 30), QDate(2022, 7, 1), 20),
                   Days(QDate(2024, 6, 1), QDate(2024, 6, 1), 5)})
        << YearView(QDate(2024, 1, 1)) << QStringList{"2022: +5 20 1/30 | +6 20 1/31", "2019: +5 20 2/30"};
    // A partial month keeps its days covered; later years than the shown
    // one are no earlier years.
    QTest::newRow("partial months; later years left out")
        << Joined({Days(QDate(2023, 3, 15), QDate(2023, 4, 30), 1000), Days(QDate(2025, 3, 1), QDate(2025, 3, 31), 9)})
        << YearView(QDate(2024, 5, 1)) << QStringList{"2023: +2 17000 17/31 | +3 30000 30/30"};
    QTest::newRow("month: only the same month")
        << Joined({Days(QDate(2023, 5, 31), QDate(2023, 6, 2), 10)}) << MonthView(QDate(2024, 6, 1))
        << QStringList{"2023: +0 10 1/1 | +1 10 1/1"};
    QTest::newRow("range and total views compare nothing")
        << Joined({Days(QDate(2023, 5, 31), QDate(2023, 6, 2), 10)}) << RangeView(QDate(2024, 5, 1), QDate(2024, 6, 30))
        << QStringList{};
}

void TestHistoryFigures::earlierYears()
{
    QFETCH(std::vector<TDayValue>, days);
    QFETCH(THistoryView, view);
    QFETCH(QStringList, expected);
    QCOMPARE(SeriesTexts(EarlierYears(days, view), view), expected);
}

void TestHistoryFigures::differences()
{
    const TEnergyScale kwh = EnergyScaleFor(650000);
    QCOMPARE(DifferenceText(512300, 480100, kwh, German()), QStringLiteral("+32,2 kWh, +6,7 %"));
    QCOMPARE(DifferenceText(480100, 512300, kwh, German()), QStringLiteral("-32,2 kWh, -6,3 %"));
    QCOMPARE(DifferenceText(5000, 0, kwh, German()), QStringLiteral("+5,0 kWh"));
    QCOMPARE(DifferenceText(5000, 5000, kwh, German()), QStringLiteral("0,0 kWh, 0,0 %"));
}

// --- The plant ---------------------------------------------------------------------

void TestHistoryFigures::plantSettings_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QString>("line");

    QTest::newRow("no section: defaults, said as such")
        << QByteArray("[Comport]\r\nDeviceName=COM2\r\n")
        << "Plant: peak power not set (PeakPower= in [Plant]) \u00b7 0,08 EUR/kWh (default) \u00b7 400 g CO2/kWh "
           "(default) \u00b7 950 kWh/kWp a year (default) \u00b7 monthly shares: Central European (default)";
    QTest::newRow("all set, decimal comma or point")
        << QByteArray("[Plant]\r\nPeakPower=5,4\r\nTariff=0.1234\r\nCurrency=CHF\r\nCO2=380\r\nAnnualYield=1020\r\n"
                      "MonthlyShares=1;2;3;4;5;6;7;8;9;10;11;12\r\n")
        << "Plant: 5,4 kWp \u00b7 0,1234 CHF/kWh \u00b7 380 g CO2/kWh \u00b7 1.020 kWh/kWp a year \u00b7 monthly shares: own";
    QTest::newRow("values that cannot be used are named")
        << QByteArray("[plant]\r\npeakpower=0\r\nTariff=cheap\r\nCO2=-1\r\nMonthlyShares=1 2 3\r\n")
        << "Plant: peak power not set (PeakPower= in [Plant]) \u00b7 0,08 EUR/kWh (default) \u00b7 400 g CO2/kWh "
           "(default) \u00b7 950 kWh/kWp a year (default) \u00b7 monthly shares: Central European (default) \u00b7 "
           "not used: PeakPower=0, Tariff=cheap, CO2=-1, MonthlyShares=1 2 3";
}

void TestHistoryFigures::plantSettings()
{
    QFETCH(QByteArray, ini);
    QFETCH(QString, line);
    QCOMPARE(PlantLine(ReadPlantSettings(ini), German()), line);
}

void TestHistoryFigures::expectedYield()
{
    // 5 kWp at 1,000 kWh/kWp a year, shares of a twelfth each except June
    // (double) and December (none): 12 parts.
    const TPlantSettings plant = ReadPlantSettings(
        "[Plant]\r\nPeakPower=5\r\nAnnualYield=1000\r\nMonthlyShares=1 1 1 1 1 2 1 1 1 1 1 0\r\n");
    const double part = 5.0 * 1000 * 1000 / 12; // Wh of one share
    QCOMPARE(*ExpectedMonthWh(plant, 6), 2 * part);
    QCOMPARE(*ExpectedMonthWh(plant, 12), 0.0);
    QVERIFY(!ExpectedMonthWh(plant, 13));
    // A whole year is kWp times the yield a year.
    QCOMPARE(qRound64(*ExpectedWhForPeriod(plant, QDate(2024, 1, 1), QDate(2024, 12, 31))), qint64(5000000));
    // Half of June (15 of 30 days), and February of a leap year by its 29 days.
    QCOMPARE(*ExpectedWhForPeriod(plant, QDate(2024, 6, 1), QDate(2024, 6, 15)), part);
    QCOMPARE(*ExpectedWhForPeriod(plant, QDate(2024, 2, 15), QDate(2024, 2, 29)), part * 15 / 29);
    // Only the days with a value count against the actual: 16 of 30 days
    // of June.
    const std::vector<TDayValue> june = Days(QDate(2024, 6, 1), QDate(2024, 6, 16), 20000);
    QCOMPARE(*ExpectedWhForDays(plant, june, QDate(2024, 6, 1), QDate(2024, 6, 30)), 2 * part * 16 / 30);
    QCOMPARE(*ExpectedWhForDays(plant, june, QDate(2024, 6, 10), QDate(2024, 6, 30)), 2 * part * 7 / 30);
    // Yield per kWp, money and CO2.
    QCOMPARE(*SpecificYield(plant, 4712000), 942.4);
    QCOMPARE(Earnings(plant, 1000000), 80.0);
    QCOMPARE(Co2Grams(plant, 2500), 1000.0);
    QCOMPARE(FormatCo2(999, German()), QStringLiteral("999 g"));
    QCOMPARE(FormatCo2(1884800, German()), QStringLiteral("1,88 t"));
    QCOMPARE(FormatMoney(376.96, QStringLiteral("EUR"), German()), QStringLiteral("376,96 EUR"));
    // Without a peak power nothing is expected.
    const TPlantSettings none = ReadPlantSettings({});
    QVERIFY(!ExpectedMonthWh(none, 6));
    QVERIFY(!ExpectedWhForDays(none, june, QDate(2024, 6, 1), QDate(2024, 6, 30)));
    QVERIFY(!SpecificYield(none, 1000));
}

void TestHistoryFigures::totalsWithPlant()
{
    const TPlantSettings plant = ReadPlantSettings("[Plant]\r\nPeakPower=5\r\nTariff=0,08\r\nCO2=400\r\n");
    const std::vector<TDayValue> june = Days(QDate(2024, 6, 1), QDate(2024, 6, 16), 20000);
    const TEnergyTotals totals = TotalsOf(june, QDate(2024, 6, 1), QDate(2024, 6, 30));
    const std::optional<double> expected = ExpectedWhForDays(plant, june, QDate(2024, 6, 1), QDate(2024, 6, 30));
    // June: 5 kWp * 950 kWh/kWp * 13 % = 617,5 kWh, for 16 of 30 days 329,3 kWh.
    QCOMPARE(TotalsText(totals, EnergyScaleFor(20000), German(), &plant, expected),
             QStringLiteral("Energy 320,0 kWh \u00b7 64,0 kWh/kWp \u00b7 25,60 EUR \u00b7 128,0 kg CO2 avoided \u00b7 "
                            "97 % of the expected 329,3 kWh \u00b7 best day 01.06.2024 with 20,0 kWh \u00b7 "
                            "16 of 30 days with a value"));
}

// --- The table ---------------------------------------------------------------------

void TestHistoryFigures::tableTexts()
{
    // A year view of 2024 with the year before and the plant: January full,
    // February partial (2 of 29 days), the rest without values.
    const std::vector<TDayValue> days = Joined({Days(QDate(2023, 1, 1), QDate(2023, 2, 28), 1000),
                                                Days(QDate(2024, 1, 1), QDate(2024, 1, 31), 2000),
                                                Days(QDate(2024, 2, 1), QDate(2024, 2, 2), 3000)});
    const THistoryView view = YearView(QDate(2024, 1, 1));
    const TPlantSettings plant = ReadPlantSettings("[Plant]\r\nPeakPower=2\r\n");
    const THistoryTable table = BuildTable(view, days, EarlierYears(days, view), plant);
    QCOMPARE(int(table.Rows.size()), 12);
    const TEnergyScale scale = EnergyScaleFor(62000); // the largest bar
    const QString text = TableClipboardText(table, scale, German());
    const QStringList lines = text.split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 15); // header, 12 months, the total, and the end of the last line
    QCOMPARE(lines[0], QStringLiteral("Month\tEnergy [kWh]\tDays with a value\tYear before [kWh]\tDifference [kWh]\t"
                                      "Difference [%]\tExpected [kWh]\tOf expected [%]\tkWh/kWp"));
    // January: 62 kWh against 31 kWh; expected 2 kWp * 950 * 3 % = 57 kWh.
    QCOMPARE(lines[1], QStringLiteral("January 2024\t62,0\t31/31\t31,0\t31,0\t100,0\t57,0\t109\t31,0"));
    // February: 2 of 29 days; measured against 2 days' share of 95 kWh.
    QCOMPARE(lines[2], QStringLiteral("February 2024\t6,0\t2/29\t28,0\t-22,0\t-78,6\t95,0\t92\t3,0"));
    QCOMPARE(lines[3], QStringLiteral("March 2024\t\t0/31\t\t\t\t152,0\t\t"));
    // The total: without thousands separators, as a spreadsheet reads it.
    QCOMPARE(lines[13], QStringLiteral("Total\t68,0\t33/366\t59,0\t9,0\t15,3\t1900,0\t107\t34"));
    QCOMPARE(lines[14], QString());
    // The cells shown group thousands.
    QCOMPARE(TableCells(table, scale, German()).back()[6], QStringLiteral("1.900,0"));

    // CSV: exact Wh in a column of their own, ISO periods, "." decimals.
    const QByteArray csv = TableCsv(table, scale);
    const QList<QByteArray> rows = csv.split('\n');
    QCOMPARE(rows[0], QByteArray("period;Wh;kWh;days with a value;days;year before Wh;difference Wh;difference %;"
                                 "expected Wh;of expected %;kWh/kWp\r"));
    QCOMPARE(rows[1], QByteArray("2024-01;62000;62.0;31;31;31000;31000;100.0;57000;109;31.0\r"));
    QCOMPARE(rows[3], QByteArray("2024-03;;;0;31;;;;152000;;\r"));
    QCOMPARE(rows[13], QByteArray("total;68000;68.0;33;366;59000;9000;15.3;1900000;107;34\r"));

    // Without a plant and in a range view: no columns for them.
    const THistoryTable range = BuildTable(RangeView(QDate(2024, 1, 30), QDate(2024, 2, 2)), days, {}, TPlantSettings());
    QCOMPARE(TableClipboardText(range, EnergyScaleFor(3000), German()),
             QStringLiteral("Day\tEnergy [kWh]\tDays with a value\n30.01.2024\t2,00\t1/1\n31.01.2024\t2,00\t1/1\n"
                            "01.02.2024\t3,00\t1/1\n02.02.2024\t3,00\t1/1\nTotal\t10,00\t4/4\n"));
}

// --- The generator -------------------------------------------------------------------

void TestHistoryFigures::generatorSunAndClock()
{
    // No sun at night, in winter as in summer (the half day under 4.3
    // hours once let the sun curve rise again around midnight).
    for (const QDate day : {QDate(2025, 12, 21), QDate(2026, 1, 10), QDate(2026, 6, 21)}) {
        for (int minute = 0; minute < 24 * 60; minute += 5) {
            const int msecs = minute * 60000;
            const TLiveValues v = GeneratedLiveValues(day, msecs, QDateTime(day, QTime(0, 0)).toMSecsSinceEpoch() + msecs);
            if (minute < 4 * 60 || minute >= 22 * 60)
                QVERIFY2(v.Leistung == 0, qPrintable(QStringLiteral("%1 %2 min: %3 W").arg(day.toString()).arg(minute).arg(v.Leistung)));
        }
        // And some at noon.
        QVERIFY(GeneratedLiveValues(day, 13 * 3600000, QDateTime(day, QTime(13, 0)).toMSecsSinceEpoch()).Leistung > 0);
    }

    // Nothing after the moment of running: today's read-out a minute ago,
    // samples up to now.
    QTemporaryDir dir;
    TArchive archive(SqliteArchiveConfig(dir.filePath(QStringLiteral("gen.sqlite")), QStringLiteral("gen")));
    TArchiveGenOptions options;
    options.Now = QDateTime(QDate(2026, 3, 10), QTime(10, 30));
    options.LastDay = QDate(2026, 3, 12);
    options.Years = 1;
    options.LiveDays = 2;
    options.SampleIntervalMs = 60000;
    const TArchiveGenResult result = GenerateArchive(archive, options);
    QCOMPARE(result.Readouts, qint64(365));
    const std::vector<TReadoutCover> today = archive.ReadoutsCovering(QDate(2026, 3, 10));
    QVERIFY(!today.empty());
    QCOMPARE(today.front().ReadAt, QDateTime(QDate(2026, 3, 10), QTime(10, 29)));
    QVERIFY(archive.ReadoutsCovering(QDate(2026, 3, 11)).empty());
    const TDaySamples samples = archive.DaySamples(QDate(2026, 3, 10));
    QVERIFY(!samples.Raw.empty());
    QCOMPARE(samples.Raw.back().MSecs, options.Now.toMSecsSinceEpoch());
    QCOMPARE(result.Samples, qint64(24 * 60 + 10 * 60 + 30 + 1));
}

OMBRIX_TEST_GUILESS_MAIN(TestHistoryFigures)
#include "tst_history_figures.moc"
