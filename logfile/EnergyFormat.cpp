/*
 * Turns energy values, dates, times of day and day numbers into text under the TRegionalSettings
 * that the caller passes, and picks the spacing of date labels. Number texts start from
 * QString::number on the absolute value; the digits are then grouped, the regional decimal
 * separator is put in, and the sign depends on what is left after rounding. FormatFixed hands NaN
 * and infinity to FormatMarkValue, which also supplies the number in FormatValueUnit and so in
 * DayEnergyText. No state is kept between calls.
 */
#include "logfile/EnergyFormat.h"

#include "base/DateTime.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

QString FormatMarkValue(double value, const TRegionalSettings& regional)
{
    if (std::isnan(value))
        return QStringLiteral("NAN");
    if (std::isinf(value))
        return value < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");

    // Round to three decimals first, then drop the decimals that are zero.
    const QString fixed = QString::number(std::fabs(value), 'f', 3);
    // QString::number writes "." in every locale, so this search does not depend on the regional
    // settings.
    const qsizetype point = fixed.indexOf(QLatin1Char('.'));
    const QString whole = point < 0 ? fixed : fixed.left(point);
    QString fraction = point < 0 ? QString() : fixed.mid(point + 1);
    // "500" shrinks to "5", and "000" to nothing, in which case no decimal separator is written
    // either.
    while (fraction.endsWith(QLatin1Char('0')))
        fraction.chop(1);

    QString grouped;
    const qsizetype n = whole.size();
    // A separator goes before a digit when the digits left are a multiple of three: for "12345",
    // at i = 2 three are left, giving "12.345" with a "." separator.
    for (qsizetype i = 0; i < n; ++i) {
        if (i > 0 && (n - i) % 3 == 0)
            grouped += regional.ThousandSeparator;
        grouped += whole.at(i);
    }

    // A value that rounds to zero shows no sign.
    const bool isZero = fraction.isEmpty() && whole == QLatin1String("0");
    QString text;
    if (value < 0 && !isZero)
        text += QLatin1Char('-');
    text += grouped;
    if (!fraction.isEmpty())
        text += regional.DecimalSeparator + fraction;
    return text;
}

QString FormatFixed(double value, int decimals, const TRegionalSettings& regional, bool grouped)
{
    if (!std::isfinite(value))
        return FormatMarkValue(value, regional);
    decimals = std::max(0, std::min(decimals, 9));
    const QString fixed = QString::number(std::fabs(value), 'f', decimals);
    const qsizetype point = fixed.indexOf(QLatin1Char('.'));
    const QString whole = point < 0 ? fixed : fixed.left(point);
    const QString fraction = point < 0 ? QString() : fixed.mid(point + 1);
    QString text;
    const qsizetype n = whole.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (grouped && i > 0 && (n - i) % 3 == 0)
            text += regional.ThousandSeparator;
        text += whole.at(i);
    }
    if (!fraction.isEmpty())
        text += regional.DecimalSeparator + fraction;
    // Tested on the rounded digits, not on value: -0.004 with two decimals is "0.00" and loses its
    // sign.
    const bool isZero = !fixed.contains(QRegularExpression(QStringLiteral("[1-9]")));
    return value < 0 && !isZero ? QLatin1Char('-') + text : text;
}

QString FormatValueUnit(double value, const QString& unit, const TRegionalSettings& regional)
{
    return FormatMarkValue(value, regional) + QLatin1Char(' ') + unit;
}

namespace {

QString TwoDigits(int n)
{
    return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
}

} // namespace

QString InDateOrder(const QString& day, const QString& month, const QString& year, TDateOrder order,
                    const QString& separator)
{
    switch (order) {
    case doMDY:
        return month + separator + day + separator + year;
    case doYMD:
        return year + separator + month + separator + day;
    case doDMY:
        break;
    }
    return day + separator + month + separator + year;
}

QString FormatShortDate(const QDate& date, const TRegionalSettings& regional)
{
    if (!date.isValid())
        return {};
    return InDateOrder(TwoDigits(date.day()), TwoDigits(date.month()),
                       QStringLiteral("%1").arg(date.year(), 4, 10, QLatin1Char('0')), regional.ShortDateOrder,
                       regional.DateSeparator);
}

QString FormatTimeOfDay(const QTime& time, const TRegionalSettings& regional, bool withSeconds)
{
    if (!time.isValid())
        return {};
    QString text = TwoDigits(time.hour()) + regional.TimeSeparator + TwoDigits(time.minute());
    if (withSeconds)
        text += regional.TimeSeparator + TwoDigits(time.second());
    return text;
}

QString DayEnergyText(const QDate& day, double wh, const TRegionalSettings& regional)
{
    return FormatShortDate(day, regional) + QStringLiteral(": ") + FormatValueUnit(wh, QStringLiteral("Wh"), regional);
}

QString FormatAxisDate(double dayNumber, const TRegionalSettings& regional)
{
    // Written as a negated comparison so that NaN, which fails every comparison, also gives an
    // empty label.
    if (!(dayNumber >= 0))
        return {};
    const QDate date = QDateFromDateTime(dayNumber);
    if (!date.isValid())
        return {};
    const QChar zero = QLatin1Char('0');
    return QStringLiteral("%1").arg(date.day(), 2, 10, zero) + regional.DateSeparator
        + QStringLiteral("%1").arg(date.month(), 2, 10, zero);
}

double DayTickStep(double rangeDays, int maxTicks)
{
    // With a limit below 1 no step could satisfy the tests below for an ordinary range.
    if (maxTicks < 1)
        maxTicks = 1;
    if (!(rangeDays > 0) || !std::isfinite(rangeDays))
        return 1;
    // Days, a week and its multiples up to a year; beyond that whole years
    // of 365 days times 1, 2, 5, 10, ...
    static constexpr double kSteps[] = {1, 2, 7, 14, 28, 56, 91, 182, 364};
    // The steps ascend, so the first that fits is the smallest: 100 days with 10 ticks pass over 7
    // (14.3 steps) and take 14 (7.1 steps).
    for (const double step : kSteps) {
        if (rangeDays / step <= maxTicks)
            return step;
    }
    // Steps run 365, 730, 1825, 3650 and so on; 10000 days with 10 ticks take 1825. The 1e12 bound
    // ends the loop for huge ranges, where the step may then exceed maxTicks.
    for (double magnitude = 1;; magnitude *= 10) {
        for (const double factor : {1.0, 2.0, 5.0}) {
            const double step = 365 * factor * magnitude;
            if (rangeDays / step <= maxTicks || step > 1e12)
                return step;
        }
    }
}
