// The history window with real parts around it: ombrix-history as a child
// process without a display (--help, --png and its exit status), and the
// window on a real PostgreSQL server that restarts under it.

#include "archive/Archive.h"
#include "shell/HistoryWindow.h"
#include "testing/PostgresCluster.h"
#include "testing/TestDesktop.h"
#include "testing/TestMain.h"

#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Runs the real history program and the history window against archives built on the spot.
// History() starts the program, waits for it and hands back a TRun with status and output, which
// the tests compare with the exit status and messages they expect. Every archive is made first
// from the same two-line energy log through TArchive, in a block of its own so that it is closed
// before anybody else opens it. PdfText() turns a written report into plain text to search. The
// last test needs no child program: it drives THistoryWindow in this process while a PostgreSQL
// cluster stops and starts.
struct TRun {
    // -1 means that the program did not start or did not finish in time, -2 that it crashed;
    // neither equals a status the tests expect, so both fail the comparison.
    int Status = -1;
    QString Out;
    QString Err;
};

// ombrix-history with the arguments, without a display and without a
// platform chosen for it.
TRun History(const QStringList& args)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The child would inherit these from the test process, whose own platform setting would then
    // hide that the program cannot manage by itself.
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(OMBRIX_HISTORY), args);
    TRun run;
    // False on a failed start as well as after two minutes. The run then goes back with its status
    // still -1 and both texts empty.
    if (!p.waitForFinished(120000)) {
        p.kill();
        // Waits once more after the kill, so that the process has ended before its QProcess is
        // destroyed.
        p.waitForFinished();
        return run;
    }
    // exitCode() only means something after a normal exit, so a crash gets a number of its own.
    run.Status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    run.Out = QString::fromLocal8Bit(p.readAllStandardOutput());
    run.Err = QString::fromLocal8Bit(p.readAllStandardError());
    return run;
}

// The text of a PDF file, as pdftotext gives it; empty without pdftotext.
QString PdfText(const QString& path)
{
    const QString pdftotext = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
    if (pdftotext.isEmpty())
        return QString();
    QProcess p;
    // The "-" makes pdftotext write to its standard output instead of a file beside the PDF.
    p.start(pdftotext, {path, QStringLiteral("-")});
    if (!p.waitForFinished(60000))
        return QString();
    // simplified() turns line breaks and runs of blanks into one blank, so an expected phrase is
    // found even where the page breaks it over two lines.
    return QString::fromUtf8(p.readAllStandardOutput()).simplified();
}

} // namespace

// The tests share no fields: each makes its own temporary folder or cluster, so none depends on
// what another left behind.
class TestHistoryProgram : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void helpWithoutDisplay();
    void pngAndItsExitStatus();
    void settingsAndDayReport();
    void archiveOfASettingsFile_data();
    void archiveOfASettingsFile();
    void postgresqlRestartsUnderTheWindow();
};

void TestHistoryProgram::initTestCase()
{
    // Qt by default quits the application when its last visible window closes, which could end
    // event loops that a test still waits in.
    QApplication::setQuitOnLastWindowClosed(false);
}

void TestHistoryProgram::helpWithoutDisplay()
{
    const TRun run = History({QStringLiteral("--help")});
    QCOMPARE(run.Status, 0);
    QVERIFY2(run.Out.contains(QStringLiteral("--database")), qPrintable(run.Out + run.Err));
    QVERIFY(run.Out.contains(QStringLiteral("--png")));
}

