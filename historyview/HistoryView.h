#pragma once

#include "archive/Archive.h"
#include "logfile/Regional.h"
#include "historyview/PlantFigures.h"

#include <QDate>
#include <QString>

#include <optional>
#include <vector>

// What the history window shows and how it is worked out from the archive's
// daily values and samples: the views and how to move between them, the
// bars of days, months and years, the totals of a range, a day's power
// curve, and their texts. Pure functions: no widgets, no database.

// The views, as solar portals have them: a day's power curve, the days of
// a month, the months of a year, the years of the archive, and the days of
// any range.
enum THistoryViewKind { hvDay, hvMonth, hvYear, hvTotal, hvRange };

// A view: its kind and the days it covers, both included. Anchor is the
// day it was built around (a day of From..To): moving to the next month
// keeps the day of the month, switching from a year to a month view shows
// the anchor's month.
struct THistoryView {
    THistoryViewKind Kind = hvYear;
    QDate From;
    QDate To;
    QDate Anchor;
    bool operator==(const THistoryView&) const = default;
};

THistoryView DayView(const QDate& day);
THistoryView MonthView(const QDate& anchor);
THistoryView YearView(const QDate& anchor);
// The days from..to (in either order), anchored at from.
THistoryView RangeView(const QDate& from, const QDate& to);
// The whole years firstYear..lastYear. Before the archive has been read,
// the total view covers every day (TotalView() with no years), and
// ResolveTotalView narrows it to the years that have values.
THistoryView TotalView(int firstYear, int lastYear, const QDate& anchor);
THistoryView TotalView(const QDate& anchor);
bool IsResolved(const THistoryView& view);
THistoryView ResolveTotalView(const THistoryView& view, const std::vector<TDayValue>& days);

// The view steps periods on (negative: back): days, months, years, or a
// range by its own length. A total view stays. A view that would leave the
// years 1 to 9999 stays as it is.
THistoryView StepView(const THistoryView& view, int steps);
// The view of another kind around the same anchor; a range starts as the
// days the current view covers.
THistoryView SwitchView(const THistoryView& view, THistoryViewKind kind);

// --- Bars ----------------------------------------------------------------

// What a bar stands for: a day, a month or a year.
enum TPeriodKind { pkDay, pkMonth, pkYear };

// The bars of a view: days (month and range views, and the day view's
// value), months (year view), years (total view).
TPeriodKind BarPeriod(THistoryViewKind kind);

// The key (X position) of the period that holds date: the day number
// (TDateTime) of a day, year * 12 + month - 1 of a month, the year.
double PeriodKey(TPeriodKind kind, const QDate& date);
// The first day of the period of a key.
QDate PeriodStart(TPeriodKind kind, double key);
// The last day of the period that holds date.
QDate PeriodEnd(TPeriodKind kind, const QDate& date);

struct TEnergyBar {
    double Key = 0;
    QDate From;           // the period's first day
    QDate To;             // its last day
    qint64 Wh = 0;        // the sum of the days with a value
    int DaysCovered = 0;  // days with a value
    int Days = 0;         // days of the period
    bool operator==(const TEnergyBar&) const = default;
};

// One bar per period that has at least one day with a value, in order;
// periods without any value have no bar (a gap, not a zero). days: as
// TArchive::DailyValues gives them, ascending, each day once.
std::vector<TEnergyBar> AggregateDays(const std::vector<TDayValue>& days, TPeriodKind by);

// The keys of the full view: from three quarters of a period before the
// view's first period to as much after its last, so periods without values
// at either end show as gaps, and the first bar stands clear of the axis.
inline constexpr double kKeyPad = 0.75;
struct TKeySpan {
    double Lower = 0;
    double Upper = 0;
};
TKeySpan ViewKeySpan(const THistoryView& view);

// The days of the view that have no value although they could have one
// (up to today): gaps to mark, as against a day of 0 Wh. Keys of
// BarPeriod(view.Kind) for the periods (days, months or years) of the view
// up to today without any value.
std::vector<double> MissingKeys(const THistoryView& view, const std::vector<TEnergyBar>& bars, const QDate& today);

