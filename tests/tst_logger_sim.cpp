// The logger simulator (tools/logger-sim) as a black box: started as a
// process, talked to through its pty with the real QSerialPort, and judged by
// the bytes it sends and the lines it prints.

#include "link/CommandFrames.h"
#include "link/EnergyDump.h"
#include "link/LiveValues.h"
#include "tools/logger-sim/SimProtocol.h"
#include "pty/PtyTermios.h"
#include "testing/LoggerSimProcess.h"
#include "testing/TestMain.h"

#include <QDate>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QTest>

#include <QSet>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#include <limits>
#include <memory>
#include <numeric>
#include <optional>

namespace {

// Two digits each with leading zeros and no year, so 3 December gives "03.12". The expected dates
// must have this form because they are compared as text with the start that DecodeDump and
// ParseDumpLine return.
QString DdMm(const QDate& date)
{
    return QString::asprintf("%02d.%02d", date.day(), date.month());
}

// The numbers are cut to bytes with no range check, which lets the clock tests send hour 24, month
// 0 or 31 April. Month comes before day, as on the wire: Frame(lcSetTime, 8, 5, 9, 12, 3) means
// 08:05:09 on 3 December and goes out as 08 05 09 0C 03. Commands that carry no clock leave the
// defaults at zero.
QByteArray Frame(TLoggerCommand command, int h = 0, int m = 0, int s = 0, int month = 0, int day = 0)
{
    TClockPayload p;
    p.Hour = static_cast<std::uint8_t>(h);
    p.Minute = static_cast<std::uint8_t>(m);
    p.Second = static_cast<std::uint8_t>(s);
    p.Month = static_cast<std::uint8_t>(month);
    p.Day = static_cast<std::uint8_t>(day);
    return BuildFrame(command, p);
}

using Sim = TLoggerSimProcess;

// Gives null when the port cannot be opened, with the reason as a warning, so a caller has to
// check the pointer before using it. The caller owns the port, and it closes when the pointer goes
// out of scope.
std::unique_ptr<QSerialPort> OpenPort(const QString& path)
{
    auto port = std::make_unique<QSerialPort>();
    port->setPortName(path);
    if (!port->open(QIODevice::ReadWrite)) {
        qWarning("cannot open %s: %s", qPrintable(path), qPrintable(port->errorString()));
        return nullptr;
    }
    // Eight data bits, no parity and two stop bits make 11 bits a byte with the start bit. That is
    // the figure behind the timing limits in pacing() and dumpFaults().
    port->setBaudRate(3200);
    port->setDataBits(QSerialPort::Data8);
    port->setParity(QSerialPort::NoParity);
    port->setStopBits(QSerialPort::TwoStop);
    port->setFlowControl(QSerialPort::NoFlowControl);
    return port;
}

// write() just queues the bytes. No event loop runs between the steps of a test, so
// waitForBytesWritten() has to push them out, for up to a second.
void Send(QSerialPort& port, const QByteArray& bytes)
{
    port.write(bytes);
    port.waitForBytesWritten(1000);
}

// Reads until count bytes have come or the time is up; on request the size
// of each chunk read and when it came (microseconds from the call).
QByteArray ReadBytes(QSerialPort& port, qsizetype count, int timeoutMs, QList<qsizetype>* chunks = nullptr,
                     QList<qint64>* arrivalsUs = nullptr)
{
    QByteArray got;
    QElapsedTimer timer;
    timer.start();
    while (got.size() < count) {
        // What is left is worked out anew on each pass, so timeoutMs bounds the whole read and not
        // each single wait. With 3000 ms given and 2900 ms gone, the next wait lasts 100 ms at
        // most.
        const qint64 left = timeoutMs - timer.elapsed();
        if (left <= 0)
            break;
        // Bytes already in the port's buffer are taken at once. waitForReadyRead() waits for new
        // data, so without the first check it could sit out the remaining time although the last
        // bytes had arrived.
        if (port.bytesAvailable() == 0 && !port.waitForReadyRead(static_cast<int>(left)))
            break;
        // Stamped before readAll() so that the copying does not count. One stamp goes with one
        // chunk, which keeps both lists the same length when a caller asks for both, as Gaps()
        // needs.
        if (arrivalsUs)
            arrivalsUs->append(timer.nsecsElapsed() / 1000);
        // Takes all there is, not just what is missing, so the result can be longer than count.
        // Callers that compare the size for equality therefore also notice surplus bytes that came
        // along with the last chunk.
        const QByteArray chunk = port.readAll();
        if (chunks)
            chunks->append(chunk.size());
        got += chunk;
    }
    return got;
}

// A silence between two chunks of a read.
struct Gap {
    qsizetype before = 0; // bytes received before it
    qsizetype chunk = 0;  // index of the chunk after it
    double ms = 0;
};

// The two lists must come from the same ReadBytes() call. Chunks of 40, 60 and 155 bytes arriving
// at 0, 137500 and 500000 microseconds give two gaps: 137.5 ms after 40 bytes and 362.5 ms after
// 100 bytes. One chunk or none gives an empty list, so callers must allow for having no longest
// gap.
QList<Gap> Gaps(const QList<qsizetype>& chunks, const QList<qint64>& arrivalsUs)
{
    QList<Gap> gaps;
    qsizetype before = 0;
    for (qsizetype i = 1; i < chunks.size(); ++i) {
        before += chunks[i - 1];
        gaps.append({before, i, static_cast<double>(arrivalsUs[i] - arrivalsUs[i - 1]) / 1000.0});
    }
    return gaps;
}

// The count can never be reached, so the read goes on until the time is up. Tests use it in two
// ways: an empty result proves that the line stayed quiet, and a discarded result drains what was
// still on its way.
QByteArray ReadFor(QSerialPort& port, int ms)
{
    return ReadBytes(port, std::numeric_limits<qsizetype>::max(), ms);
}

// Holds a dump from either source, the printed line (ParseDumpLine) or the bytes received
// (DecodeDump), so that the two can be compared field by field. The -1 cannot be mistaken for an
// empty memory, which has 0 days.
struct DumpLine {
    int days = -1;
    QString start;
    QList<int> values;
};

// "tx dump days=3 start=30.12 values=1000,65535,0"
std::optional<DumpLine> ParseDumpLine(const QString& line)
{
    // Anchored at both ends, so extra text on the line makes the parse fail. The values group may
    // be empty, because a dump of 0 days ends in "values=".
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("^tx dump days=(\\d+) start=(\\d\\d\\.\\d\\d) values=([0-9,]*)$")).match(line);
    if (!m.hasMatch())
        return std::nullopt;
    DumpLine d;
    d.days = m.captured(1).toInt();
    d.start = m.captured(2);
    // Splitting an empty text would otherwise give one empty part, which toInt() turns into 0, and
    // a dump without days would seem to hold one value.
    for (const QString& v : m.captured(3).split(QLatin1Char(','), Qt::SkipEmptyParts))
        d.values << v.toInt();
    return d;
}

// 126 days whose value bytes count 1, 2, ..., 252, starting on 10 December:
// no byte of the read-out equals its neighbour, so the place of a lost byte
// shows in what arrives.
QString CountingValues()
{
    // The low byte is 2i+1 and the high byte 2i+2. Day 0 is 1 + 256*2 = 513, sent as 01 02, and
    // day 125 is 251 + 256*252 = 64763, sent as FB FC, which still fits into 16 bits.
    QStringList values;
    for (int i = 0; i < 126; ++i)
        values << QString::number((2 * i + 1) + 256 * (2 * i + 2));
    return values.join(QLatin1Char(','));
}

// The bytes that CountingValues() must produce when given with start 10.12. The two functions and
// that start date have to change together.
QByteArray CountingDump()
{
    // FE is 254 = 2 + 2*126 for 126 days, 0C is month 12 and 0A is day 10. With the 252 value
    // bytes that makes the full 255.
    QByteArray dump = QByteArray::fromHex("FE0C0A");
    for (int b = 1; b <= 252; ++b)
        dump += static_cast<char>(b);
    return dump;
}

// The dump's fields as the PC side decodes them.
DumpLine DecodeDump(const QByteArray& dump)
{
    // There is no length check here: the caller must have made sure of a whole dump first. The
    // first byte decides how far the values are read, up to byte 2 + 2*days.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(dump.constData());
    DumpLine d;
    d.days = DumpDays(bytes[0]);
    // The month is in byte 1 and the day in byte 2, so they are swapped for the DD.MM text.
    // Nothing is checked against the calendar, and 31.04 or 15.00 comes out as it was sent.
    d.start = QString::asprintf("%02u.%02u", bytes[2], bytes[1]);
    for (int i = 0; i < d.days; ++i)
        d.values << DumpValue(bytes, i);
    return d;
}

} // namespace

// Qt Test runs the slots in the order declared, and a slot with a partner ending in _data once for
// each row of it. A test that needs the simulator starts its own process, so a cleared memory or a
// changed clock does not carry over to another row. The class has Q_OBJECT and is defined in a
// .cpp file, which is why the .moc file is included at the end.
class TestLoggerSim : public QObject {
    Q_OBJECT
private slots:
    void readyLinkAndCleanExit_data();
    void readyLinkAndCleanExit();
    void refusesToReplaceARegularFile();
    void badOptions_data();
    void badOptions();
    void help();
    void lineSettings_data();
    void lineSettings();

