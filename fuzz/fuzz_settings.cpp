// Fuzz target: the settings file. Random INI texts go through
// ReadProfileString, ReadPortDevices and WriteProfileString, and on request
// through the window's whole settings lifecycle: FormCreate reads the file
// from a scratch folder, FormDestroy writes it back.
//
// Input layout:
//   byte 0     bit 0 also create and destroy a window on the file;
//              bit 1 opening a port fails (with bit 0)
//   bytes 1-2  length n of the value to write, little-endian, mod 2048
//   n bytes    the value (Latin-1); line breaks are taken out and blanks
//              at both ends trimmed, so that it can stand in an INI line
//   rest       the INI text
//
// Invariants: reading returns at most 2047 characters without line breaks
// or blanks at either end; after WriteProfileString(text, "Comport",
// "DeviceName", v) the key reads back as v; and every line of the text other
// than the DeviceName line of the Comport section keeps its bytes and its
// line break, in order, with only the new lines inserted in one place (a
// last line without a line break may get one). With the window: the port
// name taken follows the fourth-character rule, and the file written at
// the end is the text with that name written into it.

#include "FuzzSupport.h"
#include "testing/TestDesktop.h"

#include "testing/FakeComm.h"

#include "link/CustomComm.h"
#include "widgets/Controls.h"
#include "settings/SettingsFile.h"
#include "shell/Unit1.h"

#include <QCoreApplication>
#include <QFile>

#include <cstddef>
#include <cstdint>

