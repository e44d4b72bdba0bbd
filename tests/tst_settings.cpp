// The settings file as the window uses it: the port name read at start-up
// selects and opens a port, and is written back at exit before the port is
// closed.

#include "link/PortNames.h"
#include "widgets/Controls.h"
#include "testing/FileFaults.h"
#include "testing/FormFixture.h"
#include "testing/TestFiles.h"
#include "testing/TestMain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>


// Runs the main window on a fake desktop and a fake port link to follow the stored port name from
// the settings file to the selected button, the open call and back to the file. Most cases prepare
// the file, then build the window, whose constructor reads it and may open the port. Destroying
// the window, or calling Shutdown, writes the name and then closes the port. The fakes record
// boxes and port calls for the checks. What a link hook observes at exit goes into locals, because
// the link is destroyed with the window.
class TestSettings : public QObject {
    Q_OBJECT
private slots:
    void startAndExit_data();
    void startAndExit();
    void otherLinesKeptByteForByte();
    void readOnlyFileShowsMessageAndSkipsClose();
    void portClosedAfterNameWritten();
    void openFailureAtStartUp();
    void selectionStoredAtExit();
    void portDevicesFromSettings();
    void settingsFilesThatAreNoSettingsFile_data();
    void settingsFilesThatAreNoSettingsFile();
    void settingsFileBehindALinkStaysALink();
    void fullDiskLeavesTheSettingsFileWhole();
    void settingsWrittenBeforeTheWindowComesApart();
};

void TestSettings::startAndExit_data()
{
    // A column of its own, because empty content alone could not tell a missing file from an empty
    // one.
    QTest::addColumn<bool>("hasFile");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("itemIndex");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<QByteArray>("written");

    const QStringList none;
    // Builds the smallest file with a name in it. The name's bytes are appended as they are, so
    // "COM\xE9" stays a single 8-bit byte; with "" the line ends right after the equals sign.
    const auto stored = [](const char* name) {
        return QByteArray("[Comport]\r\nDeviceName=") + name + "\r\n";
    };
    // Stands for one expected box. Only the number of entries is compared, not this text.
    const QString rangeBox = QStringLiteral("range");
    // The first button is selected without an open call, yet the exit still creates a file naming
    // COM1.
    QTest::newRow("no file") << false << QByteArray() << 0 << none << none << stored("COM1");
    QTest::newRow("COM3") << true << stored("COM3") << 2 << QStringList{"open COM3"} << none << stored("COM3");
    QTest::newRow("COM1") << true << stored("COM1") << 0 << none << none << stored("COM1");
    // Where the port is opened, the name of the selected button is what gets stored: com2 comes
    // back as COM2. Where nothing is opened, as with COM10, COM0 or CO, the stored text survives
    // unchanged.
    QTest::newRow("com2") << true << stored("com2") << 1 << QStringList{"open COM2"} << none << stored("COM2");
    // The fourth character picks the button, and what lies past the last one ends on it: '7' is
    // six after '1', but the index expected is 3, so COM4 is opened and stored. The X in the next
    // row goes the same way.
    QTest::newRow("COM7") << true << stored("COM7") << 3 << QStringList{"open COM4"} << none << stored("COM4");
    QTest::newRow("COMX") << true << stored("COMX") << 3 << QStringList{"open COM4"} << none << stored("COM4");
    // '0' is one before '1', which gives -1: no button selected, nothing opened and no box.
    QTest::newRow("COM0") << true << stored("COM0") << -1 << none << none << stored("COM0");
    // Only the '1' after COM counts, so this selects the first button, while the full name stays
    // in the file.
    QTest::newRow("COM10") << true << stored("COM10") << 0 << none << none << stored("COM10");
    QTest::newRow("8-bit character") << true << stored("COM\xE9") << -1 << none << none << stored("COM\xE9");
    // Too short to have a fourth character: a range error is shown, and the short name must still
    // survive the exit.
    QTest::newRow("CO") << true << stored("CO") << 0 << none << QStringList{rangeBox} << stored("CO");
    QTest::newRow("empty value") << true << stored("") << 0 << none << QStringList{rangeBox} << stored("");
    // The value read is already COM3, so the line keeps its blanks. The quoted name in the next
    // row is read as COM3 too, but its line is rewritten without the quotes.
    QTest::newRow("blanks around the value") << true << QByteArray("[Comport]\r\nDeviceName =  COM3  \r\n") << 2
                                             << QStringList{"open COM3"} << none
                                             << QByteArray("[Comport]\r\nDeviceName =  COM3  \r\n");
    QTest::newRow("quoted name") << true << QByteArray("[Comport]\r\nDeviceName=\"COM3\"\r\n") << 2
                                 << QStringList{"open COM3"} << none << stored("COM3");
    QTest::newRow("other letter cases") << true << QByteArray("[COMPORT]\r\ndevicename=COM3\r\n") << 2
                                        << QStringList{"open COM3"} << none
                                        << QByteArray("[COMPORT]\r\ndevicename=COM3\r\n");
    // A DeviceName under another section does not count. The default applies, and a new section is
    // added at the end with the old lines left in place.
    QTest::newRow("no Comport section") << true << QByteArray("[Other]\r\nDeviceName=COM3\r\n") << 0 << none
                                        << none
                                        << QByteArray("[Other]\r\nDeviceName=COM3\r\n[Comport]\r\nDeviceName=COM1\r\n");
}

