// What the archive keeps of a real line: numbered live-values messages on a
// pseudo-terminal through the real serial link into the window, with the
// window's thread held up (two or more messages in one read) while the
// database is stopped and started, with noise between the messages, and
// with the box of the archive's notes filling up. Every count is exact:
// sent, stored, lost, twice.

#include "archive/Archive.h"
#include "archive/ArchiveWriter.h"
#include "link/LiveValues.h"
#include "pty/PtyPair.h"
#include "serial/XComm.h"
#include "shell/Desktop.h"
#include "testing/FormFixture.h"
#include "testing/NumberedLine.h"
#include "widgets/Controls.h"
#include "widgets/Memo.h"
#include "testing/PostgresCluster.h"
#include "testing/TestMain.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QRandomGenerator>
#include <QScreen>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QtTest>


class TestArchiveLine : public QObject {
    Q_OBJECT
private slots:
    void heldUpWindowWhileTheDatabaseComesAndGoes();
    void noiseBetweenMessages();
    void noticeBoxStaysOnTheScreen();
};

namespace {

// The window on a real link whose COM2 is the pty.
void OpenOnPty(TForm1& form, const PtyPair& pty)
{
    form.XComm1->PortDevices[QStringLiteral("COM2")] = pty.SlavePath();
    form.ComPort->SetItemIndex(1);
}

// The numbers of the samples stored, in the order of their times.
QList<int> StoredNumbers(const TArchiveConfig& config)
{
    TArchive archive(config, aaRead);
    const TDaySamples samples = archive.Samples(0, std::numeric_limits<qint64>::max());
    QList<int> numbers;
    for (const TSample& s : samples.Raw)
        numbers << NumberOfLive(s.Values);
    return numbers;
}

} // namespace

// At the line's full rate (48 messages a second) the window's thread is
// held up again and again, so that its reads bring several messages at
// once, while the database is stopped and started twice with the archive's
// box left open: every message is stored, once, in order; the box says
// "nothing was lost" only where that was counted.
void TestArchiveLine::heldUpWindowWhileTheDatabaseComesAndGoes()
{
    TPostgresCluster cluster;
    if (!cluster.Start())
        QFAIL(qPrintable(cluster.Error()));
    QVERIFY(cluster.Admin(QStringLiteral("CREATE DATABASE solar")));
    const QByteArray settings = "[Archive]\r\nDatabase=postgresql://ombrix@"
                                + QUrl::toPercentEncoding(cluster.SocketDir()) + "/solar\r\nPlant=held up\r\n";
    PtyPair pty;
    QVERIFY(pty.IsOpen());
    TFormFixture f(new TXComm, settings, true);
    TForm1& form = *f.Form;
    QVERIFY(form.ArchiveSettings());
    OpenOnPty(form, pty);
    QVERIFY(form.XComm1->GetOpened());

    // The PC held up: 150 ms of every 250 the window's thread does nothing.
    QTimer busy;
    int holdUps = 0;
    QObject::connect(&busy, &QTimer::timeout, [&] {
        QThread::msleep(150);
        ++holdUps;
    });
    busy.start(250);

    const int count = 480; // ten seconds
    QList<QByteArray> chunks;
    for (int i = 0; i < count; ++i)
        chunks << NumberedLive(i);
    TLineSender sender(pty);
    sender.Send(chunks);

    // The database goes away for a while, twice.
    QTest::qWait(1500);
    cluster.Stop();
    QTRY_VERIFY_WITH_TIMEOUT(form.ArchiveWriter() && form.ArchiveWriter()->State().Failing, 30000);
    QTest::qWait(1500);
    QVERIFY(cluster.Start());
    QTRY_VERIFY_WITH_TIMEOUT(!form.ArchiveWriter()->State().Failing, 40000);
    cluster.Stop();
    QTRY_VERIFY_WITH_TIMEOUT(form.ArchiveWriter()->State().Failing, 30000);
    QVERIFY(cluster.Start());
    QTRY_VERIFY_WITH_TIMEOUT(sender.Done(), 60000);
    QVERIFY(!sender.Failed());
    busy.stop();
    QTRY_VERIFY_WITH_TIMEOUT(!form.ArchiveWriter()->State().Failing && form.ArchiveWriter()->Unwritten() == 0, 60000);
    QVERIFY(holdUps > 10);
    // The window frames by count as it always has: held up, its reads
    // bring several messages at once, which it cannot tell apart.
    const int shown = (form.Memo1->LineCount() - 1) / kLiveValuesSize;
    qInfo("%d messages sent, %d hold-ups; the window showed %d", count, holdUps, shown);
    QVERIFY(shown < count);

    // The box stayed open: the notes of each fault, and that each was
    // mended with nothing lost.
    const TTestDesktop::TNotice notice = f.Desktop.Notices.last();
    QCOMPARE(notice.Key, QStringLiteral("archive"));
    QVERIFY2(notice.Box.Text.contains(QStringLiteral("nothing was lost")), qPrintable(notice.Box.Text));
    QVERIFY2(!notice.Box.Text.contains(QStringLiteral("belong to no message")), qPrintable(notice.Box.Text));

    const TArchiveConfig config = *form.ArchiveSettings();
    form.Shutdown();
    QCOMPARE(StoredNumbers(config), NumberRange(0, count));
}

