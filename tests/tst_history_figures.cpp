// The figures of the history window, without widgets: the unit a view
// shows its energy in, the same period of earlier years (leap years,
// missing years, partial months), the differences, the rule by which a
// period with missing days is compared (the same days of the year before,
// the expected yield of its days with a value) and how the table, the
// totals and the title line agree on it, the band of older years, the
// calendar ticks of a long range, the energy of a day from its live power,
// the plant's figures from the settings file and the expected yield, the
// table and its copied and CSV text; and the archive generator's sun and
// clock.

#include "historyview/HistoryView.h"
#include "historyview/PlantFigures.h"
#include "logfile/EnergyFormat.h"
#include "tools/archive-gen/ArchiveGenerator.h"
#include "testing/TestMain.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

Q_DECLARE_METATYPE(std::vector<TDayValue>)
Q_DECLARE_METATYPE(THistoryView)
Q_DECLARE_METATYPE(TDaySamples)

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

// Every day of from..to with the same value, but those of skip.
std::vector<TDayValue> DaysWithout(const QDate& from, const QDate& to, qint64 wh, const QDate& skipFrom,
                                   const QDate& skipTo)
{
    std::vector<TDayValue> days;
    for (QDate d = from; d <= to; d = d.addDays(1)) {
        if (d < skipFrom || d > skipTo)
            days.push_back({d, wh, 0});
    }
    return days;
}

// "24 9600 8000", or "none".
QString SameText(const std::optional<TSameDays>& same)
{
    return same ? QStringLiteral("%1 %2 %3").arg(same->Days).arg(same->Wh).arg(same->EarlierWh) : QStringLiteral("none");
}

qint64 At(const QDate& day, const QTime& time)
{
    return QDateTime(day, time).toMSecsSinceEpoch();
}

TSample Raw(qint64 msecs, int watts)
{
    TSample s;
    s.MSecs = msecs;
    s.Values.Leistung = watts;
    return s;
}

