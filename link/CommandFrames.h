#pragma once

#include <QByteArray>
#include <QDateTime>

#include <cstdint>
#include <optional>

// Command frames from the PC to the logger: 0x00, the command code and, for
// the codes 2 and 4, a 5-byte clock payload. No length, checksum or end mark.
enum TLoggerCommand : std::uint8_t {
    lcGetData = 1,
    lcSetTime = 2,
    lcClearEEProm = 3,
    lcRestart = 4,
};

inline constexpr std::uint8_t kFrameLead = 0x00;

// The clock payload: hour, minute, second, month, day, in this order.
struct TClockPayload {
    std::uint8_t Hour = 0;
    std::uint8_t Minute = 0;
    std::uint8_t Second = 0;
    std::uint8_t Month = 0;
    std::uint8_t Day = 0;
};

// Whether a command carries the clock payload.
bool HasClockPayload(TLoggerCommand command);

// The payload of a local date and time.
TClockPayload ClockPayload(const QDateTime& now);

// The whole frame: 2 bytes, or 7 with the payload.
QByteArray BuildFrame(TLoggerCommand command, const TClockPayload& payload = {});
