/*
 * Limits how often a callback runs: a request runs it at once or arms one timer for the rest of
 * the frame, and requests made while that timer runs join its run.
 */
#include "widgets/FramePacer.h"

#include <QTimerEvent>

#include <utility>

TFramePacer::TFramePacer(std::function<void()> frame, QObject* parent) : QObject(parent), frame_(std::move(frame)) {}

void TFramePacer::Request()
{
    if (timer_.isActive())
        return;
    // Before the first run a whole frame counts as passed.
    const qint64 since = last_.isValid() ? last_.elapsed() : kFrameMs;
    if (since >= kFrameMs)
        Run();
    else
        timer_.start(static_cast<int>(kFrameMs - since), this);
}

void TFramePacer::Run()
{
    timer_.stop();
    last_.start();
    frame_();
}

void TFramePacer::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == timer_.timerId())
        Run();
    else
        QObject::timerEvent(event);
}
