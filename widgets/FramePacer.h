#pragma once

#include <QBasicTimer>
#include <QElapsedTimer>
#include <QObject>

#include <functional>

// Shows changes that come faster than a screen shows them at most once a
// frame: Request() runs the frame at once when the last one is a frame's
// time ago, else when that time is up. What changed is current at once;
// only showing it waits (a flood of messages on a fast port would
// otherwise repaint for every message).
class TFramePacer : public QObject {
public:
    static constexpr qint64 kFrameMs = 16;

    TFramePacer(std::function<void()> frame, QObject* parent);
    void Request();

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    void Run();

    std::function<void()> frame_;
    QBasicTimer timer_;
    QElapsedTimer last_;
};