    void energyDump_data();
    void energyDump();
    void generatedYields();
    void clearMemory();
    void clockFrames_data();
    void clockFrames();
    void nextDay_data();
    void nextDay();
    void resynchronisesOnFrameStart();

    void liveDecoding_data();
    void liveDecoding();
    void liveDecodingMatchesTheProgram();
    void liveValues();
    void pacing_data();
    void pacing();
    void dumpIsNeverInterleaved();
    void benchPacedByReader();

    void dumpFaults_data();
    void dumpFaults();
    void strayBytes_data();
    void strayBytes();
    void liveCommands();
    void commandAnswers_data();
    void commandAnswers();
};

// ---------------------------------------------------------------- lifecycle

void TestLoggerSim::readyLinkAndCleanExit_data()
{
    QTest::addColumn<QString>("stop");
    QTest::addColumn<bool>("eofOption");
    QTest::addColumn<QString>("lastLine");
    QTest::newRow("SIGTERM") << "SIGTERM" << false << "exit signal SIGTERM";
    QTest::newRow("SIGINT") << "SIGINT" << false << "exit signal SIGINT";
    QTest::newRow("stdin EOF with --exit-on-stdin-eof") << "eof" << true << "exit stdin-eof";
    // Here the end of input must have no effect, so the test has to stop the simulator itself
    // afterwards. That is why the expected last line names SIGTERM although the row is about EOF.
    QTest::newRow("stdin EOF alone does not stop it") << "eof" << false << "exit signal SIGTERM";
}

void TestLoggerSim::readyLinkAndCleanExit()
{
    QFETCH(QString, stop);
    QFETCH(bool, eofOption);
    QFETCH(QString, lastLine);

    // An interval of 0 turns the live values off, which leaves the exit line as the last one
    // whatever the timing.
    QStringList args{QStringLiteral("--interval"), QStringLiteral("0")};
    if (eofOption)
        args << QStringLiteral("--exit-on-stdin-eof");
    Sim sim;
    // A symlink left behind by an earlier run is replaced.
    QVERIFY(QFile::link(QStringLiteral("/dev/null"), sim.Link));
    sim.Start(args << sim.Link);
    QVERIFY(sim.WaitReady());
    QCOMPARE(sim.Lines.first().left(6), QStringLiteral("ready "));
    // The link is asked for its target, not just for being there: the old link to /dev/null would
    // pass a mere existence check.
    QCOMPARE(QFileInfo(sim.Link).symLinkTarget(), sim.Slave);
    auto port = OpenPort(sim.Link);
    QVERIFY(port);
    port->close(); // the simulator holds the slave open: closing the port must not end it

    if (stop == QLatin1String("eof")) {
        sim.Proc.closeWriteChannel();
        if (!eofOption) {
            // False means that the process was still running after 300 ms. Without the signal that
            // follows, WaitExit() below would wait for an exit that is not due.
            QVERIFY(!sim.Proc.waitForFinished(300));
            sim.Signal(SIGTERM);
        }
    } else {
        sim.Signal(stop == QLatin1String("SIGINT") ? SIGINT : SIGTERM);
    }
    QVERIFY(sim.WaitExit());
    QCOMPARE(sim.Proc.exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.Proc.exitCode(), 0);
    QCOMPARE(sim.Lines.last(), lastLine);
    // Both questions are needed. exists() follows the link, so it is also false for a link left
    // behind whose pty is gone, and isSymLink() is what notices that one.
    QVERIFY(!QFileInfo::exists(sim.Link) && !QFileInfo(sim.Link).isSymLink());
}

void TestLoggerSim::refusesToReplaceARegularFile()
{
    // Something other than a symlink at the link path must survive. The test puts a file there
    // first, expects the start to fail, and then reads the content back, since a refusal that had
    // already emptied the file would be no use.
    Sim sim;
    QFile file(sim.Link);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("keep me");
    file.close();
    sim.Start({sim.Link});
    QVERIFY(sim.WaitExit());
    // Status 1 is a failure at run time. Wrong options end with 2, as badOptions() checks.
    QCOMPARE(sim.Proc.exitCode(), 1);
    QVERIFY(sim.Proc.readAllStandardError().contains("not a symlink"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("keep me"));
}

void TestLoggerSim::badOptions_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    // A placeholder, because the rows are built before there is a simulator and its link path.
    // badOptions() puts the real path in. Rows without it are those where the link itself is
    // missing.
    const QString link = QStringLiteral("LINK");
    QTest::newRow("no link") << QStringList{"--days", "3"} << "no link path";
    QTest::newRow("two links") << QStringList{link, "/tmp/other"} << "more than one";
    QTest::newRow("--link without value") << QStringList{"--link"} << "needs a value";
    QTest::newRow("unknown option") << QStringList{link, "--bogus"} << "unknown option --bogus";
    QTest::newRow("--days 127") << QStringList{link, "--days", "127"} << "--days";
    QTest::newRow("--days text") << QStringList{link, "--days=ten"} << "--days";
    QTest::newRow("--start without dot") << QStringList{link, "--start", "0104"} << "--start";
    // The limit is what fits into a byte, not the calendar: energyDump() expects 31.04 and 15.00
    // to be accepted and sent as given.
    QTest::newRow("--start above a byte") << QStringList{link, "--start", "256.01"} << "--start";
    QTest::newRow("--values above 16 bits") << QStringList{link, "--values", "1,65536"} << "--values";
    QTest::newRow("--values not a number") << QStringList{link, "--values", "1,,2"} << "--values";
    // One more than a dump can hold. Its first byte is 2 + 2*days, which is 254 for 126 days and
    // would be 256, too much for a byte, for 127.
    QStringList many;
    for (int i = 0; i < 127; ++i)
        many << QString::number(i);
    QTest::newRow("--values 127 of them") << QStringList{link, "--values", many.join(',')} << "at most 126";
    QTest::newRow("--days against --values") << QStringList{link, "--days", "2", "--values", "1,2,3"} << "does not match";
    QTest::newRow("--interval negative") << QStringList{link, "--interval", "-5"} << "--interval";
    QTest::newRow("--live-count 0") << QStringList{link, "--live-count", "0"} << "--live-count";
    QTest::newRow("--paced-by-reader without count") << QStringList{link, "--paced-by-reader"} << "needs --live-count";
    QTest::newRow("--exit-after-live without count") << QStringList{link, "--exit-after-live"} << "needs --live-count";
    QTest::newRow("--live-count with no live values") << QStringList{link, "--live-count", "3", "--interval", "0"}
                                                      << "--interval";
    QTest::newRow("flag with a value") << QStringList{link, "--fast=1"} << "takes no value";
    // Positions run from 0 to 254 in a dump of 255 bytes, so 255 is the first one past the end.
    QTest::newRow("--dump-drop-byte 255") << QStringList{link, "--dump-drop-byte", "255"} << "--dump-drop-byte";
    QTest::newRow("--dump-drop-byte negative") << QStringList{link, "--dump-drop-byte=-1"} << "--dump-drop-byte";
    QTest::newRow("--dump-pause without ms") << QStringList{link, "--dump-pause", "100"} << "--dump-pause";
    QTest::newRow("--dump-pause after 0 bytes") << QStringList{link, "--dump-pause", "0:100"} << "--dump-pause";
    // A pause has to lie between two bytes, so 1 to 254 bytes may go before it. After 0 there
    // would be nothing sent yet, and after 255 nothing left to send.
    QTest::newRow("--dump-pause after 255 bytes") << QStringList{link, "--dump-pause", "255:100"} << "--dump-pause";
    QTest::newRow("--dump-pause 0 ms") << QStringList{link, "--dump-pause", "100:0"} << "--dump-pause";
    QTest::newRow("--dump-pause over a minute") << QStringList{link, "--dump-pause", "100:60001"} << "--dump-pause";
    QTest::newRow("--stray-byte of three digits") << QStringList{link, "--stray-byte", "1FF"} << "--stray-byte";
    QTest::newRow("--stray-byte not hex") << QStringList{link, "--stray-byte", "G1"} << "--stray-byte";
    QTest::newRow("--stray-byte every 0th") << QStringList{link, "--stray-byte", "5A:0"} << "--stray-byte";
    QTest::newRow("--stray-byte two counts") << QStringList{link, "--stray-byte", "5A:2:3"} << "--stray-byte";
    // 3200 is refused here although it is the rate used without the option: the option takes
    // standard rates alone.
    QTest::newRow("--pty-rate not a standard one") << QStringList{link, "--pty-rate", "3200"} << "--pty-rate";
}

void TestLoggerSim::badOptions()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    Sim sim;
    // Replaces the text wherever it occurs in an argument. The match is case-sensitive, so the
    // option --link keeps its name.
    args.replaceInStrings(QStringLiteral("LINK"), sim.Link);
    sim.Start(args);
    QVERIFY(sim.WaitExit());
    QCOMPARE(sim.Proc.exitCode(), 2);
    const QString err = QString::fromLocal8Bit(sim.Proc.readAllStandardError());
    QVERIFY2(err.contains(message), qPrintable(err));
    // A refused start must leave no trace: no "ready" line that a waiting program could take for a
    // start, and no link in the file system.
    QVERIFY(sim.Lines.isEmpty());
    QVERIFY(!QFileInfo(sim.Link).isSymLink());
}

