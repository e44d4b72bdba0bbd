// The energy log file: Save Data writes Memo3, Load Data reads a file back
// into Memo3 and the chart, on PCs of any regional settings.

#include "widgets/Chart.h"
#include "logfile/LogFile.h"
#include "widgets/Controls.h"
#include "testing/FileFaults.h"
#include "testing/FormFixture.h"
#include "testing/TestFiles.h"
#include "base/SystemErrors.h"
#include "testing/TestMain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

#include <cerrno>


// Drives a real form without a person or a device: a test puts data in with Comm->Deliver or
// Memo3, presses Button8 to save or Button6 to load, and then compares the file on disk, Memo3,
// the bars of Series1 and the recorded message boxes. The fake Desktop answers the dialogs, so
// SaveAnswer, OpenAnswer and, where a date matters, Clock must be set before the click or delivery
// that uses them; an answer that is reset stands for Cancel. Each test builds its own
// TFormFixture, so no state passes from one to the next. The functions ending in _data supply the
// rows that the test of the same name fetches by column name.
class TestLogFile : public QObject {
    Q_OBJECT
private slots:
    void roundTrip_data();
    void roundTrip();
    void load_data();
    void load();
    void cancelKeepsReadOut();
    void openDialogProposesLastName();
    void filesThatAreNoLogFile_data();
    void filesThatAreNoLogFile();
    void unreadableFile();
    void saveBeforeReadOut();
    void saveWhereNoTemporaryFileCanBeMade();
    void saveIntoImpossiblePath();
    void failedSaveKeepsExistingFile();
    void dumpDuringLoadDialogIsReplaced();
    void bytesRoundTrip();
    void whatIsSavedLoadsBack_data();
    void whatIsSavedLoadsBack();
};

namespace {

// A break at the very end of the text adds no line here: a file of four lines that ends in CR LF
// gives four entries, not five.
QStringList MemoLines(const TMemo* memo)
{
    QStringList lines;
    for (int i = 0; i < memo->LineCount(); ++i)
        lines << memo->Line(i);
    return lines;
}

// Pairs each bar's date (x, in days) with its value (y), so that one comparison of two lists
// checks number, dates and values together.
QList<QPointF> Points(const TBarSeries* series)
{
    QList<QPointF> points;
    for (int i = 0; i < series->Count(); ++i)
        points << QPointF(series->XValue(i), series->YValue(i));
    return points;
}

// A three-day read-out from 14 April: 1200, 0 and 845 Wh.
QByteArray ThreeDayDump()
{
    // The zero fill is also data: bytes 5 and 6 stay 0 and are the second day's value.
    QByteArray b(255, '\0');
    b[0] = 8;
    b[1] = 4;
    b[2] = 14;
    // Values are stored low byte first: 1200 is 0x04B0, so byte 3 becomes 0xB0 and byte 4 0x04;
    // 845 is 0x034D, giving 0x4D and 0x03 in bytes 7 and 8.
    b[3] = static_cast<char>(1200 & 0xFF);
    b[4] = static_cast<char>(1200 >> 8);
    b[7] = static_cast<char>(845 & 0xFF);
    b[8] = static_cast<char>(845 >> 8);
    return b;
}

} // namespace

void TestLogFile::roundTrip_data()
{
    // The expected file is the same for all three rows: the date in the file must not follow the
    // PC's date order or separator, or a file saved on one PC would not load on another.
    QTest::addColumn<TRegionalSettings>("regional");
    QTest::newRow("day-month-year with .") << GermanRegional();
    QTest::newRow("month-day-year with /") << UsRegional();
    QTest::newRow("ISO with -") << IsoRegional();
}