// Whether a bar covers only some of its days ("16 of 30 days").
inline bool IsPartial(const TEnergyBar& bar)
{
    return bar.DaysCovered < bar.Days;
}

// --- Units -----------------------------------------------------------------

// The unit in which a view shows energy, chosen once for the view from its
// largest value, so that the axis, the tooltips, the totals and the table
// agree: Wh below 1 kWh; kWh with two decimals below 10 kWh, one below
// 1,000 kWh, none below 10,000 kWh; MWh above (two decimals below 100 MWh).
enum TEnergyUnit { euWh, euKWh, euMWh };
struct TEnergyScale {
    TEnergyUnit Unit = euWh;
    int Decimals = 0;
    double Divisor() const;
    QString Symbol() const;
    bool operator==(const TEnergyScale&) const = default;
};
TEnergyScale EnergyScaleFor(double largestWh);
// The largest value (by its size) of the bars and further values.
double LargestWh(const std::vector<TEnergyBar>& bars);
// "12,3" and "12,3 kWh" in the scale's unit.
QString FormatEnergyNumber(double wh, const TEnergyScale& scale, const TRegionalSettings& regional, bool grouped = true);
QString FormatEnergy(double wh, const TEnergyScale& scale, const TRegionalSettings& regional);

// --- Earlier years ---------------------------------------------------------

// The same period of another year, placed on the shown period's keys: in a
// month view the days of that year's same month (a 29 February of a leap
// year on the key after the 28th), in a year view that year's months.
struct TYearSeries {
    int Year = 0;
    std::vector<TEnergyBar> Bars; // Key: the shown period's key of the same day or month
};

// Whether a view compares with earlier years (month and year views).
bool ComparesYears(THistoryViewKind kind);
// The days the reader must read for a view: its own, and for a comparing
// view every earlier year's too (from the first day there can be).
QDate ReadFrom(const THistoryView& view);
// The same period of every earlier year that has values in it, newest
// first; days: the daily values read (ReadFrom..view.To), ascending.
std::vector<TYearSeries> EarlierYears(const std::vector<TDayValue>& days, const THistoryView& view);
// The days of the view only.
std::vector<TDayValue> DaysOfView(const std::vector<TDayValue>& days, const THistoryView& view);
// The bar of series at key, or null.
const TEnergyBar* BarAtKey(const std::vector<TEnergyBar>& bars, double key);

// A difference to another year: "+32,2 kWh, +6,7 %" (no percentage when
// the other value is 0).
QString DifferenceText(qint64 wh, qint64 otherWh, const TEnergyScale& scale, const TRegionalSettings& regional);

// --- Comparing like with like ------------------------------------------------

// A period with days missing (a month so far, an outage) is compared on
// the days it has a value for: with the same days of an earlier year (the
// same month and day; a 29 February has none) where that year has a value
// too, and with the yield to expect on its days with a value. So a month
// of 4 days is set against 4 days, never against a whole month. The table,
// the totals, the tooltips, the titles of pictures and reports all use it.
struct TSameDays {
    int Days = 0;         // days with a value in both years
    qint64 Wh = 0;        // the shown period's energy on those days
    qint64 EarlierWh = 0; // the earlier year's energy on the same days
    bool operator==(const TSameDays&) const = default;
};
// The days of from..to that have a value, each with the same day yearsBack
// years before; nothing when no day has a value in both. days: ascending,
// each day once (as read, earlier years included).
std::optional<TSameDays> SameDaysEarlier(const std::vector<TDayValue>& days, const QDate& from, const QDate& to,
                                         int yearsBack = 1);
// What a period is set against the year before: "year before 430,1 kWh
// (+14,3 kWh, +3,3 %)" when all of its days are compared, "year before on
// the same 24 days 410,0 kWh (+34,4 kWh, +8,4 %)" when fewer, or that the
// year before has none of its days. days: the period's days.
QString YearBeforeText(const std::optional<TSameDays>& yearBefore, int days, const TEnergyScale& scale,
                       const TRegionalSettings& regional);
// A period's comparison with the year before, where the view makes one
// (month and year views) and the year before has values in that period:
// SameDaysEarlier of its days.
struct TYearBefore {
    bool Compared = false;
    std::optional<TSameDays> Same;
};
TYearBefore YearBeforeOf(const THistoryView& view, const std::vector<TDayValue>& days);