void TestLoggerSim::help()
{
    // No link path is given. Elsewhere that is an error with status 2, but --help has to succeed
    // without one and to print to standard output, where sim.Lines is read from.
    Sim sim;
    sim.Start({QStringLiteral("--help")});
    QVERIFY(sim.WaitExit());
    QCOMPARE(sim.Proc.exitCode(), 0);
    const QString text = sim.Lines.join(QLatin1Char('\n'));
    // The list covers the options, the commands read from standard input, and samples of the
    // printed lines. A changed line format therefore needs a change in the help text and here. The
    // needle is the failure message, so a failing run names the missing text.
    for (const char* needle : {"--link PATH", "--days N", "--start DD.MM", "--values", "--seed", "--interval MS",
                               "--fast", "--live-count N", "--paced-by-reader", "--exit-after-live",
                               "--exit-on-stdin-eof", "--wait-for-frame", "--pty-rate R", "ready PATH -> /dev/pts/N",
                               "rx 00 02 08 05 09 0C 03 SetTime 08:05:09 03.12", "tx dump days=", "tx live",
                               "done live sent=", "--dump-drop-byte K", "--dump-pause K:MS", "--stray-byte HH[:N]",
                               "stray HH", "drop-next-dump K", "pause-next-dump K MS", "live off", "live on",
                               "send-live", "next-day", "clock 2026-12-16",
                               "live 12:00:01.250 11 64 A5 E6 C8 00 P=1375 Us=220 Un=230 T=30",
                               "fault stray byte=", "fault pause after=", "fault drop at=", "ok stray 5A", "error "})
        QVERIFY2(text.contains(QLatin1String(needle)), needle);
}

// The pty's line settings: the logger's 3200 bit/s 8N2 (a rate given by
// value), or a standard rate for readers that know no other (Wine).
void TestLoggerSim::lineSettings_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<unsigned>("rate");
    QTest::addColumn<bool>("byValue");
    QTest::newRow("the logger's") << QStringList{} << 3200u << true;
    QTest::newRow("--pty-rate 38400") << QStringList{"--pty-rate", "38400"} << 38400u << false;
}

void TestLoggerSim::lineSettings()
{
    QFETCH(QStringList, args);
    Sim sim(args << QStringLiteral("--interval") << QStringLiteral("0"));
    QVERIFY(sim.WaitReady());
    // Opened directly and not through OpenPort(), which would set 3200 bit/s 8N2 itself and so
    // hide what the simulator had set. O_NOCTTY keeps the pty from becoming the test's controlling
    // terminal, and O_NONBLOCK keeps open() from waiting for a carrier.
    const int fd = ::open(QFile::encodeName(sim.Link).constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    QVERIFY(fd >= 0);
    const TLineState line = ReadLineState(fd);
    ::close(fd);
    QVERIFY(line.ok);
    QTEST(line.outputRate, "rate");
    QTEST(line.inputRate, "rate");
    QTEST(line.rateByValue, "byValue");
    QVERIFY(line.eightBits && line.twoStopBits && !line.parity && !line.hardwareFlow);
}

// ---------------------------------------------------------------- energy dump

void TestLoggerSim::energyDump_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("days");
    QTest::addColumn<QString>("start"); // empty: the last day is today
    QTest::addColumn<QList<int>>("values"); // empty: generated, only checked for plausibility

    // 65535 fills both bytes of a value, and 258 is 0x0102, whose bytes differ, so a swapped byte
    // order would show as 513.
    QTest::newRow("given values and start") << QStringList{"--values", "1000,65535,0,258", "--start", "30.12"} << 4
                                            << "30.12" << QList<int>{1000, 65535, 0, 258};
    // The start date is sent even when no day follows it, so it is checked here as well.
    QTest::newRow("no days") << QStringList{"--days", "0", "--start", "05.04"} << 0 << "05.04" << QList<int>{};
    QTest::newRow("full memory") << QStringList{"--days", "126", "--start", "01.01"} << 126 << "01.01"
                                 << QList<int>{};
    // With 30 days ending today, the start has to be 29 days back.
    QTest::newRow("default: 30 days up to today") << QStringList{} << 30 << QString() << QList<int>{};
    QTest::newRow("impossible start sent as given") << QStringList{"--days", "2", "--start", "31.04"} << 2
                                                    << "31.04" << QList<int>{};
    QTest::newRow("zero month sent as given") << QStringList{"--values", "7", "--start", "15.00"} << 1 << "15.00"
                                              << QList<int>{7};
}

void TestLoggerSim::energyDump()
{
    QFETCH(QStringList, args);
    QFETCH(int, days);
    QFETCH(QString, start);
    QFETCH(QList<int>, values);

    // With live values off, whatever the port receives belongs to the dump, and exactly 255 bytes
    // can be demanded. --fast spares each row the 0.88 s that a dump takes at the line rate.
    Sim sim(args << QStringLiteral("--fast") << QStringLiteral("--interval") << QStringLiteral("0"));
    QVERIFY(sim.WaitReady());
    auto port = OpenPort(sim.Link);
    QVERIFY(port);

    // Today is noted before and after the read-out. If midnight falls in between, the simulator
    // may have used either date, and the check below accepts both.
    const QDate before = QDate::currentDate();
    Send(*port, Frame(lcGetData));
    const QByteArray dump = ReadBytes(*port, 255, 3000);
    const QDate after = QDate::currentDate();
    QCOMPARE(dump.size(), 255);
    QVERIFY(ReadFor(*port, 150).isEmpty()); // exactly 255 bytes, nothing after them
    QVERIFY(sim.WaitForLine(QStringLiteral("^rx 00 01 GetData$"), 2000));

    const DumpLine got = DecodeDump(dump);
    // The first byte is 2 + 2*days: 2 for an empty memory, 10 for four days, 254 for a full one.
    // It is checked in its raw form too, so that the test does not rest on DumpDays() alone.
    QCOMPARE(static_cast<std::uint8_t>(dump[0]), static_cast<std::uint8_t>(2 + 2 * days));
    QCOMPARE(got.days, days);
    if (start.isEmpty())
        QVERIFY2(got.start == DdMm(before.addDays(-(days - 1))) || got.start == DdMm(after.addDays(-(days - 1))),
                 qPrintable(got.start));
    else
        QCOMPARE(got.start, start);
    if (!values.isEmpty()) {
        QCOMPARE(got.values, values);
    } else if (days > 0) {
        // A roof of a few kW: some sun on most days, never more than ~40 kWh.
        const int nonzero = static_cast<int>(std::count_if(got.values.begin(), got.values.end(), [](int v) { return v > 0; }));
        // Integer division: 15 of 30 days must have a yield, and 1 of 2. Overcast days with
        // nothing at all are allowed for the rest.
        QVERIFY(nonzero >= days / 2);
        QVERIFY(*std::max_element(got.values.begin(), got.values.end()) <= 40000);
    }
    // A dump has the same length whatever it holds, and the part after the last value is zero. For
    // four days that is from byte 3 + 8 = 11 to byte 254.
    for (int i = 3 + 2 * days; i < 255; ++i)
        QVERIFY2(dump[i] == 0, qPrintable(QStringLiteral("byte %1").arg(i)));

    // The printed line tells the same.
    const std::optional<QString> line = sim.WaitForLine(QStringLiteral("^tx dump "), 2000);
    QVERIFY(line);
    const std::optional<DumpLine> printed = ParseDumpLine(*line);
    QVERIFY2(printed, qPrintable(*line));
    QCOMPARE(printed->days, got.days);
    QCOMPARE(printed->start, got.start);
    // The printed line and the bytes have to agree for generated yields too. Other tests lean on
    // this when they take the printed line for what was sent.
    QCOMPARE(printed->values, got.values);
}

void TestLoggerSim::generatedYields()
{
    // Runs a simulator of its own for each call, so equal results come from the seed and not from
    // a memory kept between read-outs. A failure gives an empty list, which the size checks on
    // june and december catch.
    auto readOut = [](const QStringList& args) -> QList<int> {
        Sim sim(args + QStringList{"--fast", "--interval", "0", "--days", "31"});
        if (!sim.WaitReady())
            return {};
        auto port = OpenPort(sim.Link);
        if (!port)
            return {};
        Send(*port, Frame(lcGetData));
        const QByteArray dump = ReadBytes(*port, 255, 3000);
        return dump.size() == 255 ? DecodeDump(dump).values : QList<int>{};
    };
    const QList<int> june = readOut({"--start", "01.06", "--seed", "5"});
    const QList<int> juneAgain = readOut({"--start", "01.06", "--seed", "5"});
    const QList<int> juneOtherSeed = readOut({"--start", "01.06", "--seed", "6"});
    const QList<int> december = readOut({"--start", "01.12", "--seed", "5"});
    // These checks must come before the statistics: the means divide by the size, and the largest
    // and smallest element of an empty list cannot be dereferenced.
    QCOMPARE(june.size(), 31);
    QCOMPARE(december.size(), 31);

    QCOMPARE(juneAgain, june); // the seed fixes the yields
    QVERIFY(juneOtherSeed != june);
    // Summer days yield far more than winter days, and the weather varies.
    const double juneMean = std::accumulate(june.begin(), june.end(), 0.0) / june.size();
    const double decemberMean = std::accumulate(december.begin(), december.end(), 0.0) / december.size();
    // Both lists use seed 5, so the season is what differs between them.
    QVERIFY2(juneMean > 2.5 * decemberMean, qPrintable(QStringLiteral("%1 vs %2").arg(juneMean).arg(decemberMean)));
    QVERIFY(*std::max_element(june.begin(), june.end()) > 2 * *std::min_element(june.begin(), june.end()));
}

