#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>

// Whether the PC's own clock can be trusted: the logger's clock is set from
// it, and what is archived is dated by it.

enum TClockSyncState {
    // A time service keeps the clock synchronised.
    csSynchronised,
    // The system says the clock is not synchronised (a Raspberry Pi without
    // a clock chip boots so, until its time service has reached a server).
    csUnsynchronised,
    // The system does not tell; taken as synchronised (Reason says so).
    csUnknown,
};

struct TClockSync {
    TClockSyncState State = csUnknown;
    QString Reason; // a short English sentence for the log

    // Whether the logger's clock may be set from the PC's: synchronised, or
    // not known to be otherwise.
    bool Trusted() const { return State != csUnsynchronised; }
};

// What the system says of its clock now. Linux: ntp_adjtime with no
// changes (modes 0); unsynchronised when it returns TIME_ERROR or its
// status has STA_UNSYNC. Windows: unknown (see the .cpp).
TClockSync SystemClockSynchronised();

// The reading of one ntp_adjtime answer: its return value, its status
// bits, and errno when it returned -1.
TClockSync ClockSyncFromAdjtime(int result, int status, int error);

// Whether the PC's clock now is plainly wrong: false when now lies before
// the newest sample in the archive (invalid: none) or more than a day
// before the date this program was built (a day for the time zones between
// the build machine and this one). The archive waits while it is false.
bool PcClockPlausible(const QDateTime& now, const QDateTime& newestSampleInArchive, const QDate& buildDate);

// The date this program was built (the compiler's __DATE__, which
// SOURCE_DATE_EPOCH fixes for a reproducible build).
QDate ProgramBuildDate();
