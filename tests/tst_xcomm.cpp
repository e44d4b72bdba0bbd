// The serial link on a real pseudo-terminal with the real QSerialPort: the
// pty slave is the serial device, the master is the logger's end of the cable.

#include "serial/LineBreaks.h"
#include "serial/XComm.h"
#include "pty/PtyPair.h"
#include "pty/PtyTermios.h"
#include "testing/TestMain.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QSerialPort>
#include <QTimer>
#include <QtTest>

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <poll.h>
#include <termios.h>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace {

const QString kNotOpened = QStringLiteral("Device not opened.");

// The text of the EDeviceError that f raises; empty when it raises none.
template <typename F>
QString ErrorOf(F&& f)
{
    try {
        f();
    } catch (const EDeviceError& e) {
        return e.Message;
    } catch (const std::exception& e) {
        return QStringLiteral("unexpected exception: ") + QString::fromUtf8(e.what());
    }
    return QString();
}

void Route(TXComm& comm, const PtyPair& pty, const QString& name = QStringLiteral("COM1"))
{
    comm.PortDevices.insert(name, pty.SlavePath());
    comm.SetDeviceName(name);
}

QByteArray Bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (const int v : values)
        out.append(static_cast<char>(v));
    return out;
}

QByteArray Sequence(int first, int count)
{
    QByteArray out;
    for (int i = 0; i < count; ++i)
        out.append(static_cast<char>((first + i) & 0xFF));
    return out;
}

void SleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Records the data events of a link the way the window's handler takes
// them: every event reads the Received bytes at once. Hook runs inside the
// handler after the read, with the event's index.
struct DataRecorder {
    explicit DataRecorder(TXComm& c, bool read = true) : comm(c), readBytes(read)
    {
        comm.OnData = [this](QObject* sender, quint32 received) {
            ++depth;
            maxDepth = std::max(maxDepth, depth);
            senderOk = senderOk && sender == &comm;
            const int index = static_cast<int>(counts.size());
            counts.append(received);
            if (readBytes && received > 0) {
                QByteArray chunk(static_cast<qsizetype>(received), '\0');
                const quint32 got = comm.ReadData(chunk.data(), received);
                chunk.truncate(static_cast<qsizetype>(got));
                bytes.append(chunk);
            }
            if (hook)
                hook(index);
            --depth;
        };
    }
    ~DataRecorder() { comm.OnData = nullptr; }

    quint32 Total() const
    {
        quint32 sum = 0;
        for (const quint32 c : counts)
            sum += c;
        return sum;
    }

    TXComm& comm;
    bool readBytes;
    QList<quint32> counts;
    QByteArray bytes;
    int depth = 0;
    int maxDepth = 0;
    bool senderOk = true;
    std::function<void(int)> hook;
};

// A lock file that another program left for a device an hour ago,
// removed with the object (unless Qt has taken it over and removed it
// itself). Its age matters to Qt only: a lock it cannot read (binary,
// empty) is stale to Qt once it is older than Qt's limit.
struct TLockFile {
    explicit TLockFile(QString p) : path(std::move(p)) {}
    ~TLockFile() { QFile::remove(path); }
    bool Write(const QByteArray& bytes)
    {
        QFile f(path);
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size() && f.flush()
            && f.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime);
    }
    QString path;
};

// The lock file names of a device: Qt's (the path without /dev/, each /
// an _) and minicom's (the file name alone).
QString QtLockPath(const QString& device)
{
    QString name = device.startsWith(QLatin1String("/dev/")) ? device.mid(5) : device;
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    return QStringLiteral("/run/lock/LCK..") + name;
}

QString MinicomLockPath(const QString& device)
{
    return QStringLiteral("/run/lock/LCK..") + QFileInfo(device).fileName();
}

// A lock file's bytes, in the forms programs write.
QByteArray LockBytes(const QString& form, qint64 pid)
{
    if (form == QLatin1String("hdb"))
        return QString::asprintf("%10lld\n", static_cast<long long>(pid)).toLatin1();
    if (form == QLatin1String("binary")) {
        QByteArray b(4, '\0');
        const qint32 p = static_cast<qint32>(pid);
        std::memcpy(b.data(), &p, 4);
        return b;
    }
    if (form == QLatin1String("qt"))
        return QByteArray::number(pid) + "\nminicom\n" + QSysInfo::machineHostName().toUtf8() + "\n";
    if (form == QLatin1String("qt, this program's name"))
        return QByteArray::number(pid) + '\n' + QCoreApplication::applicationName().toUtf8() + '\n'
            + QSysInfo::machineHostName().toUtf8() + '\n';
    return QByteArray();
}

// A process that lives while the test needs it (sleep), or one that has
// ended (true), for a lock file to name.
struct TOtherProgram {
    explicit TOtherProgram(bool alive)
    {
        proc.start(alive ? QStringLiteral("sleep") : QStringLiteral("true"), {QStringLiteral("60")});
        ok = proc.waitForStarted(5000);
        pid = proc.processId();
        if (!alive)
            ok = ok && proc.waitForFinished(5000);
    }
    ~TOtherProgram() { End(); }
    void End()
    {
        if (proc.state() != QProcess::NotRunning) {
            proc.kill();
            proc.waitForFinished(5000);
        }
    }
    QProcess proc;
    qint64 pid = 0;
    bool ok = false;
};

