// The serial link's pure parts: what a lock file names, the undoing of the
// kernel's line-error marks, and the store of pieces held for data events.

#include "serial/DeviceLock.h"
#include "serial/HeldPieces.h"
#include "serial/LineMarks.h"
#include "testing/TestMain.h"

#include <QtTest>

#include <cstring>
#include <optional>
#include <vector>

namespace {

QByteArray Bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (const int v : values)
        out.append(static_cast<char>(v));
    return out;
}

// A lock file as minicom and cu write it: "%10d\n".
QByteArray Hdb(int pid)
{
    return QString::asprintf("%10d\n", pid).toLatin1();
}

QByteArray BinaryPid(qint32 pid)
{
    QByteArray out(4, '\0');
    std::memcpy(out.data(), &pid, 4);
    return out;
}

QByteArray Decode(TLineMarkDecoder& decoder, const QByteArray& in)
{
    std::vector<char> out;
    decoder.Decode(in.constData(), in.size(), out);
    return QByteArray(out.data(), static_cast<qsizetype>(out.size()));
}

// Everything held, read in one go.
QByteArray ReadAll(THeldPieces& held)
{
    QByteArray out(static_cast<qsizetype>(held.Bytes()), '\0');
    out.truncate(held.Read(out.data(), out.size()));
    return out;
}

} // namespace

Q_DECLARE_METATYPE(std::optional<qint64>)

class TestSerialParts : public QObject {
    Q_OBJECT
private slots:
    // Lock files.
    void pidOfALockFile_data();
    void pidOfALockFile();
    void liveAndGoneProcesses();
    void lockFilesOfADevice();

    // Line-error marks.
    void marksAreUndone_data();
    void marksAreUndone();
    void marksSplitAtEveryPosition_data();
    void marksSplitAtEveryPosition();

    // Held pieces.
    void piecesAreRaisedInOrder();
    void receivedCountsWhatEarlierEventsLeft();
    void storeKeepsToItsLimit_data();
    void storeKeepsToItsLimit();
    void storeGivesItsMemoryBack();
};

void TestSerialParts::pidOfALockFile_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<std::optional<qint64>>("pid");
    const std::optional<qint64> none;
    // minicom, cu: ten columns and a newline.
    QTest::newRow("HDB") << Hdb(4321) << std::optional<qint64>(4321);
    QTest::newRow("HDB, ten digits") << QByteArray("1234567890\n") << std::optional<qint64>(1234567890);
    QTest::newRow("HDB without newline") << QByteArray("      4321") << std::optional<qint64>(4321);
    QTest::newRow("HDB, CR LF") << QByteArray("  4321\r\n") << std::optional<qint64>(4321);
    QTest::newRow("Qt's QLockFile") << QByteArray("4321\nminicom\nhost\nid\nboot\n") << std::optional<qint64>(4321);
    QTest::newRow("binary") << BinaryPid(4321) << std::optional<qint64>(4321);
    QTest::newRow("binary, a digit's byte first") << BinaryPid(0x31) << std::optional<qint64>(0x31);
    QTest::newRow("four bytes of text are text") << QByteArray("123\n") << std::optional<qint64>(123);
    QTest::newRow("empty") << QByteArray() << none;
    QTest::newRow("blank line") << QByteArray("          \n") << none;
    QTest::newRow("zero") << Hdb(0) << none;
    QTest::newRow("negative") << QByteArray("-42\n") << none;
    QTest::newRow("binary zero") << BinaryPid(0) << none;
    QTest::newRow("binary negative") << BinaryPid(-7) << none;
    QTest::newRow("text with more on the line") << QByteArray("4321 minicom\n") << none;
    QTest::newRow("not a number") << QByteArray("minicom\n") << none;
    QTest::newRow("too many digits") << QByteArray("12345678901234567890\n") << none;
    QTest::newRow("five binary bytes") << (BinaryPid(4321) + '\0') << none;
}

void TestSerialParts::pidOfALockFile()
{
    QFETCH(QByteArray, contents);
    QFETCH(std::optional<qint64>, pid);
    QCOMPARE(LockFilePid(contents), pid);
}