TMinuteSample Minute(qint64 msecs, double watts)
{
    TMinuteSample m;
    m.MSecs = msecs;
    m.Count = 60;
    m.Leistung.Mean = watts;
    return m;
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
    void sameDays_data();
    void sameDays();
    void comparisonsAgree_data();
    void comparisonsAgree();
    void yearBand();
    void earlierOnShownDays_data();
    void earlierOnShownDays();
    void dayAxisTicks_data();
    void dayAxisTicks();
    void energyFromPower_data();
    void energyFromPower();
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
    const THistoryTable table = BuildTable(view, days, plant);
    QCOMPARE(int(table.Rows.size()), 12);
    const TEnergyScale scale = EnergyScaleFor(62000); // the largest bar
    const QString text = TableClipboardText(table, scale, German());
    const QStringList lines = text.split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 15); // header, 12 months, the total, and the end of the last line
    // Copied headers stay on one line each.
    QCOMPARE(lines[0], QStringLiteral("Month\tEnergy [kWh]\tDays with a value\tYear before [kWh]\tDifference [kWh]\t"
                                      "Difference [%]\tExpected [kWh]\tOf expected [%]\tkWh/kWp"));
    // January: 62 kWh against the same 31 days of 2023 (31 kWh); expected
    // 2 kWp * 950 * 3 % = 57 kWh.
    QCOMPARE(lines[1], QStringLiteral("January 2024\t62,0\t31/31\t31,0\t31,0\t100,0\t57,0\t109\t31,0"));
    // February: 2 of 29 days, against the same 2 days of 2023 and 2 days'
    // share of February's 95 kWh.
    QCOMPARE(lines[2], QStringLiteral("February 2024\t6,0\t2/29\t2,0\t4,0\t200,0\t6,6\t92\t3,0"));
    QCOMPARE(lines[3], QStringLiteral("March 2024\t\t0/31\t\t\t\t\t\t"));
    // The total: the same 33 days, the expected yield of those days; without
    // thousands separators, as a spreadsheet reads it.
    QCOMPARE(lines[13], QStringLiteral("Total\t68,0\t33/366\t33,0\t35,0\t106,1\t63,6\t107\t34"));
    QCOMPARE(lines[14], QString());
    // The cells shown break their headers into lines and group thousands.
    const std::vector<QStringList> cells = TableCells(table, scale, German());
    QCOMPARE(cells.front()[1], QStringLiteral("Energy\n[kWh]"));
    QCOMPARE(cells.front()[7], QStringLiteral("Of expected\n[%]"));
    QCOMPARE(TableCells(BuildTable(YearView(QDate(2024, 1, 1)), Days(QDate(2024, 1, 1), QDate(2024, 12, 31), 20000), plant),
                        EnergyScaleFor(620000), German()).back()[1],
             QStringLiteral("7.320,0"));
    QCOMPARE(TableNote(table), QStringLiteral("Year before and difference: on the same days, where both years have a "
                                              "value. Expected: the yield to expect on the days with a value. Rows are "
                                              "rounded; the total adds the exact values."));

    // CSV: exact Wh in columns of their own, the days compared, ISO periods,
    // "." decimals.
    const QByteArray csv = TableCsv(table, scale);
    const QList<QByteArray> rows = csv.split('\n');
    QCOMPARE(rows[0], QByteArray("period;Wh;kWh;days with a value;days;days compared;year before Wh;difference Wh;"
                                 "difference %;expected Wh;of expected %;kWh/kWp\r"));
    QCOMPARE(rows[1], QByteArray("2024-01;62000;62.0;31;31;31;31000;31000;100.0;57000;109;31.0\r"));
    QCOMPARE(rows[2], QByteArray("2024-02;6000;6.0;2;29;2;2000;4000;200.0;6552;92;3.0\r"));
    QCOMPARE(rows[3], QByteArray("2024-03;;;0;31;;;;;;;\r"));
    QCOMPARE(rows[13], QByteArray("total;68000;68.0;33;366;33;33000;35000;106.1;63552;107;34\r"));

    // With a tariff of its own, the money earned per row and in the total.
    const TPlantSettings paid = ReadPlantSettings("[Plant]\r\nPeakPower=2\r\nTariff=0,10\r\nCurrency=CHF\r\n");
    const THistoryTable money = BuildTable(view, days, paid);
    QVERIFY(money.HasTariff);
    const QStringList moneyLines = TableClipboardText(money, scale, German()).split(QLatin1Char('\n'));
    QVERIFY2(moneyLines[0].endsWith(QStringLiteral("\tkWh/kWp\tEarned [CHF]")), qPrintable(moneyLines[0]));
    QVERIFY2(moneyLines[1].endsWith(QStringLiteral("\t31,0\t6,20")), qPrintable(moneyLines[1]));
    QVERIFY2(moneyLines[13].endsWith(QStringLiteral("\t34\t6,80")), qPrintable(moneyLines[13]));
    QVERIFY(TableCsv(money, scale).split('\n')[0].endsWith(";kWh/kWp;earned CHF\r"));

    // Without a plant and in a range view: no columns for them.
    const THistoryTable range = BuildTable(RangeView(QDate(2024, 1, 30), QDate(2024, 2, 2)), days, TPlantSettings());
    QCOMPARE(TableClipboardText(range, EnergyScaleFor(3000), German()),
             QStringLiteral("Day\tEnergy [kWh]\tDays with a value\n30.01.2024\t2,00\t1/1\n31.01.2024\t2,00\t1/1\n"
                            "01.02.2024\t3,00\t1/1\n02.02.2024\t3,00\t1/1\nTotal\t10,00\t4/4\n"));
    QCOMPARE(TableNote(range), QStringLiteral("Rows are rounded; the total adds the exact values."));
}

// --- Comparing like with like ---------------------------------------------------

