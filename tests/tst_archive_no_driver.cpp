// The main window where this program has no Qt SQL driver for the archive's
// database (a Windows build without the PostgreSQL stage): the box says so
// once and plainly, and promises no next start that would write what waits
// (that program never can); what is read waits in the journal, counted, for
// a program of the tool that has the driver. Qt's plugin folders are
// replaced by an empty one before the first database is opened, so that no
// driver at all can be found, on Linux as under Wine.
#include "archive/ArchiveWriter.h"
#include "testing/ArchiveTestCases.h"
#include "testing/FormFixture.h"
#include "testing/TestMain.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

namespace {

int ArchiveBoxes(const TTestDesktop& desktop)
{
    int n = 0;
    for (const TTestDesktop::TNotice& notice : desktop.Notices)
        n += notice.Key == QLatin1String("archive") ? 1 : 0;
    return n;
}

} // namespace

class TestArchiveNoDriver : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY(noPlugins_.isValid());
        QCoreApplication::setLibraryPaths({noPlugins_.path()});
    }

    void saidOnceWithoutAPromise_data()
    {
        QTest::addColumn<QByteArray>("database");
        QTest::addColumn<QString>("missing");
        QTest::newRow("PostgreSQL") << QByteArray("postgresql://ombrix@127.0.0.1:9/solar")
                                    << QStringLiteral("this program has no driver for PostgreSQL databases");
        QTest::newRow("SQLite") << QByteArray("archive.sqlite")
                                << QStringLiteral("this program has no driver for SQLite databases");
    }
    void saidOnceWithoutAPromise()
    {
        QFETCH(QByteArray, database);
        QFETCH(QString, missing);
        TFormFixture f(nullptr, "[Archive]\r\nDatabase=" + database + "\r\n", true);
        f.Comm->Deliver(TFormFixture::Hex("11 64 A5 E6 C8 00"));
        QTRY_COMPARE_WITH_TIMEOUT(ArchiveBoxes(f.Desktop), 1, 10000);
        const QString text = f.Desktop.Notices.last().Box.Text;
        const QString journal = f.Form->ArchiveWriter()->JournalPath();
        QVERIFY2(text.contains(QStringLiteral("cannot be written: %1").arg(missing)), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("waits in the journal %1 until a program of the tool with that driver "
                                              "runs with these settings and writes it into the archive.")
                                   .arg(QDir::toNativeSeparators(journal))),
                 qPrintable(text));
        QVERIFY2(!text.contains(QLatin1String("starts next")), qPrintable(text));
        QVERIFY(f.Form->ArchiveWriter()->State().NoDriver);

        // More values: they wait too, and nothing more is said.
        f.Comm->Deliver(TFormFixture::Hex("11 00 00 00 00 01"));
        f.GetData();
        f.Comm->Deliver(MakeDump(4, 14, {1000, 2000, 3000}));
        f.Comm->Quiet();
        QTRY_COMPARE_WITH_TIMEOUT(f.Form->ArchiveWriter()->Unwritten(), 3, 10000);
        QCOMPARE(ArchiveBoxes(f.Desktop), 1);

        f.Form->Shutdown(); // as closing the window does
        const TTestDesktop::TNotice last = f.Desktop.Notices.last();
        QCOMPARE(last.Key, QStringLiteral("archive at exit"));
        QVERIFY2(last.Box.Text.startsWith(QStringLiteral("3 values could not be written into the archive "))
                     && last.Box.Text.contains(QStringLiteral(", as this program has no driver for it. They wait in "
                                                              "%1 until a program of the tool with that driver runs "
                                                              "with these settings and writes them into the archive.")
                                                   .arg(QDir::toNativeSeparators(journal))),
                 qPrintable(last.Box.Text));
        QVERIFY2(!last.Box.Text.contains(QLatin1String("starts next")), qPrintable(last.Box.Text));
        QVERIFY(QFileInfo::exists(journal)); // beside the settings, in the fixture's folder
    }

private:
    QTemporaryDir noPlugins_;
};

OMBRIX_TEST_MAIN(TestArchiveNoDriver)
#include "tst_archive_no_driver.moc"
