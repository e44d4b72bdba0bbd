// bench_archive_drain: the window while the archive's backlog drains.
//
// The main window (offscreen) with its real serial link TXComm on a
// pseudo-terminal; the far end is a thread of this program that sends
// live-values messages back to back at the line's rate (48.5 a second, one
// write each) and answers each Get Data frame with a read-out at the line's
// rate in pieces of 16 bytes, the live values pausing meanwhile, as the
// logger does. The archive is a PostgreSQL database of a throwaway server
// (default) or an SQLite file (--database sqlite). Phases:
//   before  the archive works; clicks on Get Data;
//   outage  the database cannot be written (the server stopped, or the
//           SQLite file locked by another connection that holds a write
//           transaction); the backlog of a long outage (--backlog samples)
//           handed to the window's writer as the window hands over live
//           values, so that it waits in the journal; then --outage-s
//           seconds at the line's rate with clicks;
//   drain   the database is back: clicks until the backlog is written;
//   after   ten clicks more;
//   anew    the live values pause until the journal, everything in it
//           written, starts anew, and go on at once, while its new file is
//           synced to the disk (three seconds, no clicks).
// A click is posted to the button from the far end's thread (as the window
// system posts a mouse click) and timed until the frame's bytes 00 01 come
// out of the pty's master: click to frame. A 10 ms timer on the window's
// thread records how much later than due each of its ticks comes: the
// thread's stalls. The server's stop and start, and the SQLite lock, run on
// a thread of their own, so that none of the benchmark's own waiting falls
// on the window's thread.
//
// Options: --database postgresql|sqlite, --backlog N (200000 samples: 69
// minutes at the line's rate), --click-every-ms M (2000; at least the
// read-out's 0.9 s after it), --outage-s S (5),
// --recorded-notices (the archive's box recorded only, not shown as the
// real desktop shows it), --disk-load (from the outage on, another program
// writes and syncs 1 MB blocks in the journal's folder), --slow-sync MS
// (every sync of the journal takes MS longer, as on a disk busy elsewhere:
// TSyncFault, testing/FileFaults.h).
#include "BenchArchive.h"

#include "archive/Archive.h"
#include "archive/ArchiveWriter.h"
#include "link/CommandFrames.h"
#include "link/LiveValues.h"
#include "shell/Desktop.h"
#include "testing/ArchiveTestCases.h"
#include "testing/FileFaults.h"
#include "widgets/Controls.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QMetaObject>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

using namespace bench;

namespace {

constexpr double kLineMessagesPerSecond = 3200.0 / 11.0 / 6.0;
constexpr double kByteNs = 11.0 / 3200.0 * 1e9; // a byte on the line: 8N2 and a start bit
constexpr qsizetype kDumpPiece = 16;
constexpr qint64 kCaughtUp = 150; // items waiting: about three seconds of live values
constexpr qint64 kNoFrameNs = 10'000'000'000; // a click without its frame after this long counts as unanswered
enum TPhase { phBefore, phOutage, phDrain, phAfter, phAnew, phCount, phEnd = phCount };
const char* const kPhaseNames[phCount] = {"before", "outage", "drain", "after", "anew"};

qint64 NowNs()
{
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

// Runs the window's event loop (sleeping while nothing happens) for ms, or
// until done() holds, looked at every 20 ms.
bool RunUntil(const std::function<bool()>& done, int limitMs)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer poll;
    poll.setTimerType(Qt::PreciseTimer);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    poll.start(20);
    QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
    loop.exec();
    return done();
}

void RunFor(int ms)
{
    RunUntil([] { return false; }, ms);
}

// Runs functions one after another on a thread of its own.
class TSideThread : public QThread {
public:
    ~TSideThread() override
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        wait();
    }
    void Post(std::function<void()> f)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(std::move(f));
        ++posted_;
        wake_.notify_all();
    }
    bool Idle() const { return done_.load() == posted_.load(); }
    // Posts f and runs the window's event loop until it is done.
    void Run(std::function<void()> f)
    {
        Post(std::move(f));
        RunUntil([this] { return Idle(); }, 600000);
    }

protected:
    void run() override
    {
        for (;;) {
            std::function<void()> f;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
                if (queue_.empty())
                    return;
                f = std::move(queue_.front());
                queue_.pop_front();
            }
            f();
            ++done_;
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool stop_ = false;
    std::atomic<int> posted_{0};
    std::atomic<int> done_{0};
};