void TestLoggerSim::clearMemory()
{
    Sim sim({"--fast", "--interval", "0", "--days", "10"});
    QVERIFY(sim.WaitReady());
    auto port = OpenPort(sim.Link);
    QVERIFY(port);

    // Starts with 10 days in memory, so that an empty read-out afterwards is the work of the
    // clear.
    Send(*port, Frame(lcClearEEProm));
    QVERIFY(sim.WaitForLine(QStringLiteral("^rx 00 03 ClearEEProm$"), 2000));
    QVERIFY(ReadFor(*port, 100).isEmpty()); // no answer to a clear
    for (int round = 0; round < 2; ++round) { // and it stays empty
        Send(*port, Frame(lcGetData));
        const QByteArray dump = ReadBytes(*port, 255, 3000);
        QCOMPARE(dump.size(), 255);
        // 2 = 2 + 2*0: no days are left, but the answer still has its full 255 bytes.
        QCOMPARE(static_cast<std::uint8_t>(dump[0]), std::uint8_t{2});
        // An empty memory gives today as its start. Counting back days - 1 from today, as
        // energyDump() does for filled memories, would give tomorrow for 0 days.
        QCOMPARE(DecodeDump(dump).start, DdMm(QDate::currentDate()));
        QCOMPARE(dump.mid(3), QByteArray(252, '\0'));
    }
}

void TestLoggerSim::clockFrames_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("start"); // start of a 3-day read-out afterwards; empty: from today

    // Three days ending on 3 December begin on the 1st. The start of the read-out is how the test
    // sees whether the clock was taken over.
    QTest::newRow("SetTime") << Frame(lcSetTime, 8, 5, 9, 12, 3) << "rx 00 02 08 05 09 0C 03 SetTime 08:05:09 03.12"
                             << "01.12";
    // Two days back from 1 January is 30 December, so the count has to cross the month and the
    // year.
    QTest::newRow("Restart over the new year") << Frame(lcRestart, 12, 0, 0, 1, 1)
                                               << "rx 00 04 0C 00 00 01 01 Restart 12:00:00 01.01" << "30.12";
    // A refused frame is still printed with its bytes, marked "invalid", and the clock stays as it
    // was. The read-out then ends on the PC's today, which the empty start stands for.
    QTest::newRow("SetTime hour 24 is refused") << Frame(lcSetTime, 24, 0, 0, 3, 1)
                                                << "rx 00 02 18 00 00 03 01 SetTime 24:00:00 01.03 invalid" << QString();
    QTest::newRow("SetTime 31 April is refused") << Frame(lcSetTime, 10, 0, 0, 4, 31)
                                                 << "rx 00 02 0A 00 00 04 1F SetTime 10:00:00 31.04 invalid" << QString();
    QTest::newRow("Restart with month 0 is refused") << Frame(lcRestart, 10, 0, 0, 0, 5)
                                                     << "rx 00 04 0A 00 00 00 05 Restart 10:00:00 05.00 invalid"
                                                     << QString();
}

void TestLoggerSim::clockFrames()
{
    QFETCH(QByteArray, frame);
    QFETCH(QString, line);
    QFETCH(QString, start);

    Sim sim({"--fast", "--interval", "0", "--days", "3"});
    QVERIFY(sim.WaitReady());
    auto port = OpenPort(sim.Link);
    QVERIFY(port);

    Send(*port, frame);
    // The first rx line is awaited before the read-out is asked for, so it can only be the clock
    // frame's line and not the one for GetData.
    const std::optional<QString> rx = sim.WaitForLine(QStringLiteral("^rx "), 2000);
    QVERIFY(rx);
    QCOMPARE(*rx, line);

    // The read-out's last day is the logger's today.
    Send(*port, Frame(lcGetData));
    const QByteArray dump = ReadBytes(*port, 255, 3000);
    QCOMPARE(dump.size(), 255);
    // Three days ending today start two days ago.
    const QString expected = start.isEmpty() ? DdMm(QDate::currentDate().addDays(-2)) : start;
    QCOMPARE(DecodeDump(dump).start, expected);
}

// A day change on the logger: its clock moves on a day, and a read-out
// asked for afterwards ends on the new day.
void TestLoggerSim::nextDay_data()
{
    QTest::addColumn<QByteArray>("frame"); // sent first; empty: the logger keeps the PC's clock
    QTest::addColumn<int>("days");         // next-day commands
    QTest::addColumn<QDate>("clock");      // the logger's date afterwards
    QTest::addColumn<QString>("before");   // start of a 3-day read-out before the day change
    QTest::addColumn<QString>("after");    // and after it

    const QDate today = QDate::currentDate();
    // The last day moves from today to tomorrow, so the start of a 3-day read-out moves along from
    // two days ago to yesterday.
    QTest::newRow("the PC's clock, one day") << QByteArray() << 1 << today.addDays(1) << DdMm(today.addDays(-2))
                                            << DdMm(today.addDays(-1));
    // 30 December and two days more is 1 January. The frame carries no year, so the year expected
    // before the change is the PC's, and after it the next one. The 3-day read-outs start on 28.12
    // and then on 30.12.
    QTest::newRow("over the year's end, two days") << Frame(lcSetTime, 12, 0, 0, 12, 30) << 2
                                                  << QDate(today.year() + 1, 1, 1) << "28.12" << "30.12";
}

void TestLoggerSim::nextDay()
{
    QFETCH(QByteArray, frame);
    QFETCH(int, days);
    QFETCH(QDate, clock);
    QFETCH(QString, before);
    QFETCH(QString, after);

    Sim sim({"--fast", "--interval", "0", "--days", "3"});
    QVERIFY(sim.WaitReady());
    auto port = OpenPort(sim.Link);
    QVERIFY(port);
    if (!frame.isEmpty()) {
        Send(*port, frame);
        QVERIFY(sim.WaitForLine(QStringLiteral("^rx "), 2000));
    }
    // A read-out before the day change pins down the starting point. Without it, a clock that had
    // been wrong from the start could not be told from one that moved wrongly.
    Send(*port, Frame(lcGetData));
    QByteArray dump = ReadBytes(*port, 255, 3000);
    QCOMPARE(dump.size(), 255);
    QCOMPARE(DecodeDump(dump).start, before);

    for (int i = 0; i < days; ++i)
        QCOMPARE(sim.Ask("next-day"), QStringLiteral("ok next-day"));
    // Each next-day command prints one clock line besides its ok. The last of them carries the
    // date after all the steps.
    const QStringList clocks = sim.WaitForLines(QStringLiteral("clock "), days, 2000);
    QCOMPARE(clocks.size(), days);
    // The blank after the date makes sure the date is matched whole. The time that follows is left
    // unchecked, as it depends on when the command came.
    QVERIFY2(clocks.last().startsWith(QStringLiteral("clock ") + clock.toString(Qt::ISODate) + QLatin1Char(' ')),
             qPrintable(clocks.last()));

    Send(*port, Frame(lcGetData));
    dump = ReadBytes(*port, 255, 3000);
    QCOMPARE(dump.size(), 255);
    const DumpLine got = DecodeDump(dump);
    QCOMPARE(got.start, after);
    // The number of days stays at 3: the window slides along with the clock instead of growing by
    // the new day.
    QCOMPARE(got.days, 3);
}

void TestLoggerSim::resynchronisesOnFrameStart()
{
    Sim sim({"--fast", "--interval", "0", "--values", "500"});
    QVERIFY(sim.WaitReady());
    auto port = OpenPort(sim.Link);
    QVERIFY(port);

    // Junk, a 0x00 without a known code, a frame, an unknown code, a frame.
    Send(*port, QByteArray::fromHex("4142" "00" "0001" "0007" "0003"));
    QVERIFY(sim.WaitForLine(QStringLiteral("^rx 00 01 GetData$"), 2000));
    QVERIFY(sim.WaitForLine(QStringLiteral("^rx 00 03 ClearEEProm$"), 2000));
    // The skipped bytes are joined before the comparison, so it does not matter how they are
    // spread over the skip lines, just that none is lost, doubled or out of order.
    QByteArray skipped;
    for (const QString& l : sim.LinesStarting(QStringLiteral("skip ")))
        skipped += QByteArray::fromHex(l.mid(5).toLatin1());
    // Left over are 41 42, the 00 whose successor is another 00 and not a command code, and 00 07
    // with its unknown code. The second of the two 00 bytes must not be skipped with the first,
    // since it starts the GetData frame.
    QCOMPARE(skipped, QByteArray::fromHex("4142" "00" "0007"));
    // Both frames acted: the dump read out before the memory was cleared.
    QByteArray dump = ReadBytes(*port, 255, 3000);
    QCOMPARE(dump.size(), 255);
    QCOMPARE(DecodeDump(dump).values, QList<int>{500});

    // A frame left unfinished is dropped after a while, and does not eat the
    // next one. (0x00 inside a clock payload is data.)
    Send(*port, QByteArray::fromHex("000200"));
    // SetTime needs five payload bytes and gets just one here. The simulator has to give up on the
    // rest by itself; waiting for this line before sending on keeps the next frame's bytes from
    // being taken as payload.
    const std::optional<QString> dropped = sim.WaitForLine(QStringLiteral("^skip .* incomplete$"), 3000);
    QVERIFY(dropped);
    QCOMPARE(*dropped, QStringLiteral("skip 00 02 00 incomplete"));
    Send(*port, Frame(lcGetData));
    dump = ReadBytes(*port, 255, 3000);
    QCOMPARE(dump.size(), 255);
    // Zero days, because the ClearEEProm frame above has emptied the memory since the first dump.
    QCOMPARE(static_cast<std::uint8_t>(dump[0]), std::uint8_t{2});
}