void TestHistoryFigures::sameDays_data()
{
    QTest::addColumn<std::vector<TDayValue>>("days");
    QTest::addColumn<QDate>("from");
    QTest::addColumn<QDate>("to");
    QTest::addColumn<QString>("same");  // days compared, Wh of them, Wh of the year before
    QTest::addColumn<QString>("text");  // YearBeforeText with the period's days

    // A month so far: 4 days against the same 4 days, not all of January.
    QTest::newRow("partial month")
        << Joined({Days(QDate(2026, 1, 1), QDate(2026, 1, 31), 4729), Days(QDate(2027, 1, 1), QDate(2027, 1, 4), 4200)})
        << QDate(2027, 1, 1) << QDate(2027, 1, 31) << "4 16800 18916"
        << "year before on the same 4 days 18,9 kWh (-2,1 kWh, -11,2 %)";
    // An outage of 6 days in June: the 24 days with a value.
    QTest::newRow("gap month")
        << Joined({Days(QDate(2025, 6, 1), QDate(2025, 6, 30), 15000),
                   DaysWithout(QDate(2026, 6, 1), QDate(2026, 6, 30), 18000, QDate(2026, 6, 10), QDate(2026, 6, 15))})
        << QDate(2026, 6, 1) << QDate(2026, 6, 30) << "24 432000 360000"
        << "year before on the same 24 days 360,0 kWh (+72,0 kWh, +20,0 %)";
    // The year before lacks days: only those both have count on either side.
    QTest::newRow("gap in the year before")
        << Joined({DaysWithout(QDate(2025, 6, 1), QDate(2025, 6, 30), 15000, QDate(2025, 6, 1), QDate(2025, 6, 5)),
                   Days(QDate(2026, 6, 1), QDate(2026, 6, 30), 18000)})
        << QDate(2026, 6, 1) << QDate(2026, 6, 30) << "25 450000 375000"
        << "year before on the same 25 days 375,0 kWh (+75,0 kWh, +20,0 %)";
    // A whole month against a whole month says no number of days.
    QTest::newRow("whole month")
        << Joined({Days(QDate(2025, 5, 1), QDate(2025, 5, 31), 10000), Days(QDate(2026, 5, 1), QDate(2026, 5, 31), 11000)})
        << QDate(2026, 5, 1) << QDate(2026, 5, 31) << "31 341000 310000"
        << "year before 310,0 kWh (+31,0 kWh, +10,0 %)";
    // A year so far, up to 14 June: 165 days of 2025 (2026 is no leap year).
    QTest::newRow("partial year")
        << Joined({Days(QDate(2025, 1, 1), QDate(2025, 12, 31), 10000), Days(QDate(2026, 1, 1), QDate(2026, 6, 14), 12000)})
        << QDate(2026, 1, 1) << QDate(2026, 12, 31) << "165 1980000 1650000"
        << "year before on the same 165 days 1.650,0 kWh (+330,0 kWh, +20,0 %)";
    // A leap February: its 29th has no day a year before.
    QTest::newRow("leap February against a common one")
        << Joined({Days(QDate(2023, 2, 1), QDate(2023, 2, 28), 1000), Days(QDate(2024, 2, 1), QDate(2024, 2, 29), 2000)})
        << QDate(2024, 2, 1) << QDate(2024, 2, 29) << "28 56000 28000"
        << "year before on the same 28 days 28,0 kWh (+28,0 kWh, +100,0 %)";
    // A common February after a leap one: the 29th of the year before is
    // no day of this February.
    QTest::newRow("common February after a leap one")
        << Joined({Days(QDate(2024, 2, 1), QDate(2024, 2, 29), 1000), Days(QDate(2025, 2, 1), QDate(2025, 2, 28), 2000)})
        << QDate(2025, 2, 1) << QDate(2025, 2, 28) << "28 56000 28000"
        << "year before 28,0 kWh (+28,0 kWh, +100,0 %)";
    // A single day.
    QTest::newRow("one day")
        << Joined({Days(QDate(2025, 3, 3), QDate(2025, 3, 3), 900), Days(QDate(2026, 3, 1), QDate(2026, 3, 3), 1000)})
        << QDate(2026, 3, 1) << QDate(2026, 3, 31) << "1 1000 900"
        << "year before on the same day 0,9 kWh (+0,1 kWh, +11,1 %)";
    // Nothing in common.
    QTest::newRow("no day in common")
        << Joined({Days(QDate(2025, 6, 16), QDate(2025, 6, 30), 1000), Days(QDate(2026, 6, 1), QDate(2026, 6, 14), 2000)})
        << QDate(2026, 6, 1) << QDate(2026, 6, 30) << "none" << "the year before has none of these days";
}

void TestHistoryFigures::sameDays()
{
    QFETCH(std::vector<TDayValue>, days);
    QFETCH(QDate, from);
    QFETCH(QDate, to);
    QFETCH(QString, same);
    QFETCH(QString, text);
    const std::optional<TSameDays> found = SameDaysEarlier(days, from, to);
    QCOMPARE(SameText(found), same);
    qint64 largest = 0;
    for (const TDayValue& d : days)
        largest = std::max(largest, d.Wh * 31);
    const TEnergyScale scale = from.daysTo(to) > 40 ? EnergyScaleFor(600000) : EnergyScaleFor(static_cast<double>(largest));
    QCOMPARE(YearBeforeText(found, static_cast<int>(from.daysTo(to)) + 1, scale, German()), text);
}

