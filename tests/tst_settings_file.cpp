// The settings file: its path, the profile-string rules on its bytes, the
// port devices it may assign, and reading and writing the file itself.

#include "link/PortNames.h"
#include "base/Exceptions.h"
#include "settings/SettingsFile.h"
#include "testing/TestFiles.h"
#include "testing/TestMain.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Checks the settings file's functions at two levels: those that work on bytes in memory, and
// those that touch the disk. Tables of contents and expected results drive the path, read and
// write rules, and the write table is used a second time to show that a written value is read
// back. The tests for the port section and for the file itself then combine the functions the way
// a program start and exit would. Disk tests work in a temporary folder of their own, apart from
// the one on /dev/full.
const QString kComport = QStringLiteral("Comport");
const QString kDeviceName = QStringLiteral("DeviceName");
const QString kDefault = QStringLiteral("COM1");

} // namespace

// A slot whose name ends in _data fills the table for the slot of the same name without the
// ending; QtTest runs that slot once for each row.
class TstSettingsFile : public QObject {
    Q_OBJECT

private slots:
    void changeFileExt_data();
    void changeFileExt();

    void readDeviceName_data();
    void readDeviceName();

    void writeDeviceName_data();
    void writeDeviceName();
    void writtenValueReadsBack_data();
    void writtenValueReadsBack();

    void portDevices();

    void fileRoundTrip();
    void readMissingOrUnreadable();
    void unwritable_data();
    void unwritable();
    void writeFailsPartWay();
};

void TstSettingsFile::changeFileExt_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");

    QTest::newRow("program file") << "/opt/ombrix/Ombrix_Evaluation.exe" << "/opt/ombrix/Ombrix_Evaluation.INI";
    QTest::newRow("no extension") << "/opt/ombrix/Ombrix_Evaluation" << "/opt/ombrix/Ombrix_Evaluation.INI";
    QTest::newRow("dot in folder, no extension") << "/opt/ombrix.d/Ombrix_Evaluation"
                                                  << "/opt/ombrix.d/Ombrix_Evaluation.INI";
    QTest::newRow("dot in folder and extension") << "/opt/ombrix.d/Ombrix.bin" << "/opt/ombrix.d/Ombrix.INI";
    QTest::newRow("last dot only") << "a.b.c" << "a.b.INI";
    QTest::newRow("name ending in dot") << "/opt/ombrix/Ombrix." << "/opt/ombrix/Ombrix.INI";
    // A name that begins with its one dot is all extension, so nothing of ".ombrix" is kept.
    QTest::newRow("name beginning with dot") << "/home/u/.ombrix" << "/home/u/.INI";
    QTest::newRow("windows path") << "C:\\Programme\\Ombrix.v2\\Ombrix.exe" << "C:\\Programme\\Ombrix.v2\\Ombrix.INI";
    QTest::newRow("windows path, no extension") << "C:\\Programme\\Ombrix.v2\\Ombrix"
                                                 << "C:\\Programme\\Ombrix.v2\\Ombrix.INI";
    // The backslash is the last separator here, so the dot before it belongs to the folder.
    QTest::newRow("mixed separators") << "C:/Programme.x\\Ombrix" << "C:/Programme.x\\Ombrix.INI";
    QTest::newRow("bare name") << "Ombrix.exe" << "Ombrix.INI";
}

void TstSettingsFile::changeFileExt()
{
    QFETCH(QString, path);
    QFETCH(QString, expected);
    QCOMPARE(SettingsFilePathFor(path), expected);
    // The same rows serve for another extension: cutting the four characters of ".INI" off the
    // expected path leaves the stem, so "a.b.INI" becomes "a.b.txt".
    QCOMPARE(ChangeFileExt(path, QStringLiteral(".txt")), expected.chopped(4) + QStringLiteral(".txt"));
}