void TestSerialParts::liveAndGoneProcesses()
{
#ifdef Q_OS_WIN
    QSKIP("no lock files on Windows");
#else
    QVERIFY(ProcessAlive(QCoreApplication::applicationPid()));
    QVERIFY(ProcessAlive(1)); // init: alive, and not ours to signal unless root
    QVERIFY(!ProcessAlive(0));
    QVERIFY(!ProcessAlive(-1));
    QVERIFY(!ProcessAlive(qint64{1} << 40));
    QProcess done;
    done.start(QStringLiteral("true"), {});
    QVERIFY(done.waitForStarted());
    const qint64 pid = done.processId();
    QVERIFY(done.waitForFinished());
    QVERIFY(!ProcessAlive(pid));
#endif
}

void TestSerialParts::lockFilesOfADevice()
{
#ifdef Q_OS_WIN
    QVERIFY(LockFilePaths(QStringLiteral("COM2")).isEmpty());
    QVERIFY(!ForeignLockHolder(QStringLiteral("COM2")));
#else
    const bool varLockApart = QFileInfo(QStringLiteral("/var/lock")).canonicalFilePath()
        != QFileInfo(QStringLiteral("/run/lock")).canonicalFilePath();
    const auto expect = [varLockApart](const QStringList& names) {
        QStringList paths;
        for (const QString& folder : {QStringLiteral("/run/lock"), QStringLiteral("/var/lock")}) {
            if (folder == QLatin1String("/var/lock") && !varLockApart)
                continue;
            for (const QString& name : names)
                paths << folder + QStringLiteral("/LCK..") + name;
        }
        return paths;
    };
    QCOMPARE(LockFilePaths(QStringLiteral("/dev/ombrix-no-tty")), expect({QStringLiteral("ombrix-no-tty")}));
    QCOMPARE(LockFilePaths(QStringLiteral("/dev/pts/ombrix-no-pts")),
             expect({QStringLiteral("pts_ombrix-no-pts"), QStringLiteral("ombrix-no-pts")}));
    // A symbolic link: its own names and those of the device behind it.
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("ttyLink"));
    QVERIFY(QFile::link(QStringLiteral("/dev/null"), link));
    QString qtName = link;
    qtName.replace(QLatin1Char('/'), QLatin1Char('_'));
    QCOMPARE(LockFilePaths(link),
             expect({qtName, QStringLiteral("ttyLink"), QStringLiteral("null")}));
#endif
}

void TestSerialParts::marksAreUndone_data()
{
    QTest::addColumn<QByteArray>("in");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<int>("errors");
    QTest::newRow("plain bytes") << Bytes({0x00, 0x11, 0x7F, 0xFE}) << Bytes({0x00, 0x11, 0x7F, 0xFE}) << 0;
    QTest::newRow("a byte 0xFF") << Bytes({0x11, 0xFF, 0xFF, 0x12}) << Bytes({0x11, 0xFF, 0x12}) << 0;
    QTest::newRow("two bytes 0xFF") << Bytes({0xFF, 0xFF, 0xFF, 0xFF}) << Bytes({0xFF, 0xFF}) << 0;
    QTest::newRow("an errored byte") << Bytes({0x11, 0xFF, 0x00, 0x5A, 0x12}) << Bytes({0x11, 0x5A, 0x12}) << 1;
    QTest::newRow("an errored 0x00") << Bytes({0xFF, 0x00, 0x00}) << Bytes({0x00}) << 1;
    QTest::newRow("an errored 0xFF") << Bytes({0xFF, 0x00, 0xFF}) << Bytes({0xFF}) << 1;
    QTest::newRow("errored bytes in a row")
        << Bytes({0xFF, 0x00, 0x01, 0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00})
        << Bytes({0x01, 0xFF, 0xFF, 0x00}) << 3;
    QTest::newRow("a lone 0xFF before another byte") << Bytes({0xFF, 0x41}) << Bytes({0xFF, 0x41}) << 0;
    QTest::newRow("a lone 0xFF before an errored byte")
        << Bytes({0xFF, 0x41, 0xFF, 0x00, 0x42}) << Bytes({0xFF, 0x41, 0x42}) << 1;
    QTest::newRow("every byte value") << [] {
        QByteArray marked;
        for (int v = 0; v < 256; ++v) {
            marked.append(static_cast<char>(v));
            if (v == 0xFF)
                marked.append(static_cast<char>(v));
        }
        return marked;
    }() << [] {
        QByteArray all;
        for (int v = 0; v < 256; ++v)
            all.append(static_cast<char>(v));
        return all;
    }() << 0;
}