// Runs a nested event loop for ms, as a modal message box would, and
// performs the given writes from timers inside it.
void RunNestedLoop(int ms, const QList<std::pair<int, std::function<void()>>>& actions)
{
    QEventLoop loop;
    for (const auto& [at, action] : actions)
        QTimer::singleShot(at, &loop, action);
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

class TestXComm : public QObject {
    Q_OBJECT

private slots:
    // Opening: line settings, exclusive use, failures, the device name.
    void lineSettingsOfTheOpenDevice();
    void secondLinkOnTheSameDeviceIsRefused();
    void anotherProgramsLockKeepsTheDevice_data();
    void anotherProgramsLockKeepsTheDevice();
    void openFailures_data();
    void openFailures();
    void operationsOnAClosedLink_data();
    void operationsOnAClosedLink();
    void deviceNameIsTakenOnlyWhileClosed();
    void destroyingTheLinkClosesTheDevice();

    // Moving bytes.
    void kernelMarksWhatTheLinkUndoes();
    void bytesPassUnchanged_data();
    void bytesPassUnchanged();
    void blockInSmallChunksIsReportedOnceInOrder();
    void receivedCountsEveryWaitingByte();
    void readDataWaitsForMissingBytesWithoutEvents();
    void sendByteGivesUpOnADeviceThatTakesNothing();

    // Delivery of data events.
    void noEventWhileTheHandlerRunsANestedLoop();
    void eventsComeInsideAnotherHandlersNestedLoop();
    void noEventOnceClosingHasBegun();
    void quietLineIsOneTheLinkSawQuiet();
    void everyPieceIsSeenWhenItArrives();
    void heldPiecesStayWithinTheirBound();

    // A device that goes away.
    void pulledDeviceClosesTheLinkQuietly();
    void failedReadOrWriteOnAPulledDevice_data();
    void failedReadOrWriteOnAPulledDevice();
    void lostDeviceIsOpenedAgainWhenBack();
    void lostDeviceIsNotTakenFromAnotherProgram();
    void choosingAnotherPortEndsTheWatch();
};

void TestXComm::lineSettingsOfTheOpenDevice()
{
    PtyPair pty;
    QVERIFY(pty.IsOpen());
    TXComm comm;
    Route(comm, pty);
    comm.OpenDevice();
    QVERIFY(comm.GetOpened());
    QVERIFY(comm.Port() != nullptr);
    // The pty refuses RTS/DTR as unsupported; that must not linger as an error.
    QCOMPARE(comm.Port()->error(), QSerialPort::NoError);

    const TLineState s = ReadLineState(comm.Port()->handle());
    QVERIFY(s.ok);
    QCOMPARE(s.inputRate, 3200u);
    QCOMPARE(s.outputRate, 3200u);
    QVERIFY(s.rateByValue);
    QVERIFY(s.eightBits);
    QVERIFY(s.twoStopBits);
    QVERIFY(!s.parity);
    QVERIFY(!s.hardwareFlow);
    QVERIFY(!s.xonOutput);
    QVERIFY(!s.xonInput);
    QVERIFY(!s.canonical);
    QVERIFY(!s.echo);
    QVERIFY(!s.interruptKeys);
    QVERIFY(!s.crToNl);
    QVERIFY(!s.outputProcessing);
    QVERIFY(s.receiverOn);
    QVERIFY(s.localLine);
    // A received break adds no 0x00 byte; a byte with a framing or parity
    // error is not dropped (Qt's setting) but reported and marked, so that
    // the link passes it in its place and counts it; no bit is stripped.
    QVERIFY(s.ignoreBreak);
    QVERIFY(!s.breakInterrupt);
    QVERIFY(!s.ignoreLineErrors);
    QVERIFY(s.markLineErrors);
    QVERIFY(s.checkInput);
    QVERIFY(!s.stripHighBit);
    QCOMPARE(comm.LineErrorBytes(), 0);
}

void TestXComm::secondLinkOnTheSameDeviceIsRefused()
{
    PtyPair pty;
    QVERIFY(pty.IsOpen());
    TXComm first;
    Route(first, pty, QStringLiteral("COM3"));
    first.OpenDevice();

    TXComm second;
    Route(second, pty, QStringLiteral("COM3"));
    QCOMPARE(ErrorOf([&] { second.OpenDevice(); }), QStringLiteral("Cannot open device COM3"));
    QVERIFY(!second.GetOpened());
    QVERIFY(first.GetOpened());

    // Released with the close: now the second one gets it.
    first.CloseDevice();
    second.OpenDevice();
    QVERIFY(second.GetOpened());
}

void TestXComm::anotherProgramsLockKeepsTheDevice_data()
{
    QTest::addColumn<QString>("form");
    QTest::addColumn<bool>("minicomName"); // LCK..<file name> in place of Qt's name
    QTest::addColumn<int>("holder");      // 0 a live process, 1 one that has ended, 2 this one
    QTest::addColumn<bool>("opens");
    for (const char* form : {"hdb", "binary", "qt", "qt, this program's name"}) {
        QTest::addRow("%s, live", form) << QString::fromLatin1(form) << false << 0 << false;
        QTest::addRow("%s, ended", form) << QString::fromLatin1(form) << false << 1 << true;
    }
    QTest::newRow("hdb under minicom's name, live") << QStringLiteral("hdb") << true << 0 << false;
    QTest::newRow("hdb under minicom's name, ended") << QStringLiteral("hdb") << true << 1 << true;
    QTest::newRow("hdb naming this process") << QStringLiteral("hdb") << false << 2 << true;
    QTest::newRow("empty file") << QStringLiteral("none") << false << 0 << true;
}

void TestXComm::anotherProgramsLockKeepsTheDevice()
{
    // Qt would take each of these locks over as stale, also those of a
    // program that runs: a device another program holds stays its own.
    QFETCH(QString, form);
    QFETCH(bool, minicomName);
    QFETCH(int, holder);
    QFETCH(bool, opens);
    PtyPair pty;
    QVERIFY(pty.IsOpen());
    TOtherProgram other(holder == 0);
    QVERIFY(other.ok);
    const qint64 pid = holder == 2 ? QCoreApplication::applicationPid() : other.pid;
    TLockFile lock(minicomName ? MinicomLockPath(pty.SlavePath()) : QtLockPath(pty.SlavePath()));
    QVERIFY(lock.Write(LockBytes(form, pid)));

    TXComm comm;
    Route(comm, pty, QStringLiteral("COM2"));
    if (!opens) {
        QCOMPARE(ErrorOf([&] { comm.OpenDevice(); }), QStringLiteral("Cannot open device COM2"));
        QVERIFY(!comm.GetOpened());
        QVERIFY(QFile::exists(lock.path)); // left as it was
        QCOMPARE(QFile(lock.path).size(), LockBytes(form, pid).size());
        // Once that program has ended its lock is stale and Qt takes it over.
        other.End();
    }
    QCOMPARE(ErrorOf([&] { comm.OpenDevice(); }), QString());
    QVERIFY(comm.GetOpened());
    QVERIFY(pty.Write(Bytes({0x11, 0x22})));
    DataRecorder recorder(comm);
    QTRY_COMPARE(recorder.bytes, Bytes({0x11, 0x22}));
    comm.CloseDevice();
}

void TestXComm::openFailures_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("path");
    QTest::newRow("missing device") << QStringLiteral("COM2") << QStringLiteral("/dev/ombrix-no-such-tty");
    QTest::newRow("not a serial device") << QStringLiteral("COM4") << QStringLiteral("/dev/null");
}

