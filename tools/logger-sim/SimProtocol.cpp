/*
 * Turns bytes, command lines and program arguments into checked values, and makes the yields and
 * live-values messages of the simulated logger. It opens no port and prints nothing: results go
 * back to the caller, and the two text parsers return an empty optional with an error text on
 * failure. Two classes keep state between calls: FrameParser holds the start of an unfinished
 * frame, so input must be fed in order of arrival, and LiveGenerator holds its random source,
 * temperature and counter. Frames completed by Feed are what ClockFromFrame and DescribeFrame
 * expect. ParseCommand and ParseOptions share their value readers and thus their ranges.
 */
#include "SimProtocol.h"

#include <QStringList>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace sim {

// Length of the whole frame, lead byte and code included: 2 for a bare command, 7 when five clock
// bytes follow. The result 0 marks an unknown code, and Feed relies on it to resynchronise.
int FrameLength(std::uint8_t code)
{
    // The range test comes before the cast, so HasClockPayload sees codes from lcGetData to
    // lcRestart and no others.
    if (code < lcGetData || code > lcRestart)
        return 0;
    return HasClockPayload(static_cast<TLoggerCommand>(code)) ? 7 : 2;
}

// Appends to what earlier calls left over and returns frames and skipped runs in order of arrival.
// Feeding 41 42 00 01 00 02 08 yields Skipped 41 42 and Frame 00 01, and keeps 00 02 08 for the
// next call. The two waiting cases leave the loop without advancing pos, which is what keeps those
// bytes.
std::vector<ParsedItem> FrameParser::Feed(const QByteArray& bytes)
{
    std::vector<ParsedItem> items;
    QByteArray skipped;
    auto flushSkipped = [&] {
        if (!skipped.isEmpty()) {
            items.push_back({ParsedItem::Skipped, skipped});
            skipped.clear();
        }
    };

    pending_.append(bytes);
    qsizetype pos = 0;
    while (pos < pending_.size()) {
        const auto lead = static_cast<std::uint8_t>(pending_[pos]);
        if (lead != kFrameLead) {
            skipped.append(pending_[pos++]);
            continue;
        }
        if (pos + 1 >= pending_.size())
            break; // a lone 0x00 so far: wait for the code
        // The code alone decides the length; payload bytes are taken as they come, so a 00 inside
        // a clock payload does not start a new frame. For the input 00 00 01 the first 00 has the
        // unknown code 00 and is skipped, and the second one then starts the frame 00 01.
        const int length = FrameLength(static_cast<std::uint8_t>(pending_[pos + 1]));
        if (length == 0) {
            // 0x00 followed by an unknown code: drop the 0x00 and look at the
            // code byte again, since it may itself start the next frame.
            skipped.append(pending_[pos++]);
            continue;
        }
        if (pos + length > pending_.size())
            break; // frame not complete yet
        // Junk collected so far has to be reported before the frame that followed it, or the order
        // of the items would no longer match the line.
        flushSkipped();
        items.push_back({ParsedItem::Frame, pending_.mid(pos, length)});
        pos += length;
    }
    // Junk is reported at the end of each call even when a frame is still incomplete. A run of
    // junk split over two calls therefore gives two Skipped items.
    flushSkipped();
    // pos now stands at the end or on the 0x00 of an unfinished frame, so whatever stays in
    // pending_ begins with a frame lead.
    pending_.remove(0, pos);
    return items;
}

// Gives up on an unfinished frame and returns its bytes, so that the caller can report them. The
// next Feed then starts with an empty buffer; without this, late bytes would be taken as the rest
// of the old frame.
QByteArray FrameParser::DropPending()
{
    QByteArray dropped = pending_;
    pending_.clear();
    return dropped;
}

// Needs a full 7-byte clock frame, because bytes 2 to 6 are read without a length check. The
// braces fill TClockPayload in the order of its members, so that order has to match the wire:
// hour, minute, second, month, day. In 00 02 08 05 09 0C 03 the last two are December and the 3rd.
TClockPayload ClockFromFrame(const QByteArray& frame)
{
    // char may be signed, so bytes from 0x80 up are made unsigned before they become clock values.
    auto at = [&](int i) { return static_cast<std::uint8_t>(frame.at(i)); };
    return {at(2), at(3), at(4), at(5), at(6)};
}

// The frame carries no year, so the caller supplies one; it decides whether 29 February exists.
// The time fields need no lower bound because they come from unsigned bytes.
bool ClockIsValid(const TClockPayload& c, int year)
{
    return c.Hour <= 23 && c.Minute <= 59 && c.Second <= 59 && QDate::isValid(year, c.Month, c.Day);
}

