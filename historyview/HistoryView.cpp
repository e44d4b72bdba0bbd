/*
 * Computes what a history display shows for a day, month, year, free range or all years: bars,
 * totals, axis ticks, power curve, comparison with earlier years, and table. A THistoryView fixes
 * the inclusive dates; day values, sorted by ascending date, are cut to it and summed per period
 * by AggregateDays. PeriodKey gives a period the number that bars and lookups share, and
 * PeriodStart turns it back into a date. A view of all years starts out unresolved and needs
 * ResolveTotalView once the days are known. The functions keep no state between calls.
 */
#include "historyview/HistoryView.h"

#include "base/DateTime.h"
#include "logfile/EnergyFormat.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numeric>

namespace {

// The calendar limits that StepView keeps to. Together they also mark a total view whose years are
// not known yet; see IsResolved.
const QDate kFirstDay(1, 1, 1);
const QDate kLastDay(9999, 12, 31);

// std::clamp requires from <= to; the callers pass bounds that are already in order.
QDate Clamped(const QDate& day, const QDate& from, const QDate& to)
{
    return std::clamp(day, from, to);
}

// Date arithmetic beyond what QDate can hold yields an invalid date, so validity is tested before
// the comparison with the limits.
bool InYears(const THistoryView& view)
{
    return view.From.isValid() && view.To.isValid() && view.From >= kFirstDay && view.To <= kLastDay;
}

// The texts of this file, for the translation tools.
class TViewText {
    // The context must match the one in the QT_TRANSLATE_NOOP entries below, because tr looks a
    // text up by context and source text.
    Q_DECLARE_TR_FUNCTIONS(THistoryView)
};

// Only marked for translation here; MonthName translates at each call, so a translator installed
// after start-up still takes effect.
const char* const kMonthNames[] = {
    QT_TRANSLATE_NOOP("THistoryView", "January"),  QT_TRANSLATE_NOOP("THistoryView", "February"),
    QT_TRANSLATE_NOOP("THistoryView", "March"),    QT_TRANSLATE_NOOP("THistoryView", "April"),
    QT_TRANSLATE_NOOP("THistoryView", "May"),      QT_TRANSLATE_NOOP("THistoryView", "June"),
    QT_TRANSLATE_NOOP("THistoryView", "July"),     QT_TRANSLATE_NOOP("THistoryView", "August"),
    QT_TRANSLATE_NOOP("THistoryView", "September"), QT_TRANSLATE_NOOP("THistoryView", "October"),
    QT_TRANSLATE_NOOP("THistoryView", "November"), QT_TRANSLATE_NOOP("THistoryView", "December"),
};
// "May" stands in both lists with the same context, so its long and its short form share one
// translation.
const char* const kShortMonthNames[] = {
    QT_TRANSLATE_NOOP("THistoryView", "Jan"), QT_TRANSLATE_NOOP("THistoryView", "Feb"),
    QT_TRANSLATE_NOOP("THistoryView", "Mar"), QT_TRANSLATE_NOOP("THistoryView", "Apr"),
    QT_TRANSLATE_NOOP("THistoryView", "May"), QT_TRANSLATE_NOOP("THistoryView", "Jun"),
    QT_TRANSLATE_NOOP("THistoryView", "Jul"), QT_TRANSLATE_NOOP("THistoryView", "Aug"),
    QT_TRANSLATE_NOOP("THistoryView", "Sep"), QT_TRANSLATE_NOOP("THistoryView", "Oct"),
    QT_TRANSLATE_NOOP("THistoryView", "Nov"), QT_TRANSLATE_NOOP("THistoryView", "Dec"),
};

QString MonthName(int month, QLocale::FormatType format)
{
    // An invalid QDate has month 0, which would index in front of the array; it gets an empty name
    // instead.
    if (month < 1 || month > 12)
        return {};
    if (format == QLocale::ShortFormat)
        return TViewText::tr(kShortMonthNames[month - 1]);
    return TViewText::tr(kMonthNames[month - 1]);
}

QString DaysText(int covered, int days, const TRegionalSettings& regional)
{
    return TViewText::tr("%1 of %2 days with a value")
        .arg(FormatMarkValue(covered, regional), FormatMarkValue(days, regional));
}

// A chosen step: the first of steps that puts no more than maxTicks into
// range; beyond the list, its last times 1, 2, 5, 10, ...
double FirstStep(std::initializer_list<double> steps, double range, int maxTicks)
{
    // With at least one tick allowed, the loops below have a limit that a large enough step can
    // meet.
    maxTicks = std::max(1, maxTicks);
    // Written as a negation so that NaN is caught along with zero and negative ranges.
    if (!(range > 0) || !std::isfinite(range))
        return *steps.begin();
    // The steps must be ascending, as the first that fits wins: CurveTickStep for 24 hours and at
    // most 10 ticks passes over 2 (12 ticks) and takes 3 (8 ticks).
    for (const double step : steps) {
        if (range / step <= maxTicks)
            return step;
    }
    const double last = *(steps.end() - 1);
    // A list ending in 1 goes on with 2, 5, 10, 20, 50 and so on: a range of 30 with at most 10
    // ticks fails at 2 (15) and stops at 5 (6). The limit of 1e12 ends the search for enormous
    // ranges.
    for (double magnitude = 1;; magnitude *= 10) {
        for (const double factor : {2.0, 5.0, 10.0}) {
            const double step = last * factor * magnitude;
            if (range / step <= maxTicks || step > 1e12)
                return step;
        }
    }
}

QString Thousands(qint64 n, const TRegionalSettings& regional)
{
    return FormatMarkValue(static_cast<double>(n), regional);
}

// A share as a whole percentage: "107".
QString Percent(double share, const TRegionalSettings& regional)
{
    return FormatFixed(100.0 * share, 0, regional);
}

QString LocalTimeText(qint64 msecs, const TRegionalSettings& regional, bool withSeconds)
{
    // fromMSecsSinceEpoch yields local time, so the text follows the PC's time zone.
    return FormatTimeOfDay(QDateTime::fromMSecsSinceEpoch(msecs).time(), regional, withSeconds);
}

} // namespace

// --- Views -----------------------------------------------------------------

THistoryView DayView(const QDate& day)
{
    return {hvDay, day, day, day};
}

// The anchor stays as given and does not move to the first of the month, so that switching on to a
// day view returns to the same day.
THistoryView MonthView(const QDate& anchor)
{
    const QDate first(anchor.year(), anchor.month(), 1);
    return {hvMonth, first, QDate(anchor.year(), anchor.month(), anchor.daysInMonth()), anchor};
}

THistoryView YearView(const QDate& anchor)
{
    return {hvYear, QDate(anchor.year(), 1, 1), QDate(anchor.year(), 12, 31), anchor};
}

// Accepts the two dates in either order; the anchor becomes the earlier one.
THistoryView RangeView(const QDate& from, const QDate& to)
{
    const QDate first = std::min(from, to);
    const QDate last = std::max(from, to);
    return {hvRange, first, last, first};
}

// Accepts the years in either order and moves an anchor outside them to the nearest end: 2019 to
// 2022 with an anchor in 2024 puts it on 31 December 2022.
THistoryView TotalView(int firstYear, int lastYear, const QDate& anchor)
{
    const QDate from(std::min(firstYear, lastYear), 1, 1);
    const QDate to(std::max(firstYear, lastYear), 12, 31);
    return {hvTotal, from, to, Clamped(anchor, from, to)};
}

// The unresolved form: it spans the whole calendar until ResolveTotalView replaces it with the
// years that have values. MissingKeys and BuildTable check IsResolved first, or they would step
// through 9999 years.
THistoryView TotalView(const QDate& anchor)
{
    return {hvTotal, kFirstDay, kLastDay, anchor};
}

bool IsResolved(const THistoryView& view)
{
    return view.Kind != hvTotal || view.From != kFirstDay || view.To != kLastDay;
}

// Reads the years off the first and last entries, so days must be ascending. With no values the
// anchor's year stands in, which still gives a view of definite years.
THistoryView ResolveTotalView(const THistoryView& view, const std::vector<TDayValue>& days)
{
    if (days.empty())
        return TotalView(view.Anchor.year(), view.Anchor.year(), view.Anchor);
    return TotalView(days.front().Day.year(), days.back().Day.year(), view.Anchor);
}

// Moves a view by whole periods, forwards or backwards. For days, months and years the anchor
// moves and the period is rebuilt around it. QDate shortens a day that the target month lacks, so
// 31 January steps to the end of February, and from there back to 28 or 29 January.
THistoryView StepView(const THistoryView& view, int steps)
{
    THistoryView next = view;
    switch (view.Kind) {
    case hvDay:
        next = DayView(view.Anchor.addDays(steps));
        break;
    case hvMonth:
        next = MonthView(view.Anchor.addMonths(steps));
        break;
    case hvYear:
        next = YearView(view.Anchor.addYears(steps));
        break;
    case hvRange: {
        // A range moves by its own length, so neighbouring ranges neither overlap nor leave days
        // out: 10 to 16 April is 7 days, and one step back gives 3 to 9 April. The product is
        // formed in 64 bits.
        const qint64 shift = static_cast<qint64>(steps) * (view.From.daysTo(view.To) + 1);
        next = {hvRange, view.From.addDays(shift), view.To.addDays(shift), view.Anchor.addDays(shift)};
        break;
    }
    case hvTotal:
        break;
    }
    // A step that leaves the years 1 to 9999 returns the view as it was, so the caller can step
    // without checking the limits.
    return InYears(next) ? next : view;
}