// A fifth of what comes on the line is noise, in bursts between messages
// that come back to back, and bursts of random bytes as long as a
// read-out: no sample is made up, most messages are kept, no read-out is
// kept with days, and the noise is said once.
void TestArchiveLine::noiseBetweenMessages()
{
    PtyPair pty;
    QVERIFY(pty.IsOpen());
    TFormFixture f(new TXComm);
    TForm1& form = *f.Form;
    OpenOnPty(form, pty);
    QVERIFY(form.XComm1->GetOpened());

    QRandomGenerator random(26);
    QList<QByteArray> chunks;
    const int count = 600;
    qint64 noise = 0;
    qint64 all = 0;
    for (int i = 0; i < count; ++i) {
        chunks << NumberedLive(i);
        all += kLiveValuesSize;
        if (random.bounded(100) < 45) {
            QByteArray burst;
            for (int k = static_cast<int>(random.bounded(1, 6)); k > 0; --k)
                burst += static_cast<char>(random.bounded(256));
            chunks << burst;
            noise += burst.size();
        }
        if (i % 200 == 100) {
            QByteArray block;
            for (int k = 0; k < 2 * kEnergyDumpSize; ++k)
                block += static_cast<char>(random.bounded(256));
            chunks << block;
            noise += block.size();
        }
    }
    all += noise;
    TLineSender sender(pty);
    sender.Send(chunks);
    QTRY_VERIFY_WITH_TIMEOUT(sender.Done(), 60000);
    QTest::qWait(TXComm::kInputTimeoutMs * 2); // the line quiet: the last message is decided

    const TArchiveConfig config = *form.ArchiveSettings();
    const QList<TTestDesktop::TNotice> notices = f.Desktop.Notices;
    form.Shutdown();
    QVERIFY(form.ArchiveWriter());
    QCOMPARE(form.ArchiveWriter()->Unwritten(), 0);

    const QList<int> stored = StoredNumbers(config);
    int madeUp = 0;
    int twice = 0;
    QSet<int> seen;
    for (int n : stored) {
        if (n < 0 || n >= count)
            ++madeUp;
        else if (seen.contains(n))
            ++twice;
        seen.insert(n);
    }
    qInfo("%lld of %lld bytes noise: %lld of %d messages stored, %d made up, %d twice", noise, all,
          static_cast<qint64>(seen.size()), count, madeUp, twice);
    QCOMPARE(madeUp, 0);
    QCOMPARE(twice, 0);
    QVERIFY2(seen.size() >= count * 4 / 10, qPrintable(QString::number(seen.size())));
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("look"));
        db.setDatabaseName(config.SqliteFile);
        QVERIFY(db.open());
        QSqlQuery q(db);
        QVERIFY(q.exec(QStringLiteral("SELECT COUNT(*) FROM readout WHERE doubt IS NULL")));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toInt(), 0);
        QVERIFY(q.exec(QStringLiteral("SELECT COUNT(*) FROM day_value")));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toInt(), 0);
    }
    QSqlDatabase::removeDatabase(QStringLiteral("look"));
    int said = 0;
    for (const TTestDesktop::TNotice& n : notices)
        said += n.Box.Text.count(QStringLiteral("belong to no message of the logger"));
    QCOMPARE(said, 1);
}

namespace {

// The real desktop's boxes, with the settings file in a test folder.
class TRealBoxes : public TQtDesktop {
public:
    explicit TRealBoxes(QString settings) : settings_(std::move(settings)) {}
    QString SettingsFilePath() override { return settings_; }

private:
    QString settings_;
};

} // namespace

// A hundred notes while the archive's box stays open: it shows the newest
// few and how many it no longer shows, and stays on the screen with its OK
// button.
void TestArchiveLine::noticeBoxStaysOnTheScreen()
{
    QTemporaryDir dir;
    TRealBoxes desktop(dir.filePath(QStringLiteral("ombrix-evaluation.INI")));
    TForm1 form(desktop, new TFakeComm);
    form.show();
    form.ShowHistory(); // makes the writer; its reports are the box's notes
    QVERIFY(form.ArchiveWriter());
    for (int i = 0; i < 100; ++i)
        emit form.ArchiveWriter()->Failed(QStringLiteral("the archive"), QStringLiteral("reason number %1").arg(i));
    QMessageBox* box = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible())
            box = b;
    QVERIFY(box);
    QVERIFY2(box->text().startsWith(QStringLiteral("(96 earlier notes are not shown.)")), qPrintable(box->text()));
    QVERIFY(box->text().contains(QStringLiteral("reason number 99")));
    QVERIFY(!box->text().contains(QStringLiteral("reason number 95.")));
    const QRect screen = box->screen()->availableGeometry();
    QTRY_VERIFY(box->frameGeometry().height() < screen.height() / 2);
    QAbstractButton* ok = box->button(QMessageBox::Ok);
    QVERIFY(ok && ok->isVisible());
    form.Shutdown();
}

OMBRIX_TEST_MAIN(TestArchiveLine)
#include "tst_archive_line.moc"
