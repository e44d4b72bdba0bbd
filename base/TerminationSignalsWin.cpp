// Windows: logging off, shutting down and a console's control events end
// the program the way closing its window does (see TerminationSignals.h).
#include "base/TerminationSignals.h"

#ifdef Q_OS_WIN
#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QSemaphore>

#include <memory>

#include <windows.h>

namespace {

// How long a console event waits for the window to have ended; Windows
// ends the process after 5 s for a closed console.
constexpr int kConsoleWaitMs = 4000;

} // namespace

struct TTerminationSignalsWin {
    static TTerminationSignals* instance;

    // WM_ENDSESSION comes to every top-level window once the session's end
    // is decided (all programs agreed to WM_QUERYENDSESSION, which this
    // program never refuses). The process ends when it returns.
    class TFilter : public QObject, public QAbstractNativeEventFilter {
    public:
        explicit TFilter(TTerminationSignals* owner) : QObject(owner), owner_(owner) {}
        bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override
        {
            if (eventType != "windows_generic_MSG")
                return false;
            const MSG* msg = static_cast<const MSG*>(message);
            if (msg->message == WM_ENDSESSION && msg->wParam != FALSE)
                owner_->Terminate(TTerminationSignals::kEndSession, true);
            return false; // Qt's own handling goes on
        }

    private:
        TTerminationSignals* owner_;
    };

    // Runs on a thread of its own that the system starts for the event.
    static BOOL WINAPI OnConsoleEvent(DWORD type)
    {
        TTerminationSignals* owner = instance;
        if (!owner)
            return FALSE;
        // Closing the console, logoff and shutdown end the process when
        // this returns: wait (bounded) for the window to have ended.
        const bool endingNow = type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT
            || type == CTRL_SHUTDOWN_EVENT;
        auto done = std::make_shared<QSemaphore>();
        const QPointer<TTerminationSignals> target(owner);
        QMetaObject::invokeMethod(
            owner,
            [target, type, endingNow, done] {
                if (target)
                    target->Terminate(static_cast<int>(type) + 1, endingNow);
                done->release();
            },
            Qt::QueuedConnection);
        if (endingNow)
            done->tryAcquire(1, kConsoleWaitMs);
        return TRUE;
    }
};

TTerminationSignals* TTerminationSignalsWin::instance = nullptr;

TTerminationSignals::TTerminationSignals(std::function<void(int)> onSignal, QObject* parent, const std::vector<int>&)
    : QObject(parent), onSignal_(std::move(onSignal))
{
    if (TTerminationSignalsWin::instance)
        return;
    TTerminationSignalsWin::instance = this;
    auto* filter = new TTerminationSignalsWin::TFilter(this);
    filter_ = filter;
    QCoreApplication::instance()->installNativeEventFilter(filter);
    ::SetConsoleCtrlHandler(&TTerminationSignalsWin::OnConsoleEvent, TRUE);
}

TTerminationSignals::~TTerminationSignals()
{
    if (TTerminationSignalsWin::instance != this)
        return;
    ::SetConsoleCtrlHandler(&TTerminationSignalsWin::OnConsoleEvent, FALSE);
    TTerminationSignalsWin::instance = nullptr;
    if (auto* filter = dynamic_cast<TTerminationSignalsWin::TFilter*>(filter_)) {
        if (QCoreApplication::instance())
            QCoreApplication::instance()->removeNativeEventFilter(filter);
        delete filter;
    }
}

void TTerminationSignals::Terminate(int code, bool endingNow)
{
    if (!terminated_) {
        terminated_ = true;
        try {
            if (onSignal_)
                onSignal_(code);
        } catch (...) {
            // Nothing may leave through the event loop.
        }
    }
    if (endingNow) {
        try {
            if (onEnding_)
                onEnding_();
        } catch (...) {
        }
    }
}

void TTerminationSignals::OnReadable()
{
}

#endif