// Carries the anchor over, so the day last looked at lies inside the new period. A switch to
// hvTotal gives the unresolved form, which has to go through ResolveTotalView before its years can
// be listed.
THistoryView SwitchView(const THistoryView& view, THistoryViewKind kind)
{
    if (kind == view.Kind)
        return view;
    switch (kind) {
    case hvDay:
        return DayView(view.Anchor);
    case hvMonth:
        return MonthView(view.Anchor);
    case hvYear:
        return YearView(view.Anchor);
    case hvTotal:
        return TotalView(view.Anchor);
    case hvRange:
        break;
    }
    // The whole calendar makes no usable range, so the anchor's month is taken.
    if (!IsResolved(view))
        return RangeView(MonthView(view.Anchor).From, MonthView(view.Anchor).To);
    THistoryView range = RangeView(view.From, view.To);
    // RangeView puts the anchor on the first day; the previous one is restored here, held within
    // the range.
    range.Anchor = Clamped(view.Anchor, range.From, range.To);
    return range;
}

// --- Bars ------------------------------------------------------------------

TPeriodKind BarPeriod(THistoryViewKind kind)
{
    switch (kind) {
    case hvYear:
        return pkMonth;
    case hvTotal:
        return pkYear;
    case hvDay:
    case hvMonth:
    case hvRange:
        break;
    }
    return pkDay;
}

// Months are counted through from year 0, so neighbours differ by 1 even across a year's end:
// April 2024 is 2024 * 12 + 3 = 24291. Equal periods go through the same calculation and give
// equal keys, which is why the lookups may compare doubles exactly.
double PeriodKey(TPeriodKind kind, const QDate& date)
{
    switch (kind) {
    case pkMonth:
        return date.year() * 12.0 + date.month() - 1;
    case pkYear:
        return date.year();
    case pkDay:
        break;
    }
    return DateTimeFromQDate(date);
}

// Inverse of PeriodKey, giving the first day of the period. A key between two periods belongs to
// the lower one, so any position on an axis can be asked for. Month and year keys outside the
// years 1 to 9999 give an invalid date, which callers test for.
QDate PeriodStart(TPeriodKind kind, double key)
{
    if (!std::isfinite(key))
        return {};
    switch (kind) {
    case pkMonth: {
        const qint64 k = std::llround(std::floor(key));
        // Integer division rounds towards zero, so negative keys need their own branch to round
        // down: -1 becomes year -1 and month 12, where plain division would give month 0. For
        // 24291 the result is year 2024 and month 4.
        const qint64 year = k >= 0 ? k / 12 : -((-k + 11) / 12);
        const int month = static_cast<int>(k - year * 12) + 1;
        return year >= 1 && year <= 9999 ? QDate(static_cast<int>(year), month, 1) : QDate();
    }
    case pkYear: {
        const double year = std::floor(key);
        return year >= 1 && year <= 9999 ? QDate(static_cast<int>(year), 1, 1) : QDate();
    }
    case pkDay:
        break;
    }
    return QDateFromDateTime(std::floor(key));
}

// Takes any date within the period, not only its first day.
QDate PeriodEnd(TPeriodKind kind, const QDate& date)
{
    switch (kind) {
    case pkMonth:
        return QDate(date.year(), date.month(), date.daysInMonth());
    case pkYear:
        return QDate(date.year(), 12, 31);
    case pkDay:
        break;
    }
    return date;
}

// Sums daily values into one bar per period; a period without a value gets no bar. days must be
// ascending, because only the newest bar is compared: values on 29 April, 30 April and 1 May give
// an April bar with 2 of 30 days covered and a May bar with 1 of 31.
std::vector<TEnergyBar> AggregateDays(const std::vector<TDayValue>& days, TPeriodKind by)
{
    std::vector<TEnergyBar> bars;
    for (const TDayValue& day : days) {
        const double key = PeriodKey(by, day.Day);
        if (bars.empty() || bars.back().Key != key) {
            TEnergyBar bar;
            bar.Key = key;
            bar.From = PeriodStart(by, key);
            bar.To = PeriodEnd(by, day.Day);
            // Calendar days of the period with both ends counted, whether or not they have values;
            // DaysCovered counts those that do.
            bar.Days = static_cast<int>(bar.From.daysTo(bar.To)) + 1;
            bars.push_back(bar);
        }
        bars.back().Wh += day.Wh;
        ++bars.back().DaysCovered;
    }
    return bars;
}

TKeySpan ViewKeySpan(const THistoryView& view)
{
    const TPeriodKind period = BarPeriod(view.Kind);
    return {PeriodKey(period, view.From) - kKeyPad, PeriodKey(period, view.To) + kKeyPad};
}

// --- Totals ----------------------------------------------------------------

TEnergyTotals TotalsOf(const std::vector<TDayValue>& days, const QDate& from, const QDate& to)
{
    TEnergyTotals totals;
    totals.Days = static_cast<int>(from.daysTo(to)) + 1;
    for (const TDayValue& day : days) {
        // Both ends belong to the range, matching the + 1 in Days.
        if (day.Day < from || day.Day > to)
            continue;
        totals.Wh += day.Wh;
        ++totals.DaysCovered;
        // The validity test takes the first day whatever its value, even 0; after that a tie keeps
        // the earlier entry.
        if (!totals.BestDay.isValid() || day.Wh > totals.BestDayWh) {
            totals.BestDay = day.Day;
            totals.BestDayWh = day.Wh;
        }
    }
    return totals;
}

// --- A day's power ---------------------------------------------------------

TPowerCurve PowerCurve(const TDaySamples& samples, const QDate& day)
{
    TPowerCurve curve;
    curve.Day = day;
    const TTimeRange range = LocalDay(day);
    curve.DayStart = range.From;
    // Taken from the day's bounds and not fixed at 24, since a local day with a clock change can
    // have 23 or 25 hours.
    curve.DayHours = (range.To - range.From) / 3600000.0;
    curve.RawCount = static_cast<int>(samples.Raw.size());
    curve.MinuteCount = static_cast<int>(samples.Minutes.size());
    // The extra 16 leave room for some gap markers without another allocation.
    curve.Points.reserve(samples.Raw.size() + samples.Minutes.size() + 16);

    // Appends a point; points must arrive in ascending time. Where the pause since the previous
    // point exceeds kCurveGapMSecs, a marker goes in halfway between them first: its NaN watts
    // make the plot break the line, and its Count of 0 tells the text and energy functions to skip
    // it.
    const auto add = [&](TCurvePoint point) {
        point.Hours = (point.MSecs - curve.DayStart) / 3600000.0;
        if (!curve.Points.empty() && point.MSecs - curve.Points.back().MSecs > kCurveGapMSecs) {
            TCurvePoint gap;
            gap.MSecs = (curve.Points.back().MSecs + point.MSecs) / 2;
            gap.Hours = (curve.Points.back().Hours + point.Hours) / 2;
            gap.Watts = std::numeric_limits<double>::quiet_NaN();
            gap.Count = 0;
            curve.Points.push_back(gap);
        }
        curve.Points.push_back(point);
    };

    // Raw samples and folded minutes, merged in time order.
    size_t r = 0;
    size_t m = 0;
    while (r < samples.Raw.size() || m < samples.Minutes.size()) {
        // The earlier of the two next entries goes first, and at equal times the raw sample wins.
        // When the minutes are used up, the loop condition ensures that a raw sample is left.
        const bool takeRaw = m >= samples.Minutes.size()
            || (r < samples.Raw.size() && samples.Raw[r].MSecs <= samples.Minutes[m].MSecs);
        TCurvePoint point;
        if (takeRaw) {
            const TSample& s = samples.Raw[r++];
            point.MSecs = s.MSecs;
            point.Watts = s.Values.Leistung;
            // A single sample is its own minimum and maximum, so both fields are usable for either
            // kind of point.
            point.Min = point.Max = s.Values.Leistung;
            point.SolarU = s.Values.SolarU;
            point.NetzU = s.Values.NetzU;
            point.Temperature = s.Values.Temperatur;
        } else {
            const TMinuteSample& s = samples.Minutes[m++];
            point.MSecs = s.MSecs;
            point.Watts = s.Leistung.Mean;
            point.Count = s.Count;
            point.Min = s.Leistung.Min;
            point.Max = s.Leistung.Max;
            point.SolarU = s.SolarU.Mean;
            point.NetzU = s.NetzU.Mean;
            point.Temperature = s.Temperatur.Mean;
            point.Folded = true;
        }
        add(point);
    }
    return curve;
}

