#pragma once

#include "pty/PtyPair.h"
#include "SimProtocol.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <deque>
#include <optional>

class QSocketNotifier;

// The logger's behaviour on the pty: answers command frames, sends live
// values and energy dumps, paced at the line rate unless told otherwise.
// Runs on the Qt event loop; every slot catches what it could throw.
class LoggerSim : public QObject {
    Q_OBJECT
public:
    LoggerSim(const sim::Options& options, PtyPair& pty, QObject* parent = nullptr);
    ~LoggerSim() override;

    // Starts watching the master (and stdin, and the signal pipe) and the
    // live values. Throws std::runtime_error when that cannot be set up.
    void Start(int signalFd);

    // Prints one output line and flushes it.
    static void Print(const QString& line);

private:
    struct Outgoing {
        enum class Kind { Live, Dump, Stray };
        Kind kind = Kind::Live;
        QByteArray bytes;
        QStringList doneLines; // printed once the last byte is written
        qsizetype pauseAfter = 0; // a pause after this many bytes (0: none)
        int pauseMs = 0;
    };

    // Bench states (--paced-by-reader).
    enum class Bench { Off, Held, WaitTaken, Done };

    void OnMasterReadable();
    void OnFrame(const QByteArray& frame);
    void OnPartialTimeout();
    void OnLiveTick();
    void OnStdin();
    void OnCommand(const QString& line);
    void RefuseOverlongLine();

    QDateTime Clock() const;
    void SetClock(const TClockPayload& clock);
    void QueueDump();
    void QueueLive();
    void QueueStray(std::uint8_t value);
    void Enqueue(Outgoing message);
    void Pump();
    // Writes without blocking; false when bytes had to be dropped.
    bool WriteMaster(const QByteArray& bytes);
    void OnMessageSent(const Outgoing& message);
    void ReleaseLive();

    void BenchSendNext();
    void BenchSent();
    void BenchCheck(bool signalled);
    void DrainBenchEvents();
    void FinishLive();
    void DrainTick();
    void Quit(const QString& reason);

    qint64 NowNs() const { return mono_.nsecsElapsed(); }

    sim::Options options_;
    PtyPair& pty_;
    sim::FrameParser parser_;
    sim::LiveGenerator live_;

    QElapsedTimer mono_;
    QDateTime clockBase_;
    QElapsedTimer clockSince_;
    bool memoryCleared_ = false;
    std::optional<int> nextDumpDrop_;
    std::optional<sim::DumpPause> nextDumpPause_;

    std::deque<Outgoing> queue_;
    bool frontStarted_ = false;
    qint64 frontStartNs_ = 0;
    qsizetype frontSent_ = 0;
    qint64 lineFreeNs_ = 0;
    qint64 holdUntilNs_ = 0; // nothing goes out before this (a pause)
    QTimer pumpTimer_;
    qint64 overrunDropped_ = 0;
    QElapsedTimer overrunTold_;

    QTimer partialTimer_;
    QTimer liveTimer_;
    bool liveHeld_ = false;
    bool liveOff_ = false;
    qint64 liveQueued_ = 0;
    qint64 liveSent_ = 0;
    qint64 liveFirstNs_ = -1;
    qint64 liveLastNs_ = 0;

    Bench bench_ = Bench::Off;
    qint64 unseen_ = 0;
    bool benchArrived_ = false;
    int epollFd_ = -1;
    int sigioFd_ = -1;
    QTimer benchFallbackTimer_;

    QSocketNotifier* stdin_ = nullptr;
    QByteArray stdinLine_;
    bool stdinOverlong_ = false; // skipping the rest of a line too long to read

    QTimer drainTimer_;
    QElapsedTimer drainSince_;
    bool quitting_ = false;
};