QString HexBytes(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

// Prints the day before the month, the reverse of the wire order. Values are not checked here: the
// width of two is a minimum, so an impossible 255 appears with all three digits.
static QString ClockText(const TClockPayload& c)
{
    return QString::asprintf("%02d:%02d:%02d %02d.%02d", int{c.Hour}, int{c.Minute}, int{c.Second}, int{c.Day},
                             int{c.Month});
}

// Expects a complete frame as Feed returns it, since the code and, for clock commands, the payload
// are read without a length check. The year is used just to decide on the " invalid" mark.
QString DescribeFrame(const QByteArray& frame, int year)
{
    QString text = HexBytes(frame);
    const auto command = static_cast<TLoggerCommand>(frame.at(1));
    switch (command) {
    case lcGetData:
        return text + QStringLiteral(" GetData");
    case lcClearEEProm:
        return text + QStringLiteral(" ClearEEProm");
    case lcSetTime:
    case lcRestart: {
        const TClockPayload clock = ClockFromFrame(frame);
        text += command == lcSetTime ? QStringLiteral(" SetTime ") : QStringLiteral(" Restart ");
        text += ClockText(clock);
        if (!ClockIsValid(clock, year))
            text += QStringLiteral(" invalid");
        return text;
    }
    }
    // Reached for a code outside the four commands, which FrameLength keeps out of the frames made
    // by Feed.
    return text + QStringLiteral(" Unknown");
}

// splitmix64: a small, well-mixed hash for per-date randomness.
static std::uint64_t Mix(std::uint64_t x)
{
    // The addition keeps an input of 0 from giving 0, which the shifts and multiplications alone
    // would do. Overflow is intended here: unsigned arithmetic wraps.
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

// Advances state with every call, so successive draws differ while the same starting state repeats
// the same series.
static double Unit(std::uint64_t& state) // uniform in [0, 1)
{
    state = Mix(state);
    // The upper 53 bits fit a double exactly, and dividing by 2^53 gives at most 1 - 2^-53. With
    // all 64 bits, rounding could produce 1.0.
    return static_cast<double>(state >> 11) * (1.0 / 9007199254740992.0);
}

// Depends on the date and the seed alone, so a day keeps its yield whichever dump it appears in
// and in whatever order days are computed. Clear-sky energy for the season is multiplied by a
// random weather factor.
std::uint16_t DailyYield(const QDate& date, std::uint64_t seed)
{
    // A 4.5 kWp roof in central Europe: about 7 kWh per kWp on a clear
    // midsummer day, about 1.3 in midwinter.
    constexpr double kPeakKw = 4.5;
    // Day 172 is 21 June in a common year, where the cosine peaks.
    const double season = std::cos(2.0 * std::numbers::pi * (date.dayOfYear() - 172) / 365.25); // 1 in June, -1 in December
    // At season 1 this is 4500 * 7.0 = 31500 Wh, at season -1 it is 4500 * 1.3 = 5850 Wh.
    const double clearSkyWh = kPeakKw * 1000.0 * (4.15 + 2.85 * season);

    // The day number is hashed before it meets the seed. A plain xor would give seed 1 with day 2
    // the same state as seed 2 with day 1, and neighbouring seeds would share yields.
    std::uint64_t state = Mix(seed ^ Mix(static_cast<std::uint64_t>(date.toJulianDay())));
    // Overcast days are likelier in winter.
    const double overcastChance = 0.22 - 0.10 * season;
    // Clear days get what is left of the probability: in June 1 - 0.12 - 0.35 = 0.53, in December
    // 1 - 0.32 - 0.35 = 0.33.
    const double mixedChance = 0.35;
    // The first draw picks the kind of day, a second one the factor within it: 0.06 to 0.36
    // overcast, 0.40 to 0.85 mixed, 0.86 to 1.00 clear.
    const double roll = Unit(state);
    double weather;
    if (roll < overcastChance)
        weather = 0.06 + 0.30 * Unit(state);
    else if (roll < overcastChance + mixedChance)
        weather = 0.40 + 0.45 * Unit(state);
    else
        weather = 0.86 + 0.14 * Unit(state);
    const double wh = std::round(clearSkyWh * weather);
    // The clamp guards the conversion to 16 bits. With the present constants the result stays at
    // or below 31500; a larger roof could pass 65535.
    return static_cast<std::uint16_t>(std::clamp(wh, 0.0, 65535.0));
}

// One value per consecutive day from start on, across month and year ends. A count of zero or less
// gives an empty list.
std::vector<std::uint16_t> DailyYields(const QDate& start, int days, std::uint64_t seed)
{
    std::vector<std::uint16_t> values;
    // A negative count would turn into a huge unsigned size and make reserve throw.
    values.reserve(std::max(days, 0));
    for (int i = 0; i < days; ++i)
        values.push_back(DailyYield(start.addDays(i), seed));
    return values;
}

// Draws a random starting phase for each of the two power waves, so different seeds begin at
// different points of the curve. The same rng_ then supplies the noise in Next, which makes the
// draws here part of the repeatable sequence.
LiveGenerator::LiveGenerator(std::uint64_t seed)
    : rng_(seed)
{
    std::uniform_real_distribution<double> phase(0.0, 2.0 * std::numbers::pi);
    phase1_ = phase(rng_);
    phase2_ = phase(rng_);
}

// The waves follow t, but noise, temperature and counter advance once per call. Repeating a run
// therefore takes the same seed and the same sequence of calls, not just the same t.
QByteArray LiveGenerator::Next(double t)
{
    // Made anew in each call, so rng_ is the one source of randomness that carries over. The order
    // of the four noise draws below (power, solar, grid, temperature) is part of what a seed
    // reproduces.
    std::normal_distribution<double> noise(0.0, 1.0);
    // Power: a slow swell (passing clouds) over a faster ripple, plus noise.
    const double slow = std::sin(2.0 * std::numbers::pi * t / 300.0 + phase1_);
    const double fast = std::sin(2.0 * std::numbers::pi * t / 47.0 + phase2_);
    // Without noise the power lies between 150 - 92 = 58 and 150 + 92 = 242. The clamp catches
    // rare large noise values, which would otherwise wrap when stored in a byte.
    const double power = std::clamp(150.0 + 70.0 * slow + 22.0 * fast + 5.0 * noise(rng_), 0.0, 255.0);
    // Solar voltage around 270 V (raw ~200), sagging a little under load.
    const double solar = std::clamp(205.0 - 0.08 * (power - 128.0) + 1.5 * noise(rng_), 0.0, 255.0);
    // Grid voltage near 230 V.
    const double grid = std::clamp(230.0 + 1.5 * std::sin(2.0 * std::numbers::pi * t / 90.0) + 0.8 * noise(rng_), 0.0, 255.0);
    // Heat sink temperature follows the power slowly, raw 180..220 (0..60 degrees).
    const double target = 185.0 + 30.0 * power / 255.0;
    // Each call closes 5 % of the gap to the target: from 190 towards 210 the step is +1 before
    // noise. The lag counts calls, not time, so a shorter interval between messages makes the sink
    // warm faster.
    temperature_ += 0.05 * (target - temperature_) + 0.3 * noise(rng_);
    // The clamped value is stored back, so noise cannot carry the state away from the range. A raw
    // value below 180 would read as a negative temperature.
    temperature_ = std::clamp(temperature_, 180.0, 220.0);

    QByteArray message(kLiveValuesSize, '\0');
    message[0] = static_cast<char>(kLiveValuesLead);
    // The clamps above hold all four readings within 0 to 255, so rounding and the cast keep the
    // value; readers must take the byte as unsigned.
    message[1] = static_cast<char>(std::lround(power));
    message[2] = static_cast<char>(std::lround(solar));
    message[3] = static_cast<char>(std::lround(grid));
    message[4] = static_cast<char>(std::lround(temperature_));
    // The cast keeps the low eight bits, so the number on the wire goes from FF back to 00.
    message[5] = static_cast<char>(counter_++);
    return message;
}

// Needs a complete live-values message: the decoder gets a bare pointer and no length. The bytes
// 11 64 A5 E6 C8 00 show as P=1375 (100*110/8), Us=220 (165*4/3), Un=230 and T=30 (3*(200-180)/2).
QString DescribeLive(const QByteArray& message, const QTime& at)
{
    const TLiveValues r = DecodeLiveValues(reinterpret_cast<const std::uint8_t*>(message.constData()));
    // The first arg fills %1 and %2 together, and each later one takes the lowest number left, so
    // the calls must stay in this order.
    return QStringLiteral("%1 %2 P=%3 Us=%4 Un=%5 T=%6")
        .arg(at.toString(QStringLiteral("HH:mm:ss.zzz")), HexBytes(message))
        .arg(r.Leistung)
        .arg(r.SolarU)
        .arg(r.NetzU)
        .arg(r.Temperatur);
}

// ---------------------------------------------------------------- value readers

static bool ParseInt(const QString& text, qint64 min, qint64 max, qint64& out)
{
    // Reads a decimal number within min to max, both included. Text that is no number or overflows
    // 64 bits fails like one out of range, and out is then left unchanged. Base 10 is fixed, so
    // "010" means ten.
    bool ok = false;
    const qint64 v = text.toLongLong(&ok, 10);
    if (!ok || v < min || v > max)
        return false;
    out = v;
    return true;
}

// Readers shared by the options and the commands, each with the text that
// says what it expects.
static const QString kExpectByte = QStringLiteral("expected a byte in hex, 00..FF");
// The limits in these texts are written out by hand and have to follow the constants that
// ParseDropAt and ParsePause check against.
static const QString kExpectDropAt = QStringLiteral("expected a byte position 0..254");
static const QString kExpectPause = QStringLiteral("expected 1..254 bytes and 1..60000 ms");

// Reads digit by digit, because the library conversion would also take a sign or a space, as in
// "+5". On failure out is unchanged.
static bool ParseHexByte(const QString& text, std::uint8_t& out) // one or two hex digits
{
    if (text.isEmpty() || text.size() > 2)
        return false;
    uint v = 0;
    for (QChar ch : text) {
        // The index in the string is the digit's value. For "5A" v becomes 5 and then 5*16 + 10 =
        // 90.
        const int digit = QStringLiteral("0123456789abcdef").indexOf(ch.toLower());
        if (digit < 0)
            return false;
        v = v * 16 + static_cast<uint>(digit);
    }
    out = static_cast<std::uint8_t>(v);
    return true;
}

// The position counts from zero, so the first byte of a dump can be dropped as well as the last.
static bool ParseDropAt(const QString& text, int& out)
{
    qint64 n = 0;
    if (!ParseInt(text, 0, kEnergyDumpSize - 1, n))
        return false;
    out = static_cast<int>(n);
    return true;
}

// At least one byte must come before the pause and, in a full dump, one after it, hence 1 to
// kEnergyDumpSize - 1. Both numbers are checked before out is written.
static bool ParsePause(const QString& after, const QString& ms, DumpPause& out)
{
    qint64 k = 0, t = 0;
    if (!ParseInt(after, 1, kEnergyDumpSize - 1, k) || !ParseInt(ms, 1, kMaxPauseMs, t))
        return false;
    out = {static_cast<int>(k), static_cast<int>(t)};
    return true;
}

// ---------------------------------------------------------------- commands

std::optional<SimCommand> ParseCommand(const QString& line, QString& error)
{
    // Runs of blanks and tabs count as one separator, and names are matched with their case. Each
    // branch checks the number of values first, then their contents.
    const QStringList words = line.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // value(0) gives an empty name for a blank line, which ends as an unknown command; indexing
    // would go past the end of the list.
    const QString name = words.value(0);
    const QStringList values = words.mid(1);
    // Has to pass before a branch indexes values, since values[0] and values[1] are not checked
    // for existence there.
    auto arity = [&](qsizetype n, const QString& usage) {
        if (values.size() == n)
            return true;
        error = QStringLiteral("usage: %1").arg(usage);
        return false;
    };
    auto bad = [&](const QString& what) {
        // One arg call with three strings replaces them in a single pass. With chained calls, a
        // "%2" typed by the user would itself be taken for a placeholder.
        error = QStringLiteral("bad value for %1: '%2' (%3)").arg(name, values.join(QLatin1Char(' ')), what);
        return std::nullopt;
    };

    SimCommand c;
    if (name == QLatin1String("stray")) {
        if (!arity(1, QStringLiteral("stray HH")))
            return std::nullopt;
        c.kind = SimCommand::Kind::Stray;
        if (!ParseHexByte(values[0], c.byte))
            return bad(kExpectByte);
    } else if (name == QLatin1String("drop-next-dump")) {
        if (!arity(1, QStringLiteral("drop-next-dump K")))
            return std::nullopt;
        c.kind = SimCommand::Kind::DropNextDump;
        if (!ParseDropAt(values[0], c.dropAt))
            return bad(kExpectDropAt);
    } else if (name == QLatin1String("pause-next-dump")) {
        if (!arity(2, QStringLiteral("pause-next-dump K MS")))
            return std::nullopt;
        c.kind = SimCommand::Kind::PauseNextDump;
        if (!ParsePause(values[0], values[1], c.pause))
            return bad(kExpectPause);
    } else if (name == QLatin1String("live")) {
        if (!arity(1, QStringLiteral("live off | live on")))
            return std::nullopt;
        if (values[0] == QLatin1String("off"))
            c.kind = SimCommand::Kind::LiveOff;
        else if (values[0] == QLatin1String("on"))
            c.kind = SimCommand::Kind::LiveOn;
        else
            return bad(QStringLiteral("expected off or on"));
    } else if (name == QLatin1String("send-live")) {
        if (!arity(0, QStringLiteral("send-live")))
            return std::nullopt;
        c.kind = SimCommand::Kind::SendLive;
    } else if (name == QLatin1String("next-day")) {
        if (!arity(0, QStringLiteral("next-day")))
            return std::nullopt;
        c.kind = SimCommand::Kind::NextDay;
    } else if (name == QLatin1String("release")) {
        if (!arity(0, QStringLiteral("release")))
            return std::nullopt;
        c.kind = SimCommand::Kind::Release;
    } else {
        // Quotes the whole line with its blanks reduced, so "foo  bar" is reported as 'foo bar'.
        error = QStringLiteral("unknown command '%1'").arg(line.simplified());
        return std::nullopt;
    }
    return c;
}

// Writes the command in a form that ParseCommand reads back. Values appear as understood rather
// than as typed: "stray a" becomes "stray 0A".
QString CommandText(const SimCommand& c)
{
    switch (c.kind) {
    case SimCommand::Kind::Stray:
        return QStringLiteral("stray ") + HexBytes(QByteArray(1, static_cast<char>(c.byte)));
    case SimCommand::Kind::DropNextDump:
        return QStringLiteral("drop-next-dump %1").arg(c.dropAt);
    case SimCommand::Kind::PauseNextDump:
        return QStringLiteral("pause-next-dump %1 %2").arg(c.pause.after).arg(c.pause.ms);
    case SimCommand::Kind::LiveOff:
        return QStringLiteral("live off");
    case SimCommand::Kind::LiveOn:
        return QStringLiteral("live on");
    case SimCommand::Kind::SendLive:
        return QStringLiteral("send-live");
    case SimCommand::Kind::NextDay:
        return QStringLiteral("next-day");
    case SimCommand::Kind::Release:
        return QStringLiteral("release");
    }
    // The switch has no default label, so compilers can warn when a new kind lacks its text; this
    // line serves values outside the enumeration.
    return QString();
}

// ---------------------------------------------------------------- options

std::optional<Options> ParseOptions(const QStringList& args, QString& error)
{
    // Works in two stages: the loop checks each argument by itself, and the rules that join
    // several options follow once all are read, so their order does not matter. The first error
    // ends parsing, and a repeated option replaces its earlier value. args must not contain the
    // program name, which would count as a link path.
    Options o;
    // o.days has a value even when the option is absent, so this flag is needed to tell a stated
    // day count from the default.
    bool daysGiven = false;
    QStringList positional;

    for (qsizetype i = 0; i < args.size(); ++i) {
        QString arg = args[i];
        QString value;
        bool hasValue = false;
        // Splits at the first '=', so --link=a=b gives the value a=b. A path without leading
        // dashes keeps its '=' and stays in one piece.
        if (arg.startsWith(QLatin1String("--")) && arg.contains(QLatin1Char('='))) {
            const qsizetype eq = arg.indexOf(QLatin1Char('='));
            value = arg.mid(eq + 1);
            arg = arg.left(eq);
            hasValue = true;
        }
        // Takes the value after '=' or else the next argument, whatever it looks like: in "--days
        // --fast" the value is "--fast", which then fails as a number. It moves i forward, so a
        // branch may call it just once, and before it reads value.
        auto needValue = [&]() -> bool {
            if (hasValue)
                return true;
            if (i + 1 >= args.size()) {
                error = QStringLiteral("option %1 needs a value").arg(arg);
                return false;
            }
            value = args[++i];
            return true;
        };
        // Refuses forms such as --fast=1, whose value would otherwise be dropped without a word.
        auto noValue = [&]() -> bool {
            if (hasValue) {
                error = QStringLiteral("option %1 takes no value").arg(arg);
                return false;
            }
            return true;
        };
        auto bad = [&](const QString& what) {
            error = QStringLiteral("bad value for %1: '%2' (%3)").arg(arg, value, what);
            return std::nullopt;
        };
        qint64 n = 0;

        if (arg == QLatin1String("-h") || arg == QLatin1String("--help")) {
            if (!noValue())
                return std::nullopt;
            // Parsing goes on, so a bad option after --help is still reported as an error.
            o.help = true;
        } else if (arg == QLatin1String("--link")) {
            if (!needValue())
                return std::nullopt;
            if (value.isEmpty())
                return bad(QStringLiteral("expected a path"));
            o.link = value;
        } else if (arg == QLatin1String("--days")) {
            if (!needValue())
                return std::nullopt;
            if (!ParseInt(value, 0, kMaxDumpDays, n))
                return bad(QStringLiteral("expected 0..126"));
            o.days = static_cast<int>(n);
            daysGiven = true;
        } else if (arg == QLatin1String("--start")) {
            if (!needValue())
                return std::nullopt;
            // The parts are checked as bytes, not as a date, because impossible dates are meant to
            // be sent. 31.04 passes, 256.01 does not.
            const QStringList parts = value.split(QLatin1Char('.'));
            qint64 d = 0, m = 0;
            if (parts.size() != 2 || !ParseInt(parts[0], 0, 255, d) || !ParseInt(parts[1], 0, 255, m))
                return bad(QStringLiteral("expected DD.MM"));
            // The pair holds the month first, although the option gives the day first.
            o.start = std::make_pair(static_cast<int>(m), static_cast<int>(d));
        } else if (arg == QLatin1String("--values")) {
            if (!needValue())
                return std::nullopt;
            std::vector<std::uint16_t> values;
            // Splitting an empty text yields one empty part, which ParseInt would refuse. Skipping
            // it lets "--values=" stand for a dump without days, while "1,,2" remains an error.
            if (!value.isEmpty()) {
                for (const QString& part : value.split(QLatin1Char(','))) {
                    if (!ParseInt(part.trimmed(), 0, 65535, n))
                        return bad(QStringLiteral("expected numbers 0..65535 separated by commas"));
                    values.push_back(static_cast<std::uint16_t>(n));
                }
            }
            if (values.size() > static_cast<size_t>(kMaxDumpDays))
                return bad(QStringLiteral("at most 126 values"));
            // Set even when the list is empty, since an empty list differs from no --values at
            // all.
            o.values = std::move(values);
        } else if (arg == QLatin1String("--seed")) {
            if (!needValue())
                return std::nullopt;
            bool ok = false;
            // Read separately because ParseInt works with signed numbers and could not reach the
            // upper half of the 64-bit seeds.
            const qulonglong seed = value.toULongLong(&ok, 10);
            if (!ok)
                return bad(QStringLiteral("expected an unsigned number"));
            o.seed = seed;
        } else if (arg == QLatin1String("--interval")) {
            if (!needValue())
                return std::nullopt;
            if (!ParseInt(value, 0, 3600000, n))
                return bad(QStringLiteral("expected milliseconds 0..3600000"));
            o.intervalMs = static_cast<int>(n);
        } else if (arg == QLatin1String("--fast")) {
            if (!noValue())
                return std::nullopt;
            o.fast = true;
        } else if (arg == QLatin1String("--live-count")) {
            if (!needValue())
                return std::nullopt;
            if (!ParseInt(value, 1, 1000000000, n))
                return bad(QStringLiteral("expected 1..1000000000"));
            o.liveCount = n;
        } else if (arg == QLatin1String("--paced-by-reader")) {
            if (!noValue())
                return std::nullopt;
            o.pacedByReader = true;
        } else if (arg == QLatin1String("--exit-after-live")) {
            if (!noValue())
                return std::nullopt;
            o.exitAfterLive = true;
        } else if (arg == QLatin1String("--exit-on-stdin-eof")) {
            if (!noValue())
                return std::nullopt;
            o.exitOnStdinEof = true;
        } else if (arg == QLatin1String("--wait-for-frame")) {
            if (!noValue())
                return std::nullopt;
            o.waitForFrame = true;
        } else if (arg == QLatin1String("--pty-rate")) {
            if (!needValue())
                return std::nullopt;
            // Compares the text itself, so "09600" is refused and the conversion below cannot
            // fail.
            if (value != QLatin1String("9600") && value != QLatin1String("19200") && value != QLatin1String("38400"))
                return bad(QStringLiteral("expected 9600, 19200 or 38400"));
            o.ptyRate = value.toUInt();
        } else if (arg == QLatin1String("--dump-drop-byte")) {
            if (!needValue())
                return std::nullopt;
            int at = 0;
            if (!ParseDropAt(value, at))
                return bad(kExpectDropAt);
            o.dumpDropByte = at;
        } else if (arg == QLatin1String("--dump-pause")) {
            if (!needValue())
                return std::nullopt;
            // 100:250 means a pause of 250 ms after 100 bytes.
            const QStringList parts = value.split(QLatin1Char(':'));
            DumpPause pause;
            if (parts.size() != 2 || !ParsePause(parts[0], parts[1], pause))
                return bad(QStringLiteral("expected K:MS, ") + kExpectPause);
            o.dumpPause = pause;
        } else if (arg == QLatin1String("--stray-byte")) {
            if (!needValue())
                return std::nullopt;
            // 5A:3 gives the byte 5A before every third message; with 5A alone, stray.every keeps
            // its initial value. Splitting yields at least one part, so parts[0] exists even for
            // an empty value, which ParseHexByte then refuses.
            const QStringList parts = value.split(QLatin1Char(':'));
            StrayByte stray;
            if (parts.size() > 2 || !ParseHexByte(parts[0], stray.value))
                return bad(QStringLiteral("expected HH or HH:N, ") + kExpectByte);
            if (parts.size() == 2) {
                if (!ParseInt(parts[1], 1, 1000000, n))
                    return bad(QStringLiteral("expected HH:N with N 1..1000000"));
                stray.every = static_cast<int>(n);
            }
            o.strayByte = stray;
        } else if (arg.startsWith(QLatin1Char('-')) && arg.size() > 1) {
            error = QStringLiteral("unknown option %1").arg(arg);
            return std::nullopt;
        } else {
            // A lone "-" also lands here, as the branch above asks for more than one character.
            positional << arg;
        }
    }

    // Leaves before the checks below, so that --help works without a link path.
    if (o.help)
        return o;
    if (positional.size() > 1) {
        error = QStringLiteral("more than one link path given: %1").arg(positional.join(QLatin1Char(' ')));
        return std::nullopt;
    }
    if (positional.size() == 1) {
        // An empty --link was refused in the loop, so a link that is not empty here means the
        // option was given.
        if (!o.link.isEmpty()) {
            error = QStringLiteral("link path given twice (--link and positional)");
            return std::nullopt;
        }
        o.link = positional.front();
    }
    if (o.link.isEmpty()) {
        error = QStringLiteral("no link path given (--link PATH)");
        return std::nullopt;
    }
    if (o.values) {
        if (daysGiven && o.days != static_cast<int>(o.values->size())) {
            error = QStringLiteral("--days %1 does not match the %2 values of --values").arg(o.days).arg(o.values->size());
            return std::nullopt;
        }
        // From here on the day count equals the number of values: --values 5,6,7 without --days
        // gives 3, whatever the default is.
        o.days = static_cast<int>(o.values->size());
    }
    if (o.pacedByReader && !o.liveCount) {
        error = QStringLiteral("--paced-by-reader needs --live-count N");
        return std::nullopt;
    }
    if (o.exitAfterLive && !o.liveCount) {
        error = QStringLiteral("--exit-after-live needs --live-count N");
        return std::nullopt;
    }
    // An interval of 0 means no timed live values, so a message count would have nothing to work
    // through unless the reader sets the pace.
    if (o.liveCount && !o.pacedByReader && o.intervalMs == 0) {
        error = QStringLiteral("--live-count needs --interval above 0 or --paced-by-reader");
        return std::nullopt;
    }
    return o;
}

// The raw string keeps line breaks and columns as typed. Limits, defaults and message formats are
// repeated here by hand, so a change to the parsers, the constants or the printed lines needs the
// same change in this text.
QString HelpText()
{
    return QStringLiteral(R"(Usage: ombrix-logger-sim [options] --link PATH
       ombrix-logger-sim [options] PATH

Plays the solar data logger on a pseudo-terminal, so that Ombrix_Evaluation
can be run, tested and measured without hardware. PATH becomes a symlink to
the pty's slave device (an existing symlink there is replaced; the link is
removed on exit). Open PATH as the serial port (3200 bit/s, 8N2).

The logger answers the command frames of the PC:
  00 01              send the 255-byte energy dump
  00 02 hh mm ss MM DD set the logger's clock
  00 03              clear the memory (the next dump holds no days)
  00 04 hh mm ss MM DD restart with that clock (the memory is kept)
Other bytes are skipped until the next 00 that starts a known frame; a frame
left unfinished for 1 s is dropped. It also sends a 6-byte live-values
message 11 P Us Un T N at a steady interval (N counts the messages, mod 256).
Output is paced at the line rate, 11 bits per byte at 3200 bit/s (about
3.44 ms a byte, 0.88 s for a dump), and a live-values message never goes out
inside a dump.

Options:
  --link PATH          symlink to create (or give PATH as the only argument)
  --days N             days in the energy dump, 0..126 (default 30)
  --start DD.MM        start date of the dump, sent as given (0..255 each, so
                       impossible dates such as 31.04 or 00.05 can be sent);
                       default: N-1 days before the logger's clock, so the
                       last recorded day is the logger's today
  --values V1,V2,...   the daily values in Wh (0..65535, at most 126); sets
                       the day count. Default: yields of a 4.5 kWp roof for
                       the dates of the dump (season, sunny and cloudy days)
  --seed N             seed of the yields and the live values (default 1)
  --interval MS        live-values interval in ms, 0 = none (default 1000)
  --fast               no line pacing: each message is written at once
  --live-count N       stop the live values after N messages
  --paced-by-reader    benchmark: send the N messages of --live-count back to
                       back, each as soon as the reader has taken the one
                       before (nothing left in the slave's input queue), with
                       no line pacing, no "tx live" lines and --interval
                       unused; a reader that takes all it finds gets every
                       message on its own. Start it with --wait-for-frame
                       when the reader clears its input on opening the port
  --exit-after-live    exit once the N messages of --live-count have been
                       sent and taken (or after 2 s)
  --wait-for-frame     hold the live values until the first command frame
                       comes (lets a reader open the port first)
  --pty-rate R         the pty's line settings at the standard rate R (9600,
                       19200 or 38400) instead of 3200 bit/s, for a reader
                       that cannot read a rate given by value (Wine 8 refuses
                       such a line in GetCommState); the pacing stays 3200
  --exit-on-stdin-eof  exit when standard input reaches its end (the commands
                       below are read from it either way)
  -h, --help           show this text

Faults, to try how the PC side copes with a disturbed line. They keep the
line pacing, and a stray byte never goes out inside a message:
  --dump-drop-byte K   send every read-out without its byte K (0..254), so
                       254 bytes go out
  --dump-pause K:MS    every read-out stops for MS ms (1..60000) after its
                       first K bytes as sent (1..254), then sends the rest; a
                       pause that would come after the last byte is not made
  --stray-byte HH[:N]  send the byte HH (hex) just before the first
                       live-values message, or with :N just before every
                       N-th one (N counts every live-values message sent)
A pause is the time the line stays silent; a reader on a busy machine may
see it a few ms shorter or longer.

Commands on standard input, one a line, for a fault at a chosen moment. Each
is answered at once with one line, "ok" and the command as understood, or
"error" and the reason:
  stray HH             send the byte HH once, as soon as the line is free
                       (behind what is being sent or waits to be sent)
  drop-next-dump K     the next read-out asked for goes without its byte K
                       (in place of --dump-drop-byte for that one)
  pause-next-dump K MS the next read-out asked for stops for MS ms after its
                       first K bytes (in place of --dump-pause for that one)
  live off             stop the live-values messages of --interval
  live on              start them again, the first one an interval later
                       (also ends the hold of --wait-for-frame); needs
                       --interval above 0
  send-live            send one live-values message now
  next-day             move the logger's clock on by one day (a day
                       change): the next read-out without --start ends a
                       day later, so it starts a day later too
  release              end a killed program's exclusive hold of the port
                       (TIOCEXCL), as the last close of a real port does;
                       the simulator's own descriptor keeps the pty open
With --paced-by-reader the live commands are refused.

Output: one line per event on standard output, flushed at once; the first
word names the kind, hex bytes are two uppercase digits:
  ready PATH -> /dev/pts/N          the pty is usable (always the first line)
  rx 00 01 GetData                  a frame received, decoded
  rx 00 02 08 05 09 0C 03 SetTime 08:05:09 03.12
  rx 00 03 ClearEEProm
  rx 00 04 08 05 09 0C 03 Restart 08:05:09 03.12
                                    clock frames show HH:MM:SS DD.MM and end
                                    in " invalid" when that time or date does
                                    not exist; the clock is then left as it is
  skip 41 42                        bytes thrown away while looking for a frame
  skip 00 02 08 incomplete          an unfinished frame dropped after 1 s
  tx live 11 64 A5 E6 C8 00         a live-values message fully written
  live 12:00:01.250 11 64 A5 E6 C8 00 P=1375 Us=220 Un=230 T=30
                                    follows every "tx live" line: the local
                                    time of the last byte's write, the bytes
                                    and the readings as the program shows
                                    them, P = b1*110/8, Us = b2*4/3, Un = b3,
                                    T = 3*(b4-180)/2 (integer division,
                                    truncated toward zero)
  tx dump days=3 start=30.12 values=1000,65535,0
                                    an energy dump fully written (start is
                                    DD.MM as sent)
  fault stray byte=5A               a stray byte written, between messages
  fault pause after=100 ms=250      the first 100 bytes of a read-out are
                                    written; the rest follows 250 ms later
  fault drop at=17 byte=0A          the read-out just written went without
                                    its byte 17 (value 0A); comes right
                                    before its "tx dump" line
  clock 2026-12-16 10:15:42         the logger's clock after next-day
  ok stray 5A                       a command understood and acted on; what
                                    it causes is printed after this line
  error unknown command 'foo'       a command refused
  overrun dropped=N                 nobody read and the reader's input queue
                                    was full: N bytes were lost since the last
                                    such line, as on a real line (at most one
                                    such line a second)
  done live sent=N elapsed_ms=T unseen=U
                                    the --live-count messages are out; T from
                                    the first write until the last was sent
                                    (--paced-by-reader: until the reader took
                                    it). U counts messages whose arrival the
                                    kernel never reported and that were taken
                                    as read by a 100 ms fallback (normally 0)
  exit signal SIGTERM | exit stdin-eof | exit live-done
                                    the last line before a clean exit
Errors go to standard error.

Exit status: 0 on a clean exit, 1 when the pty or the link cannot be set up,
2 for bad options.
)");
}

} // namespace sim