// --- Texts -----------------------------------------------------------------

QString PeriodName(TPeriodKind kind, const QDate& date, const TRegionalSettings& regional)
{
    switch (kind) {
    case pkMonth:
        return MonthName(date.month(), QLocale::LongFormat) + QLatin1Char(' ') + QString::number(date.year());
    case pkYear:
        return QString::number(date.year());
    case pkDay:
        break;
    }
    return FormatShortDate(date, regional);
}

QString ViewTitle(const THistoryView& view, const TRegionalSettings& regional)
{
    const QString dash = QStringLiteral(" \u2013 ");
    switch (view.Kind) {
    case hvDay:
        return FormatShortDate(view.From, regional);
    case hvMonth:
        return PeriodName(pkMonth, view.From, regional);
    case hvYear:
        return PeriodName(pkYear, view.From, regional);
    case hvTotal:
        // Checked before the years are read, as the whole-calendar bounds would otherwise appear
        // as a title from 1 to 9999.
        if (!IsResolved(view))
            return TViewText::tr("All years");
        if (view.From.year() == view.To.year())
            return QString::number(view.From.year());
        return QString::number(view.From.year()) + dash + QString::number(view.To.year());
    case hvRange:
        break;
    }
    return FormatShortDate(view.From, regional) + dash + FormatShortDate(view.To, regional);
}

QString BarToolTip(const TEnergyBar& bar, TPeriodKind kind, const TEnergyScale& scale,
                   const TRegionalSettings& regional)
{
    const QString energy = FormatEnergy(static_cast<double>(bar.Wh), scale, regional);
    // A day's bar covers a single day, so a count of covered days would add nothing.
    if (kind == pkDay)
        return FormatShortDate(bar.From, regional) + QStringLiteral(": ") + energy;
    return PeriodName(kind, bar.From, regional) + QStringLiteral(": ") + energy + QLatin1Char('\n')
        + DaysText(bar.DaysCovered, bar.Days, regional);
}

QString TotalsText(const TEnergyTotals& totals, const TEnergyScale& scale, const TRegionalSettings& regional,
                   const TPlantSettings* plant, std::optional<double> expectedWh, const TYearBefore& yearBefore)
{
    // Leaving here also protects the end of the text, because BestDay is invalid when no day was
    // counted.
    if (totals.DaysCovered == 0)
        return TViewText::tr("No day of this range has a value");
    const QString dot = QStringLiteral(" \u00b7 ");
    const double wh = static_cast<double>(totals.Wh);
    QStringList parts;
    parts << TViewText::tr("Energy %1").arg(FormatEnergy(wh, scale, regional));
    if (yearBefore.Compared)
        parts << YearBeforeText(yearBefore.Same, totals.Days, scale, regional);
    if (plant) {
        // The decimals shrink as the number grows: 3.25, 45.3 and 950 get 2, 1 and 0 of them.
        // Without a specific yield the entry is left out.
        if (const std::optional<double> specific = SpecificYield(*plant, wh))
            parts << FormatFixed(*specific, *specific < 10 ? 2 : *specific < 100 ? 1 : 0, regional)
                    + QStringLiteral(" kWh/kWp");
        parts << FormatMoney(Earnings(*plant, wh), plant->Currency, regional);
        parts << TViewText::tr("%1 CO2 avoided").arg(FormatCo2(Co2Grams(*plant, wh), regional));
        // Tested for being above 0 because it is the divisor: 60 kWh against an expected 80 kWh
        // reads 75 %.
        if (expectedWh && *expectedWh > 0)
            parts << TViewText::tr("%1 % of the expected %2")
                         .arg(Percent(wh / *expectedWh, regional), FormatEnergy(*expectedWh, scale, regional));
    }
    parts << TViewText::tr("best day %1 with %2")
                 .arg(FormatShortDate(totals.BestDay, regional),
                      FormatEnergy(static_cast<double>(totals.BestDayWh), scale, regional));
    parts << DaysText(totals.DaysCovered, totals.Days, regional);
    return parts.join(dot);
}

QString PeriodHeadline(const QString& plant, const THistoryView& view, const TEnergyTotals& totals,
                       const TYearBefore& yearBefore, std::optional<double> expectedWh, const TEnergyScale& scale,
                       const TRegionalSettings& regional)
{
    const QString dot = QStringLiteral(" \u00b7 ");
    QStringList parts{plant, ViewTitle(view, regional)};
    // A period without values is named by plant and title alone.
    if (totals.DaysCovered > 0) {
        const double wh = static_cast<double>(totals.Wh);
        parts << FormatEnergy(wh, scale, regional);
        // Unlike in TotalsText, the day count appears only when days are missing, which keeps the
        // headline of a complete period short.
        if (totals.DaysCovered < totals.Days)
            parts << DaysText(totals.DaysCovered, totals.Days, regional);
        if (yearBefore.Compared)
            parts << YearBeforeText(yearBefore.Same, totals.Days, scale, regional);
        if (expectedWh && *expectedWh > 0)
            parts << TViewText::tr("%1 % of the expected %2")
                         .arg(Percent(wh / *expectedWh, regional), FormatEnergy(*expectedWh, scale, regional));
    }
    return parts.join(dot);
}

QString PeriodAxisLabel(TPeriodKind kind, double key, bool withYear)
{
    const QDate start = PeriodStart(kind, key);
    if (!start.isValid())
        return {};
    switch (kind) {
    case pkMonth: {
        const QString month = MonthName(start.month(), QLocale::ShortFormat);
        return withYear ? month + QLatin1Char(' ') + QString::number(start.year()) : month;
    }
    case pkYear:
        return QString::number(start.year());
    case pkDay:
        break;
    }
    // Days are labelled by DayAxisLabel, which needs the regional settings that this function does
    // not receive.
    return {};
}

// The listed month steps divide a year evenly: 36 months with at most 10 ticks pass over 3 (12
// ticks) and use 6 (6 ticks). Longer ranges go on with 24, 60 and 120 months through FirstStep.
double PeriodTickStep(TPeriodKind kind, double range, int maxTicks)
{
    switch (kind) {
    case pkMonth:
        return FirstStep({1, 2, 3, 6, 12}, range, maxTicks);
    case pkYear:
        return FirstStep({1}, range, maxTicks);
    case pkDay:
        break;
    }
    return DayTickStep(range, maxTicks);
}

QString CurveAxisLabel(const TPowerCurve& curve, double hours, const TRegionalSettings& regional)
{
    // The negated test also turns NaN away. The small tolerance keeps the label at the very end of
    // the day, where rounding may land just above DayHours.
    if (!(hours >= 0) || hours > curve.DayHours + 1e-9)
        return {};
    // Hours are time elapsed since DayStart, not clock hours: 1.5 adds 5400000 ms, and only the
    // resulting instant is turned into local time. Labels thus follow a clock change during the
    // day.
    return LocalTimeText(curve.DayStart + std::llround(hours * 3600000.0), regional, false);
}

double CurveTickStep(double rangeHours, int maxTicks)
{
    return FirstStep({1.0 / 60, 2.0 / 60, 5.0 / 60, 10.0 / 60, 15.0 / 60, 0.5, 1, 2, 3, 6, 12}, rangeHours, maxTicks);
}

QString CurvePointText(const TCurvePoint& point, const TRegionalSettings& regional, int sides)
{
    // A gap marker from PowerCurve has no values to report.
    if (point.Count == 0)
        return {};
    const QString watts = FormatValueUnit(point.Watts, QStringLiteral("W"), regional);
    QString text;
    if (!point.Folded)
        text = LocalTimeText(point.MSecs, regional, true) + QStringLiteral(": ") + watts;
    else
        text = LocalTimeText(point.MSecs, regional, false) + QStringLiteral(": ") + watts
            + TViewText::tr(" (mean of %1 samples, %2 to %3)")
                  .arg(Thousands(point.Count, regional), FormatMarkValue(point.Min, regional),
                       FormatValueUnit(point.Max, QStringLiteral("W"), regional));
    // Adds one line per quantity chosen in the bit set sides. Folded minutes hold means and get
    // one decimal; raw readings get none.
    const auto one = [&](const QString& name, double value, const QString& unit) {
        return QLatin1Char('\n') + name + QLatin1Char(' ') + FormatFixed(value, point.Folded ? 1 : 0, regional)
            + QLatin1Char(' ') + unit;
    };
    if (sides & csSolarU)
        text += one(TViewText::tr("Solar voltage"), point.SolarU, QStringLiteral("V"));
    if (sides & csNetzU)
        text += one(TViewText::tr("Grid voltage"), point.NetzU, QStringLiteral("V"));
    if (sides & csTemperature)
        text += one(TViewText::tr("Temperature"), point.Temperature, QStringLiteral("\u00b0C"));
    return text;
}

