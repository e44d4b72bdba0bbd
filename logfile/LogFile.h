#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

// The energy log file: the start date, then one decimal value per day, each
// line ending in CR LF, in an 8-bit character set (Latin-1, so that every
// byte reads back as it was written).

// Load Data reads at most this much: a log file from a read-out holds a
// date line and at most 126 value lines, some 800 bytes, but Save Data
// writes whatever Memo3 holds, notes and pasted text included, and every
// file it writes must load back. Beyond this size it is no log file of
// this tool's and is refused before it reaches the memo or the chart.
inline constexpr qint64 kMaxLogFileBytes = 16 * 1024 * 1024;

// The lines of a log file's text (line breaks "\n"); a break at the very
// end starts no further line.
QStringList LogFileLines(const QString& text);

// The daily values of a log file's lines: from the second line on, each a
// whole number, up to the first line that is none.
std::vector<qint32> LogFileValues(const QStringList& lines);

// A log file as Load Data and the archive's import read it: a regular
// file (read without blocking) of at most maxBytes. Problem is empty when
// it was read, and otherwise says why not ("it is not a regular file").
struct TLogFileRead {
    QByteArray Bytes;
    QString Text; // DecodeLogFile(Bytes)
    QString Problem;
};
TLogFileRead ReadLogFile(const QString& path, qint64 maxBytes = kMaxLogFileBytes);

// File bytes of a memo's text whose line breaks are "\n": every break
// becomes CR LF, the text is in the PC's 8-bit character set
// (base/CodePage), and a character it cannot hold becomes one "?". Unmapped counts those characters; the first of them is
// FirstUnmapped, in line FirstUnmappedLine (from 1).
struct TEncodedLogFile {
    QByteArray Bytes;
    qsizetype Unmapped = 0;
    QString FirstUnmapped;
    qsizetype FirstUnmappedLine = 0;
};
TEncodedLogFile EncodeLogFile(const QString& memoText);

// Memo text of a file's bytes in the PC's 8-bit character set: CR LF, a
// lone CR and a lone LF each end a line, written as "\n".
QString DecodeLogFile(const QByteArray& bytes);

// What a box says when Save Data wrote fileName with characters that the
// 8-bit character set has no place for.
QString UnmappedCharactersText(const QString& fileName, const TEncodedLogFile& file);
