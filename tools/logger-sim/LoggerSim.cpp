#include "LoggerSim.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

// Should the wake-up for a read ever be missed, the bench looks at the
// slave's input queue this often and takes an empty one as read.
constexpr int kTakenFallbackMs = 100;
// How long an unfinished command frame may wait for its remaining bytes.
constexpr int kPartialFrameMs = 1000;
// How long --exit-after-live waits for the reader to take the last bytes.
constexpr int kDrainLimitMs = 2000;
// A command line on standard input longer than this is refused unread.
constexpr qsizetype kMaxCommandLine = 1024;

// Runs a slot body; nothing may escape into the event loop.
template <typename F>
void Guard(const char* where, F&& body)
{
    try {
        body();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ombrix-logger-sim: error in %s: %s\n", where, e.what());
    } catch (...) {
        std::fprintf(stderr, "ombrix-logger-sim: error in %s\n", where);
    }
}

} // namespace

LoggerSim::LoggerSim(const sim::Options& options, PtyPair& pty, QObject* parent)
    : QObject(parent)
    , options_(options)
    , pty_(pty)
    , live_(options.seed)
{
    mono_.start();
    clockBase_ = QDateTime::currentDateTime();
    clockSince_.start();

    pumpTimer_.setSingleShot(true);
    pumpTimer_.setTimerType(Qt::PreciseTimer);
    connect(&pumpTimer_, &QTimer::timeout, this, [this] { Guard("pump", [this] { Pump(); }); });

    partialTimer_.setSingleShot(true);
    partialTimer_.setInterval(kPartialFrameMs);
    connect(&partialTimer_, &QTimer::timeout, this, [this] { Guard("frame timeout", [this] { OnPartialTimeout(); }); });

    liveTimer_.setTimerType(Qt::PreciseTimer);
    connect(&liveTimer_, &QTimer::timeout, this, [this] { Guard("live values", [this] { OnLiveTick(); }); });

    benchFallbackTimer_.setInterval(kTakenFallbackMs);
    connect(&benchFallbackTimer_, &QTimer::timeout, this, [this] { Guard("bench", [this] { BenchCheck(false); }); });

    drainTimer_.setInterval(5);
    connect(&drainTimer_, &QTimer::timeout, this, [this] { Guard("drain", [this] { DrainTick(); }); });
}

LoggerSim::~LoggerSim()
{
    if (epollFd_ >= 0)
        ::close(epollFd_);
    if (sigioFd_ >= 0)
        ::close(sigioFd_);
}

void LoggerSim::Print(const QString& line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

void LoggerSim::Start(int signalFd)
{
    auto* master = new QSocketNotifier(pty_.MasterFd(), QSocketNotifier::Read, this);
    connect(master, &QSocketNotifier::activated, this, [this] { Guard("read", [this] { OnMasterReadable(); }); });

    auto* signalNotifier = new QSocketNotifier(signalFd, QSocketNotifier::Read, this);
    connect(signalNotifier, &QSocketNotifier::activated, this, [this, signalFd] {
        Guard("signal", [this, signalFd] {
            unsigned char signo = 0;
            if (::read(signalFd, &signo, 1) == 1)
                Quit(QStringLiteral("signal %1").arg(signo == SIGINT ? QStringLiteral("SIGINT")
                                                     : signo == SIGHUP ? QStringLiteral("SIGHUP")
                                                                       : QStringLiteral("SIGTERM")));
        });
    });

    // Standard input carries commands; its end may end the run.
    if (::fcntl(STDIN_FILENO, F_GETFD) != -1) {
        stdin_ = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
        connect(stdin_, &QSocketNotifier::activated, this, [this] { Guard("stdin", [this] { OnStdin(); }); });
    } else if (options_.exitOnStdinEof) {
        // No standard input at all: it has ended before it began.
        QTimer::singleShot(0, this, [this] { Guard("stdin", [this] { Quit(QStringLiteral("stdin-eof")); }); });
    }

    liveHeld_ = options_.waitForFrame;
    if (options_.pacedByReader) {
        auto fail = [](const char* what) {
            throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
        };
        epollFd_ = ::epoll_create1(EPOLL_CLOEXEC);
        epoll_event watch {};
        watch.events = EPOLLOUT | EPOLLET;
        if (epollFd_ < 0 || ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, pty_.MasterFd(), &watch) != 0)
            fail("epoll on the pty master");
        // SIGIO is blocked in every thread (main does that before Qt starts).
        sigset_t sigio;
        sigemptyset(&sigio);
        sigaddset(&sigio, SIGIO);
        sigioFd_ = ::signalfd(-1, &sigio, SFD_NONBLOCK | SFD_CLOEXEC);
        if (sigioFd_ < 0)
            fail("signalfd");
        const int flags = ::fcntl(pty_.SlaveFd(), F_GETFL);
        if (flags < 0 || ::fcntl(pty_.SlaveFd(), F_SETOWN, ::getpid()) != 0
            || ::fcntl(pty_.SlaveFd(), F_SETFL, flags | O_ASYNC) != 0)
            fail("O_ASYNC on the pty slave");
        for (int fd : {epollFd_, sigioFd_}) {
            auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
            connect(notifier, &QSocketNotifier::activated, this, [this] { Guard("bench", [this] { BenchCheck(true); }); });
        }
        bench_ = Bench::Held;
        if (!liveHeld_)
            ReleaseLive();
    } else if (options_.intervalMs > 0 && !liveHeld_) {
        ReleaseLive();
    }
}