void TestHistoryFigures::comparisonsAgree_data()
{
    QTest::addColumn<std::vector<TDayValue>>("days");
    QTest::addColumn<THistoryView>("view");

    // Ten generated-like years are not needed: the shapes are. Two years
    // with an outage in June of the newer, a partial first year, and the
    // newest year cut at 4 January.
    const std::vector<TDayValue> years = Joined({
        Days(QDate(2023, 8, 10), QDate(2023, 12, 31), 9000),
        Days(QDate(2024, 1, 1), QDate(2024, 12, 31), 11000),
        DaysWithout(QDate(2025, 1, 1), QDate(2025, 12, 31), 12000, QDate(2025, 6, 10), QDate(2025, 6, 15)),
        Days(QDate(2026, 1, 1), QDate(2026, 1, 4), 4200),
    });
    QTest::newRow("partial month") << years << MonthView(QDate(2026, 1, 1));
    QTest::newRow("gap month") << years << MonthView(QDate(2025, 6, 1));
    QTest::newRow("year with a gap month") << years << YearView(QDate(2025, 1, 1));
    QTest::newRow("partial year") << years << YearView(QDate(2026, 1, 1));
    QTest::newRow("first, partial year") << years << YearView(QDate(2023, 1, 1));
    QTest::newRow("leap year") << years << YearView(QDate(2024, 1, 1));
    QTest::newRow("leap February") << years << MonthView(QDate(2024, 2, 1));
    QTest::newRow("the total") << years << TotalView(2023, 2026, QDate(2026, 1, 4));
}

void TestHistoryFigures::comparisonsAgree()
{
    QFETCH(std::vector<TDayValue>, days);
    QFETCH(THistoryView, view);
    const TPlantSettings plant = ReadPlantSettings("[Plant]\r\nPeakPower=5\r\n");
    const THistoryTable table = BuildTable(view, days, plant);
    const TEnergyScale scale = EnergyScaleFor(LargestWh(AggregateDays(DaysOfView(days, view), BarPeriod(view.Kind))));
    const std::vector<QStringList> cells = TableCells(table, scale, German());
    QCOMPARE(cells.size(), table.Rows.size() + 2);
    const QStringList header = cells.front();
    const int yearBefore = int(header.indexOf(QStringLiteral("Year before\n[%1]").arg(scale.Symbol())));
    const int expectedColumn = int(header.indexOf(QStringLiteral("Expected\n[%1]").arg(scale.Symbol())));
    const int share = int(header.indexOf(QStringLiteral("Of expected\n[%]")));
    QVERIFY(yearBefore > 0 && expectedColumn > 0 && share > 0);

    TSameDays sum;
    double expectedSum = 0;
    for (size_t r = 0; r < table.Rows.size(); ++r) {
        const TTableRow& row = table.Rows[r];
        const QStringList& texts = cells[r + 1];
        // Each row against the same days of the year before, and against
        // the yield to expect on its days with a value.
        QCOMPARE(SameText(row.Wh ? row.YearBefore : std::nullopt),
                 SameText(row.Wh ? SameDaysEarlier(days, row.From, row.To) : std::nullopt));
        if (row.Wh) {
            QCOMPARE(row.DaysCovered, TotalsOf(days, row.From, row.To).DaysCovered);
            QCOMPARE(*row.ExpectedWh, *ExpectedWhForDays(plant, days, row.From, row.To));
            // What is shown reads as it should: Energy / Expected = Of expected.
            QCOMPARE(texts[share], FormatFixed(100.0 * static_cast<double>(*row.Wh) / *row.ExpectedWh, 0, German()));
            QCOMPARE(texts[expectedColumn], FormatEnergyNumber(*row.ExpectedWh, scale, German()));
            expectedSum += *row.ExpectedWh;
            if (row.YearBefore) {
                QCOMPARE(texts[yearBefore].endsWith(QLatin1Char('*')), row.YearBefore->Days < row.DaysCovered);
                sum.Days += row.YearBefore->Days;
                sum.Wh += row.YearBefore->Wh;
                sum.EarlierWh += row.YearBefore->EarlierWh;
            }
        } else {
            QVERIFY(texts[yearBefore].isEmpty() && texts[expectedColumn].isEmpty() && texts[share].isEmpty());
        }
    }
    // The total: the sum of its rows, and the figures the totals line and
    // the title line say.
    const TEnergyTotals totals = TotalsOf(days, view.From, view.To);
    QCOMPARE(table.Total.Wh.value_or(0), totals.Wh);
    QVERIFY(qFuzzyCompare(1 + *table.Total.ExpectedWh, 1 + expectedSum));
    const std::optional<double> expected = ExpectedWhForDays(plant, days, view.From, view.To);
    const QString line = TotalsText(totals, scale, German(), &plant, expected, YearBeforeOf(view, days));
    const QString title = PeriodHeadline(QStringLiteral("Dach"), view, totals, YearBeforeOf(view, days), expected, scale, German());
    const QString ofExpected = QStringLiteral("%1 % of the expected %2")
                                   .arg(FormatFixed(100.0 * static_cast<double>(totals.Wh) / *expected, 0, German()),
                                        FormatEnergy(*expected, scale, German()));
    QVERIFY2(line.contains(ofExpected), qPrintable(line));
    QVERIFY2(title.contains(ofExpected), qPrintable(title));
    QCOMPARE(cells.back()[share], FormatFixed(100.0 * static_cast<double>(totals.Wh) / *expected, 0, German()));
    const TYearBefore compared = YearBeforeOf(view, days);
    if (view.Kind == hvTotal || !compared.Same) {
        // The years have no year before in common, or the year before has
        // none of these days: the total row has none, nor the lines,
        // which say so only where the year before has values at all.
        QVERIFY(!table.Total.YearBefore);
        QCOMPARE(line.contains(QStringLiteral("the year before has none of these days")), compared.Compared);
        QCOMPARE(title.contains(QStringLiteral("the year before has none of these days")), compared.Compared);
        if (compared.Compared)
            return;
        QVERIFY(cells.back()[yearBefore].isEmpty());
        QVERIFY(!line.contains(QStringLiteral("year before")));
        QVERIFY(!title.contains(QStringLiteral("year before")));
        return;
    }
    QCOMPARE(SameText(table.Total.YearBefore), SameText(sum.Days ? std::optional<TSameDays>(sum) : std::nullopt));
    QCOMPARE(SameText(table.Total.YearBefore), SameText(SameDaysEarlier(days, view.From, view.To)));
    const QString before = YearBeforeText(table.Total.YearBefore, totals.Days, scale, German());
    QVERIFY2(line.contains(before), qPrintable(line + QStringLiteral(" lacks ") + before));
    QVERIFY2(title.contains(before), qPrintable(title + QStringLiteral(" lacks ") + before));
    if (table.Total.YearBefore)
        QCOMPARE(QString(cells.back()[yearBefore]).remove(QLatin1Char('*')),
                 FormatEnergyNumber(static_cast<double>(table.Total.YearBefore->EarlierWh), scale, German()));
}

