#pragma once

#include <QString>

class QObject;
class QThread;

// The database work of the archive's writer and of a history window runs on
// a thread of its own, with a worker object living there.

// Moves worker to a new thread named name, not yet started (connect to its
// signals first).
QThread* NewWorkerThread(QObject* worker, const QString& name);

// Once the worker has been told to finish (a queued call that ends the
// thread's event loop): waits at most waitMs for the thread to end, then
// deletes the worker and the thread, and returns true. When the worker is
// inside a database call that does not return (a server that does not
// answer), its signals to receiver are cut, the thread ends on its own when
// the call does (the worker and the thread object are then deleted) or with
// the process, and false is returned.
bool StopWorkerThread(QThread* thread, QObject* worker, const QObject* receiver, int waitMs);