void TestXComm::openFailures()
{
    QFETCH(QString, name);
    QFETCH(QString, path);
    TXComm comm;
    comm.PortDevices.insert(name, path);
    comm.SetDeviceName(name);
    QCOMPARE(ErrorOf([&] { comm.OpenDevice(); }), QStringLiteral("Cannot open device ") + name);
    QVERIFY(!comm.GetOpened());
    QCOMPARE(comm.Port(), nullptr);
    QCOMPARE(comm.DeviceName(), name);
    QCOMPARE(ErrorOf([&] { comm.SendByte(0x00); }), kNotOpened);
}

void TestXComm::operationsOnAClosedLink_data()
{
    QTest::addColumn<bool>("wasOpen");
    QTest::addColumn<int>("operation");
    const char* names[] = { "SendByte", "ReadData", "ReadData of 0 bytes", "CloseDevice" };
    for (const bool wasOpen : { false, true }) {
        for (int op = 0; op < 4; ++op) {
            QTest::addRow("%s %s", wasOpen ? "after close:" : "never opened:", names[op]) << wasOpen << op;
        }
    }
}

void TestXComm::operationsOnAClosedLink()
{
    QFETCH(bool, wasOpen);
    QFETCH(int, operation);
    PtyPair pty;
    QVERIFY(pty.IsOpen());
    TXComm comm;
    Route(comm, pty);
    if (wasOpen) {
        comm.OpenDevice();
        pty.Write(Bytes({ 0x11, 0x22 }));
        comm.CloseDevice();
    }
    QVERIFY(!comm.GetOpened());
    char buffer[4] = {};
    const QString error = ErrorOf([&] {
        switch (operation) {
        case 0: comm.SendByte(0x41); break;
        case 1: comm.ReadData(buffer, 2); break;
        case 2: comm.ReadData(buffer, 0); break;
        default: comm.CloseDevice(); break;
        }
    });
    QCOMPARE(error, kNotOpened);
    QCOMPARE(pty.Read(1, 50), QByteArray()); // nothing went out
}

void TestXComm::deviceNameIsTakenOnlyWhileClosed()
{
    PtyPair pty;
    QVERIFY(pty.IsOpen());
    TXComm comm;
    QCOMPARE(comm.DeviceName(), QStringLiteral("COM1"));
    comm.PortDevices.insert(QStringLiteral("COM2"), pty.SlavePath());
    comm.SetDeviceName(QStringLiteral("COM2"));
    QCOMPARE(comm.DeviceName(), QStringLiteral("COM2"));
    comm.OpenDevice();

    comm.SetDeviceName(QStringLiteral("COM3"));
    QCOMPARE(comm.DeviceName(), QStringLiteral("COM2"));
    QVERIFY(comm.GetOpened());

    comm.CloseDevice();
    comm.SetDeviceName(QStringLiteral("COM3"));
    QCOMPARE(comm.DeviceName(), QStringLiteral("COM3"));
}

void TestXComm::destroyingTheLinkClosesTheDevice()
{
    PtyPair pty;
    QVERIFY(pty.IsOpen());
    // The link goes away with the window, here while its own data handler
    // shows a message box and more bytes wait unreported.
    auto comm = std::make_unique<TXComm>();
    Route(*comm, pty);
    int events = 0;
    comm->OnData = [&](QObject*, quint32 received) {
        ++events;
        QByteArray chunk(static_cast<qsizetype>(received), '\0');
        comm->ReadData(chunk.data(), received);
        RunNestedLoop(150, { { 20, [&] { pty.Write(Bytes({ 2, 3 })); } },
                             { 80, [&] { comm.reset(); } } });
    };
    comm->OpenDevice();
    QVERIFY(pty.Write(Bytes({ 1 })));
    QTRY_VERIFY(!comm);
    QTest::qWait(100);
    QCOMPARE(events, 1);

    TXComm other;
    Route(other, pty);
    other.OpenDevice(); // closed with the link: the lock is free again
    QVERIFY(other.GetOpened());
}

