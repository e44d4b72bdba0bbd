/*
 * Holds the calculations and texts behind a history window, as functions that keep no state
 * between calls. A view is built, stepped or switched; its daily values are summed into bars and
 * totals, and a day's samples are merged into a power curve, from which the text and tick
 * functions work. Bars sit on a numeric axis whose keys PeriodKey makes and PeriodStart turns back
 * into dates. A total view can stay unresolved, spanning years 1 to 9999, until ResolveTotalView
 * fits it to the values read.
 */
#include "shell/HistoryView.h"

#include "base/DateTime.h"
#include "history/EnergyFormat.h"

#include <QDateTime>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

const QDate kFirstDay(1, 1, 1);
const QDate kLastDay(9999, 12, 31);

QDate Clamped(const QDate& day, const QDate& from, const QDate& to)
{
    return std::clamp(day, from, to);
}

bool InYears(const THistoryView& view)
{
    return view.From.isValid() && view.To.isValid() && view.From >= kFirstDay && view.To <= kLastDay;
}

// The C locale gives English names whatever the system's language is.
QString MonthName(int month, QLocale::FormatType format)
{
    return QLocale::c().monthName(month, format);
}

// A chosen step: the first of steps that puts no more than maxTicks into
// range; beyond the list, its last times 1, 2, 5, 10, ...
double FirstStep(std::initializer_list<double> steps, double range, int maxTicks)
{
    maxTicks = std::max(1, maxTicks);
    // The negated test also catches NaN, which would meet no tick limit and run on to the 1e12
    // bound below.
    if (!(range > 0) || !std::isfinite(range))
        return *steps.begin();
    for (const double step : steps) {
        if (range / step <= maxTicks)
            return step;
    }
    // With a last step of 12, a range of 600 and at most 8 ticks, the list fails (600 / 12 = 50);
    // then 24 gives 25, 60 gives 10 and 120 gives 5, so 120 is chosen. The 1e12 bound ends the
    // loop for extreme ranges.
    const double last = *(steps.end() - 1);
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

QString LocalTimeText(qint64 msecs, const TRegionalSettings& regional, bool withSeconds)
{
    return FormatTimeOfDay(QDateTime::fromMSecsSinceEpoch(msecs).time(), regional, withSeconds);
}

} // namespace

// --- Views -----------------------------------------------------------------

THistoryView DayView(const QDate& day)
{
    return {hvDay, day, day, day};
}

THistoryView MonthView(const QDate& anchor)
{
    const QDate first(anchor.year(), anchor.month(), 1);
    return {hvMonth, first, QDate(anchor.year(), anchor.month(), anchor.daysInMonth()), anchor};
}

THistoryView YearView(const QDate& anchor)
{
    return {hvYear, QDate(anchor.year(), 1, 1), QDate(anchor.year(), 12, 31), anchor};
}

THistoryView RangeView(const QDate& from, const QDate& to)
{
    const QDate first = std::min(from, to);
    const QDate last = std::max(from, to);
    return {hvRange, first, last, first};
}

THistoryView TotalView(int firstYear, int lastYear, const QDate& anchor)
{
    const QDate from(std::min(firstYear, lastYear), 1, 1);
    const QDate to(std::max(firstYear, lastYear), 12, 31);
    return {hvTotal, from, to, Clamped(anchor, from, to)};
}

THistoryView TotalView(const QDate& anchor)
{
    return {hvTotal, kFirstDay, kLastDay, anchor};
}

// A total view spanning exactly kFirstDay to kLastDay stands for years not yet known; that span is
// its only mark.
bool IsResolved(const THistoryView& view)
{
    return view.Kind != hvTotal || view.From != kFirstDay || view.To != kLastDay;
}

// Takes the first and last entries as the earliest and latest day, so days must be in date order.
// Without values the view shrinks to the anchor's year.
THistoryView ResolveTotalView(const THistoryView& view, const std::vector<TDayValue>& days)
{
    if (days.empty())
        return TotalView(view.Anchor.year(), view.Anchor.year(), view.Anchor);
    return TotalView(days.front().Day.year(), days.back().Day.year(), view.Anchor);
}

