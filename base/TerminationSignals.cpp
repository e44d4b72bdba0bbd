/*
 * Turns Unix signals into ordinary calls from the event loop. The handler only writes the signal's
 * number as a byte into a pipe; a socket notifier wakes on the other end, and OnReadable calls the
 * callback, which is therefore free to do what a handler must not. The pipe and the saved handlers
 * are global, so one object at a time can be active.
 */
#include "base/TerminationSignals.h"

#include <QSocketNotifier>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

constexpr int kEndingSignals[] = {SIGTERM, SIGINT, SIGHUP};
// Read end, then write end; global because a signal handler gets no object to work with. -1 means
// that no object is active.
int gPipe[2] = {-1, -1};
// The signals caught and how they were handled before.
std::vector<std::pair<int, struct sigaction>> gCaught;

extern "C" void OnTerminationSignal(int signo)
{
    // Only async-signal-safe calls here.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signo);
    // The pipe is non-blocking: if it is full the byte is dropped instead of hanging the handler.
    [[maybe_unused]] const ssize_t n = ::write(gPipe[1], &byte, 1);
    errno = saved;
}

} // namespace

TTerminationSignals::TTerminationSignals(std::function<void(int)> onSignal, QObject* parent,
                                         const std::vector<int>& moreSignals)
    : QObject(parent), onSignal_(std::move(onSignal))
{
    // While another object holds the pipe, or when none can be made, this one catches nothing.
    if (gPipe[0] >= 0 || ::pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    notifier_ = new QSocketNotifier(gPipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TTerminationSignals::OnReadable);
    struct sigaction sa {};
    sa.sa_handler = OnTerminationSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    std::vector<int> caught(std::begin(kEndingSignals), std::end(kEndingSignals));
    caught.insert(caught.end(), moreSignals.begin(), moreSignals.end());
    for (const int signo : caught) {
        struct sigaction previous {};
        // Installed only now that the pipe exists, since a signal may arrive at once. Only
        // handlers really replaced are remembered.
        if (::sigaction(signo, &sa, &previous) == 0)
            gCaught.emplace_back(signo, previous);
    }
}

TTerminationSignals::~TTerminationSignals()
{
    if (gPipe[0] < 0 || !notifier_)
        return;
    // The old handlers come back before the pipe is closed, so that a late signal does not write
    // to a closed descriptor. The notifier also goes before the descriptor it watches.
    for (const auto& [signo, previous] : gCaught)
        ::sigaction(signo, &previous, nullptr);
    gCaught.clear();
    delete notifier_;
    ::close(gPipe[0]);
    ::close(gPipe[1]);
    gPipe[0] = gPipe[1] = -1;
}

void TTerminationSignals::OnReadable()
{
    // Each signal once, in the order they came (several of the same kind
    // that came together count once).
    unsigned char bytes[16];
    ssize_t n;
    std::vector<int> came;
    // Empties the pipe before calling anyone, until read gives no more. Bytes 15, 2, 15 become the
    // calls 15 and 2.
    while ((n = ::read(gPipe[0], bytes, sizeof bytes)) > 0)
        for (ssize_t i = 0; i < n; ++i)
            if (bytes[i] != 0 && std::find(came.begin(), came.end(), bytes[i]) == came.end())
                came.push_back(bytes[i]);
    for (const int signo : came) {
        // Caught per signal, so a callback that throws does not keep the remaining ones from being
        // delivered.
        try {
            if (onSignal_)
                onSignal_(signo);
        } catch (...) {
            // Nothing may leave through the event loop.
        }
    }
}

#elif !defined(Q_OS_WIN)

// No handler is installed here, so the extra signals are ignored.
TTerminationSignals::TTerminationSignals(std::function<void(int)> onSignal, QObject* parent,
                                         const std::vector<int>&)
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