// Runs once for each row above. All start-up effects are checked directly after construction,
// since selecting and opening happen inside the constructor.
void TestSettings::startAndExit()
{
    QFETCH(bool, hasFile);
    QFETCH(QByteArray, content);
    QFETCH(int, itemIndex);
    QFETCH(QStringList, calls);
    QFETCH(QStringList, boxes);
    QFETCH(QByteArray, written);

    QString path;
    {
        TFormFixture f(nullptr, content, hasFile);
        path = f.Desktop.SettingsPath;
        QCOMPARE(f.Form->ComPort->ItemIndex(), itemIndex);
        QCOMPARE(f.Comm->Calls, calls);
        QCOMPARE(f.Desktop.Boxes.size(), boxes.size());
        if (!boxes.isEmpty()) {
            // The short name's range error, through the default error display.
            QCOMPARE(f.Desktop.Boxes.first().Caption, QStringLiteral("Ombrix_Evaluation"));
            QCOMPARE(f.Desktop.Boxes.first().Icon, miStop);
            QVERIFY(!f.Form->XComm1->GetOpened());
        }
        // Destroying the window triggers the write. The fixture itself stays, so its desktop can
        // still be asked whether the exit added a box.
        f.Form.reset();
        QCOMPARE(ReadAll(path), written);
        QCOMPARE(f.Desktop.Boxes.size(), boxes.size());
    }
}

void TestSettings::otherLinesKeptByteForByte()
{
    // Mixed line ends, a blank before a line end, odd letter cases and a last line without a line
    // end: each would change if the file were rebuilt from parsed values. The name stays COM2, so
    // the whole file must come back identical.
    const QByteArray before = "; comment\r\n[Ports]\r\nCOM4=/dev/ttyACM0\r\n\r\n[comport]\r\n"
                              "Other = x \r\nDEVICENAME=COM2\r\nLast=1\n[Tail]\r\nz=9";
    const QByteArray after = "; comment\r\n[Ports]\r\nCOM4=/dev/ttyACM0\r\n\r\n[comport]\r\n"
                             "Other = x \r\nDEVICENAME=COM2\r\nLast=1\n[Tail]\r\nz=9";
    TFormFixture f(nullptr, before, true);
    QCOMPARE(f.Comm->Calls, QStringList{"open COM2"});
    const QString path = f.Desktop.SettingsPath;
    f.Form.reset();
    QCOMPARE(ReadAll(path), after);
}