// ---------------------------------------------------------------- live values and pacing

void TestLoggerSim::liveDecoding_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QTime>("at");
    QTest::addColumn<QString>("text"); // the "live" line after its kind

    const QTime noon(12, 0, 1, 250);
    // One raw value in all four places: P = b*110/8, Us = b*4/3, Un = b,
    // T = 3*(b-180)/2, the remainder dropped toward zero.
    QTest::newRow("raw 0") << QByteArray::fromHex("110000000000") << noon
                           << "12:00:01.250 11 00 00 00 00 00 P=0 Us=0 Un=0 T=-270";
    QTest::newRow("raw 1") << QByteArray::fromHex("110101010100") << noon
                           << "12:00:01.250 11 01 01 01 01 00 P=13 Us=1 Un=1 T=-268";
    // All three divisions leave a remainder here: 220/8 = 27.5 gives 27, 8/3 gives 2, and
    // 3*(2-180)/2 is exactly -267.
    QTest::newRow("raw 2") << QByteArray::fromHex("110202020200") << noon
                           << "12:00:01.250 11 02 02 02 02 00 P=27 Us=2 Un=2 T=-267";
    QTest::newRow("raw 3") << QByteArray::fromHex("110303030300") << noon
                           << "12:00:01.250 11 03 03 03 03 00 P=41 Us=4 Un=3 T=-265";
    QTest::newRow("raw 100") << QByteArray::fromHex("116464646400") << noon
                             << "12:00:01.250 11 64 64 64 64 00 P=1375 Us=133 Un=100 T=-120";
    QTest::newRow("raw 177") << QByteArray::fromHex("11B1B1B1B100") << noon
                             << "12:00:01.250 11 B1 B1 B1 B1 00 P=2433 Us=236 Un=177 T=-4";
    QTest::newRow("raw 178") << QByteArray::fromHex("11B2B2B2B200") << noon
                             << "12:00:01.250 11 B2 B2 B2 B2 00 P=2447 Us=237 Un=178 T=-3";
    // 3*(179-180)/2 is -1.5. Integer division in C++ gives -1, where rounding down would give -2.
    QTest::newRow("raw 179: half toward zero") << QByteArray::fromHex("11B3B3B3B300") << noon
                                               << "12:00:01.250 11 B3 B3 B3 B3 00 P=2461 Us=238 Un=179 T=-1";
    QTest::newRow("raw 180: zero degrees") << QByteArray::fromHex("11B4B4B4B400") << noon
                                           << "12:00:01.250 11 B4 B4 B4 B4 00 P=2475 Us=240 Un=180 T=0";
    QTest::newRow("raw 181") << QByteArray::fromHex("11B5B5B5B500") << noon
                             << "12:00:01.250 11 B5 B5 B5 B5 00 P=2488 Us=241 Un=181 T=1";
    QTest::newRow("raw 200") << QByteArray::fromHex("11C8C8C8C800") << noon
                             << "12:00:01.250 11 C8 C8 C8 C8 00 P=2750 Us=266 Un=200 T=30";
    // The largest raw value: 28050/8 = 3506.25 gives 3506, 1020/3 is 340, and 3*75/2 = 112.5 gives
    // 112. The results exceed a byte, so they cannot be held in the type of the raw values.
    QTest::newRow("raw 255") << QByteArray::fromHex("11FFFFFFFF00") << noon
                             << "12:00:01.250 11 FF FF FF FF 00 P=3506 Us=340 Un=255 T=112";
    // Four different bytes, so a reading taken from the wrong place shows: 64 is 100 and gives
    // P=1375, A5 is 165 and gives Us=220, E6 is 230 for Un, and C8 is 200 and gives T=30.
    QTest::newRow("a message as sent") << QByteArray::fromHex("1164A5E6C800") << noon
                                       << "12:00:01.250 11 64 A5 E6 C8 00 P=1375 Us=220 Un=230 T=30";
    QTest::newRow("byte 5 changes no reading") << QByteArray::fromHex("1164A5E6C8FF") << noon
                                               << "12:00:01.250 11 64 A5 E6 C8 FF P=1375 Us=220 Un=230 T=30";
    QTest::newRow("time stamp filled with zeros") << QByteArray::fromHex("1164A5E6C800") << QTime(0, 0, 0, 5)
                                                  << "00:00:00.005 11 64 A5 E6 C8 00 P=1375 Us=220 Un=230 T=30";
    QTest::newRow("last millisecond of the day") << QByteArray::fromHex("1164A5E6C800") << QTime(23, 59, 59, 999)
                                                 << "23:59:59.999 11 64 A5 E6 C8 00 P=1375 Us=220 Un=230 T=30";
}

void TestLoggerSim::liveDecoding()
{
    QFETCH(QByteArray, message);
    QFETCH(QTime, at);
    QFETCH(QString, text);
    QCOMPARE(sim::DescribeLive(message, at), text);
    // Split at blanks, field 0 is the time, fields 1 to 6 are the message bytes, and the readings
    // start at field 7.
    const QStringList readings = text.section(QLatin1Char(' '), 7).split(QLatin1Char(' '));
    // The same readings are also worked out by DecodeLiveValues(), so the table checks the
    // simulator's text and the decoder against fixed numbers, and not just against each other.
    const TLiveValues r = DecodeLiveValues(reinterpret_cast<const std::uint8_t*>(message.constData()));
    QCOMPARE(readings, (QStringList{QStringLiteral("P=%1").arg(r.Leistung), QStringLiteral("Us=%1").arg(r.SolarU),
                                    QStringLiteral("Un=%1").arg(r.NetzU), QStringLiteral("T=%1").arg(r.Temperatur)}));
}

void TestLoggerSim::liveDecodingMatchesTheProgram()
{
    // The simulator's lines show what the program's labels show, for every
    // raw value (each reading depends on its own byte alone).
    const QTime at(12, 0, 1, 250);
    for (int raw = 0; raw < 256; ++raw) {
        QByteArray message(6, static_cast<char>(raw));
        // The fill has overwritten the first byte as well. It has to be the message mark 0x11 and
        // not a reading.
        message[0] = 0x11;
        const TLiveValues shown = DecodeLiveValues(reinterpret_cast<const std::uint8_t*>(message.constData()));
        const QString printed = sim::DescribeLive(message, at);
        QCOMPARE(printed.section(QLatin1Char(' '), 7),
                 QStringLiteral("P=%1 Us=%2 Un=%3 T=%4")
                     .arg(shown.Leistung)
                     .arg(shown.SolarU)
                     .arg(shown.NetzU)
                     .arg(shown.Temperatur));
    }
}

void TestLoggerSim::liveValues()
{
    // Taken before the process starts, so that no message can carry an earlier time stamp.
    // Together with endedAt it frames the stamps checked at the end.
    const QTime startedAt = QTime::currentTime();
    QElapsedTimer sinceStart;
    sinceStart.start();
    Sim sim({"--interval", "100"});
    QVERIFY(sim.WaitReady());
    auto port = OpenPort(sim.Link);
    QVERIFY(port);

    QByteArray stream = ReadFor(*port, 1200);
    const double intervals = sinceStart.elapsed() / 100.0;
    // A remainder means that the last message was cut by the end of the window. With 62 bytes
    // read, 2 belong to an eleventh message and 4 more are fetched.
    if (stream.size() % 6 != 0) // the window ended inside a paced message
        stream += ReadBytes(*port, 6 - stream.size() % 6, 500);
    QCOMPARE(stream.size() % 6, 0);
    const int count = static_cast<int>(stream.size() / 6);
    // The intervals are counted from before the start, so the start-up time is in them and the
    // count tends to fall short. Half is enough, and 2 more than expected are allowed for the
    // rounding at the ends and the message completed above.
    QVERIFY2(count >= intervals * 0.5 && count <= intervals + 2,
             qPrintable(QStringLiteral("%1 messages in %2 intervals").arg(count).arg(intervals)));

    QSet<int> powers;
    for (int i = 0; i < count; ++i) {
        const QByteArray m = stream.mid(6 * i, 6);
        const auto* b = reinterpret_cast<const std::uint8_t*>(m.constData());
        QCOMPARE(b[0], std::uint8_t{0x11});
        // The cast makes the expected number wrap after 255, as the counter in a single byte must.
        QCOMPARE(b[5], static_cast<std::uint8_t>(i)); // counts the messages
        const TLiveValues v = DecodeLiveValues(b);
        QVERIFY2(v.NetzU >= 220 && v.NetzU <= 240, qPrintable(QString::number(v.NetzU)));
        // Raw 180 to 220 is 0 to 60 degrees by T = 3*(b-180)/2.
        QVERIFY2(b[4] >= 180 && b[4] <= 220, qPrintable(QString::number(b[4])));
        QVERIFY2(v.SolarU >= 200 && v.SolarU <= 340, qPrintable(QString::number(v.SolarU)));
        powers.insert(b[1]);
    }
    QVERIFY(powers.size() > 1); // the readings vary

    // Every message sent is printed, in order.
    const QStringList tx = sim.WaitForLines(QStringLiteral("tx live "), count, 2000);
    // The simulator keeps sending after the window has closed, so there may be more lines than
    // messages read. The first count of them are the ones to compare.
    QVERIFY(tx.size() >= count);
    for (int i = 0; i < count; ++i)
        QCOMPARE(QByteArray::fromHex(tx[i].mid(8).toLatin1()), stream.mid(6 * i, 6));

    // Each "tx live" line is followed by the message's time stamp and its
    // readings as the program shows them.
    const QStringList live = sim.WaitForLines(QStringLiteral("live "), count, 2000);
    const QTime endedAt = QTime::currentTime();
    QVERIFY(live.size() >= count);
    const QRegularExpression re(QStringLiteral("^live (\\d\\d:\\d\\d:\\d\\d\\.\\d{3}) ((?:[0-9A-F]{2} ){5}[0-9A-F]{2}) "
                                               "P=(-?\\d+) Us=(-?\\d+) Un=(-?\\d+) T=(-?\\d+)$"));
    for (int i = 0; i < count; ++i) {
        // indexOf() finds the first equal line. The counter in byte 5 keeps the lines apart for
        // 256 messages, far more than this window can hold at 100 ms each.
        const qsizetype at = sim.Lines.indexOf(tx[i]);
        QCOMPARE(sim.Lines.value(at + 1), live[i]);
        const QRegularExpressionMatch m = re.match(live[i]);
        QVERIFY2(m.hasMatch(), qPrintable(live[i]));
        const QByteArray message = QByteArray::fromHex(m.captured(2).toLatin1());
        QCOMPARE(message, stream.mid(6 * i, 6));
        const TLiveValues v = DecodeLiveValues(reinterpret_cast<const std::uint8_t*>(message.constData()));
        QCOMPARE(m.captured(3).toInt(), v.Leistung);
        QCOMPARE(m.captured(4).toInt(), v.SolarU);
        QCOMPARE(m.captured(5).toInt(), v.NetzU);
        QCOMPARE(m.captured(6).toInt(), v.Temperatur);
        const QTime stamp = QTime::fromString(m.captured(1), QStringLiteral("HH:mm:ss.zzz"));
        QVERIFY(stamp.isValid());
        if (endedAt >= startedAt) // not across midnight
            QVERIFY2(stamp >= startedAt && stamp <= endedAt, qPrintable(m.captured(1)));
    }
}

