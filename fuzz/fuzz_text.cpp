// Fuzz target: the text readers of the energy log file (StrToDateTime,
// StrToInt) under varied regional settings, and Load Data
// (TForm1::Button6Click) on a file holding the input's bytes, followed by
// Save Data (TForm1::Button8Click).
//
// Input layout:
//   byte 0   bits 0-2 regional settings: 0 German (".", d.m.y, ":"), 1 US
//            ("/", m/d/y), 2 ISO ("-", y-m-d), 3 a blank date separator,
//            4 multi-character separators (". " and " h "), 5 empty
//            separators, 6 "." for both date and time, 7 read from the
//            input (below);
//            bit 3 the readers get the text as UTF-8 (else Latin-1, as the
//            loader reads files);
//            bits 4-6 year of the clock: 2026, 2024, 1, 49, 50, 99, 9950,
//            9999.
//   with regional 7:
//     byte   bits 0-1 order of the short date (d.m.y, m.d.y, y.m.d, d.m.y)
//     byte   length of the date separator (mod 4), then its bytes
//     byte   length of the time separator (mod 4), then its bytes
//   rest     the text: given whole and line by line to both readers, and
//            written to the file that Load Data opens.
//
// Invariants: no crash, hang or undefined behaviour; the readers return or
// raise EConvertError and nothing else; StrToInt's result written as a
// decimal reads back to itself, and plain decimal text reads as its value
// exactly when it lies in the 32-bit range; a day number that StrToDateTime
// returns lies in years 1 to 9999, and its date written as the tool writes
// it ("dd.mm.yyyy", with " hh:mm:ss" when it has a time) reads back to the
// same day number; Load Data puts the file's text into Memo3 unchanged
// (line breaks made uniform), draws one bar per value line from line 2 up to
// the first line that is no integer, and never more bars than lines - 1
// (a file with a line longer than the limit is refused with a box and
// changes nothing);
// the file encoding of the loaded text is the file's bytes with every line
// break made CR LF; and Save Data right after writes exactly that.

#include "FuzzSupport.h"
#include "testing/TestDesktop.h"

#include "widgets/Chart.h"
#include "base/DateTime.h"
#include "logfile/LogFile.h"
#include "logfile/TextReaders.h"
#include "link/EnergyDump.h"
#include "widgets/Controls.h"
#include "base/Exceptions.h"
#include "shell/Unit1.h"

#include <QCoreApplication>
#include <QFile>
#include <QPushButton>
#include <QRegularExpression>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace {

TTestDesktop* gDesktop = nullptr;
TForm1* gForm = nullptr;
QString gLogPath;
QString gSavePath;

// Lowest and highest day number of years 1 to 9999 (1 January 0001 and
// 31 December 9999).
constexpr double kFirstDay = -693593;
constexpr double kLastDay = 2958465;

// Longest text given whole to the readers, and most lines read one by one.
constexpr qsizetype kMaxReaderText = 512;
constexpr int kMaxReaderLines = 64;

TRegionalSettings Regional(QString date, TDateOrder order, QString time)
{
    TRegionalSettings r;
    r.DateSeparator = std::move(date);
    r.ShortDateOrder = order;
    r.TimeSeparator = std::move(time);
    return r;
}

TRegionalSettings FixedRegional(int index)
{
    switch (index) {
    case 0: return Regional(QStringLiteral("."), doDMY, QStringLiteral(":"));
    case 1: return Regional(QStringLiteral("/"), doMDY, QStringLiteral(":"));
    case 2: return Regional(QStringLiteral("-"), doYMD, QStringLiteral(":"));
    case 3: return Regional(QStringLiteral(" "), doDMY, QStringLiteral(":"));
    case 4: return Regional(QStringLiteral(". "), doDMY, QStringLiteral(" h "));
    case 5: return Regional(QString(), doMDY, QString());
    default: return Regional(QStringLiteral("."), doDMY, QStringLiteral("."));
    }
}

int ClockYear(int index)
{
    static const int years[] = {2026, 2024, 1, 49, 50, 99, 9950, 9999};
    return years[index & 7];
}