void TestSerialParts::marksAreUndone()
{
    QFETCH(QByteArray, in);
    QFETCH(QByteArray, out);
    QFETCH(int, errors);
    TLineMarkDecoder decoder;
    QCOMPARE(Decode(decoder, in), out);
    QCOMPARE(decoder.ErrorBytes(), errors);
    QVERIFY(!decoder.Pending());
}

void TestSerialParts::marksSplitAtEveryPosition_data()
{
    marksAreUndone_data();
}

void TestSerialParts::marksSplitAtEveryPosition()
{
    // The same bytes in two reads, and in three, cut at every place: the
    // result is the same as from one read, and the count too.
    QFETCH(QByteArray, in);
    QFETCH(QByteArray, out);
    QFETCH(int, errors);
    for (qsizetype cut = 0; cut <= in.size(); ++cut) {
        TLineMarkDecoder decoder;
        const QByteArray first = Decode(decoder, in.left(cut));
        // What the first read gives is the start of the result: a mark cut
        // in two gives nothing of itself until its end has come.
        QVERIFY(out.startsWith(first));
        const QByteArray second = Decode(decoder, in.mid(cut));
        QCOMPARE(first + second, out);
        QCOMPARE(decoder.ErrorBytes(), errors);
        for (qsizetype next = cut; next <= in.size(); ++next) {
            TLineMarkDecoder three;
            QByteArray all = Decode(three, in.left(cut));
            all += Decode(three, in.mid(cut, next - cut));
            all += Decode(three, in.mid(next));
            QCOMPARE(all, out);
            QCOMPARE(three.ErrorBytes(), errors);
        }
    }
    // Byte by byte.
    TLineMarkDecoder decoder;
    QByteArray single;
    for (const char c : in)
        single += Decode(decoder, QByteArray(1, c));
    QCOMPARE(single, out);
    QCOMPARE(decoder.ErrorBytes(), errors);
    // A mark begun when the device is closed is forgotten, the count kept.
    QCOMPARE(Decode(decoder, Bytes({0xFF})), QByteArray());
    QVERIFY(decoder.Pending());
    decoder.Reset();
    QVERIFY(!decoder.Pending());
    QCOMPARE(Decode(decoder, Bytes({0x00, 0x41})), Bytes({0x00, 0x41}));
    QCOMPARE(decoder.ErrorBytes(), errors);
}

void TestSerialParts::piecesAreRaisedInOrder()
{
    THeldPieces held(1 << 20);
    QVERIFY(held.Append("abc", 3, true));
    QVERIFY(held.Append("de", 2, false));
    QVERIFY(held.Append("f", 1, true));
    QCOMPARE(held.Pieces(), 3);
    QCOMPARE(held.Bytes(), 6);

    // One event a piece, in order, each reading what it was told.
    const QList<std::pair<QByteArray, bool>> expected{{"abc", true}, {"de", false}, {"f", true}};
    for (const auto& [bytes, quiet] : expected) {
        QVERIFY(held.HasUnraised());
        const std::optional<THeldPieces::TRaise> raise = held.RaiseNext();
        QVERIFY(raise);
        QCOMPARE(raise->Received, bytes.size());
        QCOMPARE(raise->QuietBefore, quiet);
        QByteArray got(static_cast<qsizetype>(raise->Received), '\0');
        QCOMPARE(held.Read(got.data(), got.size()), bytes.size());
        QCOMPARE(got, bytes);
    }
    QVERIFY(!held.HasUnraised());
    QVERIFY(!held.RaiseNext());
    QCOMPARE(held.Pieces(), 0);
    QCOMPARE(held.Bytes(), 0);
    // Appending nothing keeps no piece.
    QVERIFY(held.Append("x", 0, false));
    QCOMPARE(held.Pieces(), 0);
}