void TestLogFile::roundTrip()
{
    QFETCH(TRegionalSettings, regional);
    TFormFixture f;
    TForm1& form = *f.Form;
    f.Desktop.RegionalSettings = regional;
    // The dump carries a month and a day but no year, so the 2002 expected below depends on this
    // clock, which must be set before the dump is delivered.
    f.Desktop.Clock = QDateTime(QDate(2002, 6, 1), QTime(8, 0));
    f.Comm->Deliver(ThreeDayDump());
    const QList<QPointF> bars = Points(form.Series1);
    QCOMPARE(bars.size(), 3);

    const QString path = f.Dir.filePath(QStringLiteral("OB-Logfile_14.04.2002"));
    f.Desktop.SaveAnswer = path;
    form.Button8->click();
    QCOMPARE(f.Desktop.SaveRequests.size(), 1);
    QCOMPARE(f.Desktop.SaveRequests.first().FileName, QStringLiteral("OB-Logfile_14.04.2002"));
    QCOMPARE(f.Desktop.SaveRequests.first().DefaultExt, QStringLiteral("txt"));
    // The file is compared byte by byte: date as day.month.year, one value a line, and CR LF after
    // every line including the last.
    QCOMPARE(ReadAll(path), QByteArray("14.04.2002\r\n1200\r\n0\r\n845\r\n"));

    // Memo and chart are emptied so that what is found after loading can only have come from the
    // file.
    form.Memo3->ClearLines();
    form.Series1->ClearPoints();
    f.Desktop.OpenAnswer = path;
    form.Button6->click();
    QCOMPARE(MemoLines(form.Memo3), (QStringList{"14.04.2002", "1200", "0", "845"}));
    QCOMPARE(Points(form.Series1), bars);
    QCOMPARE(QDateFromDateTime(form.Series1->XValue(0)), QDate(2002, 4, 14));
    // Each value stands one day after the one before, so the third bar of a read-out from 14 April
    // is on the 16th.
    QCOMPARE(QDateFromDateTime(form.Series1->XValue(2)), QDate(2002, 4, 16));
    QCOMPARE(form.Tage->text(), QStringLiteral("3"));
    QCOMPARE(form.Datum->text(), QStringLiteral("14.04.2002"));
    QVERIFY(f.Desktop.Boxes.isEmpty());
}

void TestLogFile::load_data()
{
    // memoLines counts every line of the file, values only those that become bars. firstX is the
    // date of the first bar and is not looked at when values is empty.
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("memoLines");
    QTest::addColumn<QList<double>>("values");
    QTest::addColumn<double>("firstX");

    const double april14 = EncodeDate(2002, 4, 14);
    // The chart ends at the first line that is no number: 1 and 2 are drawn, and the 5 after "abc"
    // is not, though Memo3 still shows all five lines.
    QTest::newRow("line 4 abc") << QByteArray("14.04.2002\r\n1\r\n2\r\nabc\r\n5\r\n") << 5 << QList<double>{1, 2}
                                << april14;
    QTest::newRow("empty file") << QByteArray() << 0 << QList<double>{} << 0.0;
    QTest::newRow("date line only") << QByteArray("14.04.2002\r\n") << 1 << QList<double>{} << 0.0;
    QTest::newRow("70000 and -5") << QByteArray("14.04.2002\r\n70000\r\n-5\r\n") << 3 << QList<double>{70000, -5}
                                  << april14;
    // Without a valid date in the first line nothing is drawn, even if the values after it are
    // good.
    QTest::newRow("31.02.2002") << QByteArray("31.02.2002\r\n1\r\n2\r\n") << 3 << QList<double>{} << 0.0;
    QTest::newRow("empty line after the last value")
        << QByteArray("14.04.2002\r\n1\r\n2\r\n\r\n") << 4 << QList<double>{1, 2} << april14;
    // A second date line is no number either, so only the first read-out's bars appear.
    QTest::newRow("two read-outs") << QByteArray("14.04.2002\r\n1\r\n01.05.2002\r\n2\r\n") << 4
                                   << QList<double>{1} << april14;
    // LF, a lone CR and CR LF each end one line, and the last line needs no break: four lines in
    // all.
    QTest::newRow("LF and lone CR") << QByteArray("14.04.2002\n1\r2\r\n3") << 4 << QList<double>{1, 2, 3}
                                    << april14;
    // Values may be hexadecimal with $ or 0x and may have blanks in front; a blank behind the
    // number, as in the last row, ends the chart instead.
    QTest::newRow("hexadecimal and blanks") << QByteArray("14.04.2002\r\n$FF\r\n  0x10\r\n") << 3
                                            << QList<double>{255, 16} << april14;
    // Dates are counted in days, so noon adds 0.5.
    QTest::newRow("time of day") << QByteArray("14.04.2002 12:00\r\n7\r\n") << 2 << QList<double>{7}
                                 << april14 + 0.5;
    QTest::newRow("two-digit year") << QByteArray("14.04.02\r\n7\r\n") << 2 << QList<double>{7} << april14;
    // A lone "12" is taken as an hour with no date, which is 0.5; the two bars then stand at 0.5
    // and 1.5.
    QTest::newRow("hour alone") << QByteArray("12\r\n7\r\n8\r\n") << 3 << QList<double>{7, 8} << 0.5;
    QTest::newRow("value with trailing blank") << QByteArray("14.04.2002\r\n1\r\n2 \r\n") << 3
                                               << QList<double>{1} << april14;
}

