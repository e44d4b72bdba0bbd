#include "logfile/Regional.h"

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

// Whether a short date format spells day, month and year as numbers
// with a separator between each two of them ("dd.MM.yyyy", "M/d/yy"). The
// C locale's "d MMM yyyy" does not: its month is a name.
bool NumericDateFormat(const QString& format)
{
    int fields = 0;
    bool separated = true;
    bool inQuote = false;
    for (qsizetype i = 0; i < format.size();) {
        const QChar c = format.at(i);
        if (c == QLatin1Char('\'')) {
            inQuote = !inQuote;
            separated = true;
            ++i;
            continue;
        }
        if (inQuote || !IsFormatLetter(c)) {
            if (!inQuote)
                separated = true;
            ++i;
            continue;
        }
        qsizetype run = 0;
        while (i + run < format.size() && format.at(i + run) == c)
            ++run;
        const QChar letter = c;
        i += run;
        const bool numeric = ((letter == QLatin1Char('d') || letter == QLatin1Char('M')) && run <= 2)
            || letter == QLatin1Char('y');
        if (!numeric || !separated)
            return false;
        ++fields;
        separated = false;
    }
    return fields == 3;
}

} // namespace

TRegionalSettings RegionalFromFormats(const QString& shortDateFormat, const QString& shortTimeFormat,
                                      const QString& thousandSeparator, const QString& decimalSeparator)
{
    TRegionalSettings r;
    if (NumericDateFormat(shortDateFormat)) {
        r.DateSeparator = FirstSeparator(shortDateFormat, QStringLiteral("/"));
        r.ShortDateOrder = OrderOf(shortDateFormat);
    } else {
        // No separator to take: the tool's own date text, day.month.year.
        r.DateSeparator = QStringLiteral(".");
        r.ShortDateOrder = doDMY;
    }
    r.TimeSeparator = FirstSeparator(shortTimeFormat, QStringLiteral(":"));
    r.ThousandSeparator = thousandSeparator;
    r.DecimalSeparator = decimalSeparator;
    return r;
}

TRegionalSettings RegionalFromLocale(const QLocale& locale)
{
    return RegionalFromFormats(locale.dateFormat(QLocale::ShortFormat), locale.timeFormat(QLocale::ShortFormat),
                               locale.groupSeparator(), locale.decimalPoint());
}

#ifdef Q_OS_WIN
#include <windows.h>

namespace {

QString LocaleInfo(LCTYPE type, const QString& fallback)
{
    wchar_t buffer[128] {};
    const int n = ::GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, type, buffer, 128);
    return n > 1 ? QString::fromWCharArray(buffer, n - 1) : fallback;
}

} // namespace

TRegionalSettings RegionalFromWindows()
{
    // The user's own choices in the Control Panel, not only the defaults of
    // the region: short date, short time, digit grouping, decimal symbol.
    const QLocale system = QLocale::system();
    return RegionalFromFormats(LocaleInfo(LOCALE_SSHORTDATE, system.dateFormat(QLocale::ShortFormat)),
                               LocaleInfo(LOCALE_SSHORTTIME, system.timeFormat(QLocale::ShortFormat)),
                               LocaleInfo(LOCALE_STHOUSAND, system.groupSeparator()),
                               LocaleInfo(LOCALE_SDECIMAL, system.decimalPoint()));
}
#endif