void TestHistoryProgram::pngAndItsExitStatus()
{
    QTemporaryDir dir;
    const QString archivePath = dir.filePath(QStringLiteral("a.sqlite"));
    {
        TArchive archive(SqliteArchiveConfig(archivePath, QStringLiteral("demo")));
        QFile log(dir.filePath(QStringLiteral("log.txt")));
        QVERIFY(log.open(QIODevice::WriteOnly));
        // A start date, then one value in Wh for each following day: 12000 for 1 May and 14000 for
        // 2 May 2024.
        log.write("01.05.2024\r\n12000\r\n14000\r\n");
        log.close();
        // The date passed is a fixed one after both values, not the PC's.
        QVERIFY(archive.ImportFile(log.fileName(), QDate(2024, 6, 1)));
    }
    // A picture of a view, drawn offscreen: status 0.
    const QString png = dir.filePath(QStringLiteral("month.png"));
    TRun run = History({QStringLiteral("--database"), archivePath, QStringLiteral("--plant"), QStringLiteral("demo"),
                        QStringLiteral("--view"), QStringLiteral("month"), QStringLiteral("--date"),
                        QStringLiteral("2024-05-01"), QStringLiteral("--png"), png});
    QVERIFY2(run.Status == 0, qPrintable(run.Err));
    // A QImage is null for a file that is absent as well as for one that cannot be decoded, so
    // this checks both.
    QVERIFY(!QImage(png).isNull());

    // An archive that cannot be opened (a folder): said, status 1, no picture.
    const QString none = dir.filePath(QStringLiteral("none.png"));
    // The name in none serves all the failing runs below; no run may create it, which the last
    // line of the test checks once more.
    run = History({QStringLiteral("--database"), dir.path(), QStringLiteral("--png"), none});
    QCOMPARE(run.Status, 1);
    QVERIFY2(run.Err.contains(QStringLiteral("The archive cannot be opened.")), qPrintable(run.Err));
    QVERIFY(!QFile::exists(none));

    // A file that is not there, and a plant the archive does not hold: said
    // plainly, status 1, and nothing created.
    const QString missing = dir.filePath(QStringLiteral("typo.sqlite"));
    run = History({QStringLiteral("--database"), missing, QStringLiteral("--png"), none});
    QCOMPARE(run.Status, 1);
    QVERIFY2(run.Err.contains(QStringLiteral("Nothing to show.\n\nThe archive %1 does not exist").arg(missing)), qPrintable(run.Err));
    // SQLite by default creates a database file it is asked to open, so a mistyped name could
    // easily leave an empty archive behind.
    QVERIFY(!QFile::exists(missing));
    // Asked twice: the first time made no plant row either.
    for (int i = 0; i < 2; ++i) {
        run = History({QStringLiteral("--database"), archivePath, QStringLiteral("--plant"), QStringLiteral("Dach Sued"),
                       QStringLiteral("--png"), none});
        QCOMPARE(run.Status, 1);
        // The message lists the plants in full. Had the first run added "Dach Sued", the second
        // would no longer find "demo" alone in the brackets.
        QVERIFY2(run.Err.contains(QStringLiteral("holds nothing of the plant \"Dach Sued\" (its plants: \"demo\")")),
                 qPrintable(run.Err));
    }
    QVERIFY(!QFile::exists(none));
}