// ---------------------------------------------------------------- receiving

void LoggerSim::OnMasterReadable()
{
    char buf[512];
    for (;;) {
        const ssize_t n = ::read(pty_.MasterFd(), buf, sizeof buf);
        if (n > 0) {
            for (const sim::ParsedItem& item : parser_.Feed(QByteArray(buf, n))) {
                if (item.kind == sim::ParsedItem::Skipped)
                    Print(QStringLiteral("skip ") + sim::HexBytes(item.bytes));
                else
                    OnFrame(item.bytes);
            }
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            std::fprintf(stderr, "ombrix-logger-sim: read from pty master: %s\n", std::strerror(errno));
        break;
    }
    if (parser_.Pending().isEmpty())
        partialTimer_.stop();
    else
        partialTimer_.start();
}

void LoggerSim::OnPartialTimeout()
{
    const QByteArray dropped = parser_.DropPending();
    if (!dropped.isEmpty())
        Print(QStringLiteral("skip %1 incomplete").arg(sim::HexBytes(dropped)));
}

void LoggerSim::OnFrame(const QByteArray& frame)
{
    const int year = Clock().date().year();
    Print(QStringLiteral("rx ") + sim::DescribeFrame(frame, year));

    const auto command = static_cast<TLoggerCommand>(frame.at(1));
    switch (command) {
    case lcGetData:
        QueueDump();
        break;
    case lcClearEEProm:
        memoryCleared_ = true;
        break;
    case lcSetTime:
    case lcRestart: {
        const TClockPayload clock = sim::ClockFromFrame(frame);
        if (sim::ClockIsValid(clock, year))
            SetClock(clock);
        if (command == lcRestart) {
            // A restart begins the live values afresh.
            live_.ResetCounter();
            if (liveTimer_.isActive())
                liveTimer_.start();
        }
        break;
    }
    }

    if (liveHeld_)
        ReleaseLive();
}

// ---------------------------------------------------------------- logger state

QDateTime LoggerSim::Clock() const
{
    return clockBase_.addMSecs(clockSince_.elapsed());
}

void LoggerSim::SetClock(const TClockPayload& c)
{
    const int year = Clock().date().year();
    clockBase_ = QDateTime(QDate(year, c.Month, c.Day), QTime(c.Hour, c.Minute, c.Second));
    clockSince_.restart();
}

void LoggerSim::QueueDump()
{
    const QDate today = Clock().date();
    int month = today.month();
    int day = today.day();
    std::vector<std::uint16_t> values;

    if (!memoryCleared_) {
        const int days = options_.days;
        QDate first = today.addDays(-(std::max(days, 1) - 1));
        if (options_.start) {
            month = options_.start->first;
            day = options_.start->second;
            const QDate given(DumpStartYear(month, day, today), month, day);
            first = given.isValid() ? given : today; // impossible dates still need yields
        } else {
            month = first.month();
            day = first.day();
        }
        values = options_.values ? *options_.values : sim::DailyYields(first, days, options_.seed);
    }

    QStringList texts;
    for (std::uint16_t v : values)
        texts << QString::number(v);
    Outgoing dump{.kind = Outgoing::Kind::Dump,
                  .bytes = BuildEnergyDump(month, day, values),
                  .doneLines = {QStringLiteral("tx dump days=%1 start=%2.%3 values=%4")
                                    .arg(values.size())
                                    .arg(day, 2, 10, QLatin1Char('0'))
                                    .arg(month, 2, 10, QLatin1Char('0'))
                                    .arg(texts.join(QLatin1Char(',')))}};

    // A fault asked for this read-out alone takes the place of the standing one.
    const std::optional<int> drop = nextDumpDrop_ ? nextDumpDrop_ : options_.dumpDropByte;
    const std::optional<sim::DumpPause> pause = nextDumpPause_ ? nextDumpPause_ : options_.dumpPause;
    nextDumpDrop_.reset();
    nextDumpPause_.reset();
    if (drop) {
        dump.doneLines.prepend(QStringLiteral("fault drop at=%1 byte=%2").arg(*drop).arg(sim::HexBytes(dump.bytes.mid(*drop, 1))));
        dump.bytes.remove(*drop, 1);
    }
    if (pause) {
        dump.pauseAfter = pause->after;
        dump.pauseMs = pause->ms;
    }
    Enqueue(std::move(dump));
}

// ---------------------------------------------------------------- live values

void LoggerSim::ReleaseLive()
{
    liveHeld_ = false;
    if (bench_ == Bench::Held) {
        BenchSendNext();
    } else if (bench_ == Bench::Off && options_.intervalMs > 0 && !liveOff_) {
        liveTimer_.start(options_.intervalMs);
    }
}

void LoggerSim::OnLiveTick()
{
    // One live message waiting behind a dump is enough; do not pile them up.
    const auto notStarted = queue_.begin() + (frontStarted_ ? 1 : 0);
    if (std::any_of(notStarted, queue_.end(), [](const Outgoing& m) { return m.kind == Outgoing::Kind::Live; }))
        return;
    QueueLive();
}

void LoggerSim::QueueLive()
{
    ++liveQueued_;
    if (const std::optional<sim::StrayByte>& stray = options_.strayByte) {
        if (stray->every == 0 ? liveQueued_ == 1 : liveQueued_ % stray->every == 0)
            QueueStray(stray->value);
    }
    const double seconds = static_cast<double>(NowNs()) / 1e9;
    const QByteArray message = live_.Next(seconds);
    QStringList lines;
    if (!options_.pacedByReader)
        lines << QStringLiteral("tx live ") + sim::HexBytes(message);
    Enqueue({.kind = Outgoing::Kind::Live, .bytes = message, .doneLines = lines});
}

void LoggerSim::QueueStray(std::uint8_t value)
{
    const QByteArray byte(1, static_cast<char>(value));
    Enqueue({.kind = Outgoing::Kind::Stray, .bytes = byte, .doneLines = {QStringLiteral("fault stray byte=") + sim::HexBytes(byte)}});
}

// ---------------------------------------------------------------- sending

void LoggerSim::Enqueue(Outgoing message)
{
    queue_.push_back(std::move(message));
    if (!pumpTimer_.isActive())
        Pump();
}

void LoggerSim::Pump()
{
    const bool paced = !options_.fast && !options_.pacedByReader;
    while (!queue_.empty()) {
        Outgoing& m = queue_.front();
        const qint64 now = NowNs();
        if (!frontStarted_) {
            frontStarted_ = true;
            frontStartNs_ = std::max(now, lineFreeNs_);
            frontSent_ = 0;
        }
        const qsizetype size = m.bytes.size();
        const bool pauseAhead = m.pauseAfter > 0 && m.pauseAfter < size;
        qsizetype due = size;
        if (paced) // byte k has fully crossed the line at start + (k + 1) byte times
            due = std::min<qsizetype>(size, std::max<qint64>(0, now - frontStartNs_) / sim::kByteTimeNs);
        if (pauseAhead)
            due = std::min(due, m.pauseAfter);
        if (now < holdUntilNs_)
            due = frontSent_;
        if (due > frontSent_) {
            if (!WriteMaster(m.bytes.mid(frontSent_, due - frontSent_)))
                m.doneLines.clear(); // not (wholly) sent: no "tx" line for it
            frontSent_ = due;
        }
        if (pauseAhead && frontSent_ == m.pauseAfter) {
            // The line stays silent from now on; the rest of the message
            // goes on at the line rate once the pause is over.
            Print(QStringLiteral("fault pause after=%1 ms=%2").arg(m.pauseAfter).arg(m.pauseMs));
            holdUntilNs_ = now + m.pauseMs * 1000000LL;
            if (paced)
                frontStartNs_ = holdUntilNs_ - frontSent_ * sim::kByteTimeNs;
            m.pauseAfter = 0;
        }
        if (frontSent_ < size) {
            const qint64 next = std::max(holdUntilNs_, paced ? frontStartNs_ + (frontSent_ + 1) * sim::kByteTimeNs : now);
            pumpTimer_.start(static_cast<int>(std::max<qint64>(0, (next - now + 999999) / 1000000)));
            return;
        }
        lineFreeNs_ = paced ? frontStartNs_ + size * sim::kByteTimeNs : now;
        const Outgoing done = std::move(m);
        queue_.pop_front();
        frontStarted_ = false;
        OnMessageSent(done);
    }
}

bool LoggerSim::WriteMaster(const QByteArray& bytes)
{
    qsizetype off = 0;
    while (off < bytes.size()) {
        const ssize_t n = ::write(pty_.MasterFd(), bytes.constData() + off, static_cast<size_t>(bytes.size() - off));
        if (n > 0) {
            off += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Nobody reads and the queue on the reader's side is full: the
            // bytes are lost, as on a real line. Told at most once a second.
            overrunDropped_ += bytes.size() - off;
            if (!overrunTold_.isValid() || overrunTold_.elapsed() >= 1000) {
                Print(QStringLiteral("overrun dropped=%1").arg(overrunDropped_));
                overrunDropped_ = 0;
                overrunTold_.start();
            }
        } else {
            std::fprintf(stderr, "ombrix-logger-sim: write to pty master: %s\n", std::strerror(errno));
        }
        return false;
    }
    return true;
}

void LoggerSim::OnMessageSent(const Outgoing& message)
{
    for (const QString& line : message.doneLines)
        Print(line);
    if (message.kind != Outgoing::Kind::Live)
        return;
    if (!message.doneLines.isEmpty())
        Print(QStringLiteral("live ") + sim::DescribeLive(message.bytes, QTime::currentTime()));

    const qint64 now = NowNs();
    if (liveFirstNs_ < 0)
        liveFirstNs_ = now;
    if (bench_ != Bench::Off) {
        BenchSent(); // the bench counts a message once the reader has taken it
        return;
    }
    ++liveSent_;
    liveLastNs_ = now;
    if (options_.liveCount && liveSent_ == *options_.liveCount) {
        liveTimer_.stop();
        FinishLive();
    }
}

// ---------------------------------------------------------------- bench

// The bench must know when the reader has taken a message. Bytes written to
// the master reach the slave's input queue a little later (the kernel moves
// them in a worker), so "nothing waiting" alone cannot tell "not arrived
// yet" from "already read". Two kernel signals settle it:
// - arrival: with O_ASYNC on our slave descriptor, the line discipline sends
//   SIGIO when bytes land in the slave's input queue. The signal stays
//   pending (blocked, read through a signalfd) even if the reader takes the
//   bytes at once.
// - reading: on a pty, every read on the slave side that leaves little in
//   its queue wakes the writers of the master; an edge-triggered epoll on
//   the master for EPOLLOUT turns that into an event. (Our own writes cause
//   such events as well; they only lead to one more look.)
// A message is taken once it has arrived and nothing is waiting any more.

void LoggerSim::DrainBenchEvents()
{
    epoll_event events[8];
    while (::epoll_wait(epollFd_, events, 8, 0) > 0) {
    }
    signalfd_siginfo info;
    while (::read(sigioFd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
        benchArrived_ = true;
}

void LoggerSim::BenchSendNext()
{
    DrainBenchEvents(); // what is pending belongs to earlier messages
    benchArrived_ = false;
    QueueLive(); // written at once: the bench sends without line pacing
}

void LoggerSim::BenchSent()
{
    // Our own write has raised an epoll event, so the first look comes from
    // the event loop (no recursion from one message into the next).
    bench_ = Bench::WaitTaken;
    benchFallbackTimer_.start();
}

void LoggerSim::BenchCheck(bool signalled)
{
    DrainBenchEvents();
    if (bench_ != Bench::WaitTaken || pty_.Waiting() > 0)
        return;
    if (!benchArrived_) {
        if (signalled)
            return; // still on its way
        ++unseen_; // the fallback: never seen arriving, yet nothing waits
    }
    benchFallbackTimer_.stop();
    ++liveSent_;
    liveLastNs_ = NowNs();
    if (liveSent_ >= *options_.liveCount) {
        bench_ = Bench::Done;
        FinishLive();
        return;
    }
    BenchSendNext();
}

void LoggerSim::FinishLive()
{
    const double elapsedMs = static_cast<double>(liveLastNs_ - std::max<qint64>(liveFirstNs_, 0)) / 1e6;
    Print(QStringLiteral("done live sent=%1 elapsed_ms=%2 unseen=%3")
              .arg(liveSent_)
              .arg(elapsedMs, 0, 'f', 3)
              .arg(unseen_));
    if (options_.exitAfterLive) {
        drainSince_.start();
        drainTimer_.start();
        DrainTick();
    }
}

void LoggerSim::DrainTick()
{
    if (pty_.Waiting() == 0 || drainSince_.elapsed() >= kDrainLimitMs) {
        drainTimer_.stop();
        Quit(QStringLiteral("live-done"));
    }
}

// ---------------------------------------------------------------- commands

void LoggerSim::OnStdin()
{
    char buf[4096];
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n > 0) {
        stdinLine_.append(buf, n);
        qsizetype nl;
        while ((nl = stdinLine_.indexOf('\n')) >= 0) {
            const QByteArray line = stdinLine_.left(nl);
            stdinLine_.remove(0, nl + 1);
            if (std::exchange(stdinOverlong_, false))
                continue; // the end of a line already answered
            if (line.size() > kMaxCommandLine)
                RefuseOverlongLine();
            else
                OnCommand(QString::fromUtf8(line));
        }
        if (stdinLine_.size() > kMaxCommandLine) {
            // Answered now, the rest of it is skipped up to its newline.
            if (!stdinOverlong_)
                RefuseOverlongLine();
            stdinOverlong_ = true;
            stdinLine_.clear();
        }
        return;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    // The end (or a standard input that cannot be read, such as a terminal
    // we are in the background of): a last line without its newline still
    // counts, then nothing more is read.
    if (!stdinLine_.isEmpty() && !stdinOverlong_)
        OnCommand(QString::fromUtf8(std::exchange(stdinLine_, QByteArray())));
    stdin_->setEnabled(false);
    if (options_.exitOnStdinEof)
        Quit(QStringLiteral("stdin-eof"));
}

void LoggerSim::RefuseOverlongLine()
{
    Print(QStringLiteral("error command line longer than %1 bytes").arg(kMaxCommandLine));
}

void LoggerSim::OnCommand(const QString& line)
{
    if (line.trimmed().isEmpty())
        return;
    using Kind = sim::SimCommand::Kind;
    QString error;
    const std::optional<sim::SimCommand> command = sim::ParseCommand(line.trimmed(), error);
    if (command) {
        const bool live = command->kind == Kind::LiveOff || command->kind == Kind::LiveOn || command->kind == Kind::SendLive;
        if (live && options_.pacedByReader)
            error = QStringLiteral("%1: not with --paced-by-reader").arg(sim::CommandText(*command));
        else if (command->kind == Kind::LiveOn && options_.intervalMs == 0)
            error = QStringLiteral("live on: needs --interval above 0");
    }
    if (!command || !error.isEmpty()) {
        Print(QStringLiteral("error ") + error);
        return;
    }
    // The answer first: what the command causes is printed after it.
    Print(QStringLiteral("ok ") + sim::CommandText(*command));
    switch (command->kind) {
    case Kind::Stray:
        QueueStray(command->byte);
        break;
    case Kind::DropNextDump:
        nextDumpDrop_ = command->dropAt;
        break;
    case Kind::PauseNextDump:
        nextDumpPause_ = command->pause;
        break;
    case Kind::LiveOff:
        liveOff_ = true;
        liveTimer_.stop();
        break;
    case Kind::LiveOn:
        liveOff_ = false;
        liveHeld_ = false;
        liveTimer_.start(options_.intervalMs);
        break;
    case Kind::SendLive:
        QueueLive();
        break;
    case Kind::NextDay:
        clockBase_ = clockBase_.addDays(1);
        Print(QStringLiteral("clock ") + Clock().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
        break;
    case Kind::Release:
        // Only root may open a port held exclusively; a user's program
        // started after a killed one would find it busy.
        if (::ioctl(pty_.SlaveFd(), TIOCNXCL) != 0)
            Print(QStringLiteral("error release: ") + QString::fromLocal8Bit(std::strerror(errno)));
        break;
    }
}

// ---------------------------------------------------------------- ending

void LoggerSim::Quit(const QString& reason)
{
    if (quitting_)
        return;
    quitting_ = true;
    Print(QStringLiteral("exit ") + reason);
    QCoreApplication::exit(0);
}
