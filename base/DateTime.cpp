/*
 * Converts between calendar dates, times of day and day numbers, with QDate's Julian days as the
 * step between. Encoding a date checks its parts first and then subtracts the epoch.
 */
#include "base/DateTime.h"

#include "base/Exceptions.h"

#include <cmath>

bool IsValidDate(int year, int month, int day)
{
    return year >= 1 && year <= 9999 && QDate::isValid(year, month, day);
}

bool TryEncodeDate(int year, int month, int day, TDateTime& result)
{
    if (!IsValidDate(year, month, day))
        return false;
    // 1 January 1900 is Julian day 2415021, which gives 2. A refused date leaves result as it was.
    result = static_cast<TDateTime>(QDate(year, month, day).toJulianDay() - kDateTimeEpochJulianDay);
    return true;
}

TDateTime EncodeDate(int year, int month, int day)
{
    TDateTime result = 0;
    if (!TryEncodeDate(year, month, day, result))
        throw EConvertError(QStringLiteral("%1.%2.%3 is not a valid date")
                                .arg(day, 2, 10, QLatin1Char('0'))
                                .arg(month, 2, 10, QLatin1Char('0'))
                                .arg(year, 4, 10, QLatin1Char(' ')));
    return result;
}

bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& result)
{
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59
        || msec < 0 || msec > 999)
        return false;
    // Milliseconds over those of a day: 6:00 gives 21600000 / 86400000 = 0.25.
    result = (hour * 3600000.0 + minute * 60000.0 + second * 1000.0 + msec) / 86400000.0;
    return true;
}

TDateTime DateTimeFromQDate(const QDate& date)
{
    return static_cast<TDateTime>(date.toJulianDay() - kDateTimeEpochJulianDay);
}

QDate QDateFromDateTime(TDateTime value)
{
    // Keeps NaN, infinities and huge numbers from the integer cast below; the year check
    // afterwards sets the exact limits.
    if (!std::isfinite(value) || std::fabs(value) > 4.0e6)
        return {};
    const QDate date = QDate::fromJulianDay(kDateTimeEpochJulianDay + static_cast<qint64>(std::trunc(value)));
    if (!date.isValid() || date.year() < 1 || date.year() > 9999)
        return {};
    return date;
}
