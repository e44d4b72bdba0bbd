// Fuzz target: the receive assembly of the main window (TForm1::XComm1Data)
// fed with bytes in chunks of every size, with the data event's Received
// count varied (the real count, 0, more than waits, less than waits, up to
// 0xFFFFFFFF) and reads that return fewer bytes than asked.
//
// Input layout (every field optional at the end of the input):
//   byte 0   setup: bits 0-1 year of the clock (2026, 2024, 9999, 1),
//            bits 2-3 day of the clock (15 Jun, 1 Jan, 31 Dec, last of Feb).
//   then events, each:
//     F      flags: bits 0-1 Received: 0 every waiting byte, 1 zero,
//                   2 more than waits (waiting + P + 1, or 0xFFFFFFFF - P
//                   with bit 4), 3 less than waits (P mod (waiting + 1));
//                   bit 2 the read returns at most Q bytes;
//                   bit 3 press "Clear" before the event;
//                   bit 5 the chunk length is L * 8;
//                   bit 6 the line was quiet for longer than the input
//                   time-out before this event.
//     L      chunk length: bytes that arrive before the event (L or L * 8).
//     P      only for Received modes 2 and 3.
//     Q      only with bit 2.
//     bytes  the chunk (fewer when the input ends early).
//
// After every event a model of the collection is compared with the window:
// RxCount between 0 and 254, RxBuffer holding the bytes collected, a
// collection quiet for longer than the input time-out given up before the
// read, the read asked for exactly min(Received, 2052 - RxCount) bytes into
// RxBuffer at RxCount, RBytes shows the count collected, and the memos grow only by a
// decoded message: Memo1 by six hex lines for exactly 6 bytes led by 0x11,
// Memo2 by 255 hex lines for exactly 255 bytes. After the last event each
// memo's lines (LineCount, Line) agree with its text.
//
// The window lives for the whole process. Between inputs the memos and the
// chart are emptied and the collection is reset (RxCount 0, RxBuffer zero),
// so that every input runs from the same state and a crash input replays
// alone. After every input the chart draws itself (offscreen).

#include "FuzzSupport.h"
#include "testing/TestDesktop.h"

#include "widgets/Chart.h"
#include "link/Framing.h"
#include "testing/FakeComm.h"
#include "widgets/Controls.h"
#include "shell/Unit1.h"

#include <QCoreApplication>
#include <QFile>
#include <QPushButton>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace {

TTestDesktop* gDesktop = nullptr;
TFakeComm* gComm = nullptr;
TForm1* gForm = nullptr;

