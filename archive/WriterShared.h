#pragma once

// What TArchiveWriter's three threads share. Only ArchiveWriter.cpp
// includes this.
//
// The threads:
//   O  the owner's: the thread that made the writer (the window's, the
//      collector's); TArchiveWriter's methods run on it.
//   J  the journal thread (TJournalThread): takes what O hands over,
//      appends it to the journal, numbers it and hands it on to D; keeps
//      watch over D's database calls.
//   D  the database thread (TArchiveWorker): writes what J hands on, and
//      what earlier runs' journals hold, into the archive.
//
// Every field is read and written under Mutex, unless its line says
// otherwise. "Set once" fields are written by O before the threads start
// and only read after. The atomic counters may be read without the lock
// (a count shown to the owner); they are changed under it, so that a
// reader holding the lock sees them agree with the rest.
//
// For each field: who writes it -> who reads it.

#include "archive/Archive.h"
#include "archive/ArchiveWriter.h"
#include "archive/Journal.h"

#include <QMutex>
#include <QString>
#include <QWaitCondition>

#include <atomic>
#include <deque>
#include <limits>
#include <memory>
#include <vector>

// An item on its way to the database, with where its record ends in which
// segment of the journal (-1 and 0: it is in no journal).
struct TPendingItem {
    TJournalItem Item;
    qint64 FileEnd = -1;
    int Segment = 0;
};

// A segment of this run's journal as both threads see it.
struct TSegmentInfo {
    int Id = 0; // its number in the run (TJournalFile::Segment)
    QString Path;
    TFileIdentity Identity; // the file it is
    qint64 First = 0; // the numbers of its first and last items (0: none yet)
    qint64 Last = 0;
    qint64 End = 0; // bytes of whole records in it
    // It went away (deleted, its folder removed): what is in it counts as
    // kept in no journal, but it is read should it come back.
    bool Gone = false;
};

struct TWriterShared {
    QMutex Mutex;
    // J sleeps on it; O (a hand-over, the end, a ping) and D (a call begun,
    // a journal lost) wake it.
    QWaitCondition JournalWake;
    TArchiveConfig Config;          // set once -> J D O
    TArchiveWriter::TTiming Timing; // set once -> J D
    TArchiveWriter::TClock Clock;   // set once -> D O (called on both)
    TWriterRun Run;                 // set once -> J D

    // Handed over by the owner, not yet journaled.
    std::vector<TJournalItem> Incoming; // O appends, J takes all -> D (a count, when a journal is lost)
    qint64 NewestSampleMSecs = std::numeric_limits<qint64>::min(); // O only
    qint64 LastSeq = 0;                                             // O only
    bool Closed = false;      // O (at the end) -> J, O
    bool JournalIdle = false; // J (while it sleeps) -> O D: whether to wake it
    bool FlushNow = false;    // O (imports, the end), J (done) -> J

    // Journaled (or kept in memory where the journal failed), for the
    // database thread, in order of their numbers. While Spilling, items are
    // in the journal only, and the database thread reads them back from
    // their segment.
    std::deque<TPendingItem> Ready; // J appends, D takes (and puts back at a rewind)
    bool Spilling = false;          // J, D -> J D
    qint64 LastNumber = 0;          // J (numbers the items) -> D O
    // J's while it runs (made, replaced, let go by it); O's once J ended
    // (at the end: removed, or the done-mark appended).
    std::unique_ptr<TJournalFile> Journal;
    QString JournalPath; // J (a new segment) -> O
    // The segments of this run's journal, oldest first: the last one that
    // is not Gone is appended to. J adds and removes them and sets their
    // First/Last/End; J or D marks them Gone (a journal lost) -> J D.
    std::deque<TSegmentInfo> Segments;
    // Where the numbered items that are not written yet are, besides Ready
    // and the segments: held by the database thread (its batch), taken by
    // the journal thread and not yet numbered or handed on (InTransit), and
    // in no memory and no journal there is (Lost: their journal went away).
    qint64 Held = 0;      // D -> J D (a journal lost)
    qint64 InTransit = 0; // J -> J D (a journal lost)
    qint64 Lost = 0;      // J D (a journal lost, items read back) -> J D
    // The journal went away: the journal thread lets its file go (Lost), and
    // it was said (GoneSaid) until a new segment is made.
    bool JournalLost = false;     // J D (marked), J (cleared) -> J
    bool JournalGoneSaid = false; // J D -> J D