void TestXComm::kernelMarksWhatTheLinkUndoes()
{
    // With the link's line settings the kernel marks what it passes: a
    // byte 0xFF comes as two, on a pty as on a UART. That every byte value
    // passes the link unchanged (bytesPassUnchanged) is the proof that the
    // link undoes the marks.
    PtyPair pty;
    QVERIFY(pty.IsOpen());
    const int fd = ::open(QFile::encodeName(pty.SlavePath()).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    QVERIFY(fd >= 0);
    QVERIFY(SetReceivedLineConditions(fd));
    const TLineState s = ReadLineState(fd);
    QVERIFY(!s.ignoreLineErrors);
    QVERIFY(s.markLineErrors);
    QVERIFY(s.ignoreBreak);
    QVERIFY(pty.Write(Bytes({0x41, 0xFF, 0x42, 0x00})));
    QByteArray got;
    QElapsedTimer timer;
    timer.start();
    while (got.size() < 5 && timer.elapsed() < 2000) {
        pollfd p { fd, POLLIN, 0 };
        ::poll(&p, 1, 100);
        char buffer[16];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0)
            got.append(buffer, n);
    }
    ::close(fd);
    QCOMPARE(got, Bytes({0x41, 0xFF, 0xFF, 0x42, 0x00}));
}

void TestXComm::bytesPassUnchanged_data()
{
    QTest::addColumn<bool>("fromLogger");
    QTest::addColumn<QByteArray>("data");
    const QByteArray controlBytes = Bytes({ 0x00, 0x0A, 0x11, 0x13, 0xFF, 0x0D, 0x03, 0x1A, 0x7F });
    const QByteArray all = Sequence(0, 256);
    QTest::newRow("in: line-control bytes") << true << controlBytes;
    QTest::newRow("out: line-control bytes") << false << controlBytes;
    QTest::newRow("in: every byte value") << true << all;
    QTest::newRow("out: every byte value") << false << all;
}

void TestXComm::bytesPassUnchanged()
{
    QFETCH(bool, fromLogger);
    QFETCH(QByteArray, data);
    PtyPair pty;
    QVERIFY(pty.IsOpen());
    TXComm comm;
    Route(comm, pty);
    DataRecorder recorder(comm);
    comm.OpenDevice();
    if (fromLogger) {
        QVERIFY(pty.Write(data));
        QTRY_COMPARE(recorder.bytes.size(), data.size());
        QCOMPARE(recorder.bytes, data);
        QVERIFY(recorder.senderOk);
        QCOMPARE(comm.LineErrorBytes(), 0);
    } else {
        for (const char c : data)
            QVERIFY(comm.SendByte(static_cast<quint8>(c)));
        QCOMPARE(pty.Read(static_cast<int>(data.size()), 2000), data);
        QTest::qWait(20);
        QVERIFY(recorder.counts.isEmpty()); // sending raises no data event
    }
}

void TestXComm::blockInSmallChunksIsReportedOnceInOrder()
{
    PtyPair pty;
    QVERIFY(pty.IsOpen());
    TXComm comm;
    Route(comm, pty);
    DataRecorder recorder(comm);
    comm.OpenDevice();

    const QByteArray block = Sequence(0x40, 255);
    std::thread logger([&] {
        for (qsizetype at = 0, size = 1; at < block.size(); at += size, size = size % 7 + 1) {
            pty.Write(block.mid(at, size));
            SleepMs(2);
        }
    });
    QTRY_COMPARE_WITH_TIMEOUT(recorder.bytes.size(), block.size(), 10000);
    logger.join();
    QTest::qWait(50);
    QCOMPARE(recorder.bytes, block);
    QCOMPARE(recorder.Total(), 255u); // each byte counted by exactly one event
    QVERIFY2(recorder.counts.size() > 1, "expected several events");
    QCOMPARE(recorder.maxDepth, 1);
}

void TestXComm::receivedCountsEveryWaitingByte()
{
    PtyPair pty;
    QVERIFY(pty.IsOpen());
    TXComm comm;
    Route(comm, pty);
    DataRecorder recorder(comm, /*read=*/false);
    comm.OpenDevice();

    pty.Write(Bytes({ 1, 2, 3, 4 }));
    QTRY_COMPARE(recorder.counts.size(), 1);
    QCOMPARE(recorder.counts.at(0), 4u);
    // Bytes the handler left unread are not announced again and again...
    QTest::qWait(150);
    QCOMPARE(recorder.counts.size(), 1);
    // ...but counted with the next event, together with the new ones.
    pty.Write(Bytes({ 5, 6 }));
    QTRY_COMPARE(recorder.counts.size(), 2);
    QCOMPARE(recorder.counts.at(1), 6u);
    char buffer[6];
    QCOMPARE(comm.ReadData(buffer, 6), 6u);
    QCOMPARE(QByteArray(buffer, 6), Bytes({ 1, 2, 3, 4, 5, 6 }));
}

void TestXComm::readDataWaitsForMissingBytesWithoutEvents()
{
    PtyPair pty;
    QVERIFY(pty.IsOpen());
    TXComm comm;
    Route(comm, pty);
    bool inCall = false;
    int eventsDuringCall = 0;
    DataRecorder recorder(comm);
    recorder.hook = [&](int) { eventsDuringCall += inCall ? 1 : 0; };
    comm.OpenDevice();

    // Missing bytes come while ReadData waits; the two it does not take are
    // reported after it has returned, without any new input.
    std::thread logger([&] {
        SleepMs(50);
        pty.Write(Bytes({ 0x01, 0x02, 0x03 }));
        SleepMs(50);
        pty.Write(Bytes({ 0x04, 0x05, 0x06, 0x07, 0x08 }));
    });
    char buffer[16] = {};
    inCall = true;
    const quint32 got = comm.ReadData(buffer, 6);
    inCall = false;
    logger.join();
    QCOMPARE(got, 6u);
    QCOMPARE(QByteArray(buffer, 6), Bytes({ 1, 2, 3, 4, 5, 6 }));
    QCOMPARE(eventsDuringCall, 0);
    QTRY_COMPARE(recorder.bytes, Bytes({ 7, 8 }));
    QCOMPARE(eventsDuringCall, 0);

    // Fewer bytes than asked for: what came, after the input time-out.
    pty.Write(Bytes({ 0x0A, 0x0B, 0x0C, 0x0D }));
    SleepMs(20);
    inCall = true;
    QCOMPARE(comm.ReadData(buffer, 10), 4u);
    inCall = false;
    QCOMPARE(QByteArray(buffer, 4), Bytes({ 0x0A, 0x0B, 0x0C, 0x0D }));
    QTest::qWait(50);
    QCOMPARE(recorder.counts.size(), 1); // the bytes were read: nothing to report
    QCOMPARE(eventsDuringCall, 0);
}

