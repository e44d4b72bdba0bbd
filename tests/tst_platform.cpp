// What differs between Linux and Windows below the window: the PC's 8-bit
// character set, the system's error texts, the device a port name opens,
// and which files a user names are read.

#include "base/CodePage.h"
#include "base/FileAccess.h"
#include "base/SystemErrors.h"
#include "link/CustomComm.h"
#include "link/PortNames.h"
#include "testing/TestMain.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

class TestPlatform : public QObject {
    Q_OBJECT
private slots:
    void codePage_data();
    void codePage();
    void systemErrors();
    void devicePaths_data();
    void devicePaths();
    void filesUsersName_data();
    void filesUsersName();
};

void TestPlatform::codePage_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("roundTrip");
    QTest::newRow("ASCII") << QStringLiteral("COM2=x") << QByteArray("COM2=x") << true;
    QTest::newRow("umlauts") << QString::fromUtf8("Zähler ÄÖÜß") << QByteArray("Z\xe4hler \xc4\xd6\xdc\xdf") << true;
    // Outside the set: "?", never a look-alike ("L" for "Ł").
    QTest::newRow("L with stroke") << QString::fromUtf8("Łódź") << QByteArray("?\xf3" "d?") << false;
    QTest::newRow("CJK") << QString::fromUtf8("日本") << QByteArray("??") << false;
#ifdef Q_OS_WIN
    // Windows-1252, the ANSI code page of a Western PC (and of Wine's
    // default locale): the euro sign and typographic quotes are bytes.
    QTest::newRow("euro") << QString::fromUtf8("5 €") << QByteArray("5 \x80") << true;
    QTest::newRow("quotes") << QString::fromUtf8("„x“") << QByteArray("\x84x\x93") << true;
#else
    // Latin-1: bytes 0x80 to 0x9F are control characters, the euro sign
    // has no byte.
    QTest::newRow("euro") << QString::fromUtf8("5 €") << QByteArray("5 ?") << false;
    QTest::newRow("C1 controls") << QString(QChar(0x80)) + QChar(0x93) << QByteArray("\x80\x93") << true;
#endif
}

void TestPlatform::codePage()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, roundTrip);
#ifdef Q_OS_WIN
    if (GetACP() != 1252)
        QSKIP("the table is for Windows-1252");
#endif
    QCOMPARE(ToSystem8Bit(text), bytes);
    if (roundTrip)
        QCOMPARE(FromSystem8Bit(bytes), text);
}

// The link's errors carry the system's own number and text.
void TestPlatform::systemErrors()
{
    for (int code : {2, 5, 22, 31}) {
        const QString text = SystemErrorText(code);
        QVERIFY2(!text.isEmpty() && !text.startsWith(QLatin1String("Unknown error")), qPrintable(text));
        QVERIFY2(!text.endsWith(QLatin1Char('\n')) && !text.endsWith(QLatin1Char('\r')) && text == text.trimmed(),
                 qPrintable(text));
    }
    const QString message = SystemErrorMessage(WriteFailedText(), 5, SystemErrorText(5));
#ifdef Q_OS_WIN
    QCOMPARE(message, QStringLiteral("Unable to write to port. (Win32 error 5: %1)").arg(SystemErrorText(5)));
#else
    QCOMPARE(message, QStringLiteral("Unable to write to port. (System error 5: %1)").arg(SystemErrorText(5)));
#endif
}

void TestPlatform::devicePaths_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("mapped"); // [Ports] entry for the name, if any
    QTest::addColumn<QString>("path");
#ifdef Q_OS_WIN
    // The names are the devices, in the device namespace.
    QTest::newRow("COM1") << "COM1" << "" << "\\\\.\\COM1";
    QTest::newRow("COM4") << "COM4" << "" << "\\\\.\\COM4";
    QTest::newRow("lower case") << "com2" << "" << "\\\\.\\com2";
    QTest::newRow("COM10") << "COM10" << "" << "\\\\.\\COM10";
    QTest::newRow("device path") << "\\\\.\\COM7" << "" << "\\\\.\\COM7";
    QTest::newRow("mapped") << "COM2" << "COM7" << "COM7";
    QTest::newRow("mapped to a path") << "COM3" << "\\\\.\\COM12" << "\\\\.\\COM12";
#else
    QTest::newRow("COM1") << "COM1" << "" << "/dev/ttyS0";
    QTest::newRow("COM4") << "COM4" << "" << "/dev/ttyS3";
    QTest::newRow("lower case") << "com2" << "" << "/dev/ttyS1";
    QTest::newRow("other name") << "COM10" << "" << "COM10";
    QTest::newRow("mapped") << "COM2" << "/dev/ttyUSB0" << "/dev/ttyUSB0";
#endif
}

void TestPlatform::devicePaths()
{
    QFETCH(QString, name);
    QFETCH(QString, mapped);
    QMap<QString, QString> ports;
    if (!mapped.isEmpty())
        ports.insert(name.toUpper(), mapped);
    QTEST(DevicePathFor(name, ports), "path");
}

void TestPlatform::filesUsersName_data()
{
    QTest::addColumn<QString>("path"); // "@" stands for a fresh folder
    QTest::addColumn<int>("status");
    QTest::newRow("regular file") << "@/file.txt" << int(TFileRead::frOk);
    QTest::newRow("folder") << "@" << int(TFileRead::frNotRegular);
    QTest::newRow("missing") << "@/nothing.txt" << int(TFileRead::frMissing);
#ifdef Q_OS_WIN
    // Devices open at once and are refused (GetFileType is not disk).
    QTest::newRow("NUL") << "NUL" << int(TFileRead::frNotRegular);
    QTest::newRow("NUL in a folder") << "@/nul" << int(TFileRead::frNotRegular);
#else
    QTest::newRow("/dev/null") << "/dev/null" << int(TFileRead::frNotRegular);
    QTest::newRow("/dev/zero") << "/dev/zero" << int(TFileRead::frNotRegular);
#endif
}

void TestPlatform::filesUsersName()
{
    QFETCH(QString, path);
    QTemporaryDir dir;
    // A folder whose name is not ASCII.
    const QString folder = dir.filePath(QString::fromUtf8("Prüfstand é"));
    QVERIFY(QDir().mkpath(folder));
    {
        QFile file(folder + QStringLiteral("/file.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("14.04.2002\r\n1200\r\n");
    }
    path.replace(QLatin1Char('@'), folder);
    const TFileRead r = ReadRegularFile(path, 1024);
    QTEST(int(r.Status), "status");
    if (r.Status == TFileRead::frOk)
        QCOMPARE(r.Bytes, QByteArray("14.04.2002\r\n1200\r\n"));
    else
        QVERIFY(!r.Reason.isEmpty());
}

OMBRIX_TEST_GUILESS_MAIN(TestPlatform)
#include "tst_platform.moc"