// The measuring desktop, with the archive's box shown as the real desktop
// shows it (a message box that does not wait) unless recordedNotices.
class TDrainDesktop : public TTestDesktop {
public:
    bool RecordedNotices = false;
    void ShowNotice(QWidget* parent, const QString& key, const QString& text, const QString& caption,
                    TMsgIcon icon) override
    {
        TTestDesktop::ShowNotice(parent, key, text, caption, icon);
        if (!RecordedNotices)
            real_.ShowNotice(parent, key, text, caption, icon);
    }
    bool NoticeOpen(const QString& key) override
    {
        return RecordedNotices ? TTestDesktop::NoticeOpen(key) : real_.NoticeOpen(key);
    }
    bool OrphanNoticeOpen() override { return RecordedNotices ? TTestDesktop::OrphanNoticeOpen() : real_.OrphanNoticeOpen(); }

private:
    TQtDesktop real_;
};

struct TClick {
    int Phase = 0;
    qint64 ClickNs = 0;
    qint64 FrameNs = -1; // -1: no frame within kNoFrameNs
};

// The logger's end of the line, on a thread of its own.
class TFarEnd {
public:
    TFarEnd(PtyPair& pty, QPushButton* button, int clickEveryMs)
        : pty_(pty), button_(button), clickEveryNs_(qint64(clickEveryMs) * 1'000'000)
    {
    }
    ~TFarEnd() { Stop(); }

    void Start() { thread_ = std::thread([this] { Loop(); }); }
    void Stop()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }

    std::atomic<int> Phase{phBefore};
    std::atomic<bool> Clicking{false};
    std::atomic<bool> Quiet{false}; // no live values
    std::atomic<long> Sent{0};

    std::vector<TClick> Clicks() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return clicks_;
    }
    int Answered() const { return answered_.load(); }
    int ClicksIn(int phase) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return int(std::count_if(clicks_.begin(), clicks_.end(),
                                 [phase](const TClick& c) { return c.Phase == phase && c.FrameNs >= 0; }));
    }

private:
    void Loop()
    {
        const QByteArray frame = BuildFrame(lcGetData);
        const QByteArray dump = EnergyDump(4, 14);
        QByteArray rx;
        int message = 0;
        qint64 nextLive = NowNs();
        qint64 nextClick = NowNs();
        qsizetype dumpSent = dump.size(); // the read-out on its way: bytes of it sent
        bool waiting = false;
        while (!stop_) {
            qint64 now = NowNs();
            if (dumpSent < dump.size()) {
                // At the line's rate, in small pieces as a serial line
                // brings them; the live values wait meanwhile.
                if (now >= nextLive) {
                    const QByteArray piece = dump.mid(dumpSent, kDumpPiece);
                    if (!pty_.Write(piece))
                        break;
                    dumpSent += piece.size();
                    nextLive += static_cast<qint64>(piece.size() * kByteNs);
                }
            } else if (Quiet) {
                nextLive = now;
            } else if (now >= nextLive) {
                // One message a write, as they follow each other on the line.
                if (!pty_.Write(LiveMessage(message++)))
                    break;
                ++Sent;
                nextLive += static_cast<qint64>(6 * kByteNs);
                if (nextLive < now - 1'000'000'000)
                    nextLive = now; // behind after a blocked write: no catching up
            }
            // A click once the read-out before is through, as a user clicks.
            if (Clicking && !waiting && now >= nextClick && dumpSent == dump.size()) {
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    clicks_.push_back({Phase.load(), NowNs(), -1});
                }
                waiting = true;
                QMetaObject::invokeMethod(button_, "click", Qt::QueuedConnection);
            }
            rx += pty_.ReadAvailable();
            if (const qsizetype at = rx.indexOf(frame); at >= 0) {
                const qint64 seen = NowNs();
                rx.remove(0, at + frame.size());
                if (waiting) {
                    std::lock_guard<std::mutex> lock(mutex_);
                    clicks_.back().FrameNs = seen;
                    nextClick = clicks_.back().ClickNs + clickEveryNs_;
                    waiting = false;
                }
                // The logger answers with its read-out.
                dumpSent = 0;
                ++answered_;
            } else if (rx.size() > 64) {
                rx = rx.right(frame.size());
            }
            if (waiting) {
                std::lock_guard<std::mutex> lock(mutex_);
                if (NowNs() - clicks_.back().ClickNs > kNoFrameNs) {
                    waiting = false;
                    nextClick = NowNs();
                }
            }
            now = NowNs();
            const qint64 untilLive = std::max<qint64>(0, nextLive - now);
            pollfd p{pty_.MasterFd(), POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(std::min<qint64>(untilLive / 1'000'000, 1)));
        }
    }

    PtyPair& pty_;
    QPushButton* button_;
    const qint64 clickEveryNs_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<TClick> clicks_;
    std::atomic<int> answered_{0};
};