// The earlier years as a chart sets them beside the shown period's bars:
// where a shown bar lacks days (a month so far, an outage), each earlier
// year's value there is that of the same days (SameDaysEarlier), Days the
// shown bar's days with a value and DaysCovered how many of them the
// earlier year has; a year with none of them has no value there. Bars of
// whole periods stay as they are. days: as read, earlier years included.
std::vector<TYearSeries> EarlierOnShownDays(const std::vector<TYearSeries>& earlier,
                                            const std::vector<TEnergyBar>& shown, const std::vector<TDayValue>& days);

// How many earlier years a year view draws as lines of their own: the
// newest kEarlierLines; more than one further year is drawn as a band from
// the lowest to the highest month of those years, with their mean, since
// ten lines cannot be told apart.
inline constexpr size_t kEarlierLines = 3;
size_t EarlierLineCount(size_t years);
// The band of earlier years: for each key, the lowest, highest and mean
// value of the years that have the whole period there (a month of which
// some days lack a value would pull the band down).
struct TYearBand {
    int FirstYear = 0;
    int LastYear = 0;
    std::vector<double> Keys;
    std::vector<qint64> LowWh;
    std::vector<qint64> HighWh;
    std::vector<double> MeanWh;
};
TYearBand EarlierBand(const std::vector<TYearSeries>& years);

// The tooltip of a key in a view: the period, its energy and days, against
// the expected yield of its days with a value, and the earlier years'
// values with the difference on the same days; years beyond the drawn
// lines (lines) as their band. days: as read (earlier years included).
// bar may be null (a key where only earlier years have values).
QString CompareToolTip(const TEnergyBar* bar, double key, const THistoryView& view,
                       const std::vector<TYearSeries>& earlier, size_t lines, const std::vector<TDayValue>& days,
                       const TPlantSettings* plant, const TEnergyScale& scale, const TRegionalSettings& regional);

// --- Totals --------------------------------------------------------------

struct TEnergyTotals {
    qint64 Wh = 0;
    int DaysCovered = 0;
    int Days = 0;     // days from..to
    QDate BestDay;    // invalid when no day has a value; the earliest of equal days
    qint64 BestDayWh = 0;
    bool operator==(const TEnergyTotals&) const = default;
};

// Energy, days with a value and the best day of the days from..to.
TEnergyTotals TotalsOf(const std::vector<TDayValue>& days, const QDate& from, const QDate& to);

// --- A day's power -------------------------------------------------------

// A point of the power curve: hours since the day's start, the power (W),
// the time, and for a folded minute the number of samples and their lowest
// and highest power. A gap in the samples longer than kCurveGapMSecs is a
// point of Count 0 with the power NaN, so the curve breaks there.
struct TCurvePoint {
    double Hours = 0;
    double Watts = 0;
    qint64 MSecs = 0;
    int Count = 1;
    int Min = 0;
    int Max = 0;
    bool Folded = false;
    // Solar and grid voltage (V) and temperature (°C), means for a minute.
    double SolarU = 0;
    double NetzU = 0;
    double Temperature = 0;
};

inline constexpr qint64 kCurveGapMSecs = 5 * 60 * 1000;

struct TPowerCurve {
    QDate Day;
    qint64 DayStart = 0;   // the day's local midnight, ms since 1970 UTC
    double DayHours = 24;  // 23 or 25 on the days the clocks change
    std::vector<TCurvePoint> Points;
    int RawCount = 0;
    int MinuteCount = 0;
};

// The power over a day (in the PC's local time) from its raw samples and its
// folded minutes (their means), in time order.
TPowerCurve PowerCurve(const TDaySamples& samples, const QDate& day);

// --- Texts ---------------------------------------------------------------

