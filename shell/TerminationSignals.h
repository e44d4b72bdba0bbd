#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

// SIGTERM (logout, shutdown), SIGINT (Ctrl+C) and SIGHUP (terminal gone)
// would end the program at once: no settings written, the port's lock file
// left behind. While an object of this class lives, these signals only
// write a byte to a pipe; the event loop reads it and calls onSignal, which
// ends the program the way closing its window does. Nothing else runs
// inside the signal handler. One object at a time; on Windows it does
// nothing.
class TTerminationSignals : public QObject {
    Q_OBJECT
public:
    explicit TTerminationSignals(std::function<void(int signalNumber)> onSignal, QObject* parent = nullptr);
    ~TTerminationSignals() override; // the signals' earlier handling comes back

private:
    void OnReadable();

    std::function<void(int)> onSignal_;
    QSocketNotifier* notifier_ = nullptr;
};
