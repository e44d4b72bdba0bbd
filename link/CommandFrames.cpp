/*
 * Builds logger command frames: BuildFrame writes the lead byte and the command, and
 * HasClockPayload decides whether the clock fields that ClockPayload takes from a date and time
 * follow.
 */
#include "link/CommandFrames.h"

bool HasClockPayload(TLoggerCommand command)
{
    return command == lcSetTime || command == lcRestart;
}

TClockPayload ClockPayload(const QDateTime& now)
{
    TClockPayload p;
    p.Hour = static_cast<std::uint8_t>(now.time().hour());
    p.Minute = static_cast<std::uint8_t>(now.time().minute());
    p.Second = static_cast<std::uint8_t>(now.time().second());
    p.Month = static_cast<std::uint8_t>(now.date().month());
    p.Day = static_cast<std::uint8_t>(now.date().day());
    return p;
}

// A frame is two bytes long, or seven with the clock; for other commands payload is ignored.
QByteArray BuildFrame(TLoggerCommand command, const TClockPayload& payload)
{
    QByteArray frame;
    frame.append(static_cast<char>(kFrameLead));
    frame.append(static_cast<char>(command));
    if (HasClockPayload(command)) {
        // The order is fixed, with month before day and no year.
        frame.append(static_cast<char>(payload.Hour));
        frame.append(static_cast<char>(payload.Minute));
        frame.append(static_cast<char>(payload.Second));
        frame.append(static_cast<char>(payload.Month));
        frame.append(static_cast<char>(payload.Day));
    }
    return frame;
}
