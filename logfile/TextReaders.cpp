#include "logfile/TextReaders.h"

#include "base/Exceptions.h"

#include <limits>

// The two readers of the energy log file's lines.
//
// Blanks are spaces, tabs and no-break spaces. Digits are the ASCII digits
// only.

namespace {

bool IsBlank(QChar c)
{
    const char16_t u = c.unicode();
    return u == u' ' || u == u'\t' || u == 0x00A0 || u == 0x202F;
}

bool IsDigit(QChar c)
{
    return c.unicode() >= u'0' && c.unicode() <= u'9';
}

int HexDigitValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

// A separator of the regional settings without blanks around it; blanks
// around a separator are skipped anyway. Empty when the separator is made
// of blanks only (or is empty): then a run of blanks separates.
QString SeparatorCore(const QString& separator)
{
    qsizetype begin = 0;
    qsizetype end = separator.size();
    while (begin < end && IsBlank(separator[begin]))
        ++begin;
    while (end > begin && IsBlank(separator[end - 1]))
        --end;
    return separator.mid(begin, end - begin);
}

// Reads a text from left to right. Every step either moves on or leaves
// the position as it was, so no input can make it loop.
class TScanner {
public:
    TScanner(QStringView text, qsizetype pos = 0) : text_(text), pos_(pos) {}

    bool AtEnd() const { return pos_ >= text_.size(); }

    // Skips blanks; whether there were any.
    bool SkipBlanks()
    {
        const qsizetype start = pos_;
        while (pos_ < text_.size() && IsBlank(text_[pos_]))
            ++pos_;
        return pos_ > start;
    }

    // Blanks, then a run of decimal digits. The value saturates far above
    // any valid date or time field, so that overlong runs simply fail later.
    bool Number(int& value, qsizetype& digits)
    {
        const qsizetype save = pos_;
        SkipBlanks();
        const qsizetype start = pos_;
        int v = 0;
        while (pos_ < text_.size() && IsDigit(text_[pos_])) {
            if (v < kSaturated)
                v = v * 10 + (text_[pos_].unicode() - u'0');
            ++pos_;
        }
        if (pos_ == start) {
            pos_ = save;
            return false;
        }
        value = v;
        digits = pos_ - start;
        return true;
    }

    bool Number(int& value)
    {
        qsizetype digits = 0;
        return Number(value, digits);
    }

    // Blanks, then the separator core. A blank-only separator is a run of
    // blanks followed by a digit.
    bool Separator(const QString& core)
    {
        const qsizetype save = pos_;
        const bool blanks = SkipBlanks();
        if (core.isEmpty()) {
            if (blanks && !AtEnd() && IsDigit(text_[pos_]))
                return true;
        } else if (text_.sliced(pos_).startsWith(core)) {
            pos_ += core.size();
            return true;
        }
        pos_ = save;
        return false;
    }

    // Blanks, then word without regard to case, not followed by a letter.
    bool Word(QStringView word)
    {
        const qsizetype save = pos_;
        SkipBlanks();
        const qsizetype after = pos_ + word.size();
        if (text_.sliced(pos_).startsWith(word, Qt::CaseInsensitive)
            && (after >= text_.size() || !text_[after].isLetter())) {
            pos_ += word.size();
            return true;
        }
        pos_ = save;
        return false;
    }

private:
    static constexpr int kSaturated = 1000000;

