/*
 * Sends the collector's state to the service manager as sd_notify strings; each public call goes
 * through Send, which does nothing unless the constructor found NOTIFY_SOCKET set.
 */
#include "collector/SystemNotify.h"

#include <QByteArray>

#ifdef OMBRIX_HAVE_SYSTEMD
#include <systemd/sd-daemon.h>
#endif

TSystemNotify::TSystemNotify()
{
#ifdef OMBRIX_HAVE_SYSTEMD
    active_ = !qgetenv("NOTIFY_SOCKET").isEmpty();
    uint64_t usec = 0;
    // systemd gives microseconds: 30000000 becomes 30000 ms.
    if (active_ && sd_watchdog_enabled(0, &usec) > 0)
        watchdogMs_ = static_cast<qint64>(usec / 1000);
#endif
}

void TSystemNotify::Send(const QString& state)
{
#ifdef OMBRIX_HAVE_SYSTEMD
    if (active_)
        sd_notify(0, state.toUtf8().constData());
#else
    Q_UNUSED(state);
#endif
}

void TSystemNotify::Ready(const QString& status)
{
    Send(QStringLiteral("READY=1\nSTATUS=") + status);
}

void TSystemNotify::Watchdog()
{
    Send(QStringLiteral("WATCHDOG=1"));
}

void TSystemNotify::Status(const QString& status)
{
    Send(QStringLiteral("STATUS=") + status);
}

void TSystemNotify::Stopping()
{
    Send(QStringLiteral("STOPPING=1"));
}

void TSystemNotify::Reloading()
{
    // The protocol expects READY=1 once the reload is over, so Ready has to follow.
    Send(QStringLiteral("RELOADING=1"));
}