void TestLogFile::load()
{
    QFETCH(QByteArray, file);
    QFETCH(int, memoLines);
    QFETCH(QList<double>, values);
    QFETCH(double, firstX);
    TFormFixture f;
    TForm1& form = *f.Form;
    // The clock is set years past the files' dates, so a 2002 on the chart must have been read
    // from the file; this matters most for the row with the year "02".
    f.Desktop.Clock = QDateTime(QDate(2026, 12, 15), QTime(8, 0));
    const QString path = f.Dir.filePath(QStringLiteral("log.txt"));
    WriteAll(path, file);
    f.Desktop.OpenAnswer = path;
    form.Button6->click();
    QCOMPARE(form.Memo3->LineCount(), memoLines);
    // Memo3 must hold the whole decoded text, including the lines at which the chart stopped.
    QCOMPARE(form.Memo3->Text(), DecodeLogFile(file));
    QCOMPARE(form.Series1->Count(), values.size());
    for (int i = 0; i < values.size(); ++i) {
        QCOMPARE(form.Series1->YValue(i), values[i]);
        QCOMPARE(form.Series1->XValue(i), firstX + i);
    }
    QVERIFY(f.Desktop.Boxes.isEmpty());
}

void TestLogFile::cancelKeepsReadOut()
{
    TFormFixture f;
    TForm1& form = *f.Form;
    f.Desktop.Clock = QDateTime(QDate(2002, 6, 1), QTime(8, 0));
    f.Comm->Deliver(ThreeDayDump());
    const QString memo = form.Memo3->Text();
    const QList<QPointF> bars = Points(form.Series1);
    // No answer means that the user pressed Cancel.
    f.Desktop.OpenAnswer.reset();
    form.Button6->click();
    // Shows that the dialog did open; otherwise a button that does nothing would pass the checks
    // below.
    QCOMPARE(f.Desktop.OpenRequests.size(), 1);
    QCOMPARE(form.Memo3->Text(), memo);
    QCOMPARE(Points(form.Series1), bars);
    QCOMPARE(form.Tage->text(), QStringLiteral("3"));
    QCOMPARE(form.Datum->text(), QStringLiteral("14.04.2002"));
}

void TestLogFile::openDialogProposesLastName()
{
    TFormFixture f;
    TForm1& form = *f.Form;
    const QString path = f.Dir.filePath(QStringLiteral("a.txt"));
    WriteAll(path, "14.04.2002\r\n");
    f.Desktop.OpenAnswer = path;
    form.Button6->click();
    // The second press is cancelled, since only the name it proposes is of interest.
    f.Desktop.OpenAnswer.reset();
    form.Button6->click();
    QCOMPARE(f.Desktop.OpenRequests.size(), 2);
    QCOMPARE(f.Desktop.OpenRequests[0].FileName, QString());
    QCOMPARE(f.Desktop.OpenRequests[1].FileName, path);
    QCOMPARE(f.Desktop.OpenRequests[1].DefaultExt, QStringLiteral("txt"));
    // A file that cannot be read is named in a box; the read-out stays.
    form.Memo3->AddLine(QStringLiteral("x"));
    const QString missing = f.Dir.filePath(QStringLiteral("missing.txt"));
    f.Desktop.OpenAnswer = missing;
    form.Button6->click();
    QCOMPARE(MemoLines(form.Memo3), (QStringList{"14.04.2002", "x"}));
#ifdef Q_OS_WIN
    // The reason in the box is the system's own text, so the expected text is taken from the
    // system too, by the error number each platform uses for a missing file.
    const QString notFound = SystemErrorText(2); // ERROR_FILE_NOT_FOUND
#else
    const QString notFound = SystemErrorText(ENOENT);
#endif
    QCOMPARE(f.Desktop.BoxTexts(), QStringList{QDir::toNativeSeparators(missing) + QStringLiteral(" could not be loaded: ") + notFound});
    QCOMPARE(f.Desktop.Boxes.first().Caption, QStringLiteral("Ombrix_Evaluation"));
    QCOMPARE(f.Desktop.Boxes.first().Icon, miStop);
    // The dialog proposes the name typed, existing or not.
    form.Button6->click();
    // OpenAnswer still names the missing file, so this press fails as well; only the request it
    // recorded is checked.
    QCOMPARE(f.Desktop.OpenRequests.last().FileName, missing);
}