// Returns the view unchanged if the step would leave years 1 to 9999. Day, month and year views
// are rebuilt from the moved anchor, whose day Qt shortens to fit: 31 January stepped to February
// becomes 28 or 29, and further month steps start from that day.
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
        // A range moves by its inclusive length, so 1 to 10 March (9 + 1 = 10 days) is followed by
        // 11 to 20 March. Widening steps first keeps the product from overflowing an int.
        const qint64 shift = static_cast<qint64>(steps) * (view.From.daysTo(view.To) + 1);
        next = {hvRange, view.From.addDays(shift), view.To.addDays(shift), view.Anchor.addDays(shift)};
        break;
    }
    case hvTotal:
        break;
    }
    return InYears(next) ? next : view;
}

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
    // An unresolved total has no usable dates, so the range becomes the anchor's month instead of
    // 9999 years.
    if (!IsResolved(view))
        return RangeView(MonthView(view.Anchor).From, MonthView(view.Anchor).To);
    // RangeView puts the anchor on the first day; restoring the old one lets a later switch to a
    // day or month return to the same place.
    THistoryView range = RangeView(view.From, view.To);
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

// Consecutive months get consecutive whole numbers, also across a year's end: March 2024 is 2024 *
// 12 + 2 = 24290, December 2024 is 24299 and January 2025 is 24300.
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

QDate PeriodStart(TPeriodKind kind, double key)
{
    if (!std::isfinite(key))
        return {};
    switch (kind) {
    case pkMonth: {
        const qint64 k = std::llround(std::floor(key));
        // Undoes PeriodKey: 24290 / 12 gives 2024, and 24290 - 24288 + 1 gives month 3. C++
        // division rounds toward zero, so negative keys are rounded down by hand to keep the month
        // within 1 to 12; the year check then makes them invalid dates.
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

// Starts a new bar whenever the key differs from the last bar's, so days must come in date order;
// otherwise one period could be split into several bars. A period without values gets no bar.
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
            // The period's full calendar length, not the number of values: February 2024 has 29
            // here even if DaysCovered ends at 3.
            bar.Days = static_cast<int>(bar.From.daysTo(bar.To)) + 1;
            bars.push_back(bar);
        }
        bars.back().Wh += day.Wh;
        ++bars.back().DaysCovered;
    }
    return bars;
}

// Half a unit on either side leaves room for bars centred on their keys: a view of the year 2024
// spans 24287.5 to 24299.5, twelve months wide.
TKeySpan ViewKeySpan(const THistoryView& view)
{
    const TPeriodKind period = BarPeriod(view.Kind);
    return {PeriodKey(period, view.From) - 0.5, PeriodKey(period, view.To) + 0.5};
}

// --- Totals ----------------------------------------------------------------