// Integrates power over time by the trapezoidal rule: two neighbouring points add their mean power
// times the time between them. 1000 W and 2000 W one minute apart add 1500 * 60000 / 3600000 = 25
// Wh. A point without a neighbour adds nothing.
TPowerEnergy EnergyFromPower(const TPowerCurve& curve)
{
    TPowerEnergy energy;
    const TCurvePoint* before = nullptr;
    for (const TCurvePoint& p : curve.Points) {
        if (p.Count == 0 || std::isnan(p.Watts)) {
            before = nullptr; // a gap: not bridged
            continue;
        }
        if (before) {
            const qint64 step = p.MSecs - before->MSecs;
            // Points at the same time enclose no energy, and a pause longer than the limit has
            // none that could be known. MSecs grows only by the time that Wh accounts for.
            if (step > 0 && step <= kCurveGapMSecs) {
                energy.Wh += (before->Watts + p.Watts) / 2 * static_cast<double>(step) / 3600000.0;
                energy.MSecs += step;
            }
        }
        before = &p;
    }
    return energy;
}

QString DayEnergyText(const TPowerCurve& curve, std::optional<qint64> readoutWh, bool today,
                      const TRegionalSettings& regional)
{
    // Live power is integrated while the day is still running or when it has no read-out; a
    // finished day with a read-out shows that figure alone. Without samples there is nothing to
    // estimate from.
    const bool estimate = (today || !readoutWh) && curve.RawCount + curve.MinuteCount > 0;
    const double estimatedWh = estimate ? EnergyFromPower(curve).Wh : 0;
    // One unit for both, so that they read side by side.
    const TEnergyScale scale =
        EnergyScaleFor(std::max(estimatedWh, readoutWh ? static_cast<double>(*readoutWh) : 0.0));
    QStringList parts;
    if (estimate)
        parts << (today ? TViewText::tr("so far about %1 from the live power (estimate)")
                        : TViewText::tr("about %1 from the live power (estimate)"))
                       .arg(FormatEnergy(estimatedWh, scale, regional));
    if (readoutWh)
        parts << (estimate ? TViewText::tr("read-out %1") : TViewText::tr("Energy %1"))
                       .arg(FormatEnergy(static_cast<double>(*readoutWh), scale, regional));
    else
        parts << (today ? TViewText::tr("no read-out of today yet") : TViewText::tr("No daily value"));
    // Which piece comes first depends on the branches above, and several begin in lower case for
    // use after a separator, so the capital is set here.
    if (!parts.isEmpty())
        parts.front()[0] = parts.front()[0].toUpper();
    return parts.join(QStringLiteral(" \u00b7 "));
}

QString CurveSummary(const TPowerCurve& curve, const std::vector<TDayValue>& days, const TRegionalSettings& regional,
                     bool today)
{
    const QString dot = QStringLiteral(" \u00b7 ");
    QStringList parts;
    // A linear search, so it does not depend on the order of days.
    const auto value = std::find_if(days.begin(), days.end(), [&](const TDayValue& d) { return d.Day == curve.Day; });
    parts << DayEnergyText(curve, value == days.end() ? std::nullopt : std::optional<qint64>(value->Wh), today,
                           regional);
    if (curve.RawCount == 0 && curve.MinuteCount == 0) {
        parts << TViewText::tr("no live values on this day");
        return parts.join(dot);
    }
    const TCurvePoint* peak = nullptr;
    for (const TCurvePoint& p : curve.Points) {
        // Gap markers have Count 0 and stay out. The strict comparison keeps the earliest of equal
        // peaks.
        if (p.Count > 0 && (!peak || p.Watts > peak->Watts))
            peak = &p;
    }
    if (peak)
        parts << TViewText::tr("peak %1 at %2")
                     .arg(FormatValueUnit(std::round(peak->Watts), QStringLiteral("W"), regional),
                          LocalTimeText(peak->MSecs, regional, false));
    if (curve.RawCount > 0)
        parts << TViewText::tr("%1 live values").arg(Thousands(curve.RawCount, regional));
    if (curve.MinuteCount > 0)
        parts << TViewText::tr("%1 minutes of folded live values").arg(Thousands(curve.MinuteCount, regional));
    return parts.join(dot);
}

// Year first and without regional separators, as in 2024-04 or 2024-04-01_2024-04-14, so that
// files sort by date and no slash gets into a name. A total view should be resolved first, or its
// name spans the whole calendar as 1-9999.
QString PeriodFileName(const THistoryView& view)
{
    switch (view.Kind) {
    case hvDay:
        return view.From.toString(Qt::ISODate);
    case hvMonth:
        return view.From.toString(QStringLiteral("yyyy-MM"));
    case hvYear:
        return QString::number(view.From.year());
    case hvTotal:
        return view.From.year() == view.To.year() ? QString::number(view.From.year())
                                                  : QStringLiteral("%1-%2").arg(view.From.year()).arg(view.To.year());
    case hvRange:
        break;
    }
    return view.From.toString(Qt::ISODate) + QLatin1Char('_') + view.To.toString(Qt::ISODate);
}

QString ExportFileName(const QString& what, const THistoryView& view, const QString& extension)
{
    return QStringLiteral("OB-") + what + QLatin1Char('_') + PeriodFileName(view) + QLatin1Char('.') + extension;
}

QString DateFieldFormat(THistoryViewKind kind, const TRegionalSettings& regional)
{
    // Separators are quoted, so that no letter in them is read as a field.
    const QString sep = QLatin1Char('\'') + QString(regional.DateSeparator).replace(QLatin1Char('\''), QStringLiteral("''"))
        + QLatin1Char('\'');
    const QString mm = QStringLiteral("MM");
    const QString yyyy = QStringLiteral("yyyy");
    switch (kind) {
    case hvYear:
    case hvTotal:
        return yyyy;
    case hvMonth:
        // With "." as the separator this gives MM'.'yyyy, and with "-" and the year first
        // yyyy'-'MM.
        return regional.ShortDateOrder == doYMD ? yyyy + sep + mm : mm + sep + yyyy;
    case hvDay:
    case hvRange:
        break;
    }
    return InDateOrder(QStringLiteral("dd"), mm, yyyy, regional.ShortDateOrder, sep);
}

QString DayAxisLabel(double key, bool withYear, const TRegionalSettings& regional)
{
    // FormatAxisDate returns an empty text for a key below 0; a year appended to that would stand
    // there without its day and month.
    const QString label = FormatAxisDate(key, regional);
    if (!withYear || label.isEmpty())
        return label;
    const QDate day = PeriodStart(pkDay, key);
    // The year is cut to two digits with a leading zero: 2005 turns "14.04" into "14.04.05".
    return day.isValid() ? label + regional.DateSeparator + QStringLiteral("%1").arg(day.year() % 100, 2, 10, QLatin1Char('0'))
                         : label;
}

// Places ticks on a day axis at whole days, at first days of months or at first days of years,
// depending on how many fit. Keys are day numbers in all three cases, and Unit tells DayTickLabel
// how to write them. Bounds that are not finite or are in the wrong order give no ticks.
TDayTicks DayAxisTicks(double lower, double upper, int maxTicks, double origin)
{
    TDayTicks ticks;
    if (!std::isfinite(lower) || !std::isfinite(upper) || upper < lower)
        return ticks;
    maxTicks = std::max(1, maxTicks);
    const double range = upper - lower;
    const double dayStep = DayTickStep(range, maxTicks);
    // A step of 28 days or more would drift through the months, so calendar dates take over from
    // there. Below it, ticks are origin plus multiples of the step and stay on the same days while
    // the axis scrolls: origin 100, lower 103 and step 7 start at 107.
    if (dayStep < 28) {
        // Whole days a step apart, counted from origin.
        for (double key = origin + std::ceil((lower - origin) / dayStep) * dayStep; key <= upper && ticks.Keys.size() < 10000;
             key += dayStep)
            ticks.Keys.push_back(key);
        return ticks;
    }
    // The bounds are rounded inwards to whole days and held to the years 1 to 9999 before they
    // become dates, so no tick falls outside the axis.
    const QDate first = PeriodStart(pkDay, std::max(std::ceil(lower), DateTimeFromQDate(kFirstDay)));
    const QDate last = PeriodStart(pkDay, std::min(std::floor(upper), DateTimeFromQDate(kLastDay)));
    if (!first.isValid() || !last.isValid())
        return ticks;
    // Months (every 1, 2, 3 or 6), then years (1, 2, 5, 10, ...), as many as fit.
    const double months = range / 30.44;
    int step = 0;
    // 30.44 is the mean length of a month in days. A range of 365 days is 11.99 months, so with at
    // most 6 ticks step 1 fails and step 2 fits with 5.995. A step left at 0 means that even 6 is
    // too fine and years are needed.
    for (const int s : {1, 2, 3, 6}) {
        if (months / s <= maxTicks) {
            step = s;
            break;
        }
    }
    // Each of the steps divides 12, so the ticks fall on the same months in every year and do not
    // jump when the lower bound moves.
    if (step > 0) {
        ticks.Unit = pkMonth;
        QDate at(first.year(), first.month(), 1);
        // The first month has begun before the axis does, so its first day would lie left of it.
        if (at < first)
            at = at.addMonths(1);
        // Months of the year that the step divides: January, July ...
        while ((at.month() - 1) % step != 0)
            at = at.addMonths(1);
        for (; at.isValid() && at <= last; at = at.addMonths(step))
            ticks.Keys.push_back(PeriodKey(pkDay, at));
        return ticks;
    }
    int years = 1;
    // Tries 1, 2, 5, 10, 20, 50 and so on: ten years with at most 4 ticks fail at 1 and 2 (5
    // ticks) and stop at 5 (2 ticks). The search ends at 1000 years at the latest.
    for (int magnitude = 1;; magnitude *= 10) {
        bool found = false;
        for (const int factor : {1, 2, 5}) {
            years = factor * magnitude;
            if (range / 365.25 / years <= maxTicks || years >= 1000) {
                found = true;
                break;
            }
        }
        if (found)
            break;
    }
    ticks.Unit = pkYear;
    // Takes the first 1 January that is not before first and rounds its year up to a multiple of
    // the step: from 10 March 2017 with a step of 5, 2018 becomes 2020.
    int year = first.month() == 1 && first.day() == 1 ? first.year() : first.year() + 1;
    year = (year + years - 1) / years * years;
    for (; year <= last.year(); year += years)
        ticks.Keys.push_back(PeriodKey(pkDay, QDate(year, 1, 1)));
    return ticks;
}