// The rules for reading: the default stands for a key that is not found, never for a value that is
// empty. Names are compared whole and in any letter case, and the value is returned in the case it
// was written in.
void TstSettingsFile::readDeviceName_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("expected");

    // The longest value that is returned; the two rows below try it from above, with 3000
    // characters, and exactly at the limit.
    const QString long2047(2047, QLatin1Char('x'));

    QTest::newRow("empty file") << QByteArray() << kDefault;
    QTest::newRow("COM3") << QByteArray("[Comport]\r\nDeviceName=COM3\r\n") << "COM3";
    QTest::newRow("COM1") << QByteArray("[Comport]\r\nDeviceName=COM1\r\n") << "COM1";
    QTest::newRow("lower case value kept") << QByteArray("[Comport]\r\nDeviceName=com2\r\n") << "com2";
    QTest::newRow("COM7") << QByteArray("[Comport]\r\nDeviceName=COM7\r\n") << "COM7";
    QTest::newRow("COMX") << QByteArray("[Comport]\r\nDeviceName=COMX\r\n") << "COMX";
    QTest::newRow("COM0") << QByteArray("[Comport]\r\nDeviceName=COM0\r\n") << "COM0";
    QTest::newRow("COM10") << QByteArray("[Comport]\r\nDeviceName=COM10\r\n") << "COM10";
    QTest::newRow("CO") << QByteArray("[Comport]\r\nDeviceName=CO\r\n") << "CO";
    // The key is there, so the result is the empty string and not COM1.
    QTest::newRow("empty value") << QByteArray("[Comport]\r\nDeviceName=\r\n") << "";
    QTest::newRow("blank value") << QByteArray("[Comport]\r\nDeviceName=  \t \r\n") << "";
    QTest::newRow("blanks around") << QByteArray("[Comport]\r\n  DeviceName \t=  COM2 \t\r\n") << "COM2";
    QTest::newRow("blanks inside kept") << QByteArray("[Comport]\r\nDeviceName= CO M2 \r\n") << "CO M2";
    QTest::newRow("rest after first =") << QByteArray("[Comport]\r\nDeviceName=a=b\r\n") << "a=b";
    QTest::newRow("names in other cases") << QByteArray("[COMPORT]\r\ndevicename=COM4\r\n") << "COM4";
    // Blanks before and inside the brackets are ignored, and so is whatever follows the closing
    // bracket.
    QTest::newRow("section name with blanks") << QByteArray("  [ comport ]  ; note\r\nDEVICENAME=COM4\r\n") << "COM4";
    QTest::newRow("key in other section") << QByteArray("[Other]\r\nDeviceName=COM3\r\n[Comport]\r\nX=1\r\n")
                                          << kDefault;
    QTest::newRow("key before any section") << QByteArray("DeviceName=COM3\r\n[Comport]\r\n") << kDefault;
    QTest::newRow("section missing") << QByteArray("[Other]\r\nA=1\r\n") << kDefault;
    QTest::newRow("key of another name") << QByteArray("[Comport]\r\nDeviceNames=COM3\r\n") << kDefault;
    QTest::newRow("line without =") << QByteArray("[Comport]\r\nDeviceName\r\n") << kDefault;
    QTest::newRow("commented out") << QByteArray("[Comport]\r\n;DeviceName=COM3\r\n") << kDefault;
    // The first line with the key wins. Writing has to change that same line, or the new value
    // would not be read.
    QTest::newRow("first of two lines") << QByteArray("[Comport]\r\nDeviceName=COM3\r\nDeviceName=COM4\r\n")
                                        << "COM3";
    // The search does not end with the first section of that name: it goes on to the later
    // [comport], which has the key.
    QTest::newRow("section given twice") << QByteArray("[Comport]\r\nA=1\r\n[X]\r\n[comport]\r\nDeviceName=COM2\r\n")
                                         << "COM2";
    QTest::newRow("3000 characters cut to 2047") << "[Comport]\r\nDeviceName=" + QByteArray(3000, 'x') + "\r\n"
                                                 << long2047;
    // The value ends with the file here, so the limit is also tried without a line break behind
    // it.
    QTest::newRow("2047 characters whole") << "[Comport]\r\nDeviceName=" + QByteArray(2047, 'x') << long2047;
    QTest::newRow("LF only") << QByteArray("[Other]\nA=1\n[Comport]\nDeviceName=COM3\n") << "COM3";
    // A lone CR ends a line as well, so three kinds of line break are understood.
    QTest::newRow("CR only") << QByteArray("[Other]\rA=1\r[Comport]\rDeviceName=COM3\r") << "COM3";
    QTest::newRow("no final line break") << QByteArray("[Comport]\r\nDeviceName=COM3") << "COM3";
    // Quotes around a value, as the profile-string functions take them.
    QTest::newRow("double quotes") << QByteArray("[Comport]\r\nDeviceName=\"COM3\"\r\n") << "COM3";
    QTest::newRow("single quotes") << QByteArray("[Comport]\r\nDeviceName='COM3'\r\n") << "COM3";
    QTest::newRow("quotes, blanks outside") << QByteArray("[Comport]\r\nDeviceName = \"COM3\" \r\n") << "COM3";
    // Blanks outside the quotes go first, then one pair of quotes; what was inside stays as it is,
    // which makes quotes the way to keep blanks at the ends of a value.
    QTest::newRow("quotes, blanks inside kept") << QByteArray("[Comport]\r\nDeviceName=\" COM3 \"\r\n") << " COM3 ";
    QTest::newRow("empty quotes") << QByteArray("[Comport]\r\nDeviceName=\"\"\r\n") << "";
    QTest::newRow("unmatched quotes kept") << QByteArray("[Comport]\r\nDeviceName=\"COM3'\r\n") << "\"COM3'";
    // One character is both the first and the last of the value; it must not be taken for a pair.
    QTest::newRow("lone quote kept") << QByteArray("[Comport]\r\nDeviceName=\"\r\n") << "\"";
    QTest::newRow("quote at one end kept") << QByteArray("[Comport]\r\nDeviceName=\"COM3\r\n") << "\"COM3";
    QTest::newRow("quotes inside kept") << QByteArray("[Comport]\r\nDeviceName=a\"b\"c\r\n") << "a\"b\"c";
    // The single byte E4 is read as one 8-bit character, not as UTF-8.
    QTest::newRow("8-bit value") << QByteArray("[Comport]\r\nDeviceName=G\xE4rt\r\n") << QString::fromUtf8("Gärt");
}

