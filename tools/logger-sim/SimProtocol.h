#pragma once

// Pure pieces of the logger simulator: the command frame parser, the
// descriptions printed for received frames, the energy dump builder, the
// daily yield model, the live-values generator and its decoding, the
// options and the commands read on standard input. Nothing here touches a
// file descriptor or a clock of its own. The logger protocol itself (frame
// codes, clock payload, message sizes, the energy dump, the scaling of the
// live values) is link/'s, the program's own.

#include "link/CommandFrames.h"
#include "link/EnergyDump.h"
#include "link/Framing.h"
#include "link/LiveValues.h"

#include <QByteArray>
#include <QDate>
#include <QString>
#include <QTime>

#include <cstdint>
#include <optional>
#include <random>
#include <vector>

namespace sim {

// Line timing: 1 start bit, 8 data bits, 2 stop bits at kLoggerBaud.
inline constexpr qint64 kByteTimeNs = 11LL * 1000000000LL / kLoggerBaud; // 3.4375 ms

// Longest pause inside a read-out that the fault switches accept.
inline constexpr int kMaxPauseMs = 60000;

// Frame length for a command code (2, or 7 with the clock payload), or 0
// for a code the logger does not know.
int FrameLength(std::uint8_t code);

// One piece of the byte stream from the PC: a whole frame, or bytes that
// were thrown away while looking for the next 0x00.
struct ParsedItem {
    enum Kind { Frame, Skipped } kind;
    QByteArray bytes;
};

// Splits the byte stream from the PC into frames. A frame starts at 0x00
// followed by a known code; anything else is skipped byte by byte until the
// next 0x00 that starts a known frame. Payload bytes are taken as they come
// (a 0x00 inside a clock payload is data, not a new frame).
class FrameParser {
public:
    std::vector<ParsedItem> Feed(const QByteArray& bytes);
    // Bytes of a frame begun but not finished yet.
    const QByteArray& Pending() const { return pending_; }
    // Gives up on the unfinished frame and returns its bytes.
    QByteArray DropPending();

private:
    QByteArray pending_;
};

// Clock payload of SetTime and Restart.
TClockPayload ClockFromFrame(const QByteArray& frame); // frame of 7 bytes
// Whether the payload names a real time and a date that exists in year.
bool ClockIsValid(const TClockPayload& clock, int year);

// "00 02 08 05 09 0C 03": bytes as two uppercase hex digits, space separated.
QString HexBytes(const QByteArray& bytes);

// Text of one received frame after "rx ": hex bytes, command name and, for
// clock frames, "HH:MM:SS DD.MM" plus " invalid" when the clock payload is
// not a real time and date in year.
QString DescribeFrame(const QByteArray& frame, int year);

// Energy fed in on one date by a roof of a few kW, in Wh: a seasonal
// clear-sky yield scaled by the day's weather. The same seed and date always
// give the same value.
std::uint16_t DailyYield(const QDate& date, std::uint64_t seed);
std::vector<std::uint16_t> DailyYields(const QDate& start, int days, std::uint64_t seed);

// Produces live-values messages: 11 P Us Un T N, where P follows a smooth
// curve with noise, Us goes a little with P, Un stays near 230, T lies in
// 180..220 and N counts the messages (wrapping at 256).
class LiveGenerator {
public:
    explicit LiveGenerator(std::uint64_t seed);
    // The message for the given time in seconds since the generator began.
    QByteArray Next(double seconds);
    void ResetCounter() { counter_ = 0; }

private:
    std::mt19937_64 rng_;
    double phase1_, phase2_;
    double temperature_ = 195.0;
    std::uint8_t counter_ = 0;
};

// Text of a live-values line after "live ": the time stamp, the bytes and
// the readings as the program shows them (DecodeLiveValues),
// "12:00:01.250 11 64 A5 E6 C8 00 P=1375 Us=220 Un=230 T=30". message holds
// 6 bytes.
QString DescribeLive(const QByteArray& message, const QTime& at);

// Faults injected into what the logger sends.
// A read-out that stops after its first `after` bytes for `ms` ms.
struct DumpPause {
    int after = 0; // 1..254, bytes as sent
    int ms = 0;    // 1..kMaxPauseMs
};
// A stray byte ahead of live-values messages: before the first one only
// (every = 0), or before every every-th one.
struct StrayByte {
    std::uint8_t value = 0;
    int every = 0;
};

// Command-line options of the simulator.
struct Options {
    QString link;
    int days = 30;
    std::optional<std::pair<int, int>> start; // month, day as sent (0..255)
    std::optional<std::vector<std::uint16_t>> values;
    std::uint64_t seed = 1;
    int intervalMs = 1000;
    bool fast = false;
    std::optional<qint64> liveCount;
    bool pacedByReader = false;
    bool exitAfterLive = false;
    bool exitOnStdinEof = false;
    bool waitForFrame = false;
    unsigned ptyRate = 0; // a standard rate for the pty's settings; 0: 3200 bit/s
    std::optional<int> dumpDropByte; // position 0..254 left out of every read-out
    std::optional<DumpPause> dumpPause;
    std::optional<StrayByte> strayByte;
    bool help = false;
};

// Parses the arguments (without the program name). On failure returns an
// empty optional and sets error to a one-line message.
std::optional<Options> ParseOptions(const QStringList& args, QString& error);

// A command read on standard input, one a line.
struct SimCommand {
    enum class Kind { Stray, DropNextDump, PauseNextDump, LiveOff, LiveOn, SendLive, NextDay, Release };
    Kind kind = Kind::SendLive;
    std::uint8_t byte = 0; // Stray
    int dropAt = 0;        // DropNextDump: position 0..254
    DumpPause pause;       // PauseNextDump
};

// Parses one line ("stray 5A", "drop-next-dump 17", "pause-next-dump 100 250",
// "live off", "live on", "send-live", "next-day"). On failure returns an empty optional
// and sets error to a one-line message.
std::optional<SimCommand> ParseCommand(const QString& line, QString& error);

// The command written out the way ParseCommand reads it, hex in upper case:
// the text of its "ok" answer.
QString CommandText(const SimCommand& command);

// The --help text, including the output line format.
QString HelpText();

} // namespace sim