    // Every item up to DoneThrough is written or set aside.
    qint64 DoneThrough = 0; // D only
    // ... and every item up to DurableThrough is on the database's disk (a
    // commit on PostgreSQL, a checkpoint of SQLite's write-ahead log into
    // the file DurableFile): only then may the journal that holds them go,
    // and only while the file at the archive's path is still that one.
    qint64 DurableThrough = 0; // D -> J (removes segments) O (at the end)
    TFileIdentity DurableFile; // D -> J O
    TTimeRange Pin;            // O -> D: samples not folded away
    bool WorkerSleeping = false; // D -> J: whether to wake it
    qint64 CallStartedMs = -1;   // D (a call begins and ends), J (ended it) -> J: a call runs since (steady clock)
    bool Interrupted = false;    // J (the watch ended the call) -> D
    // Made once; J interrupts D's call through it (it has its own lock).
    std::shared_ptr<TArchiveInterrupter> Interrupter = std::make_shared<TArchiveInterrupter>();
    // D (faults and their end), J and D (InMemoryOnly) -> O.
    TArchiveWriter::TState State;
    // Shutdown did not wait for the database thread: it begins no call.
    bool Abandoned = false; // O (at the end) -> D

    // Items handed over and not written yet: O adds, J takes away imports
    // that are not energy log files, D takes away what it wrote (and adds
    // what earlier runs left, and what a rewind puts back) -> O (no lock).
    std::atomic<qint64> Unwritten{0};
    // What earlier runs left is counted in Unwritten once the database
    // thread has looked (at its start): until then the counts wait for it.
    bool EarlierRunsCounted = false; // D -> O
    QWaitCondition EarlierRunsWake;  // D wakes, O waits (bounded)
    // The liveness of the threads: when the last ping went out, and when
    // each thread last answered one (steady clock, ms). No lock.
    std::atomic<qint64> PingAt{-1};        // O -> O
    std::atomic<qint64> JournalAnswer{-1}; // J -> O
    std::atomic<qint64> WorkerAnswer{-1};  // D -> O
    // Of Unwritten, those in no journal: J (none could be written), D
    // (written, or read back from a journal gone), J D (a journal lost)
    // -> O (no lock).
    std::atomic<qint64> NotJournaled{0};
    // Of Unwritten, those of journals that earlier runs left.
    qint64 OrphanUnwritten = 0; // D -> J D (a journal lost)
    // Items in the database call under way (and of those, in no journal).
    qint64 InFlight = 0;             // D -> O (the counts)
    qint64 InFlightNotJournaled = 0; // D -> O

    TSegmentInfo* FindSegment(int id)
    {
        for (TSegmentInfo& seg : Segments)
            if (seg.Id == id)
                return &seg;
        return nullptr;
    }

    // An item is journaled while its segment is there.
    bool Journaled(int segment)
    {
        const TSegmentInfo* seg = segment != 0 ? FindSegment(segment) : nullptr;
        return seg && !seg->Gone;
    }
    bool Journaled(const TPendingItem& item) { return Journaled(item.Segment); }
    TSegmentInfo* Current()
    {
        return !Segments.empty() && !Segments.back().Gone ? &Segments.back() : nullptr;
    }

    // J: a new segment is appended to from now on.
    void AddSegment(const TJournalFile& journal)
    {
        TSegmentInfo seg;
        seg.Id = journal.Segment();
        seg.Path = journal.Path();
        seg.Identity = journal.Identity();
        seg.End = journal.Size();
        Segments.push_back(seg);
        JournalPath = seg.Path;
        JournalGoneSaid = false;
        State.InMemoryOnly = false;
    }
};