void TstSettingsFile::readDeviceName()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, expected);
    const QString value = ReadProfileString(content, kComport, kDeviceName, kDefault);
    QCOMPARE(value, expected);
}

// The rules for writing: the value of an existing key is replaced in place, a missing key is added
// to its section, and a missing section goes to the end of the file. Bytes outside the change stay
// as they are, and added lines end in CR LF whatever the rest of the file uses.
void TstSettingsFile::writeDeviceName_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("fresh file") << QByteArray() << "COM1" << QByteArray("[Comport]\r\nDeviceName=COM1\r\n");
    QTest::newRow("replace") << QByteArray("[Comport]\r\nDeviceName=COM1\r\n") << "COM3"
                             << QByteArray("[Comport]\r\nDeviceName=COM3\r\n");
    // The input mixes LF, CR and CR LF, has comments, and ends in a byte that is not ASCII. COM10
    // turning into COM4 is the one difference; the blanks and the tab around the value stay, and
    // so does the key of the same name in [Other].
    QTest::newRow("replace keeps every other byte")
        << QByteArray("; Ombrix\n[Other]\rdevicename=COM2\r\n\r\n  [comport]  \r\n; port\r\n  deviceNAME = COM10 \t"
                      "\n\nExtra=1\r\n[Tail]\r\nX=\xFF")
        << "COM4"
        << QByteArray("; Ombrix\n[Other]\rdevicename=COM2\r\n\r\n  [comport]  \r\n; port\r\n  deviceNAME = COM4 \t"
                      "\n\nExtra=1\r\n[Tail]\r\nX=\xFF");
    QTest::newRow("replace last line without line break")
        << QByteArray("[Comport]\r\nDeviceName=COM1") << "COM2" << QByteArray("[Comport]\r\nDeviceName=COM2");
    QTest::newRow("replace empty value") << QByteArray("[Comport]\r\nDeviceName=\r\n") << "COM2"
                                         << QByteArray("[Comport]\r\nDeviceName=COM2\r\n");
    // With nothing but blanks behind the equals sign, the value goes directly after the sign and
    // the blanks end up behind it.
    QTest::newRow("replace blank value") << QByteArray("[Comport]\r\nDeviceName=   \r\n") << "COM2"
                                         << QByteArray("[Comport]\r\nDeviceName=COM2   \r\n");
    QTest::newRow("replace with empty") << QByteArray("[Comport]\r\nDeviceName=COM2\r\n") << ""
                                        << QByteArray("[Comport]\r\nDeviceName=\r\n");
    // The first section has no such key, the second one does. The line there is changed; adding
    // one to the first section would leave two lines with different values.
    QTest::newRow("replace the line that is read")
        << QByteArray("[Comport]\r\nA=1\r\n[comport]\r\nDeviceName=COM2\r\n") << "COM3"
        << QByteArray("[Comport]\r\nA=1\r\n[comport]\r\nDeviceName=COM3\r\n");
    // The new line goes behind the last line of the section that is not blank, so the empty line
    // still separates it from [Other].
    QTest::newRow("add to section, before blank lines")
        << QByteArray("[Comport]\r\nBaud=3200\r\n\r\n[Other]\r\nDeviceName=COM9\r\n") << "COM2"
        << QByteArray("[Comport]\r\nBaud=3200\r\nDeviceName=COM2\r\n\r\n[Other]\r\nDeviceName=COM9\r\n");
    QTest::newRow("add to empty section") << QByteArray("[Comport]\n\n[Other]\n") << "COM2"
                                          << QByteArray("[Comport]\nDeviceName=COM2\r\n\n[Other]\n");
    // The last line gets its missing line break first; otherwise the key would run on into "A=1".
    QTest::newRow("add to last section without line break") << QByteArray("[Comport]\r\nA=1") << "COM2"
                                                            << QByteArray("[Comport]\r\nA=1\r\nDeviceName=COM2\r\n");
    QTest::newRow("add after a comment of the section")
        << QByteArray("[Comport]\r\n; chosen port\r\n[X]\r\n") << "COM2"
        << QByteArray("[Comport]\r\n; chosen port\r\nDeviceName=COM2\r\n[X]\r\n");
    // A comment line does not count as the key, so it is kept and a new line is added after it.
    QTest::newRow("commented key is not replaced") << QByteArray("[Comport]\r\n;DeviceName=COM3\r\n") << "COM2"
                                                   << QByteArray("[Comport]\r\n;DeviceName=COM3\r\nDeviceName=COM2\r\n");
    QTest::newRow("append section") << QByteArray("[Other]\r\nA=1\r\n") << "COM2"
                                    << QByteArray("[Other]\r\nA=1\r\n[Comport]\r\nDeviceName=COM2\r\n");
    QTest::newRow("append section after LF") << QByteArray("[Other]\nA=1\n") << "COM2"
                                             << QByteArray("[Other]\nA=1\n[Comport]\r\nDeviceName=COM2\r\n");
    QTest::newRow("append section, no final line break") << QByteArray("[Other]\r\nA=1") << "COM2"
                                                          << QByteArray("[Other]\r\nA=1\r\n[Comport]\r\nDeviceName=COM2\r\n");
    // The lone CR already ends the line, so no further line break is put before the new section.
    QTest::newRow("append section after lone CR") << QByteArray("; x\r") << "COM2"
                                                  << QByteArray("; x\r[Comport]\r\nDeviceName=COM2\r\n");
    QTest::newRow("key in other section is not changed") << QByteArray("[Other]\r\nDeviceName=COM3\r\n") << "COM2"
                                                         << QByteArray("[Other]\r\nDeviceName=COM3\r\n[Comport]\r\n"
                                                                       "DeviceName=COM2\r\n");
}