void TestHistoryFigures::yearBand()
{
    // Five earlier years of a year view: three as lines, two as a band of
    // their whole months; a year with four earlier ones draws all four.
    QCOMPARE(EarlierLineCount(2), size_t(2));
    QCOMPARE(EarlierLineCount(4), size_t(4));
    QCOMPARE(EarlierLineCount(5), size_t(3));
    QCOMPARE(EarlierLineCount(9), size_t(3));
    const std::vector<TDayValue> days = Joined({
        Days(QDate(2019, 5, 20), QDate(2019, 7, 31), 10000), // May partial, June and July whole
        Days(QDate(2020, 6, 1), QDate(2020, 7, 31), 14000),
        Days(QDate(2021, 6, 1), QDate(2021, 6, 30), 12000),
    });
    const THistoryView view = YearView(QDate(2022, 1, 1));
    const std::vector<TYearSeries> earlier = EarlierYears(days, view);
    QCOMPARE(int(earlier.size()), 3);
    const TYearBand band = EarlierBand(earlier);
    QCOMPARE(band.FirstYear, 2019);
    QCOMPARE(band.LastYear, 2021);
    // May 2019 is partial: no part of the band. June: three years, July two.
    QCOMPARE(band.Keys, (std::vector<double>{PeriodKey(pkMonth, QDate(2022, 6, 1)), PeriodKey(pkMonth, QDate(2022, 7, 1))}));
    QCOMPARE(band.LowWh, (std::vector<qint64>{300000, 310000}));
    QCOMPARE(band.HighWh, (std::vector<qint64>{420000, 434000}));
    QCOMPARE(band.MeanWh, (std::vector<double>{360000, 372000}));

    // The tooltip names the lines' years and then the band's.
    const std::vector<TDayValue> now = Joined({days, Days(QDate(2022, 6, 1), QDate(2022, 6, 30), 13000)});
    const TEnergyBar june = AggregateDays(DaysOfView(now, view), pkMonth).front();
    QCOMPARE(CompareToolTip(&june, june.Key, view, earlier, 1, now, nullptr, EnergyScaleFor(434000), German()),
             QStringLiteral("June 2022: 390,0 kWh\n30 of 30 days with a value\n2021: 360,0 kWh (+30,0 kWh, +8,3 %)\n"
                            "2019\u20132020: 300,0 to 420,0 kWh, mean 360,0 kWh"));
}