void TestLoggerSim::pacing_data()
{
    QTest::addColumn<bool>("fast");
    QTest::newRow("paced at 3200 bit/s") << false;
    QTest::newRow("--fast") << true;
}

void TestLoggerSim::pacing()
{
    QFETCH(bool, fast);
    QStringList args{"--interval", "0"};
    if (fast)
        args << QStringLiteral("--fast");
    Sim sim(args);
    QVERIFY(sim.WaitReady());
    auto port = OpenPort(sim.Link);
    QVERIFY(port);

    // Started before the request goes out, so the time includes the way there and can only be
    // longer than the dump itself.
    QElapsedTimer timer;
    timer.start();
    Send(*port, Frame(lcGetData));
    QList<qsizetype> chunks;
    const QByteArray dump = ReadBytes(*port, 255, 5000, &chunks);
    const qint64 elapsed = timer.elapsed();
    QCOMPARE(dump.size(), 255);
    if (fast) {
        // 500 ms separates the two cases clearly: the paced dump cannot be done in less than 0.88
        // s, and the fast one has no line time to keep.
        QVERIFY2(elapsed < 500, qPrintable(QString::number(elapsed)));
    } else {
        // 255 bytes of 11 bits at 3200 bit/s take 0.88 s, in small pieces.
        QVERIFY2(elapsed > 500, qPrintable(QString::number(elapsed)));
        QVERIFY2(chunks.size() > 20, qPrintable(QString::number(chunks.size())));
    }
}

void TestLoggerSim::dumpIsNeverInterleaved()
{
    // Live values every 30 ms while a paced dump takes 0.88 s.
    Sim sim({"--interval", "30", "--days", "20"});
    QVERIFY(sim.WaitReady());
    auto port = OpenPort(sim.Link);
    QVERIFY(port);
    // Live values have to be running before the dump is asked for, and go on after it, so that the
    // dump has messages on both sides into which it could have been mixed.
    QVERIFY(sim.WaitForLine(QStringLiteral("^tx live "), 2000));
    Send(*port, Frame(lcGetData));
    QVERIFY(sim.WaitForLine(QStringLiteral("^tx dump "), 3000));
    QVERIFY(sim.WaitForLine(QStringLiteral("^tx live "), 2000));
    QByteArray stream = ReadFor(*port, 300);

    // The stream is the printed messages one after the other, each whole.
    bool dumpSeen = false;
    for (const QString& line : sim.LinesStarting(QStringLiteral("tx "))) {
        if (line.startsWith(QLatin1String("tx live "))) {
            const QByteArray message = QByteArray::fromHex(line.mid(8).toLatin1());
            // The lines may include messages printed when the reading window was already over.
            // Their bytes are missing from the stream, so the comparison ends here.
            if (stream.size() < 6)
                break;
            QCOMPARE(stream.left(6), message);
            stream.remove(0, 6);
        } else {
            // A dump has to be complete, unlike the last live message, as the window lasts well
            // beyond the point where its line was printed.
            QVERIFY(stream.size() >= 255);
            const std::optional<DumpLine> printed = ParseDumpLine(line);
            QVERIFY(printed);
            const DumpLine got = DecodeDump(stream.left(255));
            QCOMPARE(got.days, printed->days);
            QCOMPARE(got.values, printed->values);
            // The unused part must be all zeros, since a live message slipped into it would leave
            // the values untouched. For 20 days these are the 212 bytes from 43 on.
            QCOMPARE(stream.mid(3 + 2 * got.days, 255 - 3 - 2 * got.days), QByteArray(255 - 3 - 2 * got.days, '\0'));
            stream.remove(0, 255);
            dumpSeen = true;
        }
    }
    // The loop can end early when the stream runs out, so it has to be shown that it got as far as
    // the dump.
    QVERIFY(dumpSeen);
}

void TestLoggerSim::benchPacedByReader()
{
    // In this mode the reader sets the speed and not the interval. --wait-for-frame holds the
    // messages back until the port is open and cleared, and --exit-after-live ends the process
    // after the 200th.
    Sim sim({"--live-count", "200", "--paced-by-reader", "--exit-after-live", "--wait-for-frame"});
    QVERIFY(sim.WaitReady());
    auto port = OpenPort(sim.Link);
    QVERIFY(port);
    port->clear(); // as the tool does on opening: nothing may be lost by it
    QVERIFY(ReadFor(*port, 100).isEmpty()); // held until a frame comes

    // A valid frame of some kind releases the live values; the time it sets has no part in this
    // test. 200 messages of 6 bytes make the 1200 expected below.
    Send(*port, Frame(lcSetTime, 10, 0, 0, 6, 1));
    QList<qsizetype> chunks;
    const QByteArray stream = ReadBytes(*port, 1200, 10000, &chunks);
    QCOMPARE(stream.size(), 1200);
    // A reader that takes all it finds gets each message on its own.
    QCOMPARE(chunks, QList<qsizetype>(200, 6));
    for (int i = 0; i < 200; ++i) {
        QCOMPARE(static_cast<std::uint8_t>(stream[6 * i]), std::uint8_t{0x11});
        QCOMPARE(static_cast<std::uint8_t>(stream[6 * i + 5]), static_cast<std::uint8_t>(i));
    }

    QVERIFY(sim.WaitExit());
    QCOMPARE(sim.Proc.exitCode(), 0);
    const QStringList done = sim.LinesStarting(QStringLiteral("done live "));
    QCOMPARE(done.size(), 1);
    // The elapsed time is left open, but unseen=0 is demanded: the simulator must have noticed
    // that the last message was taken too.
    QVERIFY2(QRegularExpression(QStringLiteral("^done live sent=200 elapsed_ms=\\d+\\.\\d{3} unseen=0$")).match(done[0]).hasMatch(),
             qPrintable(done[0]));
    QCOMPARE(sim.Lines.last(), QStringLiteral("exit live-done"));
    // The messages are not printed one by one in this mode; the single "done live" line stands for
    // them all.
    QVERIFY(sim.LinesStarting(QStringLiteral("tx live")).isEmpty());
    QVERIFY(!QFileInfo(sim.Link).isSymLink());
}

// ---------------------------------------------------------------- faults