// "14.04.2026", "April 2026", "2026".
QString PeriodName(TPeriodKind kind, const QDate& date, const TRegionalSettings& regional);
// The view's heading: "14.04.2026", "April 2026", "2026", "2017 – 2026",
// "01.04.2026 – 30.04.2026".
QString ViewTitle(const THistoryView& view, const TRegionalSettings& regional);
// A bar's tooltip: "14.04.2026: 12,3 kWh" for a day; for a month or a year
// "April 2026: 312,5 kWh" and a line "28 of 30 days with a value".
QString BarToolTip(const TEnergyBar& bar, TPeriodKind kind, const TEnergyScale& scale,
                   const TRegionalSettings& regional);
// "Energy 312,5 kWh · best day 14.04.2026 with 22,3 kWh · 28 of 30 days
// with a value", or that no day of the range has a value. With the year
// before (where yearBefore is compared: month and year views) its figure on the same
// days (YearBeforeText); with the plant's figures also the yield per kWp,
// the money earned, the CO2 avoided and the share of the expected yield
// (expectedWh: of the days with a value).
QString TotalsText(const TEnergyTotals& totals, const TEnergyScale& scale, const TRegionalSettings& regional,
                   const TPlantSettings* plant = nullptr, std::optional<double> expectedWh = std::nullopt,
                   const TYearBefore& yearBefore = TYearBefore());
// The title line of a picture or a report of a view: the plant, the period,
// its energy, how many days have a value where some lack one, the year
// before on the same days (month and year views) and the share of the
// expected yield: "Dach · June 2026 · 444,4 kWh · 24 of 30 days with a
// value · year before on the same 24 days 410,0 kWh (+34,4 kWh, +8,4 %) ·
// 107 % of the expected 414,9 kWh".
QString PeriodHeadline(const QString& plant, const THistoryView& view, const TEnergyTotals& totals,
                       const TYearBefore& yearBefore, std::optional<double> expectedWh,
                       const TEnergyScale& scale, const TRegionalSettings& regional);
// The label of a key on the date axis: months as "Apr" (with the year,
// "Apr 2026", when the view spans several years), years as "2026".
QString PeriodAxisLabel(TPeriodKind kind, double key, bool withYear);
// A day's label on the date axis: "14.04", with the year ("14.04.26") when
// the view spans several years.
QString DayAxisLabel(double key, bool withYear, const TRegionalSettings& regional);
// The ticks of a date axis of days between lower and upper (day numbers)
// when at most maxTicks labels fit: days a step apart from origin while
// that step is shorter than four weeks; beyond, the first days of months
// (every 1, 2, 3 or 6 months) or of years (every 1, 2, 5, 10 ... years),
// so that a long range reads "Jan 2021", "2022", never "31.12.20".
struct TDayTicks {
    std::vector<double> Keys;
    TPeriodKind Unit = pkDay; // pkDay: days; pkMonth: months' first days; pkYear: years' first days
};
TDayTicks DayAxisTicks(double lower, double upper, int maxTicks, double origin);
// The label of such a tick: DayAxisLabel for days, "Jan 2021" (or "Jan"
// within one year) for a month, "2021" for a year.
QString DayTickLabel(double key, TPeriodKind unit, bool withYear, const TRegionalSettings& regional);
// The step between two labels of months (1, 2, 3, 6, 12, then years) or
// years (1, 2, 5, 10, ...) so that no more than maxTicks fit into range.
double PeriodTickStep(TPeriodKind kind, double range, int maxTicks);
// The curve's time axis: the local time of day at hours after the day's
// start ("06:00"); the step of its labels in hours.
QString CurveAxisLabel(const TPowerCurve& curve, double hours, const TRegionalSettings& regional);
double CurveTickStep(double rangeHours, int maxTicks);
// A point's tooltip: "12:34:56: 3.456 W"; a folded minute
// "12:34: 3.456 W (mean of 60 samples, 3.100 to 3.800 W)"; with sides
// also the voltages and the temperature that are shown ("Us 300 V").
enum TCurveSide { csSolarU = 1, csNetzU = 2, csTemperature = 4 };
QString CurvePointText(const TCurvePoint& point, const TRegionalSettings& regional, int sides = 0);
// The energy of a day from its live power: the power integrated over time
// (trapezoids between neighbouring points), in Wh; a stretch without a
// sample for longer than kCurveGapMSecs is not bridged, so an outage counts
// nothing rather than a guess. For a folded minute its mean power stands
// for the minute.
struct TPowerEnergy {
    double Wh = 0;
    qint64 MSecs = 0; // the time the estimate covers
};
TPowerEnergy EnergyFromPower(const TPowerCurve& curve);
// What a day view says of the day's energy: the read-out's value (readoutWh;
// none when no read-out has the day) and, for today or a day no read-out
// has given yet, the estimate from the live power beside it, said to be an
// estimate: "so far about 12,3 kWh from the live power (estimate) · read-out
// 0,97 kWh".
QString DayEnergyText(const TPowerCurve& curve, std::optional<qint64> readoutWh, bool today,
                      const TRegionalSettings& regional);