// Files that are no log file: each is refused at once with a box naming it
// and the reason, and the read-out shown stays as it was. None may block
// the window (a named pipe opened for reading waits for a writer) or fill
// the memory (a link to /dev/zero never ends).
void TestLogFile::filesThatAreNoLogFile_data()
{
    // The kind tells the test what to create at the path, the reason is the end of the box text
    // expected.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("named pipe") << "fifo" << "it is not a regular file";
    QTest::newRow("a device (/dev/zero, NUL)") << "zero" << "it is not a regular file";
    QTest::newRow("folder") << "folder" << "it is a folder";
    QTest::newRow("one line of 17 MB") << "long line" << "it is larger than 16 MiB";
    QTest::newRow("100 MB of value lines") << "many lines" << "it is larger than 16 MiB";
}

void TestLogFile::filesThatAreNoLogFile()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    TFormFixture f;
    TForm1& form = *f.Form;
    f.Desktop.Clock = QDateTime(QDate(2002, 6, 1), QTime(8, 0));
    f.Comm->Deliver(ThreeDayDump());
    // A read-out is on show before the bad file is chosen, so that the test can tell "left alone"
    // from "emptied".
    const QStringList readOut = MemoLines(form.Memo3);
    QCOMPARE(form.Series1->Count(), 3);

    QString path = f.Dir.filePath(QStringLiteral("bad.txt"));
    if (kind == QLatin1String("fifo")) {
        if (!MakeNamedPipe(path))
            QSKIP("no named pipes here");
    } else if (kind == QLatin1String("zero")) {
        // The device may lie under another path than the one asked for; the box must name the path
        // returned, which is why path is replaced. An empty one means that none could be provided.
        path = DeviceInPlaceOfFile(path);
        QVERIFY(!path.isEmpty());
    } else if (kind == QLatin1String("folder")) {
        QVERIFY(QDir(f.Dir.path()).mkdir(QStringLiteral("bad.txt")));
    } else if (kind == QLatin1String("long line")) {
        // A single line without a break, 17 MiB plus the 12 bytes of the date line, so over the
        // limit of 16 MiB by length alone.
        WriteAll(path, "14.04.2002\r\n" + QByteArray(17 * 1024 * 1024, '7'));
    } else {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Written in blocks so that the test itself needs little memory: 6 bytes times 100,000 is
        // 600,000 a block, and 150 blocks make 90,000,000 bytes against a limit of 16,777,216.
        const QByteArray block = QByteArray("1234\r\n").repeated(100000);
        for (int i = 0; i < 150; ++i)
            QCOMPARE(file.write(block), block.size());
    }
    f.Desktop.OpenAnswer = path;
    form.Button6->click();
    QCOMPARE(f.Desktop.BoxTexts(), QStringList{QDir::toNativeSeparators(path) + QStringLiteral(" could not be loaded: ") + reason});
    QCOMPARE(MemoLines(form.Memo3), readOut);
    QCOMPARE(form.Series1->Count(), 3);
}

void TestLogFile::unreadableFile()
{
    // Permission bits do not stop a user such as root, who could read the file all the same and
    // fail the test for no reason. The guard lives to the end of the function and so covers the
    // click below.
    TPermissionBitsHold bits;
    if (!bits.Holds())
        QSKIP("permission bits cannot be made to hold here");
    TFormFixture f;
    TForm1& form = *f.Form;
    form.Memo3->AddLine(QStringLiteral("x"));
    const QString path = f.Dir.filePath(QStringLiteral("secret.txt"));
    WriteAll(path, "14.04.2002\r\n");
    // The owner keeps only the right to write, so opening the file for reading is refused.
    QVERIFY(QFile::setPermissions(path, QFile::WriteOwner));
    f.Desktop.OpenAnswer = path;
    form.Button6->click();
    QCOMPARE(f.Desktop.BoxTexts(), QStringList{QDir::toNativeSeparators(path) + QStringLiteral(" could not be loaded: Permission denied")});
    QCOMPARE(MemoLines(form.Memo3), QStringList{"x"});
}