namespace {

TTestDesktop* gDesktop = nullptr;

const QString kSection = QStringLiteral("Comport");
const QString kKey = QStringLiteral("DeviceName");
// A default that no stored value can equal: values hold no line breaks.
const QString kAbsent = QStringLiteral("\n(absent)\n");

// A line of an INI text: its bytes and its line break ("", "\r\n", "\r" or
// "\n").
struct TLine {
    QByteArray Text;
    QByteArray Break;
    bool operator==(const TLine&) const = default;
};

QList<TLine> Lines(const QByteArray& content)
{
    QList<TLine> lines;
    qsizetype begin = 0;
    const qsizetype n = content.size();
    while (begin < n) {
        qsizetype end = begin;
        while (end < n && content[end] != '\r' && content[end] != '\n')
            ++end;
        qsizetype next = end;
        if (next < n)
            next += (content[next] == '\r' && next + 1 < n && content[next + 1] == '\n') ? 2 : 1;
        lines.append({content.mid(begin, end - begin), content.mid(end, next - end)});
        begin = next;
    }
    return lines;
}

// Whether a "[Comport]" header stands in the text: a line whose first
// non-blank byte is "[", holding a "]", with the name between them (blanks
// around it ignored, letter case too).
bool HasSection(const QList<TLine>& lines)
{
    for (const TLine& line : lines) {
        const QByteArray t = line.Text;
        qsizetype i = 0;
        while (i < t.size() && (t[i] == ' ' || t[i] == '\t'))
            ++i;
        if (i >= t.size() || t[i] != '[')
            continue;
        const qsizetype close = t.indexOf(']', i + 1);
        if (close < 0)
            continue;
        QByteArray name = t.mid(i + 1, close - i - 1);
        while (!name.isEmpty() && (name.front() == ' ' || name.front() == '\t'))
            name.remove(0, 1);
        while (!name.isEmpty() && (name.back() == ' ' || name.back() == '\t'))
            name.chop(1);
        if (QString::fromLatin1(name).compare(kSection, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QString Show(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.left(200).toPercentEncoding(" =[]"));
}

// A value as it can be written: no line breaks, no blanks at either end.
QString Writable(const QByteArray& raw)
{
    QByteArray v = raw;
    v.replace('\r', QByteArray()).replace('\n', QByteArray());
    qsizetype b = 0, e = v.size();
    while (b < e && (v[b] == ' ' || v[b] == '\t'))
        ++b;
    while (e > b && (v[e - 1] == ' ' || v[e - 1] == '\t'))
        --e;
    return QString::fromLatin1(v.mid(b, e - b));
}

void CheckRead(const QString& value, const char* what)
{
    FUZZ_CHECK(value.size() <= 2047, QStringLiteral("%1: %2 characters").arg(QLatin1String(what)).arg(value.size()));
    FUZZ_CHECK(!value.contains(QLatin1Char('\r')) && !value.contains(QLatin1Char('\n')), QLatin1String(what));
    // Blanks at either end come only from inside quotes (or from a cut at
    // 2047 characters); without quotes a value reads trimmed.
}

// What a value written with WriteProfileString reads back as: a value
// enclosed in a matching pair of quotes loses them.
QString ExpectedRead(const QString& value)
{
    if (value.size() >= 2 && (value.front() == QLatin1Char('"') || value.front() == QLatin1Char('\''))
        && value.back() == value.front())
        return value.mid(1, value.size() - 2);
    return value;
}

// The value part of a key line as read: after the first "=", trimmed.
QByteArray LineValue(const QByteArray& line)
{
    const qsizetype eq = line.indexOf('=');
    if (eq < 0)
        return {};
    return line.mid(eq + 1).trimmed();
}

void CheckWrite(const QByteArray& content, const QString& value)
{
    const QString before = ReadProfileString(content, kSection, kKey, kAbsent);
    const QByteArray out = WriteProfileString(content, kSection, kKey, value);
    const QString after = ReadProfileString(out, kSection, kKey, kAbsent);
    FUZZ_CHECK(after == ExpectedRead(value),
               QStringLiteral("wrote '%1', read '%2' from [%3]").arg(value, after, Show(out)));

    const QList<TLine> in = Lines(content);
    const QList<TLine> res = Lines(out);
    const QByteArray valueBytes = value.toLatin1();

    if (before != kAbsent) {
        // The key line is changed in place: same lines, one of them differs,
        // and only after its "=".
        FUZZ_CHECK(in.size() == res.size(), QStringLiteral("%1 lines became %2: [%3] -> [%4]")
                                                .arg(in.size()).arg(res.size()).arg(Show(content), Show(out)));
        int changed = 0;
        for (qsizetype i = 0; i < in.size(); ++i) {
            if (in[i] == res[i])
                continue;
            ++changed;
            const qsizetype eq = in[i].Text.indexOf('=');
            FUZZ_CHECK(eq >= 0 && res[i].Text.left(eq + 1) == in[i].Text.left(eq + 1) && res[i].Break == in[i].Break,
                       QStringLiteral("line %1: [%2] -> [%3]").arg(i).arg(Show(in[i].Text), Show(res[i].Text)));
            FUZZ_CHECK(LineValue(res[i].Text) == valueBytes,
                       QStringLiteral("line %1 holds [%2]").arg(i).arg(Show(res[i].Text)));
        }
        FUZZ_CHECK(changed <= 1, QStringLiteral("%1 lines changed").arg(changed));
        return;
    }

    // The key was missing: the original lines stay, and the new lines
    // ("DeviceName=v", after "[Comport]" when the section was missing too)
    // stand together in one place.
    QList<QByteArray> inserted = {kKey.toLatin1() + '=' + valueBytes};
    if (!HasSection(in))
        inserted.prepend('[' + kSection.toLatin1() + ']');
    FUZZ_CHECK(res.size() == in.size() + inserted.size(),
               QStringLiteral("%1 lines became %2: [%3] -> [%4]").arg(in.size()).arg(res.size()).arg(Show(content), Show(out)));
    qsizetype at = 0;
    while (at < in.size() && in[at] == res[at])
        ++at;
    // A last line without a break gets one when lines follow it.
    if (at == in.size() - 1 && in[at].Break.isEmpty() && res[at].Text == in[at].Text && res[at].Break == "\r\n"
        && at + 1 + inserted.size() == res.size())
        ++at;
    for (qsizetype k = 0; k < inserted.size(); ++k) {
        const TLine& line = res[at + k];
        FUZZ_CHECK(line.Text == inserted[k] && line.Break == "\r\n",
                   QStringLiteral("inserted line %1 is [%2]").arg(at + k).arg(Show(line.Text + line.Break)));
    }
    for (qsizetype i = at; i < in.size(); ++i) {
        const TLine& was = in[i];
        const TLine& now = res[i + inserted.size()];
        FUZZ_CHECK(was == now, QStringLiteral("line %1: [%2] -> [%3]").arg(i).arg(Show(was.Text + was.Break), Show(now.Text + now.Break)));
    }
}

void CheckWindow(const QByteArray& content, bool failOpen)
{
    const QString path = gDesktop->SettingsPath;
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
            fuzz::Fail("cannot write the settings file", file.errorString());
    }
    // The name stored and the item its fourth character selects.
    const QString stored = ReadProfileString(content, kSection, kKey, QStringLiteral("COM1"));
    int item = 0;
    QString name = stored;
    if (stored.size() >= 4) {
        const int code = static_cast<std::int8_t>(static_cast<std::uint8_t>(stored.at(3).unicode() & 0xFF));
        item = std::clamp(code - 49, -1, 3);
        if (item > 0)
            name = QStringLiteral("COM%1").arg(item + 1);
    }

    auto* comm = new TFakeComm;
    comm->FailOpen = failOpen;
    auto* form = new TForm1(*gDesktop, comm);
    FUZZ_CHECK(form->ComPort->ItemIndex() == item,
               QStringLiteral("'%1' selected item %2").arg(stored).arg(form->ComPort->ItemIndex()));
    FUZZ_CHECK(comm->DeviceName() == name, QStringLiteral("'%1' gave the name '%2'").arg(stored, comm->DeviceName()));
    FUZZ_CHECK(comm->GetOpened() == (item > 0 && !failOpen), QStringLiteral("'%1'").arg(stored));
    delete form; // FormDestroy writes the file

    QFile file(path);
    FUZZ_CHECK(file.open(QIODevice::ReadOnly), file.errorString());
    const QByteArray written = file.readAll();
    const QByteArray expected = WriteProfileString(content, kSection, kKey, name);
    FUZZ_CHECK(written == expected, QStringLiteral("[%1] instead of [%2]").arg(Show(written), Show(expected)));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::StartQt();
    gDesktop = new TTestDesktop;
    // The steady clock stands still unless the target moves it.
    gDesktop->SettingsPath = fuzz::ScratchDir() + QStringLiteral("/ombrix-evaluation.INI");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // What the desktop recorded for the input before goes.
    gDesktop->Boxes.clear();
    gDesktop->SaveRequests.clear();
    gDesktop->OpenRequests.clear();
    if (size < 3)
        return 0;
    const std::uint8_t flags = data[0];
    const std::size_t length = std::min<std::size_t>((data[1] | (data[2] << 8)) & 0x7FF, size - 3);
    const QByteArray raw(reinterpret_cast<const char*>(data + 3), static_cast<qsizetype>(length));
    const QByteArray content(reinterpret_cast<const char*>(data + 3 + length), static_cast<qsizetype>(size - 3 - length));

    CheckRead(ReadProfileString(content, kSection, kKey, QStringLiteral("COM1")), "DeviceName");
    const QMap<QString, QString> devices = ReadPortDevices(content);
    for (auto it = devices.begin(); it != devices.end(); ++it)
        FUZZ_CHECK(!it.value().isEmpty(), it.key());

    CheckWrite(content, Writable(raw));

    if (flags & 1) {
        CheckWindow(content, (flags & 2) != 0);
        QCoreApplication::processEvents();
    }
    return 0;
}