void TstSettingsFile::writeDeviceName()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, value);
    QFETCH(QByteArray, expected);
    QCOMPARE(WriteProfileString(content, kComport, kDeviceName, value), expected);
}

// Takes over the rows of writeDeviceName, including the "expected" column, which this test does
// not fetch.
void TstSettingsFile::writtenValueReadsBack_data()
{
    writeDeviceName_data();
}

void TstSettingsFile::writtenValueReadsBack()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, value);
    const QByteArray written = WriteProfileString(content, kComport, kDeviceName, value);
    // The default is a text that no row writes. If the key were not found after writing, the
    // result could not pass for the value, as COM1 could in the "fresh file" row.
    QCOMPARE(ReadProfileString(written, kComport, kDeviceName, QStringLiteral("<default>")), value);
    // Writing the same value again changes nothing.
    QCOMPARE(WriteProfileString(written, kComport, kDeviceName, value), written);
}

// Covers what may stand in the section: names in any letter case, blanks around name and path, and
// a path with a blank and an umlaut inside.
void TstSettingsFile::portDevices()
{
#ifdef Q_OS_WIN
    // The file is in the ANSI code page (Windows-1252 here).
    const QByteArray umlautPath = "/tmp/Ger\xE4t B";
#else
    // A path is kept as the bytes of its name in the file system (UTF-8).
    const QByteArray umlautPath = "/tmp/Ger\xC3\xA4t B";
#endif
    // Of these lines, COM2 and com4 are taken. COM3 has an empty path, COM5 is not one of the four
    // ports, and COM1 stands in another section, so none of these three may appear in the map.
    const QByteArray content = "[Comport]\r\nDeviceName=COM2\r\n"
                               "[ports]\r\n"
                               "COM2=/dev/ttyUSB0\r\n"
                               "  com4 =  " + umlautPath + " \r\n"
                               "COM3=\r\n"
                               "COM5=/dev/ttyUSB5\r\n"
                               "[Other]\r\nCOM1=/dev/wrong\r\n";
    QMap<QString, QString> expected;
    expected.insert(QStringLiteral("COM2"), QStringLiteral("/dev/ttyUSB0"));
    expected.insert(QStringLiteral("COM4"), QString::fromUtf8("/tmp/Gerät B"));
    const QMap<QString, QString> devices = ReadPortDevices(content);
    // Comparing the whole map also catches an entry too many, such as COM5, and a key left as
    // "com4".
    QCOMPARE(devices, expected);

#ifndef Q_OS_WIN
    // Only the listed names are redirected.
    QCOMPARE(DevicePathFor(QStringLiteral("COM1"), devices), QStringLiteral("/dev/ttyS0"));
    QCOMPARE(DevicePathFor(QStringLiteral("COM2"), devices), QStringLiteral("/dev/ttyUSB0"));
    // An empty entry means the same as no entry: COM3 keeps its usual device, whose number is one
    // lower than the port's.
    QCOMPARE(DevicePathFor(QStringLiteral("COM3"), devices), QStringLiteral("/dev/ttyS2"));
    QCOMPARE(DevicePathFor(QStringLiteral("COM4"), devices), QString::fromUtf8("/tmp/Gerät B"));
#endif

    QVERIFY(ReadPortDevices(QByteArray()).isEmpty());
    QVERIFY(ReadPortDevices("[Comport]\r\nDeviceName=COM2\r\n").isEmpty());
    // Saving the port name leaves the section alone.
    QCOMPARE(ReadPortDevices(WriteProfileString(content, kComport, kDeviceName, QStringLiteral("COM4"))), expected);
}