// The key is a day number whatever the unit, so for months it goes through a date to become a
// month key. An invalid date turns into month key -1, for which PeriodAxisLabel returns an empty
// text.
QString DayTickLabel(double key, TPeriodKind unit, bool withYear, const TRegionalSettings& regional)
{
    switch (unit) {
    case pkMonth:
        return PeriodAxisLabel(pkMonth, PeriodKey(pkMonth, PeriodStart(pkDay, key)), withYear);
    case pkYear: {
        const QDate day = PeriodStart(pkDay, key);
        return day.isValid() ? QString::number(day.year()) : QString();
    }
    case pkDay:
        break;
    }
    return DayAxisLabel(key, withYear, regional);
}

// --- Gaps ----------------------------------------------------------------------

std::vector<double> MissingKeys(const THistoryView& view, const std::vector<TEnergyBar>& bars, const QDate& today)
{
    std::vector<double> keys;
    // An unresolved view would be walked through the whole calendar, and a day view has no row of
    // bars that could have gaps.
    if (!IsResolved(view) || view.Kind == hvDay)
        return keys;
    const TPeriodKind period = BarPeriod(view.Kind);
    // Periods that begin after today are not missing yet; the one containing today counts as
    // missing until it has a bar.
    const QDate last = std::min(view.To, today);
    size_t b = 0;
    // Walks the calendar and the bars side by side, which needs bars ascending by Key. In April
    // 2024 with bars for the 1st and 3rd, and today being the 3rd, the result is the key of the
    // 2nd. Starting on a period's first day keeps addMonths from ever shortening the date.
    for (QDate at = PeriodStart(period, PeriodKey(period, view.From)); at.isValid() && at <= last;) {
        const double key = PeriodKey(period, at);
        while (b < bars.size() && bars[b].Key < key)
            ++b;
        if (b >= bars.size() || bars[b].Key != key)
            keys.push_back(key);
        at = period == pkDay ? at.addDays(1) : period == pkMonth ? at.addMonths(1) : at.addYears(1);
    }
    return keys;
}

// --- Units -----------------------------------------------------------------------

double TEnergyScale::Divisor() const
{
    switch (Unit) {
    case euKWh:
        return 1e3;
    case euMWh:
        return 1e6;
    case euWh:
        break;
    }
    return 1;
}

QString TEnergyScale::Symbol() const
{
    switch (Unit) {
    case euKWh:
        return QStringLiteral("kWh");
    case euMWh:
        return QStringLiteral("MWh");
    case euWh:
        break;
    }
    return QStringLiteral("Wh");
}

// One scale is picked from the largest value and used for everything shown together, so that
// figures can be compared. Decimals thin out as numbers grow within a unit: 1234 Wh is 1.23 kWh,
// 12345 Wh is 12.3 kWh, 1234567 Wh is 1235 kWh and 12345678 Wh is 12.35 MWh.
TEnergyScale EnergyScaleFor(double largestWh)
{
    const double wh = std::fabs(largestWh);
    // The negated test sends NaN to plain Wh as well.
    if (!(wh >= 1000))
        return {euWh, 0};
    if (wh < 1e4)
        return {euKWh, 2};
    if (wh < 1e6)
        return {euKWh, 1};
    if (wh < 1e7)
        return {euKWh, 0};
    if (wh < 1e8)
        return {euMWh, 2};
    return {euMWh, 1};
}

// Magnitude counts, so a negative bar can set the scale too; an empty list gives 0 and thereby
// plain Wh.
double LargestWh(const std::vector<TEnergyBar>& bars)
{
    double largest = 0;
    for (const TEnergyBar& bar : bars)
        largest = std::max(largest, std::fabs(static_cast<double>(bar.Wh)));
    return largest;
}

// Leaves the unit out for places that name it once, such as a table heading. The grouped argument
// is passed on so that spreadsheet text can do without thousands separators.
QString FormatEnergyNumber(double wh, const TEnergyScale& scale, const TRegionalSettings& regional, bool grouped)
{
    return FormatFixed(wh / scale.Divisor(), scale.Decimals, regional, grouped);
}

QString FormatEnergy(double wh, const TEnergyScale& scale, const TRegionalSettings& regional)
{
    return FormatEnergyNumber(wh, scale, regional) + QLatin1Char(' ') + scale.Symbol();
}

// --- Earlier years -----------------------------------------------------------------

bool ComparesYears(THistoryViewKind kind)
{
    return kind == hvMonth || kind == hvYear;
}

// Views that are compared with earlier years need all earlier values and not just their own days,
// so reading starts at the first possible date.
QDate ReadFrom(const THistoryView& view)
{
    return ComparesYears(view.Kind) ? QDate(1, 1, 1) : view.From;
}

// Both ends are included. The binary searches need days ascending; a view without values gives an
// empty list.
std::vector<TDayValue> DaysOfView(const std::vector<TDayValue>& days, const THistoryView& view)
{
    const auto first = std::lower_bound(days.begin(), days.end(), view.From,
                                        [](const TDayValue& d, const QDate& day) { return d.Day < day; });
    const auto last = std::upper_bound(first, days.end(), view.To,
                                       [](const QDate& day, const TDayValue& d) { return day < d.Day; });
    return std::vector<TDayValue>(first, last);
}

// Lays the earlier years over the shown period: a bar gets the key its day or month has in the
// shown year, while From and To keep its own dates. In a view of April 2024, 14 April 2022 gets
// the key of 14 April 2024. A year without a value in that period gets no entry.
std::vector<TYearSeries> EarlierYears(const std::vector<TDayValue>& days, const THistoryView& view)
{
    std::vector<TYearSeries> years;
    if (!ComparesYears(view.Kind))
        return years;
    const int shownYear = view.From.year();
    const TPeriodKind period = BarPeriod(view.Kind);
    // Newest first: walk the days backwards, year by year.
    for (auto it = days.rbegin(); it != days.rend(); ++it) {
        const QDate& day = it->Day;
        if (day.year() >= shownYear)
            continue;
        if (view.Kind == hvMonth && day.month() != view.From.month())
            continue;
        // Because days is sorted, the days of one year come in a row, and a change of year opens
        // the next series.
        if (years.empty() || years.back().Year != day.year())
            years.push_back({day.year(), {}});
        std::vector<TEnergyBar>& bars = years.back().Bars;
        // The shown period's key of the same day or month.
        const double key = view.Kind == hvMonth ? PeriodKey(pkDay, view.From) + (day.day() - 1)
                                                : PeriodKey(pkMonth, QDate(shownYear, day.month(), 1));
        // Walking backwards meets the later keys first, so a new bar goes in at the front, which
        // leaves Bars ascending as BarAtKey requires. The front bar is therefore also the one
        // being filled.
        if (bars.empty() || bars.front().Key != key) {
            TEnergyBar bar;
            bar.Key = key;
            bar.From = period == pkDay ? day : QDate(day.year(), day.month(), 1);
            bar.To = period == pkDay ? day : QDate(day.year(), day.month(), day.daysInMonth());
            bar.Days = static_cast<int>(bar.From.daysTo(bar.To)) + 1;
            bars.insert(bars.begin(), bar);
        }
        bars.front().Wh += it->Wh;
        ++bars.front().DaysCovered;
    }
    return years;
}

// bars must be ascending by Key. The pointer leads into bars and holds only while that vector
// lives unchanged; nullptr means that no bar has exactly this key.
const TEnergyBar* BarAtKey(const std::vector<TEnergyBar>& bars, double key)
{
    const auto it = std::lower_bound(bars.begin(), bars.end(), key,
                                     [](const TEnergyBar& b, double k) { return b.Key < k; });
    return it != bars.end() && it->Key == key ? &*it : nullptr;
}