// Reads fields off the input; past its end every field reads as absent.
class TInput {
public:
    TInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool AtEnd() const { return pos_ >= size_; }
    std::uint8_t Byte()
    {
        return pos_ < size_ ? data_[pos_++] : 0;
    }
    std::vector<std::uint8_t> Bytes(std::size_t n)
    {
        n = std::min(n, size_ - pos_);
        std::vector<std::uint8_t> out(data_ + pos_, data_ + pos_ + n);
        pos_ += n;
        return out;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

QString Hex(std::uint8_t b)
{
    return QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper();
}

void ResetWindow()
{
    gForm->Button5Click(gForm->Button5);
    gForm->Memo2->ClearLines();
    gForm->Memo3->ClearLines();
    gForm->Series1->ClearPoints();
    gForm->RxCount = 0;
    std::memset(gForm->RxBuffer, 0, sizeof gForm->RxBuffer);
    gComm->Waiting.clear();
    gComm->ReadLimit = std::numeric_limits<quint32>::max();
    gDesktop->Boxes.clear();
    gDesktop->SaveRequests.clear();
    gDesktop->OpenRequests.clear();
}

QDateTime ClockFor(std::uint8_t setup)
{
    static const int years[] = {2026, 2024, 9999, 1};
    const int year = years[setup & 3];
    QDate day;
    switch ((setup >> 2) & 3) {
    case 0: day = QDate(year, 6, 15); break;
    case 1: day = QDate(year, 1, 1); break;
    case 2: day = QDate(year, 12, 31); break;
    default: day = QDate(year, 2, QDate::isLeapYear(year) ? 29 : 28); break;
    }
    return QDateTime(day, QTime(10, 15, 42));
}

// The lines [from, from + count) of a memo against the hex echo of bytes.
// The memo's text is taken once: reading a memo line by line costs a walk
// through the memo per line.
void CheckEcho(TMemo* memo, int from, const std::uint8_t* bytes, int count, const char* what)
{
    const QStringList lines = memo->Text().split(QLatin1Char('\n'));
    FUZZ_CHECK(lines.size() >= from + count, QLatin1String(what));
    for (int i = 0; i < count; ++i) {
        const QString& line = lines[from + i];
        if (line != Hex(bytes[i]))
            fuzz::Fail(what, QStringLiteral("line %1 is '%2', byte %3 is %4").arg(from + i).arg(line).arg(i).arg(Hex(bytes[i])));
    }
}

void CheckLiveValues(const std::vector<std::uint8_t>& msg)
{
    FUZZ_CHECK(gForm->Leistung->text() == QString::number(msg[1] * 110 / 8), gForm->Leistung->text());
    FUZZ_CHECK(gForm->SolarU->text() == QString::number(msg[2] * 4 / 3), gForm->SolarU->text());
    FUZZ_CHECK(gForm->NetzU->text() == QString::number(msg[3]), gForm->NetzU->text());
    FUZZ_CHECK(gForm->Temperatur->text() == QString::number(3 * (msg[4] - 180) / 2), gForm->Temperatur->text());
}

void CheckDump(const std::vector<std::uint8_t>& dump, int memo3Before)
{
    const int days = (static_cast<int>(dump[0]) - 2) / 2;
    FUZZ_CHECK(gForm->Tage->text() == QString::number(days), gForm->Tage->text());
    const int grown = gForm->Memo3->LineCount() - memo3Before;
    const int values = std::max(days, 0);
    // The date line always; the value lines only when the start date exists.
    FUZZ_CHECK(grown == 1 || grown == 1 + values, QStringLiteral("Memo3 grew by %1, days %2").arg(grown).arg(days));
    const QStringList lines = gForm->Memo3->Text().split(QLatin1Char('\n'));
    FUZZ_CHECK(lines.size() > memo3Before + grown - 1, QString::number(lines.size()));
    FUZZ_CHECK(lines[memo3Before] == gForm->Datum->text(), lines[memo3Before] + QStringLiteral(" / ") + gForm->Datum->text());
    const int points = gForm->Series1->Count();
    FUZZ_CHECK(points == grown - 1, QStringLiteral("%1 bars for %2 value lines").arg(points).arg(grown - 1));
    for (int i = 0; i < points; ++i) {
        const int value = dump[3 + 2 * i] + 256 * dump[4 + 2 * i];
        FUZZ_CHECK(gForm->Series1->YValue(i) == value, QStringLiteral("bar %1").arg(i));
        FUZZ_CHECK(gForm->Series1->XValue(i) == gForm->Series1->XValue(0) + i, QStringLiteral("bar %1").arg(i));
        FUZZ_CHECK(lines[memo3Before + 1 + i] == QString::number(value), lines[memo3Before + 1 + i]);
    }
}

// A quiet line seen by an event without bytes, for the next one with some.
bool gQuietPending = false;

void RunEvent(TInput& in, std::vector<std::uint8_t>& collection)
{
    const std::uint8_t flags = in.Byte();
    // The line was quiet before this event.
    const bool quiet = (flags & 0x40) != 0;
    std::size_t length = in.Byte();
    if (flags & 0x20)
        length *= 8;
    const int mode = flags & 3;
    const std::uint8_t p = (mode >= 2) ? in.Byte() : 0;
    const std::uint8_t q = (flags & 0x04) ? in.Byte() : 0;
    const std::vector<std::uint8_t> chunk = in.Bytes(length);

    if (flags & 0x08) {
        // "Clear" empties Memo1 and leaves a collection in progress alone.
        const std::int32_t before = gForm->RxCount;
        gForm->Button5Click(gForm->Button5);
        FUZZ_CHECK(gForm->Memo1->LineCount() == 0, QString::number(gForm->Memo1->LineCount()));
        FUZZ_CHECK(gForm->RxCount == before, QString::number(gForm->RxCount));
    }

    gComm->Waiting.append(reinterpret_cast<const char*>(chunk.data()), static_cast<qsizetype>(chunk.size()));
    const quint32 waiting = static_cast<quint32>(gComm->Waiting.size());
    quint32 received = waiting;
    switch (mode) {
    case 1: received = 0; break;
    case 2: received = (flags & 0x10) ? 0xFFFFFFFFu - p : waiting + p + 1u; break;
    case 3: received = p % (waiting + 1u); break;
    default: break;
    }
    gComm->ReadLimit = (flags & 0x04) ? q : std::numeric_limits<quint32>::max();

    const std::int32_t rxBefore = gForm->RxCount;
    FUZZ_CHECK(rxBefore >= 0 && rxBefore <= 254, QString::number(rxBefore));
    FUZZ_CHECK(static_cast<std::size_t>(rxBefore) == collection.size(),
               QStringLiteral("RxCount %1, collected %2").arg(rxBefore).arg(collection.size()));
    FUZZ_CHECK(std::equal(collection.begin(), collection.end(), gForm->RxBuffer), QStringLiteral("RxBuffer"));
    const QString rbytesBefore = gForm->RBytes->text();
    const int memo1Before = gForm->Memo1->LineCount();
    const int memo2Before = gForm->Memo2->LineCount();
    const int memo3Before = gForm->Memo3->LineCount();
    const int boxesBefore = static_cast<int>(gDesktop->Boxes.size());
    const int readsBefore = gComm->Reads;

    gComm->Raise(received, quiet);

    const int reads = gComm->Reads - readsBefore;
    FUZZ_CHECK(gForm->RxHexText.isEmpty(), gForm->RxHexText);
    if (received == 0) {
        gQuietPending = gQuietPending || quiet;
        // Nothing is read and nothing changes.
        FUZZ_CHECK(reads == 0, QString::number(reads));
        FUZZ_CHECK(gForm->RxCount == rxBefore, QString::number(gForm->RxCount));
        FUZZ_CHECK(gForm->RBytes->text() == rbytesBefore, gForm->RBytes->text());
        FUZZ_CHECK(gForm->Memo1->LineCount() == memo1Before && gForm->Memo2->LineCount() == memo2Before
                       && gForm->Memo3->LineCount() == memo3Before,
                   QStringLiteral("a memo changed on Received = 0"));
        FUZZ_CHECK(static_cast<int>(gDesktop->Boxes.size()) == boxesBefore, gDesktop->LastBoxText());
        return;
    }

    // A collection is given up before the read when the line was quiet;
    // an event without bytes gives it up at the next one that has some.
    if (quiet || gQuietPending)
        collection.clear();
    gQuietPending = false;
    const std::int32_t rxAtRead = static_cast<std::int32_t>(collection.size());
    // One read, into RxBuffer behind the bytes collected, for Received bytes
    // but never for more than the room left.
    FUZZ_CHECK(reads == 1, QString::number(reads));
    const quint32 room = static_cast<quint32>(kRxBufferSize - rxAtRead);
    FUZZ_CHECK(gComm->LastDest == gForm->RxBuffer + rxAtRead,
               QStringLiteral("read into offset %1 with RxCount %2").arg(gComm->LastDest - gForm->RxBuffer).arg(rxAtRead));
    FUZZ_CHECK(gComm->LastCount <= room, QStringLiteral("asked %1 with room %2").arg(gComm->LastCount).arg(room));
    FUZZ_CHECK(gComm->LastCount == std::min(received, room),
               QStringLiteral("asked %1 for Received %2, room %3").arg(gComm->LastCount).arg(received).arg(room));

    collection.insert(collection.end(), gComm->LastRead.begin(), gComm->LastRead.end());
    const int collected = static_cast<int>(collection.size());
    FUZZ_CHECK(gForm->RBytes->text() == QString::number(collected),
               QStringLiteral("RBytes '%1', collected %2").arg(gForm->RBytes->text()).arg(collected));

    const int memo1Grown = gForm->Memo1->LineCount() - memo1Before;
    const int memo2Grown = gForm->Memo2->LineCount() - memo2Before;
    const int boxes = static_cast<int>(gDesktop->Boxes.size()) - boxesBefore;
    const bool live = collected == kLiveValuesSize && collection[0] == kLiveValuesLead;
    const bool dump = collected == kEnergyDumpSize;

    FUZZ_CHECK(memo1Grown == (live ? 6 : 0), QStringLiteral("Memo1 grew by %1 for %2 bytes").arg(memo1Grown).arg(collected));
    FUZZ_CHECK(memo2Grown == (dump ? 255 : 0), QStringLiteral("Memo2 grew by %1 for %2 bytes").arg(memo2Grown).arg(collected));
    if (!dump) {
        FUZZ_CHECK(gForm->Memo3->LineCount() == memo3Before, QStringLiteral("Memo3 changed without a dump"));
        FUZZ_CHECK(boxes == 0, gDesktop->LastBoxText());
    }
    if (live) {
        CheckEcho(gForm->Memo1, memo1Before, collection.data(), kLiveValuesSize, "live-values echo");
        CheckLiveValues(collection);
    } else if (dump) {
        CheckEcho(gForm->Memo2, memo2Before, collection.data(), kEnergyDumpSize, "energy dump echo");
        // At most the zero-date box and the report of a start date that
        // does not exist.
        FUZZ_CHECK(boxes <= 2, QString::number(boxes));
        CheckDump(collection, memo3Before);
    }

    if (live || dump || collected >= 256) {
        FUZZ_CHECK(gForm->RxCount == 0, QStringLiteral("RxCount %1 after %2 bytes").arg(gForm->RxCount).arg(collected));
        collection.clear();
    } else {
        FUZZ_CHECK(gForm->RxCount == collected, QStringLiteral("RxCount %1, collected %2").arg(gForm->RxCount).arg(collected));
    }
    FUZZ_CHECK(gForm->RxCount >= 0 && gForm->RxCount <= 254, QString::number(gForm->RxCount));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::StartQt();
    gDesktop = new TTestDesktop;
    gDesktop->SettingsPath = fuzz::ScratchDir() + QStringLiteral("/receive.INI");
    // No archive: its writer thread and database would make runs depend on
    // timing and outlive the target at its end.
    {
        QFile settings(gDesktop->SettingsPath);
        if (!settings.open(QIODevice::WriteOnly | QIODevice::Truncate)
            || settings.write("[Archive]\r\nEnabled=0\r\n") < 0)
            fuzz::Fail("cannot write the settings file", settings.errorString());
    }
    // The link starts open: data events come only while a device is open.
    gComm = new TFakeComm;
    gComm->Opened = true;
    gForm = new TForm1(*gDesktop, gComm);
    gForm->resize(TForm1::kOuterWidth, TForm1::kOuterHeight);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ResetWindow();
    TInput in(data, size);
    const std::uint8_t setup = in.Byte();
    gDesktop->Clock = ClockFor(setup);
    std::vector<std::uint8_t> collection;
    while (!in.AtEnd())
        RunEvent(in, collection);
    fuzz::CheckMemoLines(gForm->Memo1, "Memo1");
    fuzz::CheckMemoLines(gForm->Memo2, "Memo2");
    fuzz::CheckMemoLines(gForm->Memo3, "Memo3");
    // The chart's queued redraw runs here, drawing the bars of the last
    // dump; posted events must not pile up across inputs either.
    QCoreApplication::processEvents();
    return 0;
}
