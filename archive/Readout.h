#pragma once

#include "link/Framing.h" // kEnergyDumpSize

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

// One read-out as the archive keeps it: the bytes as they came (the logger's
// 255-byte energy dump, or the bytes of an energy log file) and what they
// decode to. Built by the pure functions below; nothing here touches a
// database.

enum TReadoutKind { rkLogger, rkFile };

// "logger" or "file", as stored.
QString ReadoutKindName(TReadoutKind kind);
// The kind of a stored name; false for an unknown one.
bool ReadoutKindFromName(const QString& name, TReadoutKind& kind);

struct TReadout {
    TReadoutKind Kind = rkLogger;
    // When it was read: the read-out's arrival, or the file's modification
    // time (so that an old file never overrides values read later).
    QDateTime ReadAt;
    QString Source;   // the port name of a read-out, the path of a file
    QByteArray Raw;   // the 255 bytes of the dump, or the file's bytes
    int DayCount = 0; // the day count as decoded (-1 to 126 for a dump)
    QDate Start;      // the first day; invalid when the start date does not exist
    std::vector<qint32> Values; // one value (Wh) per day from Start on; empty without a start date
    // Why a logger read-out is not trusted for its days; empty when it is.
    // A read-out in doubt is kept as it came, without Start and Values.
    QString Doubt;
};

// How a logger read-out came: asked for (Get Data) and within seconds of
// the request, and with the bounds of a message on the line (see
// link/LineFramer). A read-out of an earlier version's journal counts as
// asked for.
struct TReadoutOrigin {
    bool Requested = true;
    bool Framed = true;
};

// The most a plant of peak power kWp feeds in on one day: that power for
// kMaxFullSunHours hours, more than any place on earth gives.
inline constexpr double kMaxFullSunHours = 14;

// Why a decoded logger read-out is not to be trusted for its daily values,
// or empty: one that came damaged never is; one asked for is; one that
// nobody asked for only when it is plausible: a start date that exists,
// at least one day, its last day today or yesterday (by the date it was
// read), and, where the plant's size is known, no day above what it can
// make.
QString LoggerReadoutDoubt(const TReadout& readout, const QByteArray& dump, const TReadoutOrigin& origin,
                           std::optional<double> peakPowerKWp);

// What identifies a read-out, so that storing it twice changes nothing: a
// logger read-out by its bytes, time and port, a file by its bytes alone (the
// same file imported under another name or time is the same file).
QByteArray ReadoutContentHash(TReadoutKind kind, qint64 readAtMSecs, const QString& source, const QByteArray& raw);

// Raises EArchiveError when dump does not have the 255 bytes of a read-out.
void CheckDumpSize(const QByteArray& dump);

// A logger read-out of the 255-byte dump that arrived at readAt (local date
// and time) through port. The start date is decoded as the window does it,
// with readAt's date as today. Raises EArchiveError when dump is not 255 bytes.
// With an origin, a read-out in doubt (LoggerReadoutDoubt) has its Doubt set
// and no days.
TReadout LoggerReadout(const QByteArray& dump, const QDateTime& readAt, const QString& port,
                       const TReadoutOrigin& origin = {}, std::optional<double> peakPowerKWp = {});

// A file read-out of an energy log file's bytes, modified at modified, found
// at path. The file is read as Load Data reads it: the date line (with today
// for a two-digit year), then values until the first line that is no
// integer. Raises EArchiveError when the first line is no date.
TReadout FileReadout(const QByteArray& bytes, const QDateTime& modified, const QString& path, const QDate& today);

// The value of day `index` of a stored read-out, from its bytes; false when
// the read-out holds no such day.
bool ReadoutValueAt(TReadoutKind kind, const QByteArray& raw, int index, qint32& value);

// An energy log file to import: its bytes and its modification time. Raises
// EArchiveError when path is no readable regular file or is larger than
// kMaxImportFileBytes.
inline constexpr qint64 kMaxImportFileBytes = 64 * 1024;
struct TLogFileBytes {
    QByteArray Bytes;
    QDateTime Modified;
};
TLogFileBytes ReadLogFileForImport(const QString& path);