void TestHistoryFigures::earlierOnShownDays_data()
{
    QTest::addColumn<std::vector<TDayValue>>("days");
    QTest::addColumn<THistoryView>("view");
    QTest::addColumn<QStringList>("expected"); // SeriesTexts of the lines beside the shown bars

    // A month so far: last January's line stands for its first 4 days.
    QTest::newRow("partial month")
        << Joined({Days(QDate(2025, 1, 1), QDate(2025, 2, 28), 1000), Days(QDate(2026, 1, 1), QDate(2026, 1, 4), 500)})
        << YearView(QDate(2026, 1, 1)) << QStringList{"2025: +0 4000 4/4 | +1 28000 28/28"};
    // An outage of 6 days: the 24 days with a value, in every earlier year.
    QTest::newRow("gap month, two years before")
        << Joined({Days(QDate(2024, 6, 1), QDate(2024, 6, 30), 2000), Days(QDate(2025, 6, 1), QDate(2025, 6, 30), 1000),
                   DaysWithout(QDate(2026, 6, 1), QDate(2026, 6, 30), 900, QDate(2026, 6, 10), QDate(2026, 6, 15))})
        << YearView(QDate(2026, 1, 1)) << QStringList{"2025: +5 24000 24/24", "2024: +5 48000 24/24"};
    // Whole months stay as they are, a partial earlier month too.
    QTest::newRow("whole months unchanged")
        << Joined({Days(QDate(2025, 5, 10), QDate(2025, 6, 30), 1000), Days(QDate(2026, 5, 1), QDate(2026, 6, 30), 900)})
        << YearView(QDate(2026, 1, 1)) << QStringList{"2025: +4 22000 22/31 | +5 30000 30/30"};
    // The earlier year has only some of the shown days: those it has.
    QTest::newRow("earlier year lacks some of the days")
        << Joined({Days(QDate(2025, 6, 1), QDate(2025, 6, 5), 1000), Days(QDate(2026, 6, 1), QDate(2026, 6, 10), 900)})
        << YearView(QDate(2026, 1, 1)) << QStringList{"2025: +5 5000 5/10"};
    // None of the shown days: no value there, not a whole month's.
    QTest::newRow("no day in common")
        << Joined({Days(QDate(2025, 6, 16), QDate(2025, 6, 30), 1000), Days(QDate(2026, 6, 1), QDate(2026, 6, 14), 900)})
        << YearView(QDate(2026, 1, 1)) << QStringList{"2025: "};
    // A leap February with a day missing: the 29th has no day a year
    // before, so 27 of its 28 days with a value are compared.
    QTest::newRow("leap February with a gap")
        << Joined({Days(QDate(2023, 2, 1), QDate(2023, 2, 28), 1000),
                   DaysWithout(QDate(2024, 2, 1), QDate(2024, 2, 29), 900, QDate(2024, 2, 10), QDate(2024, 2, 10))})
        << YearView(QDate(2024, 1, 1)) << QStringList{"2023: +1 27000 27/28"};
    // A month view compares day by day: nothing changes.
    QTest::newRow("month view")
        << Joined({Days(QDate(2025, 1, 1), QDate(2025, 1, 2), 1000), Days(QDate(2026, 1, 1), QDate(2026, 1, 1), 500)})
        << MonthView(QDate(2026, 1, 1)) << QStringList{"2025: +0 1000 1/1 | +1 1000 1/1"};
}

void TestHistoryFigures::earlierOnShownDays()
{
    QFETCH(std::vector<TDayValue>, days);
    QFETCH(THistoryView, view);
    QFETCH(QStringList, expected);
    const std::vector<TEnergyBar> shown = AggregateDays(DaysOfView(days, view), BarPeriod(view.Kind));
    const std::vector<TYearSeries> like = EarlierOnShownDays(EarlierYears(days, view), shown, days);
    QCOMPARE(SeriesTexts(like, view), expected);
    // Each value beside a partial bar is the year before's on the same
    // days, as the table and the tooltip say.
    if (view.Kind != hvYear || like.empty())
        return;
    for (const TEnergyBar& bar : shown) {
        if (!IsPartial(bar))
            continue;
        const auto at = std::find_if(like.front().Bars.begin(), like.front().Bars.end(),
                                     [&](const TEnergyBar& b) { return b.Key == bar.Key; });
        const std::optional<TSameDays> same = SameDaysEarlier(days, bar.From, bar.To, bar.From.year() - like.front().Year);
        QCOMPARE(at != like.front().Bars.end(), same.has_value());
        if (same)
            QCOMPARE(at->Wh, same->EarlierWh);
    }
}

