#pragma once

#include <QObject>

#include <functional>
#include <vector>

class QSocketNotifier;

// SIGTERM (logout, shutdown), SIGINT (Ctrl+C) and SIGHUP (terminal gone)
// would end the program at once: no settings written, the port's lock file
// left behind. While an object of this class lives, these signals only
// write a byte to a pipe; the event loop reads it and calls onSignal, which
// ends the program the way closing its window does. Nothing else runs
// inside the signal handler. One object at a time.
//
// On Windows the same comes from logging off or shutting down (the window
// messages WM_QUERYENDSESSION and WM_ENDSESSION, seen through a native
// event filter) and from a console the program runs in (Ctrl+C, Ctrl+Break,
// the console closed, logoff, shutdown: a console control handler). Windows
// ends the process as soon as such a message or handler returns, so there
// onSignal is followed at once by onEnding, which must finish what the end
// of the event loop would do: write the settings, release the port.
// (shell/TerminationSignalsWin.cpp.)
class TTerminationSignals : public QObject {
    Q_OBJECT
public:
    // moreSignals: further POSIX signals to take the same way (the headless
    // collector's SIGUSR1); Windows has none of them.
    explicit TTerminationSignals(std::function<void(int signalNumber)> onSignal, QObject* parent = nullptr,
                                 const std::vector<int>& moreSignals = {});
    ~TTerminationSignals() override; // the signals' earlier handling comes back

    // Runs after onSignal where the system does not wait for the event loop
    // to end (Windows); never called on Linux.
    void SetOnEnding(std::function<void()> onEnding);

    // On Windows: what onSignal receives for the end of a session and for
    // each console event (the console's CTRL_..._EVENT number + 1).
    static constexpr int kEndSession = 0x100;

private:
    void OnReadable();
#ifdef Q_OS_WIN
    friend struct TTerminationSignalsWin;
    void Terminate(int code, bool endingNow);
    bool terminated_ = false;
    QObject* filter_ = nullptr; // owns the native event filter
#endif

    std::function<void(int)> onSignal_;
    std::function<void()> onEnding_;
    QSocketNotifier* notifier_ = nullptr;
};