// Takes one path through the life of the file: missing, written for the first time, replaced by
// something shorter, and empty.
void TstSettingsFile::fileRoundTrip()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("Ombrix_Evaluation.INI"));

    // First run: no file, the default, then the two lines.
    QVERIFY(!ReadSettingsFile(path).has_value());
    // A missing file counts as empty content here, so the first run takes the same way through
    // WriteProfileString as later ones.
    WriteSettingsFile(path, WriteProfileString(ReadSettingsFile(path).value_or(QByteArray()), kComport, kDeviceName,
                                               QStringLiteral("COM1")));
    QCOMPARE(ReadAll(path), QByteArray("[Comport]\r\nDeviceName=COM1\r\n"));

    // A longer file is replaced as a whole by a shorter one.
    WriteAll(path, QByteArray(500, ';') + "\r\n[Comport]\r\nDeviceName=COM3\r\n");
    WriteSettingsFile(path, "[Comport]\r\nDeviceName=COM2\r\n");
    const std::optional<QByteArray> read = ReadSettingsFile(path);
    QVERIFY(read.has_value());
    QCOMPARE(*read, QByteArray("[Comport]\r\nDeviceName=COM2\r\n"));

    // An empty file reads as empty, not as missing.
    WriteAll(path, QByteArray());
    const std::optional<QByteArray> empty = ReadSettingsFile(path);
    // The caller can thus tell an empty file, which has a value without bytes, from a missing one,
    // which has no value.
    QVERIFY(empty.has_value() && empty->isEmpty());
}