// Dividing by the absolute value gives the percentage the sign of the difference even when the
// base is negative: 1200 Wh against 1000 Wh is +200 Wh and +20 %. A base of 0 allows no
// percentage, so only the energy is shown.
QString DifferenceText(qint64 wh, qint64 otherWh, const TEnergyScale& scale, const TRegionalSettings& regional)
{
    const double diff = static_cast<double>(wh - otherWh);
    const QString sign = diff > 0 ? QStringLiteral("+") : QString();
    QString text = sign + FormatEnergy(diff, scale, regional);
    if (otherWh != 0)
        text += QStringLiteral(", ") + sign
            + FormatFixed(100.0 * diff / std::fabs(static_cast<double>(otherWh)), 1, regional) + QStringLiteral(" %");
    return text;
}

// --- Comparing like with like ---------------------------------------------------

namespace {

// The value of day, or nothing; days ascending.
const TDayValue* ValueOn(const std::vector<TDayValue>& days, const QDate& day)
{
    const auto it = std::lower_bound(days.begin(), days.end(), day,
                                     [](const TDayValue& d, const QDate& at) { return d.Day < at; });
    return it != days.end() && it->Day == day ? &*it : nullptr;
}

} // namespace

std::optional<TSameDays> SameDaysEarlier(const std::vector<TDayValue>& days, const QDate& from, const QDate& to,
                                         int yearsBack)
{
    // Only pairs enter the sums, so both cover the same number of days: values on 1 to 10 April
    // now but only on 6 to 10 April the year before give Days 5 and two sums over those five
    // dates. days must hold both years, not just the shown period.
    TSameDays same;
    const auto first = std::lower_bound(days.begin(), days.end(), from,
                                        [](const TDayValue& d, const QDate& at) { return d.Day < at; });
    for (auto it = first; it != days.end() && it->Day <= to; ++it) {
        // The same month and day; a 29 February has none in a common year,
        // and a common year's 28 February is not a leap year's 29th.
        const QDate earlier(it->Day.year() - yearsBack, it->Day.month(), it->Day.day());
        if (!earlier.isValid())
            continue;
        if (const TDayValue* other = ValueOn(days, earlier)) {
            ++same.Days;
            same.Wh += it->Wh;
            same.EarlierWh += other->Wh;
        }
    }
    // Without a single pair the result is empty and not a pair of zeros, which would read as a
    // yield of 0.
    if (same.Days == 0)
        return std::nullopt;
    return same;
}

QString YearBeforeText(const std::optional<TSameDays>& yearBefore, int days, const TEnergyScale& scale,
                       const TRegionalSettings& regional)
{
    if (!yearBefore)
        return TViewText::tr("the year before has none of these days");
    const QString figures = FormatEnergy(static_cast<double>(yearBefore->EarlierWh), scale, regional)
        + QStringLiteral(" (") + DifferenceText(yearBefore->Wh, yearBefore->EarlierWh, scale, regional)
        + QLatin1Char(')');
    // days is the calendar length of the period. February 2024 can match 2023 on at most 28 of its
    // 29 days, so it is worded as a comparison on the same 28 days.
    if (yearBefore->Days >= days)
        return TViewText::tr("year before %1").arg(figures);
    return yearBefore->Days == 1 ? TViewText::tr("year before on the same day %1").arg(figures)
                                 : TViewText::tr("year before on the same %1 days %2")
                                       .arg(FormatMarkValue(yearBefore->Days, regional), figures);
}

TYearBefore YearBeforeOf(const THistoryView& view, const std::vector<TDayValue>& days)
{
    TYearBefore yearBefore;
    if (!ComparesYears(view.Kind) || !IsResolved(view))
        return yearBefore;
    // Only where the year before has values in that period at all: an
    // archive's first year is compared with nothing, and says nothing.
    const QDate from = view.From.addYears(-1);
    const QDate to = view.To.addYears(-1);
    const auto first = std::lower_bound(days.begin(), days.end(), from,
                                        [](const TDayValue& d, const QDate& at) { return d.Day < at; });
    // Compared says that the year before has a value somewhere in the period. Same can still be
    // empty when those values fall on other days, and YearBeforeText then says so.
    yearBefore.Compared = first != days.end() && first->Day <= to;
    if (yearBefore.Compared)
        yearBefore.Same = SameDaysEarlier(days, view.From, view.To);
    return yearBefore;
}

// Returns a copy of the earlier years in which a bar facing a partial shown bar is cut down to the
// days that bar has values on. If ten days of April are covered now, an earlier April is summed
// over the same ten dates.
std::vector<TYearSeries> EarlierOnShownDays(const std::vector<TYearSeries>& earlier,
                                            const std::vector<TEnergyBar>& shown, const std::vector<TDayValue>& days)
{
    std::vector<TYearSeries> like = earlier;
    for (TYearSeries& series : like) {
        for (const TEnergyBar& bar : shown) {
            if (!IsPartial(bar))
                continue;
            const auto at = std::find_if(series.Bars.begin(), series.Bars.end(),
                                         [&](const TEnergyBar& b) { return b.Key == bar.Key; });
            if (at == series.Bars.end())
                continue;
            const std::optional<TSameDays> same = SameDaysEarlier(days, bar.From, bar.To, bar.From.year() - series.Year);
            if (!same) {
                // erase makes the iterator unusable, so the loop moves on and searches afresh for
                // the next shown bar. The series stays in the list even when its last bar goes,
                // and CompareToolTip relies on that when it indexes the copy.
                series.Bars.erase(at);
                continue;
            }
            at->Wh = same->EarlierWh;
            // Measured against the shown bar's covered days and not the calendar: a year with
            // values on all of them counts as whole in EarlierBand, and one that lacks some does
            // not.
            at->Days = bar.DaysCovered;
            at->DaysCovered = same->Days;
        }
    }
    return like;
}

// One year more than kEarlierLines still gets its own line, so a band, where there is one, covers
// at least two years.
size_t EarlierLineCount(size_t years)
{
    return years <= kEarlierLines + 1 ? years : kEarlierLines;
}

TYearBand EarlierBand(const std::vector<TYearSeries>& years)
{
    TYearBand band;
    // Per key, the whole periods of every year.
    std::map<double, std::vector<qint64>> values;
    for (const TYearSeries& year : years) {
        // A FirstYear of 0 means that no year has been taken yet; without this test the minimum
        // would stay at 0.
        band.FirstYear = band.FirstYear == 0 ? year.Year : std::min(band.FirstYear, year.Year);
        band.LastYear = std::max(band.LastYear, year.Year);
        for (const TEnergyBar& bar : year.Bars) {
            if (!IsPartial(bar))
                values[bar.Key].push_back(bar.Wh);
        }
    }
    // The map iterates by ascending key, so Keys comes out sorted, and the four lists run in
    // parallel by index. An entry exists only because a value was pushed into it, so whs is not
    // empty here. Whole periods of 10, 14 and 18 Wh give low 10, high 18 and mean 14.
    for (const auto& [key, whs] : values) {
        band.Keys.push_back(key);
        band.LowWh.push_back(*std::min_element(whs.begin(), whs.end()));
        band.HighWh.push_back(*std::max_element(whs.begin(), whs.end()));
        band.MeanWh.push_back(static_cast<double>(std::accumulate(whs.begin(), whs.end(), qint64(0)))
                              / static_cast<double>(whs.size()));
    }
    return band;
}

