/*
 * Packs daily values into the fixed-size dump and unpacks such a dump again. Decoding takes the
 * day count and start date from the first three bytes, infers the missing year from today's date,
 * and reads the values only if that date exists.
 */
#include "link/EnergyDump.h"

#include "link/Framing.h"

#include <algorithm>

int DumpDays(std::uint8_t fillLevel)
{
    return (static_cast<int>(fillLevel) - 2) / 2;
}

std::uint16_t DumpValue(const std::uint8_t* dump, int day)
{
    return static_cast<std::uint16_t>(dump[3 + 2 * day] | (dump[4 + 2 * day] << 8));
}

QByteArray BuildEnergyDump(int month, int day, const std::vector<std::uint16_t>& values)
{
    const int days = std::min(static_cast<int>(values.size()), kMaxDumpDays);
    QByteArray dump(kEnergyDumpSize, '\0');
    // Two values give fill level 6, which DumpDays turns back into 2; the cap on days keeps the
    // level within one byte.
    dump[0] = static_cast<char>(2 + 2 * days);
    dump[1] = static_cast<char>(month);
    dump[2] = static_cast<char>(day);
    for (int i = 0; i < days; ++i) {
        dump[3 + 2 * i] = static_cast<char>(values[i] & 0xFF);
        dump[4 + 2 * i] = static_cast<char>(values[i] >> 8);
    }
    return dump;
}

int DumpStartYear(int month, int day, const QDate& today)
{
    // Read on 5 January 2003, a start of 20 December belongs to 2002.
    const bool afterToday = month > today.month() || (month == today.month() && day > today.day());
    return afterToday ? today.year() - 1 : today.year();
}

QString FormatDumpDate(unsigned day, unsigned month, unsigned year)
{
    return QStringLiteral("%1.%2.%3")
        .arg(day, 2, 10, QLatin1Char('0'))
        .arg(month, 2, 10, QLatin1Char('0'))
        .arg(year, 4, 10, QLatin1Char(' '));
}

TEnergyDump DecodeEnergyDump(const std::uint8_t* dump, const QDate& today)
{
    TEnergyDump d;
    d.Days = DumpDays(dump[0]);
    d.StartMonth = dump[1];
    d.StartDay = dump[2];
    if (d.StartMonth == 0 || d.StartDay == 0) {
        d.StartMonth = 1;
        d.StartDay = 1;
    }
    d.Year = DumpStartYear(d.StartMonth, d.StartDay, today);
    d.DateText = FormatDumpDate(d.StartDay, d.StartMonth, d.Year);
    // 29 February fails here in a common year; DateText is already set, but Values stays empty.
    d.StartExists = TryEncodeDate(d.Year, d.StartMonth, d.StartDay, d.Start);
    if (d.StartExists) {
        for (int i = 0; i < d.Days; ++i)
            d.Values.push_back(DumpValue(dump, i));
    }
    return d;
}