void TestHistoryProgram::settingsAndDayReport()
{
    QTemporaryDir dir;
    const QString archivePath = dir.filePath(QStringLiteral("a.sqlite"));
    {
        TArchive archive(SqliteArchiveConfig(archivePath, QStringLiteral("demo")));
        QFile log(dir.filePath(QStringLiteral("log.txt")));
        QVERIFY(log.open(QIODevice::WriteOnly));
        log.write("01.05.2024\r\n12000\r\n14000\r\n");
        log.close();
        QVERIFY(archive.ImportFile(log.fileName(), QDate(2024, 6, 1)));
    }
    const QStringList base{QStringLiteral("--database"), archivePath, QStringLiteral("--plant"), QStringLiteral("demo")};

    // A settings file named that is not there: said, status 2, nothing made.
    const QString missing = dir.filePath(QStringLiteral("plant.INI"));
    const QString pdf = dir.filePath(QStringLiteral("month.pdf"));
    TRun run = History(base + QStringList{QStringLiteral("--settings"), missing, QStringLiteral("--view"),
                                          QStringLiteral("month"), QStringLiteral("--date"), QStringLiteral("2024-05-01"),
                                          QStringLiteral("--pdf"), pdf});
    // Status 2 stands for settings that cannot be read, apart from the 1 for an archive that
    // cannot be shown.
    QCOMPARE(run.Status, 2);
    QVERIFY2(run.Err.contains(QStringLiteral("--settings: %1 cannot be read: no such file").arg(missing)), qPrintable(run.Err));
    // The next run writes to the same name, so this also proves that the report read later comes
    // from that run.
    QVERIFY(!QFile::exists(pdf));

    // Once it is there, its [Plant] counts: the report has the yield per kWp.
    {
        // The file is closed, and so flushed, at the end of this block, before the program reads
        // it.
        QFile settings(missing);
        QVERIFY(settings.open(QIODevice::WriteOnly));
        settings.write("[Plant]\r\nPeakPower=2\r\n");
    }
    run = History(base + QStringList{QStringLiteral("--settings"), missing, QStringLiteral("--view"), QStringLiteral("month"),
                                     QStringLiteral("--date"), QStringLiteral("2024-05-01"), QStringLiteral("--pdf"), pdf});
    QVERIFY2(run.Status == 0, qPrintable(run.Err));
    const QString month = PdfText(pdf);
    // Skipping leaves the whole test, so the day's report below is not made either.
    if (month.isEmpty())
        QSKIP("pdftotext (poppler-utils) is needed to read the report");
    // 12 kWh and 14 kWh make 26 kWh; divided by the PeakPower of 2 that is 13.0.
    QVERIFY2(month.contains(QStringLiteral("13.0 kWh/kWp")), qPrintable(month));

    // A day's report: the day's energy, and no table of a total over no days.
    const QString day = dir.filePath(QStringLiteral("day.pdf"));
    run = History(base + QStringList{QStringLiteral("--view"), QStringLiteral("day"), QStringLiteral("--date"),
                                     QStringLiteral("2024-05-02"), QStringLiteral("--pdf"), day});
    QVERIFY2(run.Status == 0, qPrintable(run.Err));
    const QString text = PdfText(day);
    // Checked before the texts that must be absent: an empty text would pass those without proving
    // anything.
    QVERIFY2(text.contains(QStringLiteral("Energy 14.0 kWh")), qPrintable(text));
    QVERIFY2(!text.contains(QStringLiteral("0/0")) && !text.contains(QStringLiteral("Total")), qPrintable(text));
}

void TestHistoryProgram::archiveOfASettingsFile_data()
{
    QTest::addColumn<QByteArray>("settings"); // empty: no such file
    QTest::addColumn<QString>("archive");     // in the settings' folder
    QTest::addColumn<int>("status");
    // The program gets no working directory of its own from History(), so the relative path is
    // only found if it is resolved from the settings file.
    QTest::newRow("Database= relative to the settings' folder")
        << QByteArray("[Comport]\r\nDeviceName=COM2\r\n[Archive]\r\nDatabase=data/a.sqlite\r\nPlant=demo\r\n")
        << "data/a.sqlite" << 0;
    QTest::newRow("no [Archive]: the tool's own beside it")
        << QByteArray("[Comport]\r\nDeviceName=COM2\r\n") << "ombrix-evaluation.sqlite" << 0;
}