    QStringView text_;
    qsizetype pos_;
};

// A year written with one or two digits, placed in the hundred years from
// 50 years before the current year to 49 years after it.
int WindowedYear(int year, int currentYear)
{
    const int base = currentYear - 50;
    const int century = (base >= 0 ? base / 100 : (base - 99) / 100) * 100;
    year += century;
    if (year < base)
        year += 100;
    return year;
}

// A time of day: hours, optionally minutes and then seconds after the time
// separator, optionally "AM" or "PM" (then the hour is 1 to 12).
bool ScanTime(TScanner& scanner, const TRegionalSettings& regional, TDateTime& time)
{
    const QString separator = SeparatorCore(regional.TimeSeparator);
    int hour = 0;
    int minute = 0;
    int second = 0;
    if (!scanner.Number(hour))
        return false;
    if (scanner.Separator(separator)) {
        if (!scanner.Number(minute))
            return false;
        if (scanner.Separator(separator) && !scanner.Number(second))
            return false;
    }
    int base = -1;
    if (scanner.Word(u"AM"))
        base = 0;
    else if (scanner.Word(u"PM"))
        base = 12;
    if (base >= 0) {
        if (hour == 0 || hour > 12)
            return false;
        hour = hour % 12 + base;
    }
    return TryEncodeTime(hour, minute, second, 0, time);
}

// A date of two or three numbers under the regional separator and order;
// a date separator may close it, as in "14.04." or "14.04.2002.".
bool ScanDate(TScanner& scanner, const TRegionalSettings& regional, const QDate& today, TDateTime& date)
{
    const QString separator = SeparatorCore(regional.DateSeparator);
    int n1 = 0, n2 = 0, n3 = 0;
    qsizetype l1 = 0, l2 = 0, l3 = 0;
    if (!scanner.Number(n1, l1) || !scanner.Separator(separator) || !scanner.Number(n2, l2))
        return false;
    int year = 0, month = 0, day = 0;
    // A separator without a third number closes a date of two numbers.
    const bool third = scanner.Separator(separator);
    if (third && scanner.Number(n3, l3)) {
        qsizetype yearDigits = l3;
        switch (regional.ShortDateOrder) {
        case doMDY:
            month = n1, day = n2, year = n3;
            break;
        case doYMD:
            year = n1, month = n2, day = n3, yearDigits = l1;
            break;
        case doDMY:
        default:
            day = n1, month = n2, year = n3;
            break;
        }
        if (yearDigits <= 2)
            year = WindowedYear(year, today.year());
    } else {
        year = today.year();
        if (regional.ShortDateOrder == doDMY)
            day = n1, month = n2;
        else
            month = n1, day = n2;
    }
    // A closing separator ("14.04." or "14.04.2002."); a blank-only
    // separator has none, its blanks lead to a time of day.
    if ((!third || l3 > 0) && !separator.isEmpty())
        scanner.Separator(separator);
    return TryEncodeDate(year, month, day, date);
}

// A date and a time of day as one day number. Before day 0 the time of day
// counts away from zero, as the day number's sign and fraction are separate.
TDateTime Combine(TDateTime date, TDateTime time)
{
    return date >= 0 ? date + time : date - time;
}

enum class TOwnForm { NotOwnForm, Read, Failed };

// The form the tool writes, "%02u.%02u.%4u": two digits of day, ".", two of
// month, ".", four characters of year (digits, possibly after blanks), then
// the end, blanks, or blanks and a time of day. Text of this form is read
// as such on every PC; the year is taken as written.
TOwnForm ReadOwnForm(const QString& text, const TRegionalSettings& regional, TDateTime& result)
{
    if (text.size() < 10)
        return TOwnForm::NotOwnForm;
    if (!IsDigit(text[0]) || !IsDigit(text[1]) || text[2] != QLatin1Char('.') || !IsDigit(text[3])
        || !IsDigit(text[4]) || text[5] != QLatin1Char('.'))
        return TOwnForm::NotOwnForm;
    qsizetype i = 6;
    while (i < 9 && text[i] == QLatin1Char(' '))
        ++i;
    int year = 0;
    for (; i < 10; ++i) {
        if (!IsDigit(text[i]))
            return TOwnForm::NotOwnForm;
        year = year * 10 + (text[i].unicode() - u'0');
    }
    if (text.size() > 10 && !IsBlank(text[10]))
        return TOwnForm::NotOwnForm;

    const int day = (text[0].unicode() - u'0') * 10 + (text[1].unicode() - u'0');
    const int month = (text[3].unicode() - u'0') * 10 + (text[4].unicode() - u'0');
    TDateTime date = 0;
    if (!TryEncodeDate(year, month, day, date))
        return TOwnForm::Failed;
    TScanner scanner(text, 10);
    scanner.SkipBlanks();
    TDateTime time = 0;
    if (!scanner.AtEnd() && !ScanTime(scanner, regional, time))
        return TOwnForm::Failed;
    result = Combine(date, time);
    return TOwnForm::Read;
}

bool TryStrToDateTime(const QString& text, const TRegionalSettings& regional, const QDate& today,
                      TDateTime& result)
{
    switch (ReadOwnForm(text, regional, result)) {
    case TOwnForm::Read:
        return true;
    case TOwnForm::Failed:
        return false;
    case TOwnForm::NotOwnForm:
        break;
    }

    // A date, then the end, blanks, or blanks and a time of day; text after
    // the time of day is not looked at. Anything else after the date fails
    // ("14.04.2002.5", "14.4.2002x").
    TScanner scanner(text);
    TDateTime date = 0;
    TDateTime time = 0;
    if (ScanDate(scanner, regional, today, date)
        && (scanner.AtEnd() || (scanner.SkipBlanks() && (scanner.AtEnd() || ScanTime(scanner, regional, time))))) {
        result = Combine(date, time);
        return true;
    }

    // A time of day alone, on day 0; here nothing may follow it.
    TScanner timeScanner(text);
    if (ScanTime(timeScanner, regional, time)) {
        timeScanner.SkipBlanks();
        if (timeScanner.AtEnd()) {
            result = time;
            return true;
        }
    }
    return false;
}

} // namespace

TDateTime StrToDateTime(const QString& text, const TRegionalSettings& regional, const QDate& today)
{
    TDateTime result = 0;
    if (!TryStrToDateTime(text, regional, today, result))
        throw EConvertError(QStringLiteral("'%1' is not a valid date and time").arg(text));
    return result;
}

// Decimal and hexadecimal numbers alike must lie in the signed 32-bit
// range: "$7FFFFFFF" reads, "$80000000" and "$FFFFFFFF" fail, and a "-"
// before the prefix negates ("-$10" is -16, "-$80000000" -2147483648).
qint32 StrToInt(const QString& text)
{
    const auto fail = [&text]() -> qint32 {
        throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text));
    };
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n && IsBlank(text[i]))
        ++i;
    bool negative = false;
    if (i < n && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    bool hex = false;
    if (i < n && text[i] == QLatin1Char('$')) {
        hex = true;
        i += 1;
    } else if (i + 1 < n && text[i] == QLatin1Char('0')
               && (text[i + 1] == QLatin1Char('x') || text[i + 1] == QLatin1Char('X'))) {
        hex = true;
        i += 2;
    }
    if (i >= n)
        return fail();

    const quint64 limit = negative ? 2147483648ull : 2147483647ull;
    const int base = hex ? 16 : 10;
    quint64 value = 0;
    for (; i < n; ++i) {
        const int digit = hex ? HexDigitValue(text[i]) : (IsDigit(text[i]) ? text[i].unicode() - u'0' : -1);
        if (digit < 0)
            return fail();
        value = value * base + digit;
        if (value > limit)
            return fail();
    }
    return static_cast<qint32>(negative ? -static_cast<qint64>(value) : static_cast<qint64>(value));
}
