#pragma once

#include <QLocale>
#include <QString>

// Order of day, month and year in the PC's short date format.
enum TDateOrder { doDMY, doMDY, doYMD };

// The PC's regional settings that the tool's texts depend on.
struct TRegionalSettings {
    QString DateSeparator = QStringLiteral(".");
    TDateOrder ShortDateOrder = doDMY;
    QString TimeSeparator = QStringLiteral(":");
    QString ThousandSeparator = QStringLiteral(".");
    QString DecimalSeparator = QStringLiteral(",");
};

// The settings of a locale: separators and order read off its short date and
// time formats and its number symbols.
TRegionalSettings RegionalFromLocale(const QLocale& locale);
