/*
 * Turns Unix termination signals into event-loop calls: the handler writes the signal number to
 * gPipe, the notifier wakes the loop, and OnReadable empties the pipe and calls onSignal_. Pipe
 * and earlier handlers are process-wide, so one object at a time holds them, and its destructor
 * gives them back.
 */
#include "shell/TerminationSignals.h"

#include <QSocketNotifier>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
int gPipe[2] = {-1, -1};
struct sigaction gPrevious[3];

extern "C" void OnTerminationSignal(int signo)
{
    // Only async-signal-safe calls here.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signo);
    // The pipe is non-blocking: when full, the byte is dropped instead of hanging the handler.
    [[maybe_unused]] const ssize_t n = ::write(gPipe[1], &byte, 1);
    errno = saved;
}

} // namespace

TTerminationSignals::TTerminationSignals(std::function<void(int)> onSignal, QObject* parent)
    : QObject(parent), onSignal_(std::move(onSignal))
{
    // An open pipe belongs to another object; notifier_ then stays null, which tells the
    // destructor to leave it alone.
    if (gPipe[0] >= 0 || ::pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    notifier_ = new QSocketNotifier(gPipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TTerminationSignals::OnReadable);
    struct sigaction sa {};
    sa.sa_handler = OnTerminationSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int i = 0; i < 3; ++i)
        ::sigaction(kSignals[i], &sa, &gPrevious[i]);
}

TTerminationSignals::~TTerminationSignals()
{
    if (gPipe[0] < 0 || !notifier_)
        return;
    // Handlers go back first, so none writes to a closed descriptor.
    for (int i = 0; i < 3; ++i)
        ::sigaction(kSignals[i], &gPrevious[i], nullptr);
    delete notifier_;
    ::close(gPipe[0]);
    ::close(gPipe[1]);
    gPipe[0] = gPipe[1] = -1;
}

void TTerminationSignals::OnReadable()
{
    unsigned char bytes[16];
    ssize_t n;
    int last = 0;
    // Signals that pile up become one call with the last: SIGINT then SIGTERM reads 2, 15 and
    // reports 15.
    while ((n = ::read(gPipe[0], bytes, sizeof bytes)) > 0)
        last = bytes[n - 1];
    if (last == 0)
        return;
    try {
        if (onSignal_)
            onSignal_(last);
    } catch (...) {
        // Nothing may leave through the event loop.
    }
}

#elif !defined(Q_OS_WIN)

TTerminationSignals::TTerminationSignals(std::function<void(int)> onSignal, QObject* parent)
    : QObject(parent), onSignal_(std::move(onSignal))
{
}

TTerminationSignals::~TTerminationSignals() = default;

void TTerminationSignals::OnReadable()
{
}

#endif

void TTerminationSignals::SetOnEnding(std::function<void()> onEnding)
{
    onEnding_ = std::move(onEnding);
}
