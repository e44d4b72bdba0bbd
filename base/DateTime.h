#pragma once

#include <QDate>
#include <QString>
#include <QTime>

// A date and time as a day number: 0 is 30 December 1899, 1 the day after,
// the fraction is the time of day. Gregorian calendar, years 1 to 9999.
using TDateTime = double;

// 30 December 1899 as a Julian day; QDate does the calendar.
constexpr qint64 kDateTimeEpochJulianDay = 2415019;

// Day number of a year, month and day; false when the date does not exist
// or lies outside years 1 to 9999.
bool TryEncodeDate(int year, int month, int day, TDateTime& result);

// As TryEncodeDate, but a date that does not exist raises EConvertError.
TDateTime EncodeDate(int year, int month, int day);

// Fraction of a day for a time of day; false outside 0:00:00.000 to
// 23:59:59.999.
bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& result);

TDateTime DateTimeFromQDate(const QDate& date);

// The calendar date of a day number (its whole part, toward zero, as the
// day counting does it); invalid for day numbers outside years 1 to 9999.
QDate QDateFromDateTime(TDateTime value);

// Whether a year, month and day form a date of the Gregorian calendar
// within years 1 to 9999.
bool IsValidDate(int year, int month, int day);