void TestLogFile::saveBeforeReadOut()
{
    TFormFixture f;
    TForm1& form = *f.Form;
    const QString path = f.Dir.filePath(QStringLiteral("empty.txt"));
    WriteAll(path, "old content");
    f.Desktop.SaveAnswer = path;
    form.Button8->click();
    // With no read-out yet, the proposed name ends in the word "Datum" where the date would be.
    QCOMPARE(f.Desktop.SaveRequests.first().FileName, QStringLiteral("OB-Logfile_Datum"));
    // An empty Memo3 is still saved: the old content gives way to a file of no bytes.
    QCOMPARE(ReadAll(path), QByteArray());
    // Cancel writes nothing.
    form.Memo3->AddLine(QStringLiteral("1"));
    f.Desktop.SaveAnswer.reset();
    form.Button8->click();
    QCOMPARE(ReadAll(path), QByteArray());
    // A line the user typed without a break is written as it stands.
    form.Memo3->SetText(QStringLiteral("14.04.2002\n5"));
    f.Desktop.SaveAnswer = path;
    form.Button8->click();
    // The inner break becomes CR LF, but none is added after the 5.
    QCOMPARE(ReadAll(path), QByteArray("14.04.2002\r\n5"));
}

void TestLogFile::saveIntoImpossiblePath()
{
    TFormFixture f;
    TForm1& form = *f.Form;
    form.Memo3->AddLine(QStringLiteral("14.04.2002"));
    const QString plainFile = f.Dir.filePath(QStringLiteral("plain"));
    WriteAll(plainFile, "x");
    // The path uses a plain file as if it were a folder, which no rights can make possible, so the
    // save fails for every user.
    const QString path = plainFile + QStringLiteral("/log.txt");
    f.Desktop.SaveAnswer = path;
    form.Button8->click();
    QCOMPARE(f.Desktop.Boxes.size(), 1);
    // Only the path is looked for in the text, because the system's reason differs between
    // platforms.
    QVERIFY2(f.Desktop.Boxes.first().Text.contains(QDir::toNativeSeparators(path)), qPrintable(f.Desktop.Boxes.first().Text));
    QCOMPARE(f.Desktop.Boxes.first().Buttons, mbOK);
    QCOMPARE(ReadAll(plainFile), QByteArray("x"));
}

void TestLogFile::saveWhereNoTemporaryFileCanBeMade()
{
    // A folder where the user may not create files, holding a file that
    // the user may write: the file is written in place.
    TFormFixture f;
    TForm1& form = *f.Form;
    form.Memo3->SetText(QStringLiteral("14.04.2002\n1200\n"));
    QVERIFY(QDir(f.Dir.path()).mkdir(QStringLiteral("shared")));
    const QString folder = f.Dir.filePath(QStringLiteral("shared"));
    const QString path = folder + QStringLiteral("/log.txt");
    // Longer than what will be saved, 30 bytes against 18: writing in place without cutting the
    // file first would leave 12 old bytes at the end.
    WriteAll(path, "old contents that are longer\r\n");
    // Others get the same rights as the owner, so the outcome does not depend on which of the two
    // the saving process counts as.
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther | QFile::WriteOther));
    // The folder can be read and entered but not written, so no new file can be made in it, while
    // the existing one stays writable.
    QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther));
    f.Desktop.SaveAnswer = path;
    {
        TPermissionBitsHold bits;
        if (!bits.Holds())
            QSKIP("permission bits cannot be made to hold here");
        form.Button8->click();
    }
    // The right to write comes back before the test ends, since files in a folder without it
    // cannot be deleted when the fixture cleans up.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QCOMPARE(f.Desktop.BoxTexts(), QStringList());
    QCOMPARE(ReadAll(path), QByteArray("14.04.2002\r\n1200\r\n"));
    // Hidden files are listed too, so that a leftover temporary file with a leading dot would be
    // noticed.
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"log.txt"});
}

