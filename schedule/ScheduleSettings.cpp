/*
 * Reads the [Schedule] section of an INI text into a TScheduleSettings and checks each value it
 * reads. A key that is missing or empty keeps the default of the struct. A value that cannot be
 * used ends the reading at once through Refuse, which throws EScheduleError, so the caller gets
 * either complete settings or none. The lists come out in the order the scheduling code needs:
 * times of day ascending and without repeats, retry delays never falling.
 */
#include "schedule/ScheduleSettings.h"

#include "settings/SettingsFile.h"

#include <QRegularExpression>

#include <algorithm>
#include <optional>

namespace {

const QString kSection = QStringLiteral("Schedule");

// text as a message may show it: control characters as \xHH.
QString Printable(const QString& text)
{
    // A tab, for instance, comes out as \x09, so a value cannot break the line of a message.
    QString out;
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

// A setting that cannot be used, named with its value, in the form the
// section [Archive] uses.
[[noreturn]] void Refuse(const QString& key, const QString& value, const QString& reason, const QString& path)
{
    const QString shown = Printable(value);
    // The texts go in with a single arg call, which replaces all places in one pass: a "%1" typed
    // in the value is shown as typed and not filled in.
    throw EScheduleError(QStringLiteral("%1=%2 in the section [%3]: %4").arg(key, shown, kSection, reason), key,
                         shown, path);
}

// A whole number written with digits only ("+5", "5.0", "0x10" are not);
// nothing when it is none or too large for an int.
std::optional<int> WholeNumber(const QString& text)
{
    // Nine digits at most, so the largest value is 999999999 and toInt cannot overflow. Leading
    // zeros are accepted: "007" is 7.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,9}$"));
    if (!digits.match(text).hasMatch())
        return std::nullopt;
    return text.toInt();
}

// Holds references only, so the INI bytes and the path must outlive it.
struct TReader {
    const QByteArray& Ini;
    const QString& Path;

    // The value of key, trimmed; empty when missing.
    QString Value(const QString& key) const { return ReadProfileString(Ini, kSection, key, QString()).trimmed(); }

    // Both bounds are allowed values. The default is returned without a range check.
    int Number(const QString& key, int def, int lowest, int highest, const QString& unit) const
    {
        const QString text = Value(key);
        if (text.isEmpty())
            return def;
        const std::optional<int> n = WholeNumber(text);
        if (!n || *n < lowest || *n > highest)
            Refuse(key, text, QStringLiteral("it is no whole number of %1 from %2 to %3.").arg(unit).arg(lowest).arg(highest),
                   Path);
        return *n;
    }
};

} // namespace

int TScheduleSettings::RetryDelaySeconds(int failures) const
{
    if (RetryDelaysSeconds.isEmpty())
        return 0;
    // The first failure takes the first delay, and failures beyond the end of the list repeat the
    // last one: with 60, 300, 900 the third and the seventh both wait 900 s. A count of 0 or less
    // is held at the first entry; an empty list means no delay.
    const qsizetype i = std::clamp<qsizetype>(failures - 1, 0, RetryDelaysSeconds.size() - 1);
    return RetryDelaysSeconds[i];
}

// ReadScheduleSettings compares the setting with these names, so changing one changes what a
// settings file may say.
QString SetClockModeName(TSetClockMode mode)
{
    switch (mode) {
    case scmOff:
        return QStringLiteral("off");
    case scmWhenWrong:
        return QStringLiteral("when-wrong");
    case scmDaily:
        return QStringLiteral("daily");
    }
    return QString();
}

TScheduleSettings ReadScheduleSettings(const QByteArray& ini, const QString& settingsPath)
{
    TScheduleSettings s;
    const TReader read{ini, settingsPath};

    const QString at = read.Value(QStringLiteral("ReadoutAt"));
    if (!at.isEmpty()) {
        static const QRegularExpression clock(QStringLiteral("^([0-9]{1,2}):([0-9]{2})$"));
        // Times given in the file replace the default ones and are not added to them.
        s.ReadoutAt.clear();
        for (const QString& part : at.split(QLatin1Char(','))) {
            const QString item = part.trimmed();
            const QRegularExpressionMatch m = clock.match(item);
            // The pattern checks the form only: "24:00" and "12:60" match it, but give an invalid
            // QTime and are refused below. "6:00" is accepted, "6:5" is not.
            const QTime time = m.hasMatch() ? QTime(m.captured(1).toInt(), m.captured(2).toInt()) : QTime();
            // Tested before the time itself, because an empty item is an invalid time as well and
            // would get the less helpful message. "06:00,,18:00" and a trailing comma both end
            // here.
            if (item.isEmpty())
                Refuse(QStringLiteral("ReadoutAt"), at, QStringLiteral("a time of day is missing between two commas "
                                                                      "or at an end."), settingsPath);
            if (!time.isValid())
                Refuse(QStringLiteral("ReadoutAt"), at,
                       QStringLiteral("\"%1\" is no time of day HH:MM from 00:00 to 23:59.").arg(Printable(item)),
                       settingsPath);
            // The times are compared, not the texts, so "6:00" and "06:00" count as the same.
            if (s.ReadoutAt.contains(time))
                Refuse(QStringLiteral("ReadoutAt"), at,
                       QStringLiteral("%1 is given twice.").arg(time.toString(QStringLiteral("HH:mm"))), settingsPath);
            s.ReadoutAt << time;
        }
        // The file may list the times in any order; SlotsAround walks them in ascending order and
        // takes the first and last as the day's earliest and latest.
        std::sort(s.ReadoutAt.begin(), s.ReadoutAt.end());
    }

    s.ReadoutIfOlderThanHours =
        read.Number(QStringLiteral("ReadoutIfOlderThan"), s.ReadoutIfOlderThanHours, 0, kMaxReadoutAgeHours,
                    QStringLiteral("hours"));

    const QString delays = read.Value(QStringLiteral("RetryDelays"));
    if (!delays.isEmpty()) {
        s.RetryDelaysSeconds.clear();
        for (const QString& part : delays.split(QLatin1Char(','))) {
            const QString item = part.trimmed();
            const std::optional<int> n = WholeNumber(item);
            if (!n || *n < 1 || *n > kMaxRetryDelaySeconds)
                Refuse(QStringLiteral("RetryDelays"), delays,
                       QStringLiteral("\"%1\" is no whole number of seconds from 1 to %2.")
                           .arg(Printable(item))
                           .arg(kMaxRetryDelaySeconds),
                       settingsPath);
            // Only a smaller delay is refused: "60,60,300" passes, "300,60" does not. The list is
            // not sorted, since its order is the order of the failures.
            if (!s.RetryDelaysSeconds.isEmpty() && *n < s.RetryDelaysSeconds.last())
                Refuse(QStringLiteral("RetryDelays"), delays,
                       QStringLiteral("the delays must grow, but %1 comes after %2.").arg(*n).arg(s.RetryDelaysSeconds.last()),
                       settingsPath);
            s.RetryDelaysSeconds << *n;
        }
    }

    s.WarnAfterDays = read.Number(QStringLiteral("WarnAfterDays"), s.WarnAfterDays, 1, 126, QStringLiteral("days"));

    const QString mode = read.Value(QStringLiteral("SetClock"));
    if (!mode.isEmpty()) {
        bool known = false;
        // The comparison ignores case, so "Daily" is taken as daily.
        for (const TSetClockMode m : {scmOff, scmWhenWrong, scmDaily})
            if (mode.compare(SetClockModeName(m), Qt::CaseInsensitive) == 0) {
                s.SetClock = m;
                known = true;
            }
        if (!known)
            Refuse(QStringLiteral("SetClock"), mode, QStringLiteral("it is none of off, when-wrong and daily."),
                   settingsPath);
    }

    const QString inWindow = read.Value(QStringLiteral("InWindow"));
    if (inWindow == QLatin1String("1"))
        s.InWindow = true;
    else if (!inWindow.isEmpty() && inWindow != QLatin1String("0"))
        Refuse(QStringLiteral("InWindow"), inWindow, QStringLiteral("it is neither 1 nor 0."), settingsPath);
    return s;
}