void TestSerialParts::receivedCountsWhatEarlierEventsLeft()
{
    THeldPieces held(1 << 20);
    QVERIFY(held.Append("1234", 4, false));
    QCOMPARE(held.RaiseNext()->Received, 4); // nothing read
    QVERIFY(held.Append("56", 2, false));
    QCOMPARE(held.RaiseNext()->Received, 6); // with the four left unread
    char buffer[8] = {};
    QCOMPARE(held.Read(buffer, 3), 3);       // part of the first piece
    QVERIFY(held.Append("789", 3, false));
    QCOMPARE(held.RaiseNext()->Received, 6); // 4, 5, 6 and the new three
    // A read beyond the counted pieces takes from those not yet counted,
    // which then have only their rest to count.
    QVERIFY(held.Append("abcd", 4, true));
    QCOMPARE(held.Read(buffer, 8), 8);
    QCOMPARE(QByteArray(buffer, 8), QByteArray("456789ab"));
    const std::optional<THeldPieces::TRaise> rest = held.RaiseNext();
    QCOMPARE(rest->Received, 2);
    QCOMPARE(rest->QuietBefore, true);
    QCOMPARE(ReadAll(held), QByteArray("cd"));
    // Pieces read before any event counted them raise none.
    QVERIFY(held.Append("xy", 2, false));
    QCOMPARE(ReadAll(held), QByteArray("xy"));
    QVERIFY(!held.HasUnraised());
}

void TestSerialParts::storeKeepsToItsLimit_data()
{
    QTest::addColumn<int>("pieceSize");
    QTest::addColumn<int>("readEvery"); // a handler reads one piece after so many new ones, 0: never
    QTest::newRow("single bytes, nothing read") << 1 << 0;
    QTest::newRow("live-values messages, nothing read") << 6 << 0;
    QTest::newRow("read-outs, nothing read") << 255 << 0;
    QTest::newRow("large reads, nothing read") << 2048 << 0;
    QTest::newRow("single bytes, some read") << 1 << 3;
    QTest::newRow("messages, some read") << 6 << 2;
}

void TestSerialParts::storeKeepsToItsLimit()
{
    QFETCH(int, pieceSize);
    QFETCH(int, readEvery);
    constexpr qint64 kLimit = 256 * 1024;
    THeldPieces held(kLimit);
    QByteArray kept;    // what the store was given and took, in order
    QByteArray read;
    qint64 refused = 0;
    qint64 peak = 0;
    qint64 offered = 0;
    for (int i = 0; offered < 4 * kLimit; ++i) {
        QByteArray piece(pieceSize, '\0');
        for (int k = 0; k < pieceSize; ++k)
            piece[k] = static_cast<char>((i * 7 + k) & 0xFF);
        offered += pieceSize;
        if (held.Append(piece.constData(), piece.size(), false))
            kept += piece;
        else
            ++refused;
        peak = std::max(peak, held.Memory());
        QVERIFY2(held.Memory() <= kLimit, qPrintable(QString::number(held.Memory())));
        if (readEvery > 0 && i % readEvery == 0) {
            if (const std::optional<THeldPieces::TRaise> raise = held.RaiseNext()) {
                QByteArray got(static_cast<qsizetype>(raise->Received), '\0');
                got.truncate(held.Read(got.data(), got.size()));
                read += got;
            }
        }
    }
    QVERIFY(refused > 0);
    // The limit is used: no more than a record's and a piece's room is left.
    QVERIFY2(peak > kLimit - 2 * (pieceSize + THeldPieces::kRecordBytes) - 4096,
             qPrintable(QString::number(peak)));
    read += ReadAll(held);
    QCOMPARE(read, kept);
    QVERIFY(held.Memory() <= THeldPieces::kKeptCapacity);
}

void TestSerialParts::storeGivesItsMemoryBack()
{
    THeldPieces held(4 * 1024 * 1024);
    const QByteArray block(1000, 'x');
    for (int i = 0; i < 3000; ++i)
        QVERIFY(held.Append(block.constData(), block.size(), false));
    QVERIFY(held.Memory() >= 3000 * 1004);
    QVERIFY(held.Memory() <= 4 * 1024 * 1024);
    // Read piece by piece, as the events after a long box do, with a new
    // piece now and then (the store moves its bytes up to make room).
    QByteArray buffer(1000, '\0');
    while (held.Pieces() > 10) {
        QCOMPARE(held.Read(buffer.data(), buffer.size()), 1000);
        QCOMPARE(buffer, block);
    }
    QVERIFY(held.Append(block.constData(), block.size(), false));
    QVERIFY(held.Memory() <= 4 * 1024 * 1024);
    ReadAll(held);
    QCOMPARE(held.Memory(), 0); // a large allocation is given back
    held.Clear();
    QCOMPARE(held.Memory(), 0);
}

OMBRIX_TEST_GUILESS_MAIN(TestSerialParts)
#include "tst_serial_parts.moc"