// A missing file, a folder in place of a file and a missing parent folder are all reported by an
// empty optional; reading raises no exception for them.
void TstSettingsFile::readMissingOrUnreadable()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(!ReadSettingsFile(dir.filePath(QStringLiteral("missing.INI"))).has_value());
    QVERIFY(!ReadSettingsFile(dir.path()).has_value());
    QVERIFY(!ReadSettingsFile(dir.filePath(QStringLiteral("nope/x.INI"))).has_value());
}

void TstSettingsFile::unwritable_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("read-only file") << "read-only";
    QTest::newRow("folder missing") << "no folder";
    QTest::newRow("path inside a file") << "inside file";
    QTest::newRow("a folder of that name") << "folder";
}

void TstSettingsFile::unwritable()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray before = "[Comport]\r\nDeviceName=COM3\r\n";
    QString path;
    if (kind == QLatin1String("read-only")) {
        path = dir.filePath(QStringLiteral("Ombrix_Evaluation.INI"));
        WriteAll(path, before);
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    } else if (kind == QLatin1String("no folder")) {
        path = dir.filePath(QStringLiteral("gone/Ombrix_Evaluation.INI"));
    } else if (kind == QLatin1String("inside file")) {
        WriteAll(dir.filePath(QStringLiteral("Ombrix_Evaluation")), "program");
        path = dir.filePath(QStringLiteral("Ombrix_Evaluation/Ombrix_Evaluation.INI"));
    } else {
        path = dir.filePath(QStringLiteral("Ombrix_Evaluation.INI"));
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("Ombrix_Evaluation.INI")));
    }

    try {
        WriteSettingsFile(path, "[Comport]\r\nDeviceName=COM1\r\n");
        QFAIL("no error raised");
    } catch (const Exception& e) {
        QCOMPARE(e.Message, QStringLiteral("nach %1 kann nicht geschrieben werden").arg(QDir::toNativeSeparators(path)));
    }
    if (kind == QLatin1String("read-only"))
        QCOMPARE(ReadAll(path), before);
}

// In contrast to the rows of unwritable, opening succeeds here and the error comes with the data.
// With buffered writing it may not appear until the buffer is flushed, so success of the write
// call alone is not enough.
void TstSettingsFile::writeFailsPartWay()
{
    // A device that takes the open but refuses every byte.
    const QString full = QStringLiteral("/dev/full");
    // The device is a feature of Linux and some other systems; elsewhere the test is skipped
    // instead of failing.
    if (!QFile::exists(full))
        QSKIP("no /dev/full here");
    try {
        WriteSettingsFile(full, "[Comport]\r\nDeviceName=COM1\r\n");
        QFAIL("no error raised");
    } catch (const Exception& e) {
        QCOMPARE(e.Message, QStringLiteral("nach /dev/full kann nicht geschrieben werden"));
    }
}

OMBRIX_TEST_GUILESS_MAIN(TstSettingsFile)
#include "tst_settings_file.moc"
