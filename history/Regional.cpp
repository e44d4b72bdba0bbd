/*
 * Derives separators and the order of day, month and year from the pattern strings of a QLocale.
 * RegionalFromLocale passes the short date and time formats to two small scanners, while the
 * number symbols come straight from the locale.
 */
#include "history/Regional.h"

namespace {

bool IsFormatLetter(QChar c)
{
    return c.isLetter();
}

// The first run of non-letter characters between two fields of a format
// such as "dd.MM.yyyy" or "h:mm AP"; quoted text is skipped.
QString FirstSeparator(const QString& format, const QString& fallback)
{
    bool seenField = false;
    bool inQuote = false;
    QString separator;
    for (const QChar c : format) {
        if (c == QLatin1Char('\'')) {
            inQuote = !inQuote;
            continue;
        }
        if (inQuote)
            continue;
        if (IsFormatLetter(c)) {
            // Trimming keeps the blank after a dot out of the separator: "d. M. yyyy" gives ".". A
            // separator made of spaces alone is kept as it is.
            if (!separator.isEmpty())
                return separator.trimmed().isEmpty() ? separator : separator.trimmed();
            seenField = true;
        } else if (seenField) {
            separator += c;
        }
    }
    return fallback;
}

TDateOrder OrderOf(const QString& format)
{
    const auto pos = [&](QChar letter) {
        const qsizetype i = format.indexOf(letter, 0, Qt::CaseInsensitive);
        // A missing letter counts as past the end, so it sorts behind the letters found.
        return i < 0 ? format.size() : i;
    };
    const qsizetype d = pos(QLatin1Char('d'));
    const qsizetype m = pos(QLatin1Char('M'));
    const qsizetype y = pos(QLatin1Char('y'));
    if (y < d && y < m)
        return doYMD;
    if (m < d)
        return doMDY;
    return doDMY;
}

} // namespace

TRegionalSettings RegionalFromLocale(const QLocale& locale)
{
    TRegionalSettings r;
    const QString dateFormat = locale.dateFormat(QLocale::ShortFormat);
    r.DateSeparator = FirstSeparator(dateFormat, QStringLiteral("/"));
    r.ShortDateOrder = OrderOf(dateFormat);
    r.TimeSeparator = FirstSeparator(locale.timeFormat(QLocale::ShortFormat), QStringLiteral(":"));
    r.ThousandSeparator = locale.groupSeparator();
    r.DecimalSeparator = locale.decimalPoint();
    return r;
}