TEnergyTotals TotalsOf(const std::vector<TDayValue>& days, const QDate& from, const QDate& to)
{
    TEnergyTotals totals;
    totals.Days = static_cast<int>(from.daysTo(to)) + 1;
    for (const TDayValue& day : days) {
        if (day.Day < from || day.Day > to)
            continue;
        totals.Wh += day.Wh;
        ++totals.DaysCovered;
        // The validity test lets the first day in range win even with 0 Wh; after that only a
        // strictly higher value replaces it, so the first of equal days stays.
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
    // Taken from the actual range rather than a fixed 24, so that a local day shortened or
    // lengthened by a clock change keeps its true width.
    curve.DayHours = (range.To - range.From) / 3600000.0;
    curve.RawCount = static_cast<int>(samples.Raw.size());
    curve.MinuteCount = static_cast<int>(samples.Minutes.size());
    curve.Points.reserve(samples.Raw.size() + samples.Minutes.size() + 16);

    // Appends a point; where it lies more than kCurveGapMSecs after the last one, a marker halfway
    // between them goes in first. Its NaN power lets a plot break the line instead of bridging the
    // pause, and its Count of 0 lets the text functions skip it. DayStart must be set before the
    // first call.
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
        // Takes the earlier head of the two lists, the raw sample on a tie, and drains the other
        // list when one is used up. Each list must itself be in time order.
        const bool takeRaw = m >= samples.Minutes.size()
            || (r < samples.Raw.size() && samples.Raw[r].MSecs <= samples.Minutes[m].MSecs);
        TCurvePoint point;
        if (takeRaw) {
            const TSample& s = samples.Raw[r++];
            point.MSecs = s.MSecs;
            point.Watts = s.Values.Leistung;
            point.Min = point.Max = s.Values.Leistung;
        } else {
            const TMinuteSample& s = samples.Minutes[m++];
            point.MSecs = s.MSecs;
            point.Watts = s.Leistung.Mean;
            point.Count = s.Count;
            point.Min = s.Leistung.Min;
            point.Max = s.Leistung.Max;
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
        if (!IsResolved(view))
            return QStringLiteral("All years");
        if (view.From.year() == view.To.year())
            return QString::number(view.From.year());
        return QString::number(view.From.year()) + dash + QString::number(view.To.year());
    case hvRange:
        break;
    }
    return FormatShortDate(view.From, regional) + dash + FormatShortDate(view.To, regional);
}

QString BarToolTip(const TEnergyBar& bar, TPeriodKind kind, const TRegionalSettings& regional)
{
    if (kind == pkDay)
        return DayEnergyText(bar.From, static_cast<double>(bar.Wh), regional);
    return PeriodName(kind, bar.From, regional) + QStringLiteral(": ")
        + FormatValueUnit(static_cast<double>(bar.Wh), QStringLiteral("Wh"), regional) + QLatin1Char('\n')
        + QStringLiteral("%1 of %2 days with a value").arg(Thousands(bar.DaysCovered, regional),
                                                            Thousands(bar.Days, regional));
}

QString TotalsText(const TEnergyTotals& totals, const TRegionalSettings& regional)
{
    // Returning here keeps the text below from formatting BestDay, which is invalid when no day
    // was counted.
    if (totals.DaysCovered == 0)
        return QStringLiteral("No day of this range has a value");
    const QString dot = QStringLiteral(" \u00b7 ");
    return QStringLiteral("Energy ") + FormatValueUnit(static_cast<double>(totals.Wh), QStringLiteral("Wh"), regional)
        + dot + QStringLiteral("best day ") + FormatShortDate(totals.BestDay, regional) + QStringLiteral(" with ")
        + FormatValueUnit(static_cast<double>(totals.BestDayWh), QStringLiteral("Wh"), regional) + dot
        + QStringLiteral("%1 of %2 days with a value")
              .arg(Thousands(totals.DaysCovered, regional), Thousands(totals.Days, regional));
}

// Gives an empty text for day keys, and for month or year keys outside years 1 to 9999, so ticks
// beyond the calendar stay unlabelled.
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
    return {};
}

// With at most 8 ticks, 36 months give 12 at step 3 and 6 at step 6, so 6 is chosen. Year steps
// continue from 1 as 2, 5, 10: 30 years give 15 at step 2 and 6 at step 5, so 5.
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
    // The negation rejects NaN as well; the 1e-9 keeps a tick that rounding has pushed just past
    // the day's end.
    if (!(hours >= 0) || hours > curve.DayHours + 1e-9)
        return {};
    // The hours are time elapsed since the day's start, not a clock reading: once the clock has
    // gone forward by one hour, 5 elapsed hours are labelled as 6 o'clock.
    return LocalTimeText(curve.DayStart + std::llround(hours * 3600000.0), regional, false);
}

double CurveTickStep(double rangeHours, int maxTicks)
{
    return FirstStep({1.0 / 60, 2.0 / 60, 5.0 / 60, 10.0 / 60, 15.0 / 60, 0.5, 1, 2, 3, 6, 12}, rangeHours, maxTicks);
}