void TestXComm::sendByteGivesUpOnADeviceThatTakesNothing()
{
    PtyPair pty;
    QVERIFY(pty.IsOpen());
    TXComm comm;
    Route(comm, pty);
    comm.OpenDevice();
    QVERIFY(comm.SendByte(0x40));
    QCOMPARE(pty.Read(1, 1000), Bytes({ 0x40 }));

    // Output suspended: the device takes no byte.
    const int fd = comm.Port()->handle();
    QCOMPARE(::tcflow(fd, TCOOFF), 0);
    pollfd p { fd, POLLOUT, 0 };
    QCOMPARE(::poll(&p, 1, 0), 0);

    QElapsedTimer timer;
    timer.start();
    QCOMPARE(comm.SendByte(0x41), false);
    QVERIFY2(timer.elapsed() >= 400, "SendByte gave up before its time-out");
    QVERIFY(comm.GetOpened());

    // Once the device takes bytes again only the new byte goes out: the one
    // that was not taken is not sent behind the caller's back.
    QCOMPARE(::tcflow(fd, TCOON), 0);
    QVERIFY(comm.SendByte(0x42));
    QCOMPARE(pty.Read(2, 300), Bytes({ 0x42 }));
}

void TestXComm::noEventWhileTheHandlerRunsANestedLoop()
{
    PtyPair pty;
    QVERIFY(pty.IsOpen());
    TXComm comm;
    Route(comm, pty);
    DataRecorder recorder(comm);
    comm.OpenDevice();

    // The first two events show a "message box" for 300 ms, during which the
    // logger sends 10 more bytes: no further event may come until the handler
    // has returned, and then one must come for those bytes.
    recorder.hook = [&](int index) {
        if (index >= 2)
            return;
        const int base = 0x20 + 0x10 * index;
        RunNestedLoop(300, { { 50, [&pty, base] { pty.Write(Sequence(base, 5)); } },
                             { 120, [&pty, base] { pty.Write(Sequence(base + 5, 5)); } } });
    };
    pty.Write(Bytes({ 0x01, 0x02, 0x03 }));
    // Nothing is written after the two nested loops: the bytes that came in
    // them must be reported all the same, each once and in order.
    const QByteArray expected = Bytes({ 1, 2, 3 }) + Sequence(0x20, 10) + Sequence(0x30, 10);
    QTRY_COMPARE_WITH_TIMEOUT(recorder.bytes, expected, 5000);
    QTest::qWait(50);
    QCOMPARE(recorder.maxDepth, 1);
    QCOMPARE(recorder.Total(), 23u);
    // One event a piece, as the pieces came while the handler was held.
    QCOMPARE(recorder.counts, (QList<quint32> { 3, 5, 5, 5, 5 }));
}