void TestLoggerSim::dumpFaults_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("commands");  // sent before the first read-out
    QTest::addColumn<QList<int>>("drops");      // per read-out: the byte left out, or -1
    QTest::addColumn<QList<int>>("pauseAfter"); // per read-out: bytes sent before the pause, 0 = no pause
    QTest::addColumn<QList<int>>("pauseMs");

    QTest::newRow("--dump-drop-byte 0, every read-out")
        << QStringList{"--fast", "--dump-drop-byte", "0"} << QStringList{} << QList<int>{0, 0} << QList<int>{0, 0}
        << QList<int>{0, 0};
    // Position 254 is the last byte, so the reader sees a dump that is simply one byte short, with
    // no shift inside.
    QTest::newRow("--dump-drop-byte 254, paced")
        << QStringList{"--dump-drop-byte", "254"} << QStringList{} << QList<int>{254} << QList<int>{0} << QList<int>{0};
    QTest::newRow("--dump-pause 100:300, every read-out, paced")
        << QStringList{"--dump-pause", "100:300"} << QStringList{} << QList<int>{-1, -1} << QList<int>{100, 100}
        << QList<int>{300, 300};
    QTest::newRow("--dump-pause 1:250 --fast")
        << QStringList{"--fast", "--dump-pause", "1:250"} << QStringList{} << QList<int>{-1} << QList<int>{1}
        << QList<int>{250};
    // Byte 5 is left out and not counted. The 200 bytes before the pause are positions 0 to 200
    // without 5, and the first one after it is position 201.
    QTest::newRow("drop and pause: the pause counts bytes as sent")
        << QStringList{"--dump-drop-byte", "5", "--dump-pause", "200:250"} << QStringList{} << QList<int>{5}
        << QList<int>{200} << QList<int>{250};
    // Without byte 0 just 254 bytes go out, so a pause after 254 would follow the last of them. It
    // is neither made nor printed, hence the 0 in pauseAfter.
    QTest::newRow("no pause after the last byte sent")
        << QStringList{"--fast", "--dump-drop-byte", "0", "--dump-pause", "254:300"} << QStringList{} << QList<int>{0}
        << QList<int>{0} << QList<int>{0};
    QTest::newRow("drop-next-dump 17: the next read-out only")
        << QStringList{"--fast"} << QStringList{"drop-next-dump 17"} << QList<int>{17, -1} << QList<int>{0, 0}
        << QList<int>{0, 0};
    QTest::newRow("pause-next-dump 100 300: the next read-out only, paced")
        << QStringList{} << QStringList{"pause-next-dump 100 300"} << QList<int>{-1, -1} << QList<int>{100, 0}
        << QList<int>{300, 0};
    // The one-shot commands win for the first read-out, with byte 9 and 300 ms after 150 bytes.
    // The second falls back to the switches, with byte 3 and 250 ms after 50 bytes.
    QTest::newRow("one-shot faults in place of the switches, paced")
        << QStringList{"--dump-drop-byte", "3", "--dump-pause", "50:250"}
        << QStringList{"drop-next-dump 9", "pause-next-dump 150 300"} << QList<int>{9, 3} << QList<int>{150, 50}
        << QList<int>{300, 250};
}

void TestLoggerSim::dumpFaults()
{
    QFETCH(QStringList, args);
    QFETCH(QStringList, commands);
    QFETCH(QList<int>, drops);
    QFETCH(QList<int>, pauseAfter);
    QFETCH(QList<int>, pauseMs);
    const bool fast = args.contains(QStringLiteral("--fast"));

    // The start has to be 10.12 to match the header bytes in CountingDump().
    Sim sim(args + QStringList{"--interval", "0", "--start", "10.12", "--values", CountingValues()});
    QVERIFY(sim.WaitReady());
    auto port = OpenPort(sim.Link);
    QVERIFY(port);
    for (const QString& command : commands)
        QCOMPARE(sim.Ask(command.toLatin1()), QStringLiteral("ok ") + command);

    QStringList faults; // the fault lines the read-outs must print, in order
    for (qsizetype round = 0; round < drops.size(); ++round) {
        const int drop = drops[round];
        const int after = pauseAfter[round];
        const int ms = pauseMs[round];
        QByteArray expected = CountingDump();
        // When a read-out has both faults, the pause line is expected before the drop line,
        // whichever of the two places comes first in the dump.
        if (after > 0)
            faults << QStringLiteral("fault pause after=%1 ms=%2").arg(after).arg(ms);
        if (drop >= 0) {
            // The byte is looked up before it is removed. The values begin at position 3 with 01,
            // so position 17 holds 15 and the line reads "fault drop at=17 byte=0F".
            faults << QStringLiteral("fault drop at=%1 byte=%2").arg(drop).arg(sim::HexBytes(expected.mid(drop, 1)));
            expected.remove(drop, 1);
        }

        // Written from within the read below, so that no byte of the answer
        // can come while this side is busy elsewhere and be timed late.
        port->write(Frame(lcGetData));
        QList<qsizetype> chunks;
        QList<qint64> arrivals;
        // Asks for the shortened length, 254 bytes after a drop, because waiting for 255 would use
        // up the whole time limit.
        const QByteArray got = ReadBytes(*port, expected.size(), 3000 + ms, &chunks, &arrivals);
        QCOMPARE(got, expected);
        QVERIFY(ReadFor(*port, 150).isEmpty()); // nothing more: the byte is left out, not replaced

        // Seen from the port: the pause is the one long silence, and it
        // comes after exactly the bytes before it.
        const QList<Gap> gaps = Gaps(chunks, arrivals);
        const auto longest = std::max_element(gaps.begin(), gaps.end(), [](const Gap& a, const Gap& b) { return a.ms < b.ms; });
        if (after > 0) {
            // There is no gap when everything came in one chunk, and then max_element() gives
            // end(), which must not be dereferenced.
            QVERIFY(longest != gaps.end());
            QCOMPARE(longest->before, after);
            // The simulator keeps the line silent for ms; this side times
            // each part when it wakes up for it, and on a busy machine that
            // can be up to a scheduler tick (4 ms) late for the first part.
            constexpr double kWakeUpSlackMs = 5.0;
            QVERIFY2(longest->ms >= ms - kWakeUpSlackMs && longest->ms < ms + 100,
                     qPrintable(QStringLiteral("%1 ms").arg(longest->ms)));
            // The longest gap is told from the others by its address, since a second one of equal
            // length would have to count as an error.
            for (const Gap& gap : gaps)
                QVERIFY2(&gap == &*longest || gap.ms < ms, qPrintable(QStringLiteral("%1 ms after %2 bytes").arg(gap.ms).arg(gap.before)));
            if (!fast) { // the rest still goes at the line rate
                const double restMs = static_cast<double>(arrivals.last() - arrivals[longest->chunk]) / 1000.0;
                // The byte that opens the part after the pause is the starting point of the
                // measurement, so it is not counted. With 255 bytes and a pause after 100 that
                // leaves 154 byte times, about 529 ms at 11 bits and 3200 bit/s, of which 80
                // percent are demanded.
                const double lineMs = static_cast<double>(expected.size() - after - 1) * sim::kByteTimeNs / 1e6;
                QVERIFY2(restMs >= 0.8 * lineMs, qPrintable(QStringLiteral("%1 ms for %2 ms of bytes").arg(restMs).arg(lineMs)));
            }
        } else {
            const double longestMs = longest == gaps.end() ? 0.0 : longest->ms;
            // 200 ms is below the shortest pause in the table, 250 ms, so a pause made by mistake
            // would be noticed, while ordinary delays pass.
            QVERIFY2(longestMs < 200, qPrintable(QStringLiteral("%1 ms").arg(longestMs)));
        }
        // The line tells the dump as it was meant, with all 126 days, even when a byte was left
        // out; the fault line tells the difference.
        QVERIFY(sim.WaitForLine(QStringLiteral("^tx dump days=126 start=10.12 "), 2000));
    }
    // Compared as a whole, so a missing line, a fault too many or a wrong order fails as well,
    // including a one-shot fault that was applied twice.
    QCOMPARE(sim.LinesStarting(QStringLiteral("fault ")), faults);
}

void TestLoggerSim::strayBytes_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("commands"); // sent one after the other, gapMs apart
    QTest::addColumn<int>("gapMs");
    QTest::addColumn<int>("live");      // live-values messages to wait for
    QTest::addColumn<QString>("shape"); // how sending began: L for a live-values message, else the stray byte
    QTest::addColumn<int>("strays");    // stray bytes sent in all; -1: not counted

    QTest::newRow("--stray-byte 5A: before the first live message only")
        << QStringList{"--interval", "30", "--stray-byte", "5A"} << QStringList{} << 0 << 6 << "5A L L L L L L" << 1;
    // The byte is given in lower case and printed in upper case. It comes before messages 3 and 6.
    // Live values keep running, so more strays may follow and the total is left open with -1.
    QTest::newRow("--stray-byte a5:3: before every third")
        << QStringList{"--interval", "30", "--stray-byte", "a5:3"} << QStringList{} << 0 << 7 << "L L A5 L L L A5 L L"
        << -1;
    // Of three messages requested, just the second is due for a stray byte, so the total is known
    // and can be checked.
    QTest::newRow("--stray-byte counts messages sent on request")
        << QStringList{"--interval", "0", "--stray-byte", "FF:2"} << QStringList{"send-live", "send-live", "send-live"}
        << 0 << 3 << "L FF L L" << 1;
    QTest::newRow("stray commands in order with sent-live messages")
        << QStringList{"--interval", "0"}
        << QStringList{"stray 5A", "send-live", "stray 00", "send-live", "send-live", "stray FF"} << 0 << 3
        << "5A L 00 L L FF" << 3;
    // Messages follow each other without a break (25 ms interval, 20.6 ms
    // a message), so each stray byte has to wait for the end of one.
    QTest::newRow("stray commands while live values run")
        << QStringList{"--interval", "25"} << QStringList(5, QStringLiteral("stray 11")) << 37 << 10 << QString() << 5;
}