// Builds the text in order: the shown value, its expected yield, a line for each earlier year
// drawn as a line, then one band for the remaining years. bar is nullptr where the shown period
// has no value; key then still identifies the period, and the earlier years are listed without
// differences.
QString CompareToolTip(const TEnergyBar* bar, double key, const THistoryView& view,
                       const std::vector<TYearSeries>& earlier, size_t lines, const std::vector<TDayValue>& days,
                       const TPlantSettings* plant, const TEnergyScale& scale, const TRegionalSettings& regional)
{
    const TPeriodKind period = BarPeriod(view.Kind);
    QStringList textLines;
    if (bar) {
        textLines << BarToolTip(*bar, period, scale, regional);
    } else {
        const QDate at = PeriodStart(period, key);
        textLines << (period == pkDay ? FormatShortDate(at, regional) : PeriodName(period, at, regional))
                + QStringLiteral(": ") + TViewText::tr("no value");
    }
    // Against the yield to expect on its days with a value.
    if (plant && period == pkMonth && bar) {
        const std::optional<double> full = ExpectedMonthWh(*plant, bar->From.month());
        const std::optional<double> covered = ExpectedWhForDays(*plant, days, bar->From, bar->To);
        // The share refers to the yield expected on the covered days, so a month measured by half
        // is not held against a full month's figure: 50 kWh with 40 kWh expected on its days is
        // 125 %, whatever the whole month should bring.
        if (full && covered && *covered > 0) {
            const QString share = Percent(static_cast<double>(bar->Wh) / *covered, regional);
            if (IsPartial(*bar))
                textLines << TViewText::tr("expected on its %1 days with a value %2: %3 % of it (whole month %4)")
                                 .arg(FormatMarkValue(bar->DaysCovered, regional), FormatEnergy(*covered, scale, regional),
                                      share, FormatEnergy(*full, scale, regional));
            else
                textLines << TViewText::tr("expected %1: %2 % of it").arg(FormatEnergy(*full, scale, regional), share);
        }
    }
    // The earlier years drawn as lines, newest first, each with the
    // difference of the shown period on the days both have.
    const QDate shownFrom = bar ? bar->From : PeriodStart(period, key);
    const QDate shownTo = bar ? bar->To : PeriodEnd(period, shownFrom);
    for (size_t i = 0; i < earlier.size() && i < lines; ++i) {
        const TYearSeries& series = earlier[i];
        const TEnergyBar* other = BarAtKey(series.Bars, key);
        if (!other)
            continue;
        QString line = QString::number(series.Year) + QStringLiteral(": ")
            + FormatEnergy(static_cast<double>(other->Wh), scale, regional);
        if (period == pkMonth && IsPartial(*other))
            line += QStringLiteral(" (") + DaysText(other->DaysCovered, other->Days, regional) + QLatin1Char(')');
        if (bar) {
            const int back = shownFrom.year() - series.Year;
            const std::optional<TSameDays> same = SameDaysEarlier(days, shownFrom, shownTo, back);
            // Whole bars can be compared only if both consist of exactly the common days. With 10
            // days covered now and 30 in the earlier April, the 10 common days match the first
            // count but not the second, so both energies are taken from those days alone.
            if (!same)
                line += QStringLiteral("; ") + TViewText::tr("no day of both to compare");
            else if (same->Days == bar->DaysCovered && same->Days == other->DaysCovered)
                line += QStringLiteral(" (") + DifferenceText(bar->Wh, other->Wh, scale, regional) + QLatin1Char(')');
            else
                line += QStringLiteral("; ")
                    + (same->Days == 1 ? TViewText::tr("on the same day %1").arg(FormatEnergy(static_cast<double>(same->EarlierWh), scale, regional))
                                       : TViewText::tr("on the same %1 days %2")
                                             .arg(FormatMarkValue(same->Days, regional),
                                                  FormatEnergy(static_cast<double>(same->EarlierWh), scale, regional)))
                    + QStringLiteral(" (") + DifferenceText(same->Wh, same->EarlierWh, scale, regional) + QLatin1Char(')');
        }
        textLines << line;
    }
    // The years beyond the lines, as their band, on the shown days.
    if (lines < earlier.size()) {
        const std::vector<TYearSeries> like =
            bar ? EarlierOnShownDays(earlier, {*bar}, days) : earlier;
        // like has the same series in the same order as earlier, since only bars are removed from
        // it; lines therefore cuts both at the same year.
        const std::vector<TYearSeries> rest(like.begin() + static_cast<std::ptrdiff_t>(lines), like.end());
        const TYearBand band = EarlierBand(rest);
        const auto it = std::find(band.Keys.begin(), band.Keys.end(), key);
        if (it != band.Keys.end()) {
            const size_t i = static_cast<size_t>(it - band.Keys.begin());
            // The low figure goes without a unit because the high one right after it carries the
            // unit for both.
            textLines << (bar && IsPartial(*bar) ? TViewText::tr("%1\u2013%2 on the same days: %3 to %4, mean %5")
                                                 : TViewText::tr("%1\u2013%2: %3 to %4, mean %5"))
                             .arg(QString::number(band.FirstYear), QString::number(band.LastYear),
                                  FormatEnergyNumber(static_cast<double>(band.LowWh[i]), scale, regional),
                                  FormatEnergy(static_cast<double>(band.HighWh[i]), scale, regional),
                                  FormatEnergy(band.MeanWh[i], scale, regional));
        }
    }
    return textLines.join(QLatin1Char('\n'));
}

// --- The table ---------------------------------------------------------------------

namespace {

// at must be the first day of its period: from a 31st, addMonths would land on a shortened day and
// carry on from there.
QDate NextPeriod(TPeriodKind period, const QDate& at)
{
    return period == pkDay ? at.addDays(1) : period == pkMonth ? at.addMonths(1) : at.addYears(1);
}

QString RowName(TPeriodKind period, const QDate& from, const TRegionalSettings& regional)
{
    return period == pkDay ? FormatShortDate(from, regional) : PeriodName(period, from, regional);
}

// Does not depend on language or regional settings, as the CSV export needs.
QString IsoName(TPeriodKind period, const QDate& from)
{
    switch (period) {
    case pkMonth:
        return from.toString(QStringLiteral("yyyy-MM"));
    case pkYear:
        return QString::number(from.year());
    case pkDay:
        break;
    }
    return from.toString(Qt::ISODate);
}

// Specific yield adds up over time, so longer periods get by with fewer decimals; the total row is
// treated like a year.
int SpecificDecimals(TPeriodKind period, bool total)
{
    return total || period == pkYear ? 0 : period == pkMonth ? 1 : 2;
}

struct TCellTexts {
    QStringList Header;
    std::vector<QStringList> Rows;
};

// The difference in % of wh to other, or nothing when other is 0.
std::optional<double> DifferencePercent(qint64 wh, qint64 other)
{
    if (other == 0)
        return std::nullopt;
    return 100.0 * static_cast<double>(wh - other) / std::fabs(static_cast<double>(other));
}

// Whether a row's year before is compared on fewer days than it has a value.
bool FewerDaysCompared(const TTableRow& row)
{
    return row.YearBefore && row.YearBefore->Days < row.DaysCovered;
}

// The columns of the table: what each shows of a row. shown: as the window
// and the report show it (headers in lines, thousands grouped, marks), else
// as a spreadsheet takes it.
TCellTexts Cells(const THistoryTable& table, const TEnergyScale& scale, const TRegionalSettings& regional, bool shown)
{
    // Heading and row add their optional columns under the same three flags and in the same order.
    // A column added to one must be added to the other, or the cells slip under the wrong heading.
    const QString unit = scale.Symbol();
    // A line break inside a heading would start a new row in pasted text, so it becomes a space
    // there.
    const auto head = [shown](const QString& text) {
        return shown ? text : QString(text).replace(QLatin1Char('\n'), QLatin1Char(' '));
    };
    TCellTexts cells;
    cells.Header << (table.Period == pkDay ? TViewText::tr("Day") : table.Period == pkMonth ? TViewText::tr("Month") : TViewText::tr("Year"))
                 << head(TViewText::tr("Energy\n[%1]").arg(unit)) << head(TViewText::tr("Days with\na value"));
    if (table.Compared)
        cells.Header << head(TViewText::tr("Year before\n[%1]").arg(unit)) << head(TViewText::tr("Difference\n[%1]").arg(unit))
                     << head(TViewText::tr("Difference\n[%]"));
    if (table.HasPlant)
        cells.Header << head(TViewText::tr("Expected\n[%1]").arg(unit)) << head(TViewText::tr("Of expected\n[%]"))
                     << QStringLiteral("kWh/kWp");
    if (table.HasTariff)
        cells.Header << head(TViewText::tr("Earned\n[%1]").arg(table.Currency));
    const auto energy = [&](std::optional<double> wh) {
        return wh ? FormatEnergyNumber(*wh, scale, regional, shown) : QString();
    };
    const auto row = [&](const TTableRow& r, const QString& name, bool total) {
        QStringList texts;
        texts << name << energy(r.Wh ? std::optional<double>(static_cast<double>(*r.Wh)) : std::nullopt)
              << QStringLiteral("%1/%2").arg(r.DaysCovered).arg(r.Days);
        if (table.Compared) {
            // Both figures are needed; otherwise three empty cells hold the later columns in
            // place.
            if (r.Wh && r.YearBefore) {
                const TSameDays& same = *r.YearBefore;
                texts << energy(static_cast<double>(same.EarlierWh)) + (shown && FewerDaysCompared(r) ? QStringLiteral("*") : QString());
                // Uses the energy of the common days, which can be less than the row's own, so
                // this cell need not equal the energy column minus the year before.
                texts << energy(static_cast<double>(same.Wh - same.EarlierWh));
                const std::optional<double> percent = DifferencePercent(same.Wh, same.EarlierWh);
                texts << (percent ? FormatFixed(*percent, 1, regional, shown) : QString());
            } else {
                texts << QString() << QString() << QString();
            }
        }
        if (table.HasPlant) {
            texts << (r.Wh ? energy(r.ExpectedWh) : QString());
            texts << (r.Wh && r.ExpectedWh && *r.ExpectedWh > 0
                          ? FormatFixed(100.0 * static_cast<double>(*r.Wh) / *r.ExpectedWh, 0, regional, shown)
                          : QString());
            // HasPlant ensures that a peak power was given; BuildTable stores 0 when there is
            // none, and that must not become a divisor. 45000 Wh on 9 kWp is 45 / 9 = 5 kWh/kWp.
            texts << (r.Wh ? FormatFixed(static_cast<double>(*r.Wh) / 1000.0 / table.PeakPowerKWp,
                                         SpecificDecimals(table.Period, total), regional, shown)
                           : QString());
        }
        // The tariff applies per kWh, hence the division by 1000: 12000 Wh at 0.30 earn 3.60.
        if (table.HasTariff)
            texts << (r.Wh ? FormatFixed(static_cast<double>(*r.Wh) / 1000.0 * table.Tariff, 2, regional, shown) : QString());
        return texts;
    };
    for (const TTableRow& r : table.Rows)
        cells.Rows.push_back(row(r, RowName(table.Period, r.From, regional), false));
    cells.Rows.push_back(row(table.Total, TViewText::tr("Total"), true));
    return cells;
}

} // namespace

