// The archive over a long run at the line's full rate: numbered live-values
// messages at 48 a second on a pseudo-terminal through the real serial link
// into the window, the archive on PostgreSQL, stopped for a minute every
// five minutes, the archive's box (a real one) left open all the while.
// Reported: sent, stored, lost and stored twice; VmRSS and the journal's
// size on disk over the run (largest and at the end); the box's height.
//
//   bench_archive_soak [--minutes 60] [--every 5] [--down 60]

#include "BenchCommon.h"

#include "archive/Archive.h"
#include "archive/ArchiveWriter.h"
#include "link/LiveValues.h"
#include "serial/XComm.h"
#include "shell/Desktop.h"
#include "testing/NumberedLine.h"
#include "testing/PostgresCluster.h"
#include "widgets/Controls.h"

#include <QDirIterator>
#include <QMessageBox>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <set>

namespace {

// Message n (below 2^20): power, solar voltage and temperature carry its
// bits one to one; grid voltage and temperature change as slowly as a
// line's do.
QByteArray SoakMessage(int n)
{
    QByteArray m(kLiveValuesSize, '\0');
    m[0] = static_cast<char>(kLiveValuesLead);
    m[1] = static_cast<char>(n & 0xFF);
    m[2] = static_cast<char>((n >> 8) & 0xFF);
    m[3] = static_cast<char>(0xE6);
    m[4] = static_cast<char>(0xB4 + ((n >> 16) & 0x0F));
    m[5] = static_cast<char>(n & 0xFF);
    return m;
}

int SoakNumber(const TLiveValues& v)
{
    // Each decoding is strictly growing in its byte: find the byte back.
    const auto find = [](int value, auto decode) {
        for (int b = 0; b < 256; ++b)
            if (decode(b) == value)
                return b;
        return -1;
    };
    const int b1 = find(v.Leistung, [](int b) { return b * 110 / 8; });
    const int b2 = find(v.SolarU, [](int b) { return b * 4 / 3; });
    const int b4 = find(v.Temperatur, [](int b) { return 3 * (b - 180) / 2; });
    if (b1 < 0 || b2 < 0 || b4 < 0xB4)
        return -1;
    return ((b4 - 0xB4) << 16) | (b2 << 8) | b1;
}

class TRealBoxes : public TQtDesktop {
public:
    explicit TRealBoxes(QString settings) : settings_(std::move(settings)) {}
    QString SettingsFilePath() override { return settings_; }

private:
    QString settings_;
};

qint64 JournalBytes(const QString& folder)
{
    qint64 bytes = 0;
    QDirIterator it(folder, {QStringLiteral("*.unwritten-*")}, QDir::Files);
    while (it.hasNext()) {
        it.next();
        if (!it.fileName().endsWith(QLatin1String(".lock")))
            bytes += it.fileInfo().size();
    }
    return bytes;
}

} // namespace

int main(int argc, char* argv[])
{
    bench::PreferOffscreen();
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    const QStringList args = QCoreApplication::arguments();
    const int minutes = bench::IntOption(args, "--minutes", 60, 1);
    const int every = bench::IntOption(args, "--every", 5, 1);
    const int down = bench::IntOption(args, "--down", 60, 1);

    TPostgresCluster cluster;
    if (!cluster.Start() || !cluster.Admin(QStringLiteral("CREATE DATABASE solar"))) {
        std::fprintf(stderr, "PostgreSQL: %s\n", qPrintable(cluster.Error()));
        return 1;
    }
    QTemporaryDir dir;
    const QString settingsPath = dir.filePath(QStringLiteral("ombrix-evaluation.INI"));
    {
        QFile settings(settingsPath);
        if (!settings.open(QIODevice::WriteOnly))
            return 1;
        settings.write("[Archive]\r\nDatabase=postgresql://ombrix@" + QUrl::toPercentEncoding(cluster.SocketDir())
                       + "/solar\r\nPlant=soak\r\n");
    }
    PtyPair pty;
    if (!pty.IsOpen())
        return 1;
    TRealBoxes desktop(settingsPath);
    auto* link = new TXComm;
    TForm1 form(desktop, link);
    form.show();
    link->PortDevices[QStringLiteral("COM2")] = pty.SlavePath();
    form.ComPort->SetItemIndex(1);
    if (!link->GetOpened())
        return 1;

    const int count = minutes * 60 * 48;
    QList<QByteArray> chunks;
    chunks.reserve(count);
    for (int i = 0; i < count; ++i)
        chunks << SoakMessage(i);
    const long rssStart = bench::RssKb();
    TLineSender sender(pty);
    sender.Send(chunks);

    QElapsedTimer clock;
    clock.start();
    long rssMost = rssStart;
    qint64 journalMost = 0;
    int outages = 0;
    int boxMost = 0;
    qint64 nextStop = qint64(every) * 60000;
    qint64 startAt = -1;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        rssMost = std::max(rssMost, bench::RssKb());
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
                boxMost = std::max(boxMost, box->frameGeometry().height());
        journalMost = std::max(journalMost, JournalBytes(dir.path()));
        if (startAt < 0 && clock.elapsed() >= nextStop && clock.elapsed() < qint64(minutes) * 60000) {
            cluster.Stop();
            ++outages;
            startAt = clock.elapsed() + qint64(down) * 1000;
            nextStop += qint64(every) * 60000;
        } else if (startAt >= 0 && clock.elapsed() >= startAt) {
            cluster.Start();
            startAt = -1;
        }
        if (sender.Done())
            QCoreApplication::quit();
    });
    look.start(1000);
    QApplication::exec();
    look.stop();
    if (!cluster.Running())
        cluster.Start();

    // The backlog drains; then the window ends as it does when closed.
    QElapsedTimer drain;
    drain.start();
    while ((!form.ArchiveWriter() || form.ArchiveWriter()->Unwritten() > 0) && drain.elapsed() < 600000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    const long rssEnd = bench::RssKb();
    const qint64 journalEnd = JournalBytes(dir.path());
    const TArchiveConfig config = *form.ArchiveSettings();
    form.Shutdown();

    TArchive archive(config, aaRead);
    std::set<int> seen;
    qint64 stored = 0;
    qint64 twice = 0;
    qint64 madeUp = 0;
    for (const TSample& s : archive.Samples(0, std::numeric_limits<qint64>::max()).Raw) {
        ++stored;
        const int n = SoakNumber(s.Values);
        if (n < 0 || n >= count)
            ++madeUp;
        else if (!seen.insert(n).second)
            ++twice;
    }
    const qint64 lost = count - static_cast<qint64>(seen.size());
    bench::Rule();
    std::printf("%d minutes at 48 messages a second, PostgreSQL stopped %d times for %d s, the archive's box open\n",
                minutes, outages, down);
    std::printf("sent %d, stored %lld, lost %lld, stored twice %lld, made up %lld\n", count, stored, lost, twice, madeUp);
    std::printf("VmRSS: %ld kB at the start, %ld kB at most, %ld kB at the end\n", rssStart, rssMost, rssEnd);
    std::printf("journal on disk: %lld bytes at most, %lld at the end; the box %d pixels high at most (screen %d)\n",
                journalMost, journalEnd, boxMost,
                QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->availableGeometry().height() : 0);
    bench::Verdict(lost == 0 && twice == 0 && madeUp == 0, "every message stored once");
    return lost == 0 && twice == 0 && madeUp == 0 ? 0 : 1;
}