void TestSettings::readOnlyFileShowsMessageAndSkipsClose()
{
    TFormFixture f(nullptr, "[Comport]\r\nDeviceName=COM3\r\n", true);
    // The port has to be open here, or a missing close at exit would prove nothing.
    QVERIFY(f.Comm->Opened);
    const QString path = f.Desktop.SettingsPath;
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    bool closedByHandler = false;
    // Set before the window goes, as the hook fires only on an explicit close and not when the
    // link is destroyed.
    f.Comm->WhileClosing = [&] { closedByHandler = true; };
    f.Form.reset();
    QCOMPARE(f.Desktop.BoxTexts(),
             QStringList{QStringLiteral("nach %1 kann nicht geschrieben werden.").arg(QDir::toNativeSeparators(path))});
    QCOMPARE(f.Desktop.Boxes.first().Caption, QStringLiteral("Ombrix_Evaluation"));
    // The explicit close was skipped; destroying the link closes the port.
    QVERIFY(!closedByHandler);
    QCOMPARE(ReadAll(path), QByteArray("[Comport]\r\nDeviceName=COM3\r\n"));
}

void TestSettings::portClosedAfterNameWritten()
{
    // Starting from COM1 makes the order visible: the file still says COM1 until the exit, so
    // reading COM3 inside the closing hook means the write came first.
    TFormFixture f(nullptr, "[Comport]\r\nDeviceName=COM1\r\n", true);
    f.Form->ComPort->SetItemIndex(2);
    QVERIFY(f.Comm->Opened);
    const QString path = f.Desktop.SettingsPath;
    QByteArray atClose;
    f.Comm->WhileClosing = [&] { atClose = ReadAll(path); };
    f.Form.reset();
    QCOMPARE(atClose, QByteArray("[Comport]\r\nDeviceName=COM3\r\n"));
}

