#include "archive/WorkerThread.h"

#include <QDeadlineTimer>
#include <QThread>

QThread* NewWorkerThread(QObject* worker, const QString& name)
{
    auto* thread = new QThread;
    thread->setObjectName(name);
    worker->moveToThread(thread);
    return thread;
}

bool StopWorkerThread(QThread* thread, QObject* worker, const QObject* receiver, int waitMs)
{
    if (thread->wait(QDeadlineTimer(waitMs))) {
        delete worker;
        delete thread;
        return true;
    }
    QObject::disconnect(worker, nullptr, receiver, nullptr);
    // Whenever the call ends, the worker goes with its thread (deleted there
    // as the thread finishes), and the thread object after it.
    QObject::connect(thread, &QThread::finished, worker, &QObject::deleteLater);
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    return false;
}