QString CurvePointText(const TCurvePoint& point, const TRegionalSettings& regional)
{
    if (point.Count == 0)
        return {};
    const QString watts = FormatValueUnit(point.Watts, QStringLiteral("W"), regional);
    if (!point.Folded)
        return LocalTimeText(point.MSecs, regional, true) + QStringLiteral(": ") + watts;
    return LocalTimeText(point.MSecs, regional, false) + QStringLiteral(": ") + watts
        + QStringLiteral(" (mean of %1 samples, %2 to %3)")
              .arg(Thousands(point.Count, regional), FormatMarkValue(point.Min, regional),
                   FormatValueUnit(point.Max, QStringLiteral("W"), regional));
}

QString CurveSummary(const TPowerCurve& curve, const std::vector<TDayValue>& days, const TRegionalSettings& regional)
{
    const QString dot = QStringLiteral(" \u00b7 ");
    QStringList parts;
    const auto value = std::find_if(days.begin(), days.end(), [&](const TDayValue& d) { return d.Day == curve.Day; });
    parts << (value == days.end()
                  ? QStringLiteral("No daily value")
                  : QStringLiteral("Energy ")
                        + FormatValueUnit(static_cast<double>(value->Wh), QStringLiteral("Wh"), regional));
    if (curve.RawCount == 0 && curve.MinuteCount == 0) {
        parts << QStringLiteral("no live values on this day");
        return parts.join(dot);
    }
    // Folded minutes compete by their mean, not their maximum: one averaging 400 W with a maximum
    // of 900 W loses to a raw sample of 500 W. The Count test keeps gap markers out; a NaN taken
    // first would stay, as no comparison with it is true.
    const TCurvePoint* peak = nullptr;
    for (const TCurvePoint& p : curve.Points) {
        if (p.Count > 0 && (!peak || p.Watts > peak->Watts))
            peak = &p;
    }
    if (peak)
        parts << QStringLiteral("peak ") + FormatValueUnit(std::round(peak->Watts), QStringLiteral("W"), regional)
                + QStringLiteral(" at ") + LocalTimeText(peak->MSecs, regional, false);
    if (curve.RawCount > 0)
        parts << QStringLiteral("%1 live values").arg(Thousands(curve.RawCount, regional));
    if (curve.MinuteCount > 0)
        parts << QStringLiteral("%1 minutes of folded live values").arg(Thousands(curve.MinuteCount, regional));
    return parts.join(dot);
}

// Uses fixed ISO forms, because regional separators such as "/" may not be allowed in file names.
// The extension is passed without its dot. A total view should be resolved first, or its part of
// the name reads 1-9999.
QString ExportFileName(const THistoryView& view, const QString& extension)
{
    QString part;
    switch (view.Kind) {
    case hvDay:
        part = view.From.toString(Qt::ISODate);
        break;
    case hvMonth:
        part = view.From.toString(QStringLiteral("yyyy-MM"));
        break;
    case hvYear:
        part = QString::number(view.From.year());
        break;
    case hvTotal:
        part = view.From.year() == view.To.year()
            ? QString::number(view.From.year())
            : QStringLiteral("%1-%2").arg(view.From.year()).arg(view.To.year());
        break;
    case hvRange:
        part = view.From.toString(Qt::ISODate) + QLatin1Char('_') + view.To.toString(Qt::ISODate);
        break;
    }
    return QStringLiteral("OB-History_") + part + QLatin1Char('.') + extension;
}

// Asks only for the fields that the view's kind needs. A quote inside the separator is doubled, as
// a single one would end the quoted text. With "/" a month view gets yyyy'/'MM in year-first order
// and MM'/'yyyy otherwise.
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
        return regional.ShortDateOrder == doYMD ? yyyy + sep + mm : mm + sep + yyyy;
    case hvDay:
    case hvRange:
        break;
    }
    return InDateOrder(QStringLiteral("dd"), mm, yyyy, regional.ShortDateOrder, sep);
}