void TestSettings::openFailureAtStartUp()
{
    // The window's own link is made before FormCreate, so the failure is
    // prepared on a fake handed in.
    QTemporaryDir dir;
    TTestDesktop desktop;
    desktop.SettingsPath = dir.filePath(QStringLiteral("x.INI"));
    {
        QFile file(desktop.SettingsPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[Comport]\r\nDeviceName=COM3\r\n");
    }
    auto* comm = new TFakeComm;
    // Must be set before the form is built, because the constructor already tries to open COM3.
    comm->FailOpen = true;
    {
        TForm1 form(desktop, comm);
        QCOMPARE(desktop.BoxTexts(), QStringList{"Could not open device"});
        // This box has no caption and no icon, unlike the range error in startAndExit, which comes
        // with a caption and miStop.
        QCOMPARE(desktop.Boxes.first().Caption, QString());
        QCOMPARE(desktop.Boxes.first().Icon, miNone);
        QCOMPARE(desktop.Boxes.first().Buttons, mbOK);
        QVERIFY(!comm->Opened);
        // The failed open does not undo the selection; the button and the link's device name stay
        // at COM3, and so the file is unchanged after the exit.
        QCOMPARE(form.ComPort->ItemIndex(), 2);
        QCOMPARE(comm->DeviceName(), QStringLiteral("COM3"));
        // Commands then report the closed port.
        form.Button2->click();
        QCOMPARE(desktop.BoxTexts().last(), QStringLiteral("Device not opened."));
    }
    QCOMPARE(ReadAll(desktop.SettingsPath), QByteArray("[Comport]\r\nDeviceName=COM3\r\n"));
}

void TestSettings::selectionStoredAtExit()
{
    TFormFixture f;
    f.Form->ComPort->SetItemIndex(3);
    f.Form->ComPort->SetItemIndex(1);
    // Changing the selection closes the open port before the next one is opened. Only the last
    // choice is stored; COM4 leaves no trace in the file.
    QCOMPARE(f.Comm->Calls, (QStringList{"open COM4", "close", "open COM2"}));
    const QString path = f.Desktop.SettingsPath;
    f.Form.reset();
    QCOMPARE(ReadAll(path), QByteArray("[Comport]\r\nDeviceName=COM2\r\n"));
}

void TestSettings::portDevicesFromSettings()
{
    // The second entry has a lower-case key and blanks around its value; both must be accepted for
    // COM4 to get its path.
    TFormFixture f(nullptr, "[Ports]\r\nCOM2=/dev/ttyUSB0\r\ncom4 = /dev/ttyACM1 \r\n", true);
    // COM1 has no entry, so its tip is the path DevicePathFor gives with an empty table.
    QCOMPARE(f.Form->ComPort->Button(0)->toolTip(), DevicePathFor(QStringLiteral("COM1"), {}));
    QCOMPARE(f.Form->ComPort->Button(1)->toolTip(), QStringLiteral("/dev/ttyUSB0"));
    QCOMPARE(f.Form->ComPort->Button(3)->toolTip(), QStringLiteral("/dev/ttyACM1"));
    QCOMPARE(f.Form->XComm1->PortDevices.value(QStringLiteral("COM2")), QStringLiteral("/dev/ttyUSB0"));
    // The section is read, never written.
    const QString path = f.Desktop.SettingsPath;
    f.Form.reset();
    QCOMPARE(ReadAll(path), QByteArray("[Ports]\r\nCOM2=/dev/ttyUSB0\r\ncom4 = /dev/ttyACM1 \r\n"
                                       "[Comport]\r\nDeviceName=COM1\r\n"));
}

// A settings file that is none: a named pipe (reading it would wait for a
// writer for good), a link to /dev/zero (never ends), a folder, a file of
// 50 MB. The window comes up at once with the defaults; at exit the file is
// left as it is, and the box says why.
void TestSettings::settingsFilesThatAreNoSettingsFile_data()
{
    // The kind selects how the test below prepares the path; the reason is the text expected
    // inside the box at exit.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("named pipe") << "fifo" << "it is not a regular file";
    QTest::newRow("a device (/dev/zero, NUL)") << "zero" << "it is not a regular file";
    QTest::newRow("folder") << "folder" << "it is a folder";
    QTest::newRow("50 MB of line feeds") << "large" << "it is larger than 1 MiB";
}

void TestSettings::settingsFilesThatAreNoSettingsFile()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    TTestDesktop desktop;
    desktop.SettingsPath = dir.filePath(QStringLiteral("ombrix-evaluation.INI"));
    const QByteArray path = QFile::encodeName(desktop.SettingsPath);
    if (kind == QLatin1String("fifo")) {
        if (!MakeNamedPipe(desktop.SettingsPath))
            QSKIP("no named pipes here");
    } else if (kind == QLatin1String("zero")) {
        // The path may be replaced here, so later checks use desktop.SettingsPath; an empty result
        // means no device could be put in place.
        desktop.SettingsPath = DeviceInPlaceOfFile(desktop.SettingsPath);
        QVERIFY(!desktop.SettingsPath.isEmpty());
    } else if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkdir(desktop.SettingsPath));
    } else {
        QFile file(desktop.SettingsPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Fifty blocks of 1 MiB, far over the 1 MiB limit named in the expected reason.
        const QByteArray block(1024 * 1024, '\n');
        for (int i = 0; i < 50; ++i)
            QCOMPARE(file.write(block), block.size());
    }
    // Taken before the window exists, so that the comparison at the end covers both start-up and
    // exit.
    const QFileInfo before(desktop.SettingsPath);
    auto* comm = new TFakeComm;
    {
        TForm1 form(desktop, comm);
        QCOMPARE(form.ComPort->ItemIndex(), 0);
        QCOMPARE(comm->DeviceName(), QStringLiteral("COM1"));
        QVERIFY(comm->Calls.isEmpty());
        // Start-up stays silent about the unusable file; the reason is told only when the exit
        // cannot store the name.
        QVERIFY(desktop.Boxes.isEmpty());
    }
    QCOMPARE(desktop.BoxTexts(),
             QStringList{QStringLiteral("nach %1 kann nicht geschrieben werden (%2; the file was not read at start-up "
                                        "and is left as it is)")
                             .arg(QDir::toNativeSeparators(desktop.SettingsPath), reason)});
    const QFileInfo after(desktop.SettingsPath);
    QCOMPARE(after.isSymLink(), before.isSymLink());
    QCOMPARE(after.isFile(), before.isFile());
    QCOMPARE(after.isDir(), before.isDir());
    QCOMPARE(after.size(), before.size());
}