void TestLogFile::failedSaveKeepsExistingFile()
{
    // A write that fails part way (here: the file size limit, which holds
    // for root too) must leave the existing file as it was.
    TFormFixture f;
    TForm1& form = *f.Form;
    const QString path = f.Dir.filePath(QStringLiteral("good.txt"));
    const QByteArray good = "14.04.2002\r\n1200\r\n";
    WriteAll(path, good);
    QString text;
    // The numbers 0 to 199 make 890 bytes with CR LF (10 lines of 3, 90 of 4 and 100 of 5), well
    // past the limit of 64 set below, so the write starts and then fails.
    for (int i = 0; i < 200; ++i)
        text += QStringLiteral("%1\n").arg(i);
    form.Memo3->SetText(text);

    f.Desktop.SaveAnswer = path;
    {
        // Kept to a block of its own so that the limit covers the save and not the checks after
        // it.
        TFileSizeLimit full(64);
        if (!full.Holds())
            QSKIP("no file size limit here");
        form.Button8->click();
    }

    QCOMPARE(ReadAll(path), good);
    QCOMPARE(f.Desktop.Boxes.size(), 1);
    QVERIFY2(f.Desktop.Boxes.first().Text.contains(QDir::toNativeSeparators(path)), qPrintable(f.Desktop.Boxes.first().Text));
    // No temporary file is left behind.
    QCOMPARE(QDir(f.Dir.path()).entryList(QDir::Files | QDir::Hidden),
             (QStringList{"good.txt", "ombrix-evaluation.INI"}).filter(QStringLiteral("good")));
}

void TestLogFile::dumpDuringLoadDialogIsReplaced()
{
    TFormFixture f;
    TForm1& form = *f.Form;
    f.Desktop.Clock = QDateTime(QDate(2002, 6, 1), QTime(8, 0));
    const QString path = f.Dir.filePath(QStringLiteral("may.txt"));
    WriteAll(path, "01.05.2002\r\n7\r\n8\r\n");
    f.Desktop.OpenAnswer = path;
    // The dump arrives after the button was pressed but before the dialog returns the file, so for
    // a moment Memo3 and the chart hold the April read-out.
    f.Desktop.WhileDialogOpen = [&] { f.Comm->Deliver(ThreeDayDump()); };
    form.Button6->click();
    QCOMPARE(MemoLines(form.Memo3), (QStringList{"01.05.2002", "7", "8"}));
    // Two bars, not five: loading clears the dump's three bars before it draws its own.
    QCOMPARE(form.Series1->Count(), 2);
    QCOMPARE(QDateFromDateTime(form.Series1->XValue(0)), QDate(2002, 5, 1));
    // The dump itself was shown where it belongs.
    QCOMPARE(form.Tage->text(), QStringLiteral("3"));
    // One line for each of the dump's 255 bytes.
    QCOMPARE(form.Memo2->LineCount(), 255);
}

void TestLogFile::bytesRoundTrip()
{
    // Every byte but the line breaks reads back as written.
    QByteArray all;
    for (int c = 0; c < 256; ++c) {
        // CR and LF are left out because any kind of break is written back as CR LF, so a lone one
        // would not return unchanged. The other 254 bytes include 0, at which the text must not be
        // cut short.
        if (c != '\r' && c != '\n')
            all.append(static_cast<char>(c));
    }
    const QByteArray file = "14.04.2002\r\n" + all + "\r\n";
    // The two conversions are checked by themselves first, then again through the form, where the
    // text also has to pass through Memo3 unchanged.
    QCOMPARE(EncodeLogFile(DecodeLogFile(file)).Bytes, file);
    QCOMPARE(EncodeLogFile(DecodeLogFile(file)).Unmapped, 0);
    TFormFixture f;
    const QString in = f.Dir.filePath(QStringLiteral("in.txt"));
    const QString out = f.Dir.filePath(QStringLiteral("out.txt"));
    WriteAll(in, file);
    f.Desktop.OpenAnswer = in;
    f.Form->Button6->click();
    f.Desktop.SaveAnswer = out;
    f.Form->Button8->click();
    QCOMPARE(ReadAll(out), file);
}

