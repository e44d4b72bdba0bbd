#pragma once

#include <QString>

// What the collector tells the service manager (systemd's sd_notify, where
// NOTIFY_SOCKET is set): READY=1 once it is started, WATCHDOG=1 while its
// threads are alive, STATUS= with the last read-out, STOPPING=1 at the end.
// Without libsystemd (Windows, a build without it) and without
// NOTIFY_SOCKET every call does nothing: there is nobody to tell.
class TSystemNotify {
public:
    TSystemNotify();

    bool Active() const { return active_; }
    // The watchdog interval systemd asks for (WatchdogSec=), in ms; 0: none.
    qint64 WatchdogMs() const { return watchdogMs_; }

    void Ready(const QString& status);
    void Watchdog();
    void Status(const QString& status);
    void Stopping();
    void Reloading();

private:
    void Send(const QString& state);

    bool active_ = false;
    qint64 watchdogMs_ = 0;
};