void TestSettings::settingsFileBehindALinkStaysALink()
{
#ifdef Q_OS_WIN
    QSKIP("QFile::link makes a shortcut file on Windows, which opening a file does not follow");
#endif
    QTemporaryDir dir;
    // The target lies in another folder than the link, so a file written beside the link would not
    // reach it.
    const QString target = dir.filePath(QStringLiteral("settings/real.INI"));
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("settings"))));
    {
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[Ports]\r\nCOM3=/dev/ttyACM0\r\n");
    }
    // Group may read, others may not: a mode that a file newly created in its place would be
    // unlikely to have by chance, so the check at the end notices a lost mode.
    QVERIFY(QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    TTestDesktop desktop;
    desktop.SettingsPath = dir.filePath(QStringLiteral("ombrix-evaluation.INI"));
    QVERIFY(QFile::link(target, desktop.SettingsPath));
    {
        TForm1 form(desktop, new TFakeComm);
        form.ComPort->SetItemIndex(2);
    }
    QVERIFY(desktop.Boxes.isEmpty());
    QVERIFY(QFileInfo(desktop.SettingsPath).isSymLink());
    QCOMPARE(ReadAll(target), QByteArray("[Ports]\r\nCOM3=/dev/ttyACM0\r\n[Comport]\r\nDeviceName=COM3\r\n"));
    // The mask picks out the owner, group and other bits, as Qt can also report separate flags for
    // the current user.
    QCOMPARE(QFileInfo(target).permissions() & (QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther),
             QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
}

void TestSettings::fullDiskLeavesTheSettingsFileWhole()
{
    // On a full disk the write fails part way; the user's file stays whole
    // (the next start must not read "COM3=/de").
    const QByteArray before = "[Ports]\r\nCOM3=/dev/ttyACM0\r\n[Comport]\r\nDeviceName=COM1\r\n";
    TFormFixture f(nullptr, before, true);
    f.Form->ComPort->SetItemIndex(2);
    const QString path = f.Desktop.SettingsPath;
    {
        // The file has 56 bytes and so has its new content. A limit of 30 bytes ends two bytes
        // into the [Comport] line, so overwriting in place would lose the name. It is set only
        // now, after the fixture has written its own file.
        TFileSizeLimit full(30);
        if (!full.Holds())
            QSKIP("no file size limit here");
        f.Form.reset();
    }
    QCOMPARE(f.Desktop.BoxTexts(),
             QStringList{QStringLiteral("nach %1 kann nicht geschrieben werden.").arg(QDir::toNativeSeparators(path))});
    QCOMPARE(ReadAll(path), before);
    // Hidden files are listed too, so a temporary file left behind by the failed write would show
    // up.
    QCOMPARE(QDir(f.Dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"ombrix-evaluation.INI"});
}

void TestSettings::settingsWrittenBeforeTheWindowComesApart()
{
    // Shutdown writes the settings and closes the port while the window is
    // whole; no data event reaches it from then on, also not from inside
    // the box of a failed write.
    TFormFixture f(nullptr, "[Comport]\r\nDeviceName=COM2\r\n", true);
    // Makes the write in Shutdown fail, which opens the box that the hook below needs.
    QVERIFY(QFile::setPermissions(f.Desktop.SettingsPath, QFile::ReadOwner));
    int events = 0;
    f.Desktop.WhileBoxOpen = [&](const TTestDesktop::TBox&) {
        // Data arrives while the box is open, when the window still exists but is already shutting
        // down. A second line in the memo would show that the event got through.
        f.Comm->Deliver(TFormFixture::Hex("11 64 A5 E6 C8 00"));
        events += f.Form->Memo1->LineCount() > 1 ? 1 : 0;
    };
    f.Form->Shutdown();
    QVERIFY(f.Form->isHidden());
    QCOMPARE(f.Desktop.Boxes.size(), 1);
    QCOMPARE(events, 0);
    // The label still has its initial text, so the data did not reach the display by another way
    // than the memo either.
    QCOMPARE(f.Form->Leistung->text(), QStringLiteral("Leistung"));
    // Once only: destroying the window runs nothing more.
    f.Form.reset();
    // The file is still read-only, so a second attempt to write would have brought a second box.
    QCOMPARE(f.Desktop.Boxes.size(), 1);
}

OMBRIX_TEST_MAIN(TestSettings)
#include "tst_settings.moc"