void TestHistoryFigures::dayAxisTicks_data()
{
    QTest::addColumn<QDate>("from");
    QTest::addColumn<QDate>("to");
    QTest::addColumn<int>("maxTicks");
    QTest::addColumn<QStringList>("labels");

    // A month: days a week apart from its first day.
    QTest::newRow("a month") << QDate(2024, 3, 1) << QDate(2024, 3, 31) << 6
                             << QStringList{"01.03", "08.03", "15.03", "22.03", "29.03"};
    // Half a year: the first days of months.
    QTest::newRow("half a year") << QDate(2024, 1, 10) << QDate(2024, 7, 20) << 8
                                 << QStringList{"Feb 2024", "Mar 2024", "Apr 2024", "May 2024", "Jun 2024", "Jul 2024"};
    // Two years: every quarter, from January, April, July, October.
    QTest::newRow("two years") << QDate(2023, 2, 1) << QDate(2025, 1, 31) << 9
                               << QStringList{"Apr 2023", "Jul 2023", "Oct 2023", "Jan 2024", "Apr 2024", "Jul 2024",
                                              "Oct 2024", "Jan 2025"};
    // Ten years: the years themselves, never "31.12.20".
    QTest::newRow("ten years") << QDate(2016, 6, 1) << QDate(2026, 5, 31) << 8
                               << QStringList{"2018", "2020", "2022", "2024", "2026"};
    QTest::newRow("ten years, room for all") << QDate(2017, 1, 1) << QDate(2026, 12, 31) << 12
                                             << QStringList{"2017", "2018", "2019", "2020", "2021", "2022", "2023",
                                                            "2024", "2025", "2026"};
}

void TestHistoryFigures::dayAxisTicks()
{
    QFETCH(QDate, from);
    QFETCH(QDate, to);
    QFETCH(int, maxTicks);
    QFETCH(QStringList, labels);
    const double lower = PeriodKey(pkDay, from);
    const double upper = PeriodKey(pkDay, to);
    const TDayTicks ticks = DayAxisTicks(lower, upper, maxTicks, lower);
    QStringList texts;
    for (const double key : ticks.Keys)
        texts << DayTickLabel(key, ticks.Unit, from.year() != to.year() || ticks.Unit != pkDay, German());
    QCOMPARE(texts, labels);
    QVERIFY(int(ticks.Keys.size()) <= maxTicks + 1);
}

void TestHistoryFigures::energyFromPower_data()
{
    QTest::addColumn<TDaySamples>("samples");
    QTest::addColumn<double>("wh");
    QTest::addColumn<qint64>("seconds");

    const QDate day(2026, 6, 21);
    QTest::newRow("no samples") << TDaySamples() << 0.0 << qint64(0);
    QTest::newRow("one sample") << TDaySamples{{Raw(At(day, QTime(12, 0)), 1000)}, {}} << 0.0 << qint64(0);
    {
        TDaySamples hour;
        for (int s = 0; s <= 3600; ++s)
            hour.Raw.push_back(Raw(At(day, QTime(10, 0)) + s * 1000LL, 1000));
        QTest::newRow("an hour of 1000 W, a sample a second") << hour << 1000.0 << qint64(3600);
    }
    // Trapezoids: a ramp from 0 to 600 W over a minute is 5 Wh.
    QTest::newRow("a ramp") << TDaySamples{{Raw(At(day, QTime(8, 0)), 0), Raw(At(day, QTime(8, 1)), 600)}, {}} << 5.0
                            << qint64(60);
    // Five minutes without a sample are bridged, more are not.
    QTest::newRow("five minutes bridged")
        << TDaySamples{{Raw(At(day, QTime(9, 0)), 1200), Raw(At(day, QTime(9, 5)), 1200)}, {}} << 100.0 << qint64(300);
    QTest::newRow("an outage is not bridged")
        << TDaySamples{{Raw(At(day, QTime(9, 0)), 1200), Raw(At(day, QTime(9, 0, 1)), 1200),
                        Raw(At(day, QTime(9, 10)), 1200), Raw(At(day, QTime(9, 10, 1)), 1200)},
                       {}}
        << 2.0 / 3 << qint64(2);
    // Folded minutes: their means a minute apart.
    {
        TDaySamples folded;
        for (int m = 0; m <= 60; ++m)
            folded.Minutes.push_back(Minute(At(day, QTime(11, 0)) + m * 60000LL, 1200));
        QTest::newRow("an hour of folded minutes") << folded << 1200.0 << qint64(3600);
    }
    // Folded minutes, then raw samples of the same day.
    QTest::newRow("folded, then raw")
        << TDaySamples{{Raw(At(day, QTime(13, 2)), 600), Raw(At(day, QTime(13, 3)), 600)},
                       {Minute(At(day, QTime(13, 0)), 600), Minute(At(day, QTime(13, 1)), 600)}}
        << 30.0 << qint64(180);
}

