#pragma once

#include "logfile/Regional.h"

#include <QDate>
#include <QString>
#include <QTime>

// Texts of energy values, dates and times under the PC's regional settings,
// and the steps of the date axis, shared by the daily energy chart and the
// history window.

// A value with the format "#,##0.###": thousands grouped with the PC's
// separator, up to three decimals, none for whole numbers (the marks of the
// daily energy chart, and every Wh the tool shows).
QString FormatMarkValue(double value, const TRegionalSettings& regional);

// A value with exactly `decimals` decimals, rounded, thousands grouped
// with the PC's separator unless grouped is false: "4.712,30". A value
// that rounds to zero shows no sign.
QString FormatFixed(double value, int decimals, const TRegionalSettings& regional, bool grouped = true);

// A value and its unit: "12.345 Wh".
QString FormatValueUnit(double value, const QString& unit, const TRegionalSettings& regional);

// A date in the PC's short date order with its separator, two-digit day and
// month and a four-digit year: "14.04.2026", "04/14/2026", "2026-04-14".
// Empty for an invalid date.
QString FormatShortDate(const QDate& date, const TRegionalSettings& regional);

// Day, month and year texts joined in the order of the PC's short date
// format, with separator between them.
QString InDateOrder(const QString& day, const QString& month, const QString& year, TDateOrder order,
                    const QString& separator);

// A time of day with the PC's time separator: "12:05" or "12:05:09".
QString FormatTimeOfDay(const QTime& time, const TRegionalSettings& regional, bool withSeconds);

// A day's energy as its bar's tooltip shows it: "14.04.2026: 12.345 Wh".
QString DayEnergyText(const QDate& day, double wh, const TRegionalSettings& regional);

// The date axis label of a day number, "dd/mm" with the PC's date separator
// ("14.04"); empty below 0.
QString FormatAxisDate(double dayNumber, const TRegionalSettings& regional);

// The step between two date labels, in whole days (1, 2, 7, 14, 28, ...):
// the smallest that puts no more than maxTicks steps into rangeDays.
double DayTickStep(double rangeDays, int maxTicks);