// A line about the day: its energy (DayEnergyText), the peak, how many
// samples, raw or folded, or none.
QString CurveSummary(const TPowerCurve& curve, const std::vector<TDayValue>& days,
                     const TRegionalSettings& regional, bool today = false);

// The file name an export proposes: what it holds, then the period, ISO
// ordered: "OB-Energy_2026-04.csv" (daily values), "OB-Samples_2026-04-14.csv"
// (a day's live values), "OB-Chart_2026.png", "OB-Table_2026.csv",
// "OB-Report_2026-04.pdf", "OB-Energy_2017-2026.csv",
// "OB-Energy_2026-04-10_2026-05-09.csv".
QString ExportFileName(const QString& what, const THistoryView& view, const QString& extension);
// The period part of it: "2026-04", "2026-04-14", "2017-2026", ...
QString PeriodFileName(const THistoryView& view);

// --- The table ---------------------------------------------------------------

// A row of the table: a period of the view (every day of a month, every
// month of a year, every year of the total view), with or without a value.
struct TTableRow {
    QDate From;
    QDate To;
    std::optional<qint64> Wh;
    int DaysCovered = 0;
    int Days = 0;
    // The year before on the same days (SameDaysEarlier); none in a row
    // without a value, or where the year before has none of its days.
    std::optional<TSameDays> YearBefore;
    std::optional<double> ExpectedWh; // of the days with a value
};

struct THistoryTable {
    TPeriodKind Period = pkDay;
    bool Compared = false; // columns for the year before and the difference
    bool HasPlant = false; // columns for expected yield and yield per kWp
    double PeakPowerKWp = 0;
    bool HasTariff = false; // a column for the money earned ([Plant] Tariff=)
    double Tariff = 0;
    QString Currency;
    std::vector<TTableRow> Rows;
    TTableRow Total;
};

// The table of a view: its periods, the year before on the same days (month,
// year and total views; the total of the total view has none), expected
// yield and yield per kWp where the plant's peak power is known, the money
// earned where its tariff is set; and the total. days: as read, earlier
// years included.
THistoryTable BuildTable(const THistoryView& view, const std::vector<TDayValue>& days, const TPlantSettings& plant);
// The table's cells as shown: a header (its texts broken into lines, so
// that the columns stay narrow), then a row of texts per row and one for
// the total. Energies in the scale's unit with thousands grouped; a year
// before compared on fewer days than the row has a value for is marked "*".
std::vector<QStringList> TableCells(const THistoryTable& table, const TEnergyScale& scale,
                                    const TRegionalSettings& regional);
// What the table's figures mean, for the line under it: the year before on
// the same days (and what "*" says), the expected yield of the days with a
// value, and that rows are rounded while totals add the exact values.
QString TableNote(const THistoryTable& table);
// The table as a spreadsheet copies it: cells separated by tabs, rows by
// line feeds, numbers without thousands separators or marks.
QString TableClipboardText(const THistoryTable& table, const TEnergyScale& scale, const TRegionalSettings& regional);
// The table as CSV (";" between fields, CR LF, UTF-8): ISO periods, exact Wh
// in columns of their own (and the days compared), other numbers with "."
// as decimal point.
QByteArray TableCsv(const THistoryTable& table, const TEnergyScale& scale);

// The display format of the date fields of a view: the whole short date for
// a day or a range, month and year for a month, the year for a year
// ("dd.MM.yyyy", "MM.yyyy", "yyyy" with a German PC's settings).
QString DateFieldFormat(THistoryViewKind kind, const TRegionalSettings& regional);