void TestXComm::eventsComeInsideAnotherHandlersNestedLoop()
{
    PtyPair pty;
    QVERIFY(pty.IsOpen());
    TXComm comm;
    Route(comm, pty);
    bool insideDialog = false;
    QList<bool> whereHandled;
    DataRecorder recorder(comm);
    comm.OpenDevice();

    bool finished = false;
    // Another handler (a button's) opens a dialog, i.e. a nested loop.
    QTimer::singleShot(0, &comm, [&] {
        insideDialog = true;
        QEventLoop dialog;
        recorder.hook = [&](int) {
            whereHandled.append(insideDialog);
            if (recorder.bytes.size() >= 6)
                dialog.quit();
        };
        QTimer::singleShot(30, &dialog, [&] { pty.Write(Bytes({ 0x11, 0x12, 0x13 })); });
        QTimer::singleShot(80, &dialog, [&] { pty.Write(Bytes({ 0x14, 0x15, 0x16 })); });
        QTimer::singleShot(3000, &dialog, &QEventLoop::quit);
        dialog.exec();
        insideDialog = false;
        finished = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(finished, 5000);
    QCOMPARE(recorder.bytes, Bytes({ 0x11, 0x12, 0x13, 0x14, 0x15, 0x16 }));
    QVERIFY(!whereHandled.isEmpty());
    QVERIFY(!whereHandled.contains(false));
}

void TestXComm::noEventOnceClosingHasBegun()
{
    PtyPair pty;
    QVERIFY(pty.IsOpen());
    TXComm comm;
    Route(comm, pty);
    DataRecorder recorder(comm);
    comm.OpenDevice();

    // Bytes that are on their way when the port is closed.
    QVERIFY(pty.Write(Bytes({ 1, 2, 3 })));
    SleepMs(20);
    comm.CloseDevice();
    QTest::qWait(100);
    QCOMPARE(recorder.counts.size(), 0);

    // An event already queued when the close comes: the handler's "message
    // box" lets 4 bytes in, and the close is queued ahead of the link's
    // event for them.
    comm.OpenDevice();
    qint64 waitingAtClose = -1;
    recorder.hook = [&](int index) {
        if (index != 0)
            return;
        RunNestedLoop(150, { { 30, [&] { pty.Write(Bytes({ 5, 6, 7, 8 })); } } });
        QTimer::singleShot(0, &comm, [&] {
            waitingAtClose = comm.Waiting();
            comm.CloseDevice();
            // Opened again at once: the old look must not report for it.
            comm.OpenDevice();
        });
    };
    QVERIFY(pty.Write(Bytes({ 4 })));
    QTRY_COMPARE(waitingAtClose, 4);
    QTest::qWait(100);
    QCOMPARE(recorder.counts, (QList<quint32> { 1 }));

    // Bytes after the close are no business of the closed link.
    comm.CloseDevice();
    QVERIFY(pty.Write(Bytes({ 9, 10 })));
    QTest::qWait(100);
    QCOMPARE(recorder.counts, (QList<quint32> { 1 }));
}

void TestXComm::quietLineIsOneTheLinkSawQuiet()
{
    PtyPair pty;
    QVERIFY(pty.IsOpen());
    TXComm comm;
    Route(comm, pty);
    QList<bool> quiet;
    DataRecorder recorder(comm);
    recorder.hook = [&](int) { quiet << comm.QuietBefore(); };
    comm.OpenDevice();

    // The first bytes of a port just opened begin afresh; a short pause is
    // no quiet line, a pause longer than the input time-out is.
    QVERIFY(pty.Write(Bytes({ 1 })));
    QTRY_COMPARE(quiet.size(), 1);
    QTest::qWait(200);
    QVERIFY(pty.Write(Bytes({ 2 })));
    QTRY_COMPARE(quiet.size(), 2);
    QTest::qWait(TXComm::kInputTimeoutMs + 300);
    QVERIFY(pty.Write(Bytes({ 3 })));
    QTRY_COMPARE(quiet.size(), 3);
    QCOMPARE(quiet, (QList<bool> { true, false, true }));

    // The program held up for a second while the logger went on sending:
    // the bytes that waited for it came without a quiet line.
    std::thread logger([&] {
        SleepMs(100);
        pty.Write(Bytes({ 4 }));
    });
    SleepMs(1000);
    logger.join();
    QTRY_COMPARE(quiet.size(), 4);
    QCOMPARE(quiet.last(), false);
    QCOMPARE(recorder.bytes, Bytes({ 1, 2, 3, 4 }));
    QCOMPARE(comm.QuietBefore(), false); // outside a data event
}

void TestXComm::everyPieceIsSeenWhenItArrives()
{
    // While the handler is held in a box, OnArrival sees each piece as it
    // comes, with the quiet line before it; the data events follow later,
    // one a piece, in the same order.
    PtyPair pty;
    QVERIFY(pty.IsOpen());
    TXComm comm;
    Route(comm, pty);
    QList<QByteArray> arrived;
    QList<bool> arrivedQuiet;
    comm.OnArrival = [&](const QByteArray& bytes, bool quietBefore) {
        arrived << bytes;
        arrivedQuiet << quietBefore;
    };
    DataRecorder recorder(comm);
    recorder.hook = [&](int index) {
        if (index != 0)
            return;
        RunNestedLoop(1200, { { 50, [&] { pty.Write(Sequence(0x20, 6)); } },
                              { 900, [&] { pty.Write(Sequence(0x30, 6)); } } });
        QCOMPARE(arrived.size(), 3);
        QCOMPARE(recorder.counts.size(), 1);
    };
    comm.OpenDevice();
    QVERIFY(pty.Write(Bytes({ 1, 2, 3 })));
    QTRY_COMPARE(recorder.counts.size(), 3);
    QCOMPARE(arrived, (QList<QByteArray> { Bytes({ 1, 2, 3 }), Sequence(0x20, 6), Sequence(0x30, 6) }));
    QCOMPARE(arrivedQuiet, (QList<bool> { true, false, true }));
    QCOMPARE(recorder.counts, (QList<quint32> { 3, 6, 6 }));
    QCOMPARE(recorder.bytes, arrived.join());
}

void TestXComm::heldPiecesStayWithinTheirBound()
{
    // The handler sits in a box while 2000 small pieces come, and then more
    // bytes than the link holds for it. OnArrival sees every byte at once;
    // the held pieces take little memory a piece and never more than the
    // bound; what does not fit is counted and told; once the box is closed
    // every held piece comes, one event each, in order.
    PtyPair pty;
    QVERIFY(pty.IsOpen());
    TXComm comm;
    Route(comm, pty);
    QList<QByteArray> arrived;
    qint64 arrivedBytes = 0;
    qint64 peak = 0;
    comm.OnArrival = [&](const QByteArray& bytes, bool) {
        arrived << bytes;
        arrivedBytes += bytes.size();
        peak = std::max(peak, comm.HeldMemory());
    };
    QList<qint64> told;
    comm.OnHeldDropped = [&](qint64 dropped) { told << dropped; };

    constexpr int kSmall = 2000;
    QByteArray written = Bytes({0x01});
    for (int i = 0; i < kSmall; ++i)
        written += Sequence(i * 7, 6);
    const qsizetype smallEnd = written.size();
    for (int i = 0; written.size() < smallEnd + TXComm::kHeldLimit + 512 * 1024; ++i)
        written += Sequence(i * 3, 1000);

    QList<QByteArray> delivered;
    QList<bool> deliveredQuiet;
    qint64 heldAfterSmall = -1;
    qsizetype piecesAfterSmall = -1;
    qsizetype arrivedAfterSmall = -1;
    qint64 memoryAfterFlood = -1;
    QList<qint64> toldInBox;
    bool boxDone = false;
    comm.OnData = [&](QObject*, quint32 received) {
        QByteArray chunk(static_cast<qsizetype>(received), '\0');
        chunk.truncate(static_cast<qsizetype>(comm.ReadData(chunk.data(), received)));
        delivered << chunk;
        deliveredQuiet << comm.QuietBefore();
        if (delivered.size() != 1)
            return;
        QEventLoop box;
        QTimer limit;
        limit.setSingleShot(true);
        connect(&limit, &QTimer::timeout, &box, &QEventLoop::quit);
        limit.start(60000);
        const auto waitFor = [&](qint64 bytes) {
            QTimer look;
            connect(&look, &QTimer::timeout, &box, [&] {
                if (arrivedBytes >= bytes)
                    box.quit();
            });
            look.start(5);
            box.exec();
        };
        std::thread logger([&] {
            for (qsizetype at = 1; at < smallEnd; at += 6) {
                pty.Write(written.mid(at, 6));
                std::this_thread::sleep_for(std::chrono::microseconds(300));
            }
        });
        waitFor(smallEnd);
        logger.join();
        heldAfterSmall = comm.HeldMemory();
        piecesAfterSmall = comm.HeldPieces();
        arrivedAfterSmall = arrived.size();
        std::thread flood([&] {
            for (qsizetype at = smallEnd; at < written.size(); at += 1000)
                pty.Write(written.mid(at, 1000));
        });
        waitFor(written.size());
        flood.join();
        memoryAfterFlood = comm.HeldMemory();
        QTimer settle; // the queued word of the dropping
        settle.setSingleShot(true);
        connect(&settle, &QTimer::timeout, &box, &QEventLoop::quit);
        settle.start(50);
        box.exec();
        toldInBox = told;
        boxDone = true;
    };
    comm.OpenDevice();
    QVERIFY(pty.Write(Bytes({0x01})));
    QTRY_VERIFY_WITH_TIMEOUT(boxDone, 70000);
    QCOMPARE(arrivedBytes, written.size());
    QCOMPARE(arrived.join(), written); // every byte at once, in order

    // The small pieces: all kept, a few bytes of memory each.
    QCOMPARE(piecesAfterSmall, arrivedAfterSmall - 1);
    QVERIFY2(piecesAfterSmall > kSmall / 2, qPrintable(QString::number(piecesAfterSmall)));
    QVERIFY2(heldAfterSmall <= 16 * piecesAfterSmall + 8192, qPrintable(QString::number(heldAfterSmall)));
    // The flood: within the bound, the rest counted and told once.
    QVERIFY2(peak <= TXComm::kHeldLimit, qPrintable(QString::number(peak)));
    QVERIFY(memoryAfterFlood <= TXComm::kHeldLimit);
    QVERIFY(memoryAfterFlood > TXComm::kHeldLimit / 2);
    const qint64 dropped = comm.HeldDropped();
    QVERIFY(dropped >= 512 * 1024);
    QCOMPARE(toldInBox.size(), 1);
    QVERIFY(toldInBox.first() > 0 && toldInBox.first() <= dropped);

    // After the box: every held piece, one event each, in order: the
    // pieces that came, less those not kept, whose bytes are the count.
    QTRY_COMPARE_WITH_TIMEOUT(arrivedBytes - dropped, [&] {
        qint64 sum = 0;
        for (const QByteArray& d : delivered)
            sum += d.size();
        return sum;
    }(), 30000);
    qsizetype next = 0;
    qint64 notDelivered = 0;
    bool afterGap = false;
    for (qsizetype i = 0; i < arrived.size(); ++i) {
        if (next < delivered.size() && delivered.at(next) == arrived.at(i)) {
            if (afterGap)
                QVERIFY2(deliveredQuiet.at(next), "the first piece after a gap begins afresh");
            afterGap = false;
            ++next;
        } else {
            notDelivered += arrived.at(i).size();
            afterGap = true;
        }
    }
    QCOMPARE(next, delivered.size());
    QCOMPARE(notDelivered, dropped);
    QCOMPARE(delivered.mid(0, arrivedAfterSmall), arrived.mid(0, arrivedAfterSmall));

    // The next piece is kept again: the dropping has ended, told with the
    // count; the piece begins afresh.
    QVERIFY(pty.Write(Bytes({0x7E})));
    QTRY_COMPARE(told.size(), 2);
    QCOMPARE(told.last(), dropped);
    QTRY_COMPARE(delivered.last(), Bytes({0x7E}));
    QCOMPARE(deliveredQuiet.last(), true);
    QCOMPARE(comm.HeldDropped(), dropped);
    QVERIFY(comm.HeldMemory() <= THeldPieces::kKeptCapacity + 4096);
    comm.OnData = nullptr;
}

void TestXComm::pulledDeviceClosesTheLinkQuietly()
{
    PtyPair pty;
    QVERIFY(pty.IsOpen());
    TXComm comm;
    Route(comm, pty);
    DataRecorder recorder(comm);
    comm.OpenDevice();
    int errors = 0;
    connect(comm.Port(), &QSerialPort::errorOccurred, &comm, [&](QSerialPort::SerialPortError e) {
        if (e != QSerialPort::NoError)
            ++errors;
    });

    pty.CloseMaster();
    QTRY_VERIFY_WITH_TIMEOUT(!comm.GetOpened(), 2000);
    QTest::qWait(100);
    QVERIFY2(errors < 20, qPrintable(QStringLiteral("%1 errors reported").arg(errors)));
    QCOMPARE(recorder.counts.size(), 0);
    QCOMPARE(comm.Port(), nullptr);
    QCOMPARE(ErrorOf([&] { comm.SendByte(0x00); }), kNotOpened);
    QCOMPARE(ErrorOf([&] { comm.CloseDevice(); }), kNotOpened);
}

void TestXComm::failedReadOrWriteOnAPulledDevice_data()
{
    QTest::addColumn<bool>("write");
    QTest::addColumn<QString>("message");
    QTest::newRow("write") << true << QStringLiteral("Unable to write to port. (System error 5: Input/output error)");
    QTest::newRow("read") << false << QStringLiteral("Unable to read from port. (System error 5: Input/output error)");
}

void TestXComm::failedReadOrWriteOnAPulledDevice()
{
    QFETCH(bool, write);
    QFETCH(QString, message);
    PtyPair pty;
    QVERIFY(pty.IsOpen());
    TXComm comm;
    Route(comm, pty);
    comm.OpenDevice();

    // The far end goes away before the event loop has noticed.
    pty.CloseMaster();
    char buffer[4];
    QCOMPARE(ErrorOf([&] {
                 if (write)
                     comm.SendByte(0x41);
                 else
                     comm.ReadData(buffer, 1);
             }),
             message);
    QTRY_VERIFY_WITH_TIMEOUT(!comm.GetOpened(), 2000);
}

namespace {

// CPU time of this process so far, in milliseconds.
double CpuMs()
{
    timespec t {};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

} // namespace

void TestXComm::lostDeviceIsOpenedAgainWhenBack()
{
    // The device is reached through a symbolic link, as a udev name or the
    // simulator's link is; the far end goes away and a new one takes the
    // same name.
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("ttyLOGGER"));
    auto pty = std::make_unique<PtyPair>();
    QVERIFY(pty->IsOpen());
    QVERIFY(pty->MakeLink(link));
    TXComm comm;
    comm.PortDevices.insert(QStringLiteral("COM2"), link);
    comm.SetDeviceName(QStringLiteral("COM2"));
    DataRecorder recorder(comm);
    comm.OpenDevice();
    QVERIFY(!comm.Watching());

    pty.reset();
    QTRY_VERIFY_WITH_TIMEOUT(!comm.GetOpened(), 2000);
    QVERIFY(comm.Watching());

    // While the device is away the link only looks for it now and then.
    const double cpuBefore = CpuMs();
    QElapsedTimer wall;
    wall.start();
    QTest::qWait(2500);
    const double cpu = CpuMs() - cpuBefore;
    QVERIFY(!comm.GetOpened());
    QVERIFY2(cpu < 0.1 * static_cast<double>(wall.elapsed()),
             qPrintable(QStringLiteral("%1 ms CPU in %2 ms").arg(cpu).arg(wall.elapsed())));

    PtyPair back;
    QVERIFY(back.IsOpen());
    QVERIFY(back.MakeLink(link));
    QTRY_VERIFY_WITH_TIMEOUT(comm.GetOpened(), 3000);
    QVERIFY(!comm.Watching());
    QCOMPARE(comm.DeviceName(), QStringLiteral("COM2"));
    const TLineState s = ReadLineState(comm.Port()->handle());
    QCOMPARE(s.inputRate, 3200u);
    QVERIFY(s.twoStopBits);

    // Data events come as before.
    const QByteArray live = Bytes({0x11, 0x64, 0xA5, 0xE6, 0xC8, 0x00});
    QVERIFY(back.Write(live));
    QTRY_COMPARE_WITH_TIMEOUT(recorder.bytes, live, 2000);
    QVERIFY(back.Write(Bytes({0x00, 0x01})));
    QVERIFY(comm.SendByte(0x42));
    QCOMPARE(back.Read(1, 1000), Bytes({0x42}));
}

void TestXComm::lostDeviceIsNotTakenFromAnotherProgram()
{
    // The device comes back, but another program (minicom, on the same
    // name) has taken it meanwhile: the link goes on looking, and takes it
    // once that program has ended.
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("ttyHeld%1").arg(QCoreApplication::applicationPid()));
    auto pty = std::make_unique<PtyPair>();
    QVERIFY(pty->MakeLink(link));
    TXComm comm;
    comm.PortDevices.insert(QStringLiteral("COM2"), link);
    comm.SetDeviceName(QStringLiteral("COM2"));
    comm.OpenDevice();
    pty.reset();
    QTRY_VERIFY_WITH_TIMEOUT(comm.Watching(), 2000);

    TOtherProgram minicom(true);
    QVERIFY(minicom.ok);
    TLockFile lock(MinicomLockPath(link));
    QVERIFY(lock.Write(LockBytes(QStringLiteral("hdb"), minicom.pid)));
    PtyPair back;
    QVERIFY(back.MakeLink(link));
    QTest::qWait(TXComm::kReopenLookMs * 5 / 2);
    QVERIFY(!comm.GetOpened());
    QVERIFY(comm.Watching());
    QCOMPARE(QFile(lock.path).size(), LockBytes(QStringLiteral("hdb"), minicom.pid).size());

    minicom.End();
    QTRY_VERIFY_WITH_TIMEOUT(comm.GetOpened(), TXComm::kReopenLookMs * 3);
    QVERIFY(!comm.Watching());
}

void TestXComm::choosingAnotherPortEndsTheWatch()
{
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("ttyLOGGER"));
    auto pty = std::make_unique<PtyPair>();
    QVERIFY(pty->MakeLink(link));
    PtyPair other;
    TXComm comm;
    comm.PortDevices.insert(QStringLiteral("COM2"), link);
    comm.PortDevices.insert(QStringLiteral("COM3"), other.SlavePath());
    comm.SetDeviceName(QStringLiteral("COM2"));
    comm.OpenDevice();
    pty.reset();
    QTRY_VERIFY_WITH_TIMEOUT(comm.Watching(), 2000);

    // The window's port choice: another name, then open.
    comm.SetDeviceName(QStringLiteral("COM3"));
    comm.OpenDevice();
    QVERIFY(!comm.Watching());
    PtyPair back;
    QVERIFY(back.MakeLink(link));
    QTest::qWait(1500);
    QCOMPARE(comm.DeviceName(), QStringLiteral("COM3"));
    QCOMPARE(QStringLiteral("/dev/") + comm.Port()->portName(), other.SlavePath());

    // A link told not to reopen (the window closing) stops looking.
    comm.CloseDevice();
    comm.ReopenLostDevice = false;
    comm.SetDeviceName(QStringLiteral("COM2"));
    comm.OpenDevice();
    back.CloseMaster();
    QTRY_VERIFY_WITH_TIMEOUT(!comm.GetOpened(), 2000);
    QVERIFY(!comm.Watching());
}

OMBRIX_TEST_GUILESS_MAIN(TestXComm)
#include "tst_xcomm.moc"