// Makes one row per calendar period of the view, including periods without a value, and adds the
// rows' energies into the total. Numbers stay unrounded here; Cells and TableCsv round them when
// they write text, which is why rounded rows may not add up to the total shown.
THistoryTable BuildTable(const THistoryView& view, const std::vector<TDayValue>& days, const TPlantSettings& plant)
{
    THistoryTable table;
    table.Period = BarPeriod(view.Kind);
    table.Compared = ComparesYears(view.Kind) || view.Kind == hvTotal;
    table.HasPlant = plant.PeakPowerKWp.has_value();
    table.PeakPowerKWp = plant.PeakPowerKWp.value_or(0);
    table.HasTariff = !plant.TariffIsDefault;
    table.Tariff = plant.Tariff;
    table.Currency = plant.Currency;
    // The settings above are filled in even for these views, so the table without rows still knows
    // its columns.
    if (!IsResolved(view) || view.Kind == hvDay)
        return table;
    // shown is cut to the view. The lookups of the year before get the full days instead, because
    // earlier values can lie outside the view.
    const std::vector<TDayValue> shown = DaysOfView(days, view);
    const std::vector<TEnergyBar> bars = AggregateDays(shown, table.Period);
    TTableRow& total = table.Total;
    total.From = view.From;
    total.To = view.To;
    total.Days = static_cast<int>(view.From.daysTo(view.To)) + 1;
    size_t b = 0;
    for (QDate at = PeriodStart(table.Period, PeriodKey(table.Period, view.From)); at.isValid() && at <= view.To;
         at = NextPeriod(table.Period, at)) {
        TTableRow row;
        row.From = at;
        row.To = PeriodEnd(table.Period, at);
        row.Days = static_cast<int>(row.From.daysTo(row.To)) + 1;
        const double key = PeriodKey(table.Period, at);
        // The bars ascend like the calendar, so b only moves forward and the whole table needs a
        // single pass over them.
        while (b < bars.size() && bars[b].Key < key)
            ++b;
        if (b < bars.size() && bars[b].Key == key) {
            row.Wh = bars[b].Wh;
            row.DaysCovered = bars[b].DaysCovered;
            // Wh stays empty until a first value arrives, which tells a period without values
            // apart from one that yielded 0.
            total.Wh = total.Wh.value_or(0) + bars[b].Wh;
            total.DaysCovered += bars[b].DaysCovered;
            // Like with like: the same days of the year before.
            if (table.Compared)
                row.YearBefore = SameDaysEarlier(days, row.From, row.To);
        }
        if (table.HasPlant)
            row.ExpectedWh = ExpectedWhForDays(plant, shown, row.From, row.To);
        table.Rows.push_back(row);
    }
    // The total of a month or a year against the same days of the year
    // before; the years of the total view have no year before in common.
    if (ComparesYears(view.Kind) && total.Wh)
        total.YearBefore = SameDaysEarlier(days, view.From, view.To);
    if (table.HasPlant)
        total.ExpectedWh = ExpectedWhForDays(plant, shown, view.From, view.To);
    return table;
}

// The heading comes first and the total last, so a caller can style those two rows by position.
std::vector<QStringList> TableCells(const THistoryTable& table, const TEnergyScale& scale,
                                    const TRegionalSettings& regional)
{
    TCellTexts cells = Cells(table, scale, regional, true);
    std::vector<QStringList> all;
    all.push_back(cells.Header);
    for (QStringList& row : cells.Rows)
        all.push_back(std::move(row));
    return all;
}

QString TableNote(const THistoryTable& table)
{
    QStringList notes;
    if (table.Compared) {
        // The asterisk is explained only if a row calls for one, by the same test that Cells uses
        // to place it.
        const bool fewer = std::any_of(table.Rows.begin(), table.Rows.end(), FewerDaysCompared)
            || FewerDaysCompared(table.Total);
        notes << TViewText::tr("Year before and difference: on the same days, where both years have a value.")
                + (fewer ? QLatin1Char(' ') + TViewText::tr("*: on fewer days than have a value this year.") : QString());
    }
    if (table.HasPlant)
        notes << TViewText::tr("Expected: the yield to expect on the days with a value.");
    notes << TViewText::tr("Rows are rounded; the total adds the exact values.");
    return notes.join(QLatin1Char(' '));
}

// Tab-separated for pasting into a spreadsheet. Numbers come ungrouped and without asterisks,
// since either could make a spreadsheet take them for text.
QString TableClipboardText(const THistoryTable& table, const TEnergyScale& scale, const TRegionalSettings& regional)
{
    const TCellTexts cells = Cells(table, scale, regional, false);
    QString text = cells.Header.join(QLatin1Char('\t')) + QLatin1Char('\n');
    for (const QStringList& row : cells.Rows)
        text += row.join(QLatin1Char('\t')) + QLatin1Char('\n');
    return text;
}

// Writes a form that does not change with the language: fixed English headings, ISO periods and
// the decimal point that QByteArray::number always uses. Energy appears in exact Wh as well as in
// the chosen unit, so no precision is lost to rounding.
QByteArray TableCsv(const THistoryTable& table, const TEnergyScale& scale)
{
    // An absent value becomes an empty field and not 0, so a day without a read-out cannot be
    // taken for one without yield.
    const auto number = [](std::optional<double> v, int decimals) {
        return v ? QByteArray::number(*v, 'f', decimals) : QByteArray();
    };
    const auto whole = [](std::optional<qint64> v) { return v ? QByteArray::number(*v) : QByteArray(); };
    const QByteArray unit = scale.Symbol().toUtf8();
    QByteArray csv = "period;Wh;" + unit + ";days with a value;days";
    if (table.Compared)
        csv += ";days compared;year before Wh;difference Wh;difference %";
    if (table.HasPlant)
        csv += ";expected Wh;of expected %;kWh/kWp";
    if (table.HasTariff)
        csv += ";earned " + table.Currency.toUtf8();
    csv += "\r\n";
    const auto line = [&](const TTableRow& r, const QByteArray& name, bool total) {
        QByteArray l = name + ';' + whole(r.Wh) + ';'
            + number(r.Wh ? std::optional<double>(static_cast<double>(*r.Wh) / scale.Divisor()) : std::nullopt,
                     scale.Decimals)
            + ';' + QByteArray::number(r.DaysCovered) + ';' + QByteArray::number(r.Days);
        if (table.Compared) {
            // The number of compared days has a column of its own here, where the shown table has
            // only an asterisk. A row without a value keeps four empty fields so that the columns
            // stay aligned.
            const std::optional<TSameDays> same = r.Wh ? r.YearBefore : std::nullopt;
            l += ';' + (same ? QByteArray::number(same->Days) : QByteArray()) + ';'
                + (same ? QByteArray::number(same->EarlierWh) : QByteArray()) + ';'
                + (same ? QByteArray::number(same->Wh - same->EarlierWh) : QByteArray()) + ';'
                + number(same ? DifferencePercent(same->Wh, same->EarlierWh) : std::nullopt, 1);
        }
        if (table.HasPlant) {
            l += ';' + number(r.Wh ? r.ExpectedWh : std::nullopt, 0) + ';'
                + (r.Wh && r.ExpectedWh && *r.ExpectedWh > 0
                       ? QByteArray::number(100.0 * static_cast<double>(*r.Wh) / *r.ExpectedWh, 'f', 0)
                       : QByteArray())
                + ';'
                + (r.Wh ? QByteArray::number(static_cast<double>(*r.Wh) / 1000.0 / table.PeakPowerKWp, 'f',
                                             SpecificDecimals(table.Period, total))
                        : QByteArray());
        }
        if (table.HasTariff)
            l += ';' + (r.Wh ? QByteArray::number(static_cast<double>(*r.Wh) / 1000.0 * table.Tariff, 'f', 2) : QByteArray());
        return l + "\r\n";
    };
    for (const TTableRow& r : table.Rows)
        csv += line(r, IsoName(table.Period, r.From).toUtf8(), false);
    csv += line(table.Total, "total", true);
    return csv;
}