// --settings without --database: the archive the tool with those settings
// writes, as its window opens it.
void TestHistoryProgram::archiveOfASettingsFile()
{
    QFETCH(QByteArray, settings);
    QFETCH(QString, archive);
    QFETCH(int, status);
    QTemporaryDir dir;
    const QString settingsPath = dir.filePath(QStringLiteral("ombrix-evaluation.INI"));
    if (!settings.isEmpty()) {
        QFile file(settingsPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(settings);
    }
    if (!archive.isEmpty()) {
        // SQLite creates a file but not its folders, so data/ has to be made first. For a name
        // without a folder this is the temporary folder itself, and mkpath() succeeds on it too.
        QVERIFY(QDir(dir.path()).mkpath(QFileInfo(dir.filePath(archive)).path()));
        TArchive made(SqliteArchiveConfig(dir.filePath(archive), QStringLiteral("demo")));
        QFile log(dir.filePath(QStringLiteral("log.txt")));
        QVERIFY(log.open(QIODevice::WriteOnly));
        log.write("01.05.2024\r\n12000\r\n14000\r\n");
        log.close();
        QVERIFY(made.ImportFile(log.fileName(), QDate(2024, 6, 1)));
    }
    const QString png = dir.filePath(QStringLiteral("month.png"));
    // The plant is given in both rows because the second row's settings name none.
    const TRun run = History({QStringLiteral("--settings"), settingsPath, QStringLiteral("--plant"),
                              QStringLiteral("demo"), QStringLiteral("--view"), QStringLiteral("month"),
                              QStringLiteral("--date"), QStringLiteral("2024-05-01"), QStringLiteral("--png"), png});
    QVERIFY2(run.Status == status, qPrintable(run.Err));
    if (status == 0) {
        QVERIFY(!QImage(png).isNull());
    } else {
        QVERIFY2(run.Err.contains(QStringLiteral("The archive %1 does not exist")
                                      .arg(dir.filePath(QStringLiteral("ombrix-evaluation.sqlite")))),
                 qPrintable(run.Err));
        QVERIFY(!QFile::exists(png));
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("ombrix-evaluation.sqlite"))));
    }
}

void TestHistoryProgram::postgresqlRestartsUnderTheWindow()
{
    TPostgresCluster cluster;
    QVERIFY2(cluster.Start(), qPrintable(cluster.Error()));
    QVERIFY(cluster.Admin(QStringLiteral("CREATE DATABASE history")));
    const TArchiveConfig config = cluster.Config(QStringLiteral("history"), QStringLiteral("roof"));
    {
        TArchive archive(config);
        QTemporaryDir dir;
        QFile log(dir.filePath(QStringLiteral("log.txt")));
        QVERIFY(log.open(QIODevice::WriteOnly));
        log.write("01.05.2024\r\n12000\r\n14000\r\n");
        log.close();
        QVERIFY(archive.ImportFile(log.fileName(), QDate(2024, 6, 1)));
    }
    // Declared before the window, which uses it, and therefore destroyed after it.
    TTestDesktop desktop;
    desktop.Clock = QDateTime(QDate(2024, 6, 15), QTime(10, 0));
    THistoryWindow window(config, nullptr, desktop);
    window.show();
    // Runs the event loop until the read has ended, well or badly. It says nothing of success, so
    // the error text or the bars are checked after it.
    const auto loaded = [&] { return QTest::qWaitFor([&] { return !window.IsLoading(); }, 30000); };
    window.ShowView(MonthView(QDate(2024, 5, 1)));
    QVERIFY(loaded());
    QCOMPARE(window.Bars().size(), size_t(2));
    // The cluster's socket folder stands where a host name would, followed by the database.
    QVERIFY(window.windowTitle().endsWith(QStringLiteral("roof \u00b7 %1/history").arg(cluster.SocketDir())));

    // The server restarts: the window's connection is cut; the next read
    // connects again by itself, without a word of the old fault.
    cluster.Stop();
    QVERIFY2(cluster.Start(), qPrintable(cluster.Error()));
    window.Refresh();
    QVERIFY(loaded());
    QVERIFY2(window.ErrorText().isEmpty(), qPrintable(window.ErrorText()));
    // The same two bars again: the restarted cluster has kept its data.
    QCOMPARE(window.Bars().size(), size_t(2));

    // A server that stays down is told, once tried again.
    cluster.Stop();
    window.Refresh();
    QVERIFY(loaded());
    // Only the common beginning is compared, since the fault may be told as an archive that cannot
    // be opened or one that cannot be read.
    QVERIFY2(window.ErrorText().startsWith(QStringLiteral("The archive cannot")), qPrintable(window.ErrorText()));
    QVERIFY(cluster.Start());
    // The fault must go away with the next read that succeeds, in the same window.
    window.Refresh();
    QVERIFY(loaded());
    QVERIFY(window.ErrorText().isEmpty());
    cluster.Stop();
}

// The class with Q_OBJECT stands in a .cpp file, so its moc output has to be included here, after
// the class.
OMBRIX_TEST_MAIN(TestHistoryProgram)
#include "tst_history_program.moc"