// Whatever Memo3 holds, Save Data writes and Load Data reads back: notes
// pasted into a read-out, long lines, large files. Characters that the
// 8-bit file has no place for are saved as "?", and a box says so.
void TestLogFile::whatIsSavedLoadsBack_data()
{
    QTest::addColumn<QString>("memo");
    QTest::addColumn<QString>("loaded");   // Memo3 after Load Data
    QTest::addColumn<int>("bars");
    QTest::addColumn<QString>("box");      // after Save Data; empty: none

    const QString readOut = QStringLiteral("14.04.2002\n1200\n0\n845\n");
    // "Notiz: " has 7 characters, which with 1,124 makes the 1,131 of the row's name.
    const QString note = QStringLiteral("Notiz: ") + QString(1124, QLatin1Char('x'));
    QTest::newRow("read-out with a note of 1,131 characters")
        << readOut + note + QLatin1Char('\n') << readOut + note + QLatin1Char('\n') << 3 << QString();
    // The text lines follow the three values, so however long the memo grows, the chart ends after
    // three bars.
    QString large = readOut;
    while (large.size() < 90 * 1000)
        large += QStringLiteral("Zeile mit etwas Text, die nicht zu den Werten gehört\n");
    QTest::newRow("90 kB") << large << large << 3 << QString();
    // A line of a million digits is no usable value, so it is kept in Memo3 but adds no fourth
    // bar.
    const QString longLine = readOut + QString(1024 * 1024, QLatin1Char('7'));
    QTest::newRow("a line of 1 MB") << longLine << longLine << 3 << QString();
    QString values = QStringLiteral("14.04.2002\n");
    qsizetype fileBytes = 12; // the date line with CR LF
    // The size is counted as it will be in the file, where each break takes two bytes instead of
    // the memo's one. Stopping just past 15 MiB keeps the file below the 16 MiB that Load Data
    // accepts.
    for (int i = 0; fileBytes < 15 * 1024 * 1024; ++i) {
        const QString value = QString::number(i % 65536);
        values += value + QLatin1Char('\n');
        fileBytes += value.size() + 2;
    }
    // Every line but the date line is a value, hence the break count less one.
    QTest::newRow("a file of 15 MiB of values") << values << values << static_cast<int>(values.count(QLatin1Char('\n')) - 1)
                                      << QString();
    QTest::newRow("characters beyond the 8-bit set")
        << readOut + QStringLiteral("Grüße \u03A9 \u65E5\u672C \U0001F600\n")
        << readOut + QStringLiteral("Grüße ? ?? ?\n") << 3
        << QStringLiteral("PATH was saved in the PC's 8-bit character set, which has no place for 4 characters of "
                          "the text: each was saved as \"?\". The first is \"\u03A9\" (U+03A9) in line 5.");
    // The singular wording of the box; the "?" read back is no date, so there are no bars.
    QTest::newRow("one emoji in line 1")
        << QStringLiteral("\U0001F600") << QStringLiteral("?") << 0
        << QStringLiteral("PATH was saved in the PC's 8-bit character set, which has no place for 1 character of "
                          "the text: each was saved as \"?\". The first is \"\U0001F600\" (U+1F600) in line 1.");
}

void TestLogFile::whatIsSavedLoadsBack()
{
    QFETCH(QString, memo);
    QFETCH(QString, loaded);
    QFETCH(int, bars);
    QFETCH(QString, box);
    TFormFixture f;
    TForm1& form = *f.Form;
    const QString path = f.Dir.filePath(QStringLiteral("saved.txt"));
    form.Memo3->SetText(memo);
    f.Desktop.SaveAnswer = path;
    form.Button8->click();
    // PATH stands for the file's path, known only now. The replacement changes box itself, but it
    // stays non-empty, so the test of isEmpty after loading still holds.
    QCOMPARE(f.Desktop.BoxTexts(), box.isEmpty() ? QStringList() : QStringList{box.replace(QLatin1String("PATH"), path)});
    QVERIFY(QFileInfo(path).size() > 0);

    form.Memo3->ClearLines();
    f.Desktop.OpenAnswer = path;
    form.Button6->click();
    // Still the count from saving: loading a file with "?" in it must add no box of its own.
    QCOMPARE(f.Desktop.Boxes.size(), box.isEmpty() ? 0 : 1);
    QCOMPARE(form.Memo3->Text(), loaded);
    QCOMPARE(form.Series1->Count(), bars);
}

OMBRIX_TEST_MAIN(TestLogFile)
#include "tst_log_file.moc"