void TestLoggerSim::strayBytes()
{
    QFETCH(QStringList, args);
    QFETCH(QStringList, commands);
    QFETCH(int, gapMs);
    QFETCH(int, live);
    QFETCH(QString, shape);
    QFETCH(int, strays);

    Sim sim(args);
    QVERIFY(sim.WaitReady());
    auto port = OpenPort(sim.Link);
    QVERIFY(port);
    for (const QString& command : commands) {
        QCOMPARE(sim.Ask(command.toLatin1()), QStringLiteral("ok ") + command);
        // With 37 ms between commands and 25 ms between messages, the requests fall at different
        // points of a message each time.
        QTest::qWait(gapMs);
    }
    QVERIFY(sim.WaitForLines(QStringLiteral("tx live "), live, 5000).size() >= live);
    if (strays > 0)
        QVERIFY(sim.WaitForLines(QStringLiteral("fault stray "), strays, 5000).size() >= strays);

    // What went out, in the order the lines tell, each message whole.
    QByteArray sent;
    QStringList items;
    for (const QString& line : sim.LinesStarting(QString())) {
        if (line.startsWith(QLatin1String("tx live "))) {
            sent += QByteArray::fromHex(line.mid(8).toLatin1());
            items << QStringLiteral("L");
        } else if (line.startsWith(QLatin1String("fault stray byte="))) {
            sent += QByteArray::fromHex(line.mid(17).toLatin1());
            items << line.mid(17);
        }
    }
    // The port sees exactly that: no stray byte inside a message.
    const QByteArray got = ReadBytes(*port, sent.size(), 3000);
    // Live values may still be running, so the read can return more bytes than the lines collected
    // so far account for. Just the common beginning is compared; a read that came up short still
    // fails.
    QCOMPARE(got.left(sent.size()), sent);
    // A beginning is enough for the same reason. An empty shape always fits, which suits the row
    // where the places of the stray bytes depend on timing.
    QVERIFY2(items.join(QLatin1Char(' ')).startsWith(shape), qPrintable(items.join(QLatin1Char(' '))));
    if (strays >= 0)
        QCOMPARE(items.size() - items.count(QStringLiteral("L")), strays);
}

void TestLoggerSim::liveCommands()
{
    Sim sim({"--interval", "40"});
    QVERIFY(sim.WaitReady());
    auto port = OpenPort(sim.Link);
    QVERIFY(port);
    QVERIFY(sim.WaitForLines(QStringLiteral("tx live "), 2, 3000).size() >= 2);

    // Off: what was on its way still goes out, then the line stays quiet.
    QCOMPARE(sim.Ask("live off"), QStringLiteral("ok live off"));
    // Drains a message that had started before the switch took effect. The count of lines below is
    // taken after this, so that such a message does not look like a new one.
    ReadFor(*port, 150);
    const qsizetype sentBefore = sim.LinesStarting(QStringLiteral("tx live ")).size();
    QVERIFY(ReadFor(*port, 400).isEmpty());
    QCOMPARE(sim.LinesStarting(QStringLiteral("tx live ")).size(), sentBefore);

    // One message on request, and only one.
    QCOMPARE(sim.Ask("send-live"), QStringLiteral("ok send-live"));
    const QByteArray one = ReadBytes(*port, 6, 1000);
    const std::optional<QString> tx = sim.WaitForLine(QStringLiteral("^tx live "), 1000);
    QVERIFY(tx);
    QCOMPARE(one, QByteArray::fromHex(tx->mid(8).toLatin1()));
    QVERIFY(sim.WaitForLine(QStringLiteral("^live "), 1000));
    // 200 ms is five of the 40 ms intervals: had send-live switched the live values on again,
    // messages would have come.
    QVERIFY(ReadFor(*port, 200).isEmpty());

    // On again: messages at the interval.
    QCOMPARE(sim.Ask("live on"), QStringLiteral("ok live on"));
    const QByteArray more = ReadFor(*port, 500);
    // 500 ms at 40 ms leaves room for about 12 messages. Three are enough to show that they
    // repeat, even on a slow machine.
    QVERIFY2(more.size() >= 3 * 6, qPrintable(QString::number(more.size())));

    // The end of standard input, without --exit-on-stdin-eof: a last line
    // without its newline still counts, and the simulator goes on.
    QCOMPARE(sim.Ask("live off"), QStringLiteral("ok live off"));
    ReadFor(*port, 150);
    // Written straight to the process, because this command must have no newline: the end of input
    // alone has to complete it.
    sim.Proc.write("send-live");
    sim.Proc.closeWriteChannel();
    QVERIFY(sim.WaitForLine(QStringLiteral("^ok send-live$"), 2000));
    QCOMPARE(ReadBytes(*port, 6, 1000).size(), 6);
    QVERIFY(!sim.Proc.waitForFinished(300));

    // Switched off while held by --wait-for-frame: the first frame does not
    // start them; "live on" does.
    Sim held({"--interval", "30", "--wait-for-frame"});
    QVERIFY(held.WaitReady());
    auto heldPort = OpenPort(held.Link);
    QVERIFY(heldPort);
    QCOMPARE(held.Ask("live off"), QStringLiteral("ok live off"));
    // This frame would normally release the held messages. The silence after it shows that "live
    // off" counts for more than the hold being lifted.
    Send(*heldPort, Frame(lcSetTime, 10, 0, 0, 6, 1));
    QVERIFY(held.WaitForLine(QStringLiteral("^rx 00 02 "), 2000));
    QVERIFY(ReadFor(*heldPort, 300).isEmpty());
    QCOMPARE(held.Ask("live on"), QStringLiteral("ok live on"));
    // Two messages, so that "live on" is seen to start the running values and not to send a single
    // one.
    QCOMPARE(ReadBytes(*heldPort, 12, 1000).size(), 12);
}

void TestLoggerSim::commandAnswers_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("answer");

    // Live values are off, so the answers are the main output and no message has to be waited for.
    const QStringList idle{"--interval", "0"};
    QTest::newRow("stray in lower case") << idle << QByteArray("stray 5a") << "ok stray 5A";
    // One digit is accepted and printed as two, so the answer always names the byte in the same
    // form.
    QTest::newRow("stray of one digit") << idle << QByteArray("stray 7") << "ok stray 07";
    QTest::newRow("blanks around words") << idle << QByteArray("  live   off  ") << "ok live off";
    // The test's line ends in a carriage return, which must not become part of the number.
    QTest::newRow("CR LF line end") << idle << QByteArray("drop-next-dump 0\r") << "ok drop-next-dump 0";
    // Both numbers at their upper limits, 254 bytes and 60000 ms, are still accepted.
    QTest::newRow("pause-next-dump") << idle << QByteArray("pause-next-dump 254 60000") << "ok pause-next-dump 254 60000";
    QTest::newRow("unknown command") << idle << QByteArray("bogus 1") << "error unknown command 'bogus 1'";
    QTest::newRow("stray without a byte") << idle << QByteArray("stray") << "error usage: stray HH";
    QTest::newRow("stray of three digits")
        << idle << QByteArray("stray 1FF") << "error bad value for stray: '1FF' (expected a byte in hex, 00..FF)";
    QTest::newRow("stray with 0x") << idle << QByteArray("stray 0x5")
                                   << "error bad value for stray: '0x5' (expected a byte in hex, 00..FF)";
    QTest::newRow("drop-next-dump past the end")
        << idle << QByteArray("drop-next-dump 255")
        << "error bad value for drop-next-dump: '255' (expected a byte position 0..254)";
    QTest::newRow("pause-next-dump after 0 bytes")
        << idle << QByteArray("pause-next-dump 0 100")
        << "error bad value for pause-next-dump: '0 100' (expected 1..254 bytes and 1..60000 ms)";
    QTest::newRow("pause-next-dump of 0 ms")
        << idle << QByteArray("pause-next-dump 100 0")
        << "error bad value for pause-next-dump: '100 0' (expected 1..254 bytes and 1..60000 ms)";
    QTest::newRow("pause-next-dump without ms") << idle << QByteArray("pause-next-dump 100")
                                                << "error usage: pause-next-dump K MS";
    QTest::newRow("live maybe") << idle << QByteArray("live maybe")
                                << "error bad value for live: 'maybe' (expected off or on)";
    QTest::newRow("send-live with a value") << idle << QByteArray("send-live 2") << "error usage: send-live";
    QTest::newRow("next-day with a value") << idle << QByteArray("next-day 2") << "error usage: next-day";
    // The simulator was started with interval 0, so there is no pace at which live values could
    // run, and the command is refused instead of doing nothing.
    QTest::newRow("live on without --interval") << idle << QByteArray("live on")
                                                << "error live on: needs --interval above 0";
    QTest::newRow("send-live while benchmarking")
        << QStringList{"--paced-by-reader", "--live-count", "5", "--wait-for-frame"} << QByteArray("send-live")
        << "error send-live: not with --paced-by-reader";
    // 3000 characters are far above the limit of 1024. The rest of the line must be thrown away
    // with it; otherwise it would be read as another command and give a second answer.
    QTest::newRow("a line too long") << idle << QByteArray(3000, 'x') << "error command line longer than 1024 bytes";
}

void TestLoggerSim::commandAnswers()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, line);
    QFETCH(QString, answer);

    Sim sim(args);
    QVERIFY(sim.WaitReady());
    QCOMPARE(sim.Ask(line), answer);
    // One answer per line, and the next command is read as before.
    QCOMPARE(sim.Ask("stray 00"), QStringLiteral("ok stray 00"));
    // Two commands, two answers in all, whether ok or error. An answer too many, such as for the
    // remainder of a long line, would make it three.
    QCOMPARE(sim.LinesStarting(QStringLiteral("ok ")).size() + sim.LinesStarting(QStringLiteral("error ")).size(), 2);
}

OMBRIX_TEST_GUILESS_MAIN(TestLoggerSim)
#include "tst_logger_sim.moc"