void TestHistoryFigures::energyFromPower()
{
    QFETCH(TDaySamples, samples);
    QFETCH(double, wh);
    QFETCH(qint64, seconds);
    const TPowerEnergy energy = EnergyFromPower(PowerCurve(samples, QDate(2026, 6, 21)));
    QVERIFY2(std::fabs(energy.Wh - wh) < 1e-6, qPrintable(QString::number(energy.Wh, 'f', 6)));
    QCOMPARE(energy.MSecs, seconds * 1000);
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
    // That read-out holds the energy so far, not the whole day's.
    const std::vector<TDayValue> readToday = archive.DailyValues(QDate(2026, 3, 10), QDate(2026, 3, 10));
    QCOMPARE(int(readToday.size()), 1);
    QCOMPARE(readToday.front().Wh, qint64(GeneratedWhUntil(QDate(2026, 3, 10), QTime(10, 29))));
    QVERIFY(readToday.front().Wh > 0 && readToday.front().Wh < GeneratedDayWh(QDate(2026, 3, 10)) / 2);
    QCOMPARE(GeneratedWhUntil(QDate(2026, 3, 10), QTime(23, 59, 59)), GeneratedDayWh(QDate(2026, 3, 10)));
    QCOMPARE(archive.DailyValues(QDate(2026, 3, 9), QDate(2026, 3, 9)).front().Wh, qint64(GeneratedDayWh(QDate(2026, 3, 9))));
    // The live power adds up to about the day's energy, and today's so far
    // to about today's read-out: an estimate beside a read-out agrees.
    const double dayFromPower = EnergyFromPower(PowerCurve(archive.DaySamples(QDate(2026, 3, 9)), QDate(2026, 3, 9))).Wh;
    QVERIFY2(std::fabs(dayFromPower / GeneratedDayWh(QDate(2026, 3, 9)) - 1) < 0.1, qPrintable(QString::number(dayFromPower)));
    const double todayFromPower = EnergyFromPower(PowerCurve(archive.DaySamples(QDate(2026, 3, 10)), QDate(2026, 3, 10))).Wh;
    QVERIFY2(std::fabs(todayFromPower / static_cast<double>(readToday.front().Wh) - 1) < 0.1,
             qPrintable(QString::number(todayFromPower)));
    QVERIFY(archive.ReadoutsCovering(QDate(2026, 3, 11)).empty());
    const TDaySamples samples = archive.DaySamples(QDate(2026, 3, 10));
    QVERIFY(!samples.Raw.empty());
    QCOMPARE(samples.Raw.back().MSecs, options.Now.toMSecsSinceEpoch());
    QCOMPARE(result.Samples, qint64(24 * 60 + 10 * 60 + 30 + 1));

    // A gap: no value on its days, whatever the read-outs after it.
    TArchive gapped(SqliteArchiveConfig(dir.filePath(QStringLiteral("gap.sqlite")), QStringLiteral("gen")));
    options.Gaps = {{QDate(2026, 2, 10), QDate(2026, 2, 15)}};
    options.LiveDays = 1;
    GenerateArchive(gapped, options);
    const std::vector<TDayValue> february = gapped.DailyValues(QDate(2026, 2, 1), QDate(2026, 2, 28));
    QCOMPARE(int(february.size()), 28 - 6);
    for (const TDayValue& d : february)
        QVERIFY2(d.Day < QDate(2026, 2, 10) || d.Day > QDate(2026, 2, 15), qPrintable(d.Day.toString(Qt::ISODate)));
    QCOMPARE(february.front().Wh, qint64(GeneratedDayWh(QDate(2026, 2, 1))));
}

OMBRIX_TEST_GUILESS_MAIN(TestHistoryFigures)
#include "tst_history_figures.moc"
