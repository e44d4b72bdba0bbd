#pragma once

#include "base/DateTime.h"

#include <QByteArray>
#include <QDate>
#include <QString>

#include <cstdint>
#include <vector>

// The energy dump: byte 0 the fill level F, byte 1 the start month, byte 2
// the start day, then one little-endian 16-bit value per recorded day.

// The most days a dump holds: 126, fill level 254.
inline constexpr int kMaxDumpDays = 126;

// Recorded days D = (F - 2) / 2, truncated toward zero: -1 for F = 0, 0 for
// F = 1 to 3, up to 126 for F = 254 and 255.
int DumpDays(std::uint8_t fillLevel);

// Value of day i (bytes 3 + 2i low, 4 + 2i high); i must be below 126.
std::uint16_t DumpValue(const std::uint8_t* dump, int day);

// The 255-byte dump of values recorded from a start month and day (each
// sent as given): fill level 2 + 2 * D for the first D values (at most
// 126), those values, zeros after them.
QByteArray BuildEnergyDump(int month, int day, const std::vector<std::uint16_t>& values);

// The dump holds no year. It records days up to today, so the start date
// lies in today's year unless its month and day come after today's; then it
// lies in the year before.
int DumpStartYear(int month, int day, const QDate& today);

// The date text "%02u.%02u.%4u" of day, month and year ("05.04.2002").
QString FormatDumpDate(unsigned day, unsigned month, unsigned year);

// The decoding of one dump read on today's date: the window shows it step by
// step, the archive stores it.
struct TEnergyDump {
    int Days = 0;
    int StartMonth = 0; // a month or day of 0 is taken as 1 (both)
    int StartDay = 0;
    int Year = 0;
    QString DateText;
    bool StartExists = false;
    TDateTime Start = 0;
    std::vector<std::uint16_t> Values; // empty when the start date does not exist or D <= 0
};
TEnergyDump DecodeEnergyDump(const std::uint8_t* dump, const QDate& today);