// Line breaks made CR LF: CR LF, a lone CR and a lone LF each end a line.
QByteArray WithCrLf(const QByteArray& bytes)
{
    QByteArray out;
    out.reserve(bytes.size() * 2);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '\r' || c == '\n') {
            out += "\r\n";
            if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')
                ++i;
        } else {
            out += c;
        }
    }
    return out;
}

std::optional<qint32> ReadInt(const QString& text)
{
    try {
        return StrToInt(text);
    } catch (const EConvertError&) {
        return std::nullopt;
    }
}

std::optional<TDateTime> ReadDate(const QString& text, const TRegionalSettings& regional, const QDate& today)
{
    try {
        return StrToDateTime(text, regional, today);
    } catch (const EConvertError&) {
        return std::nullopt;
    }
}

// Plain decimal text: spaces, an optional sign, ASCII digits, nothing else.
bool PlainDecimal(const QString& text, bool& negative, QString& digits)
{
    qsizetype i = 0;
    while (i < text.size() && text[i] == QLatin1Char(' '))
        ++i;
    negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-')))
        negative = text[i++] == QLatin1Char('-');
    digits = text.mid(i);
    if (digits.isEmpty())
        return false;
    for (const QChar c : digits) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

// A character that can stand in no integer text.
bool ForeignToIntegers(QChar c)
{
    const char16_t u = c.unicode();
    if ((u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F'))
        return false;
    return !(u == u' ' || u == u'\t' || u == 0x00A0 || u == 0x202F || u == u'+' || u == u'-' || u == u'$'
             || u == u'x' || u == u'X');
}

void CheckStrToInt(const QString& text)
{
    const std::optional<qint32> value = ReadInt(text);

    bool negative = false;
    QString digits;
    if (PlainDecimal(text, negative, digits)) {
        // The exact value, with the digits beyond any 32-bit number cut off.
        qint64 exact = 0;
        bool tooLong = false;
        for (const QChar c : digits) {
            exact = exact * 10 + (c.unicode() - u'0');
            if (exact > 4294967296LL) {
                tooLong = true;
                break;
            }
        }
        if (negative)
            exact = -exact;
        const bool inRange = !tooLong && exact >= INT32_MIN && exact <= INT32_MAX;
        FUZZ_CHECK(value.has_value() == inRange, QStringLiteral("'%1' read: %2").arg(text).arg(value.has_value()));
        if (value)
            FUZZ_CHECK(*value == exact, QStringLiteral("'%1' read as %2").arg(text).arg(*value));
    }
    for (const QChar c : text) {
        if (ForeignToIntegers(c)) {
            FUZZ_CHECK(!value, QStringLiteral("'%1' read as %2").arg(text).arg(*value));
            break;
        }
    }
    if (value) {
        const QString again = QString::number(*value);
        const std::optional<qint32> reread = ReadInt(again);
        FUZZ_CHECK(reread && *reread == *value, QStringLiteral("'%1' -> %2 -> '%3'").arg(text).arg(*value).arg(again));
    }
}

// Whether a time separator makes "hh<sep>mm<sep>ss" unambiguous.
bool PlainTimeSeparator(const QString& separator)
{
    const QString core = separator.trimmed();
    if (core.isEmpty())
        return false;
    for (const QChar c : core) {
        if (c.isDigit() || c.isLetter() || c.isSpace())
            return false;
    }
    return true;
}

void CheckStrToDateTime(const QString& text, const TRegionalSettings& regional, const QDate& today)
{
    const std::optional<TDateTime> value = ReadDate(text, regional, today);
    if (!value)
        return;
    const TDateTime v = *value;
    FUZZ_CHECK(std::isfinite(v), text);
    FUZZ_CHECK(v > kFirstDay - 1 && v < kLastDay + 1, QStringLiteral("'%1' read as %2").arg(text).arg(v, 0, 'f', 6));

    // The day, written as the tool writes the start date, reads back.
    const double day = std::trunc(v);
    const QDate date = QDateFromDateTime(day);
    FUZZ_CHECK(date.isValid(), QStringLiteral("'%1' read as %2").arg(text).arg(v, 0, 'f', 6));
    const QString written = FormatDumpDate(static_cast<unsigned>(date.day()), static_cast<unsigned>(date.month()),
                                           static_cast<unsigned>(date.year()));
    const std::optional<TDateTime> reread = ReadDate(written, regional, today);
    FUZZ_CHECK(reread && *reread == day,
               QStringLiteral("'%1' read as %2, written '%3', read back %4")
                   .arg(text).arg(v, 0, 'f', 6).arg(written).arg(reread ? *reread : NAN, 0, 'f', 6));

    // With its time of day, where the time separator leaves no doubt.
    const double fraction = std::fabs(v - day);
    if (fraction > 0 && PlainTimeSeparator(regional.TimeSeparator)) {
        const long long ms = std::llround(fraction * 86400000.0);
        const int h = static_cast<int>(ms / 3600000);
        const int m = static_cast<int>(ms / 60000 % 60);
        const int s = static_cast<int>(ms / 1000 % 60);
        const QString sep = regional.TimeSeparator;
        const QString withTime = written + QLatin1Char(' ')
            + QStringLiteral("%1").arg(h, 2, 10, QLatin1Char('0')) + sep
            + QStringLiteral("%1").arg(m, 2, 10, QLatin1Char('0')) + sep
            + QStringLiteral("%1").arg(s, 2, 10, QLatin1Char('0'));
        const std::optional<TDateTime> rereadTime = ReadDate(withTime, regional, today);
        FUZZ_CHECK(rereadTime && *rereadTime == v,
                   QStringLiteral("'%1' read as %2, written '%3', read back %4")
                       .arg(text).arg(v, 0, 'f', 9).arg(withTime).arg(rereadTime ? *rereadTime : NAN, 0, 'f', 9));
    }
}

void CheckReaders(const QString& text, const TRegionalSettings& regional, const QDate& today)
{
    CheckStrToInt(text);
    CheckStrToDateTime(text, regional, today);
}

void CheckLoad(const QByteArray& bytes, const TRegionalSettings& regional, const QDate& today)
{
    {
        QFile file(gLogPath);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
            fuzz::Fail("cannot write the log file", file.errorString());
    }
    gDesktop->OpenAnswer = gLogPath;
    const QString decoded = DecodeLogFile(bytes);
    const QString memoBefore = gForm->Memo3->Text();
    const int boxesBefore = static_cast<int>(gDesktop->Boxes.size());
    // Load Data stops quietly at a line it cannot read; any other error
    // escaping it is a fault.
    gForm->Button6Click(gForm->Button6);

    FUZZ_CHECK(static_cast<int>(gDesktop->Boxes.size()) == boxesBefore, gDesktop->LastBoxText());
    const QString memo = gForm->Memo3->Text();
    FUZZ_CHECK(memo == decoded, QStringLiteral("Memo3 holds %1 characters, the file %2").arg(memo.size()).arg(decoded.size()));
    const QByteArray crlf = WithCrLf(bytes);
    FUZZ_CHECK(EncodeLogFile(decoded).Bytes == crlf, QStringLiteral("encoding of the decoded file"));
    FUZZ_CHECK(EncodeLogFile(memo).Bytes == crlf, QStringLiteral("encoding of Memo3"));
    FUZZ_CHECK(EncodeLogFile(memo).Unmapped == 0, QStringLiteral("a file's byte without a place in the file"));

    fuzz::CheckMemoLines(gForm->Memo3, "Memo3");

    // One bar per value line, from line 2 up to the first that is no
    // integer, and none when line 1 is no date.
    const int lines = gForm->Memo3->LineCount();
    const int bars = gForm->Series1->Count();
    FUZZ_CHECK(bars <= std::max(lines - 1, 0), QStringLiteral("%1 bars for %2 lines").arg(bars).arg(lines));
    int expected = 0;
    const std::optional<TDateTime> start = lines > 0 ? ReadDate(gForm->Memo3->Line(0), regional, today) : std::nullopt;
    if (start) {
        while (expected + 1 < lines) {
            const std::optional<qint32> value = ReadInt(gForm->Memo3->Line(expected + 1));
            if (!value)
                break;
            FUZZ_CHECK(expected >= bars || gForm->Series1->YValue(expected) == *value, QStringLiteral("bar %1").arg(expected));
            FUZZ_CHECK(expected >= bars || gForm->Series1->XValue(expected) == (*start + (expected + 1)) - 1,
                       QStringLiteral("bar %1 at %2").arg(expected).arg(gForm->Series1->XValue(expected)));
            ++expected;
        }
    }
    FUZZ_CHECK(bars == expected, QStringLiteral("%1 bars, %2 value lines").arg(bars).arg(expected));

    // Save Data right after the load writes the file back, line breaks
    // made CR LF.
    gDesktop->SaveAnswer = gSavePath;
    const int boxes = static_cast<int>(gDesktop->Boxes.size());
    gForm->Button8Click(gForm->Button8);
    FUZZ_CHECK(static_cast<int>(gDesktop->Boxes.size()) == boxes, gDesktop->LastBoxText());
    QFile saved(gSavePath);
    FUZZ_CHECK(saved.open(QIODevice::ReadOnly), saved.errorString());
    FUZZ_CHECK(saved.readAll() == crlf, QStringLiteral("the saved file differs from the loaded one"));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::StartQt();
    gDesktop = new TTestDesktop;
    // The steady clock stands still unless the target moves it.
    gDesktop->SettingsPath = fuzz::ScratchDir() + QStringLiteral("/text.INI");
    // No archive: its writer thread and database would make runs depend on
    // timing and outlive the target at its end.
    {
        QFile settings(gDesktop->SettingsPath);
        if (!settings.open(QIODevice::WriteOnly | QIODevice::Truncate)
            || settings.write("[Archive]\r\nEnabled=0\r\n") < 0)
            fuzz::Fail("cannot write the settings file", settings.errorString());
    }
    gLogPath = fuzz::ScratchDir() + QStringLiteral("/OB-Logfile.txt");
    gSavePath = fuzz::ScratchDir() + QStringLiteral("/saved.txt");
    // Without a link of its own, the window would make one on Qt Serial
    // Port; it stays closed, as no port is chosen.
    gForm = new TForm1(*gDesktop);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // What the desktop recorded for the input before goes.
    gDesktop->Boxes.clear();
    gDesktop->SaveRequests.clear();
    gDesktop->OpenRequests.clear();
    if (size == 0)
        return 0;
    std::size_t pos = 0;
    const std::uint8_t setup = data[pos++];
    const auto byte = [&]() -> std::uint8_t { return pos < size ? data[pos++] : 0; };
    const auto text = [&](std::size_t n) {
        n = std::min(n, size - pos);
        const QString s = QString::fromLatin1(reinterpret_cast<const char*>(data + pos), static_cast<qsizetype>(n));
        pos += n;
        return s;
    };

    TRegionalSettings regional;
    if ((setup & 7) == 7) {
        static const TDateOrder orders[] = {doDMY, doMDY, doYMD, doDMY};
        const TDateOrder order = orders[byte() & 3];
        const QString date = text(byte() & 3);
        const QString time = text(byte() & 3);
        regional = Regional(date, order, time);
    } else {
        regional = FixedRegional(setup & 7);
    }
    const QDate today(ClockYear((setup >> 4) & 7), 6, 15);
    gDesktop->RegionalSettings = regional;
    gDesktop->Clock = QDateTime(today, QTime(10, 15, 42));

    const QByteArray bytes(reinterpret_cast<const char*>(data + pos), static_cast<qsizetype>(size - pos));
    const QString whole = (setup & 8) ? QString::fromUtf8(bytes) : QString::fromLatin1(bytes);

    if (whole.size() <= kMaxReaderText)
        CheckReaders(whole, regional, today);
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
    const QStringList lines = whole.split(lineBreak);
    for (int i = 0; i < lines.size() && i < kMaxReaderLines; ++i) {
        if (lines[i] != whole && lines[i].size() <= kMaxReaderText)
            CheckReaders(lines[i], regional, today);
    }

    CheckLoad(bytes, regional, today);

    // The chart draws the loaded bars (its queued redraw runs here).
    QCoreApplication::processEvents();
    return 0;
}