// How much later than due each tick of a 10 ms timer on the window's thread
// comes, by phase.
class TStallMeter {
public:
    explicit TStallMeter(const std::atomic<int>& phase) : phase_(phase)
    {
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = NowNs();
            if (last_ > 0) {
                const double lateMs = static_cast<double>(now - last_) / 1e6 - 10.0;
                const int phase = phase_.load();
                if (phase < phCount) {
                    late_[phase].push_back(std::max(0.0, lateMs));
                    if (lateMs >= 100)
                        longest_.push_back({phase, lateMs});
                }
            }
            last_ = now;
        });
        timer_.start(10);
    }
    const std::vector<double>& Late(int phase) const { return late_[phase]; }
    const std::vector<std::pair<int, double>>& Long() const { return longest_; }

private:
    const std::atomic<int>& phase_;
    QTimer timer_;
    qint64 last_ = 0;
    std::vector<double> late_[phCount];
    std::vector<std::pair<int, double>> longest_;
};

// How long a call that takes the writer's lock (State) waits for it, asked
// every millisecond from a thread of its own: how long the writer's threads hold
// the lock that the window's hand-overs need, also where the window's
// thread happens not to be waiting for it.
class TLockProbe {
public:
    TLockProbe(TArchiveWriter& writer, const std::atomic<int>& phase) : writer_(writer), phase_(phase)
    {
        thread_ = std::thread([this] {
            while (!stop_) {
                const qint64 start = NowNs();
                (void)writer_.State();
                const double ms = static_cast<double>(NowNs() - start) / 1e6;
                if (const int phase = phase_.load(); phase < phCount) {
                    std::lock_guard<std::mutex> lock(mutex_);
                    longest_[phase] = std::max(longest_[phase], ms);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    ~TLockProbe()
    {
        stop_ = true;
        thread_.join();
    }
    double Longest(int phase) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return longest_[phase];
    }

private:
    TArchiveWriter& writer_;
    const std::atomic<int>& phase_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    double longest_[phCount] = {};
};

// Another program busy on the disk beside the journal: blocks of 1 MB
// written and synced to the disk one after another, in a file of at most
// 256 MB (written over from its start).
class TDiskLoad {
public:
    explicit TDiskLoad(const QString& path) : path_(QFile::encodeName(path))
    {
        thread_ = std::thread([this] {
            const int fd = ::open(path_.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd < 0)
                return;
            const std::string block(1 << 20, 'x');
            off_t at = 0;
            while (!stop_) {
                if (::pwrite(fd, block.data(), block.size(), at) != ssize_t(block.size()))
                    break;
                ::fdatasync(fd);
                ++Blocks;
                at = (at + off_t(block.size())) % (off_t(256) << 20);
            }
            ::close(fd);
            ::unlink(path_.constData());
        });
    }
    ~TDiskLoad()
    {
        stop_ = true;
        thread_.join();
    }
    std::atomic<long> Blocks{0};

private:
    QByteArray path_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

double Max(const std::vector<double>& v)
{
    return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

} // namespace

int main(int argc, char** argv)
{
    TBenchApp app(argc, argv);
    const QStringList& args = app.Args;
    const bool sqlite = TextOption(args, "--database", QStringLiteral("postgresql")) == QLatin1String("sqlite");
    const int backlog = IntOption(args, "--backlog", 200000, 0);
    const int clickEveryMs = IntOption(args, "--click-every-ms", 2000, 50);
    const int outageS = IntOption(args, "--outage-s", 5, 1);
    const int slowSyncMs = IntOption(args, "--slow-sync", 0, 0);

    // The database, made on the side thread.
    TSideThread side;
    side.start();
    QTemporaryDir dir;
    std::unique_ptr<TPostgresCluster> cluster;
    TArchiveConfig config;
    QString database;
    bool ready = true;
    if (sqlite) {
        config = SqliteArchiveConfig(dir.filePath(QStringLiteral("drain.sqlite")), QStringLiteral("bench"));
        database = config.SqliteFile;
    } else {
        side.Run([&] {
            cluster = std::make_unique<TPostgresCluster>();
            ready = StartBenchDatabase(*cluster, config);
        });
        database = QStringLiteral("postgresql://%1@%2/bench")
                       .arg(config.UserName, QString::fromLatin1(QUrl::toPercentEncoding(config.Host)));
    }
    if (!ready)
        return 1;

    TDrainDesktop desktop;
    desktop.RealClock = true;
    desktop.RecordedNotices = args.contains(QStringLiteral("--recorded-notices"));
    desktop.UseTemporarySettings();
    PtyPair::TOptions options;
    options.KeepSlaveOpen = true;
    PtyPair pty(options);
    const QString link = dir.filePath(QStringLiteral("ttyDrain"));
    if (!pty.IsOpen() || !pty.MakeLink(link)) {
        std::fprintf(stderr, "no pty: %s\n", qPrintable(pty.Error()));
        return 1;
    }
    {
        QFile f(desktop.SettingsPath);
        if (!f.open(QIODevice::WriteOnly)
            || f.write(PortSettings(link) + "[Archive]\r\nDatabase=" + database.toUtf8() + "\r\nPlant=bench\r\n") <= 0)
            return 1;
    }

    TForm1 form(desktop);
    form.show();
    WaitExposed(form);
    if (!form.XComm1->GetOpened()) {
        std::fprintf(stderr, "port not opened: %s\n", qPrintable(desktop.LastBoxText()));
        return 1;
    }
    TFarEnd far(pty, form.Button2, clickEveryMs);
    TStallMeter stalls(far.Phase);
    far.Start();

    // The lock of the SQLite file: a connection of its own on the side
    // thread, holding a write transaction.
    const QString lockName = QStringLiteral("bench lock");
    const auto setDatabase = [&](bool up) {
        side.Run([&, up] {
            if (!sqlite) {
                if (up)
                    cluster->Start();
                else
                    cluster->Stop();
                return;
            }
            if (!up) {
                QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), lockName);
                db.setDatabaseName(config.SqliteFile);
                db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=30000"));
                QSqlQuery q(db);
                if (!db.open() || !q.exec(QStringLiteral("BEGIN IMMEDIATE")))
                    std::fprintf(stderr, "no lock: %s\n", qPrintable(q.lastError().text()));
            } else {
                {
                    QSqlDatabase db = QSqlDatabase::database(lockName);
                    QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
                    db.close();
                }
                QSqlDatabase::removeDatabase(lockName);
            }
        });
    };
    const auto writer = [&form]() -> TArchiveWriter* { return form.ArchiveWriter(); };

    // Live messages keep coming: what waits is at most the last seconds'
    // (a write a second, a gather of a fifth of a second).
    const auto caughtUp = [&] { return writer() && writer()->Unwritten() < kCaughtUp && !writer()->State().Failing; };

    // Before: the archive works.
    std::optional<TSyncFault> slowSync;
    if (slowSyncMs > 0)
        slowSync.emplace(form.ArchiveSettings()->JournalStem, slowSyncMs);
    far.Clicking = true;
    RunUntil([&] { return writer() != nullptr; }, 10000);
    if (!writer()) {
        std::fprintf(stderr, "no live values reach the window\n");
        return 1;
    }
    std::optional<TLockProbe> probe(std::in_place, *writer(), far.Phase);
    // The journal's size, and when it started anew (everything in it
    // written), looked at every 50 ms; its name asked once, since that
    // takes the writer's lock.
    RunUntil([&] { return !writer()->JournalPath().isEmpty(); }, 10000);
    const QString journalPath = writer()->JournalPath();
    qint64 journalBytes = 0, journalLargest = 0;
    QStringList restarts;
    QTimer journalWatch;
    QObject::connect(&journalWatch, &QTimer::timeout, [&] {
        const qint64 size = QFileInfo(journalPath).size();
        if (size < journalBytes && far.Phase.load() < phCount)
            restarts << QStringLiteral("%1 at %2 MB").arg(QLatin1String(kPhaseNames[far.Phase.load()]))
                            .arg(journalBytes / 1048576.0, 0, 'f', 1);
        journalBytes = size;
        journalLargest = std::max(journalLargest, size);
    });
    journalWatch.start(50);
    const bool settled = RunUntil([&] { return caughtUp() && far.ClicksIn(phBefore) >= 10; }, 120000);

    // The outage: the backlog of a long one, handed over as the window
    // hands over live values (in bursts, the event loop running between
    // them), a message every 20.6 ms up to now; then the line's rate with
    // clicks.
    far.Clicking = false;
    far.Phase = phOutage;
    std::optional<TDiskLoad> diskLoad;
    if (args.contains(QStringLiteral("--disk-load")))
        diskLoad.emplace(QFileInfo(desktop.SettingsPath).absolutePath() + QStringLiteral("/disk-load"));
    setDatabase(false);
    QElapsedTimer outage;
    outage.start();
    const qint64 backlogStart = QDateTime::currentMSecsSinceEpoch() - qint64(backlog / kLineMessagesPerSecond * 1000);
    for (int i = 0; i < backlog; ++i) {
        writer()->AddSample(backlogStart + qint64(i / kLineMessagesPerSecond * 1000),
                            DecodeLiveValues(reinterpret_cast<const std::uint8_t*>(LiveMessage(i).constData())));
        if (i % 500 == 499)
            RunFor(2);
    }
    const double backlogS = outage.elapsed() / 1000.0;
    far.Clicking = true;
    RunFor(outageS * 1000);
    far.Clicking = false;
    RunUntil([&] { return !far.Clicks().empty() && far.Clicks().back().FrameNs != -1; }, 11000);
    const qint64 waitingAtEnd = writer() ? writer()->Unwritten() : -1;
    const double outageTotalS = outage.elapsed() / 1000.0;

    // The drain: the database back.
    far.Phase = phDrain;
    far.Clicking = true;
    QElapsedTimer drain;
    drain.start();
    setDatabase(true);
    const double backS = drain.elapsed() / 1000.0;
    double firstWriteS = -1;
    const bool drained = RunUntil(
        [&] {
            const qint64 waiting = writer()->Unwritten();
            if (firstWriteS < 0 && waiting < waitingAtEnd)
                firstWriteS = drain.elapsed() / 1000.0;
            return caughtUp();
        },
        1800000);
    const double drainS = drain.elapsed() / 1000.0;

    // After.
    far.Phase = phAfter;
    const int clicksBefore = int(far.Clicks().size());
    RunUntil([&] { return int(far.Clicks().size()) - clicksBefore >= 10; }, 60000);
    far.Clicking = false;
    RunUntil([&] { return far.Clicks().back().FrameNs != -1; }, 11000);
    RunFor(1000); // the last read-out through

    // Anew: the live values pause (as for the logger's night) until the
    // journal, everything in it written, starts anew; they go on as soon as
    // its new file is there, while it is being synced to the disk.
    far.Phase = phAnew;
    far.Quiet = true;
    const qsizetype restartsBefore = restarts.size();
    RunUntil([&] { return restarts.size() > restartsBefore; }, 15000);
    far.Quiet = false;
    RunFor(3000);
    far.Phase = phEnd;
    slowSync.reset();
    const long diskBlocks = diskLoad ? diskLoad->Blocks.load() : 0;
    diskLoad.reset();
    far.Stop();
    double lockLongest[phCount];
    for (int phase = 0; phase < phCount; ++phase)
        lockLongest[phase] = probe->Longest(phase);
    probe.reset();
    RunUntil([&] { return writer()->Unwritten() == 0; }, 60000);
    const long sent = far.Sent.load();
    const bool allWritten = writer()->Shutdown(30000);
    form.close();
    const qint64 stored = TArchive(config, aaRead).RawSampleCount();
    // Every read-out the far end sent is kept, each with the same bytes;
    // one with other bytes is made of bytes that were no read-out.
    TRawConnection raw(config);
    const qint64 readouts = raw.Number(QStringLiteral("SELECT count(*) FROM readout"));
    const qint64 madeUp = raw.Number(QStringLiteral("SELECT count(*) FROM readout WHERE raw <> ?"), {EnergyDump(4, 14)});
    if (cluster)
        side.Run([&] { cluster.reset(); });

    std::printf("bench_archive_drain: %s, backlog %d messages (%.0f minutes at the line's rate), a click every %d ms, "
                "the archive's box %s%s\n",
                sqlite ? "SQLite locked by a write transaction" : "PostgreSQL stopped", backlog,
                backlog / kLineMessagesPerSecond / 60, clickEveryMs, desktop.RecordedNotices ? "recorded" : "shown",
                slowSyncMs > 0 ? qPrintable(QStringLiteral(", the journal's syncs %1 ms slower").arg(slowSyncMs)) : "");
    Rule(96);
    std::printf("  %-8s %7s %9s  %-28s  %-30s %s\n", "phase", "seconds", "clicks", "click to frame ms (median/p90/max)",
                "window late ms (p99/max, >=100)", "lock ms");
    const std::vector<TClick> clicks = far.Clicks();
    std::vector<double> drainFrames;
    int unanswered = 0;
    for (int phase = 0; phase < phCount; ++phase) {
        std::vector<double> ms;
        int missing = 0;
        for (const TClick& c : clicks) {
            if (c.Phase != phase)
                continue;
            if (c.FrameNs < 0)
                ++missing;
            else
                ms.push_back(static_cast<double>(c.FrameNs - c.ClickNs) / 1e6);
        }
        const std::vector<double>& late = stalls.Late(phase);
        const long longOnes = std::count_if(late.begin(), late.end(), [](double v) { return v >= 100; });
        std::printf("  %-8s %7.1f %5zu%s  %8.2f / %6.2f / %7.2f      %8.2f / %8.2f, %ld %14.2f\n", kPhaseNames[phase],
                    static_cast<double>(late.size()) / 100.0, ms.size() + size_t(missing),
                    missing ? qPrintable(QStringLiteral(" (%1 no frame)").arg(missing)) : "   ", Median(ms),
                    Percentile(ms, 90), Max(ms), Percentile(late, 99), Max(late), longOnes,
                    lockLongest[phase]);
        if (phase == phDrain) {
            drainFrames = ms;
            unanswered = missing;
        }
    }
    Rule(96);
    std::printf("  backlog made in %.1f s; outage %.1f s in all; waiting when the database came back: %lld\n", backlogS,
                outageTotalS, static_cast<long long>(waitingAtEnd));
    std::printf("  database back after %.1f s; first write after %.1f s; everything written after %.1f s\n", backS,
                firstWriteS, drainS);
    std::printf("  live messages sent %ld and %d of the backlog, samples in the archive %lld; Memo1 %d lines\n", sent,
                backlog, static_cast<long long>(stored), form.Memo1->LineCount());
    std::printf("  read-outs sent %d, in the archive %lld, of them with bytes the far end did not send %lld\n",
                far.Answered(), static_cast<long long>(readouts), static_cast<long long>(madeUp));
    if (diskBlocks > 0)
        std::printf("  beside it, another program wrote and synced %ld MB\n", diskBlocks);
    qsizetype noticeChars = 0;
    for (const TTestDesktop::TNotice& n : desktop.Notices)
        noticeChars = std::max(noticeChars, n.Box.Text.size());
    std::printf("  the archive's box shown %lld times, its text at most %lld characters\n",
                static_cast<long long>(desktop.Notices.size()), static_cast<long long>(noticeChars));
    std::printf("  journal at most %.1f MB; started anew: %s\n", journalLargest / 1048576.0,
                restarts.isEmpty() ? "never" : qPrintable(restarts.join(QLatin1String(", "))));
    if (!stalls.Long().empty()) {
        std::printf("  ticks of the window's thread 100 ms or more late:");
        for (const auto& [phase, ms] : stalls.Long())
            std::printf(" %s %.0f", kPhaseNames[phase], ms);
        std::printf("\n");
    }
    Rule(96);
    const std::vector<double>& drainLate = stalls.Late(phDrain);
    Verdict(settled && drained && allWritten && stored == sent + backlog && readouts == far.Answered() && madeUp == 0,
            "every live message in the archive after the drain, no read-out made up");
    Verdict(unanswered == 0 && !drainFrames.empty() && Max(drainFrames) < 100,
            "each Get Data frame on the line within 100 ms of the click while the backlog drains");
    Verdict(Max(drainLate) < 100, "the window's thread never 100 ms late while the backlog drains");
    return 0;
}
