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

// The settings read off a short date format and a short time format (Qt's
// letters or Windows', which agree on d, M, y, h, H and m; text in single
// quotes skipped) and the number symbols.
TRegionalSettings RegionalFromFormats(const QString& shortDateFormat, const QString& shortTimeFormat,
                                      const QString& thousandSeparator, const QString& decimalSeparator);

// The settings of a locale: separators and order read off its short date and
// time formats and its number symbols.
TRegionalSettings RegionalFromLocale(const QLocale& locale);

#ifdef Q_OS_WIN
// The PC's regional settings as Windows keeps them for the user
// (GetLocaleInfoEx: short date and time formats, thousands separator,
// decimal symbol), with the changes made in the Control Panel.
TRegionalSettings RegionalFromWindows();
#endif
