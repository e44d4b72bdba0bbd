#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

// The energy log file: the start date, then one decimal value per day, each
// line ending in CR LF, in an 8-bit character set (Latin-1, so that every
// byte reads back as it was written).

// Load Data reads at most this much: a log file holds a date line and at
// most 126 value lines, some 800 bytes; anything far larger is no log file
// and is refused before it reaches the memo or the chart.
inline constexpr qint64 kMaxLogFileBytes = 64 * 1024;
// and no line of it may be longer than this (a log file's longest line, a
// date with a time of day, has some 20 characters).
inline constexpr int kMaxLogLineLength = 1024;

// Length of the longest line of a text whose line breaks are "\n".
qsizetype LongestLine(const QString& text);

// The lines of a log file's text (line breaks "\n"); a break at the very
// end starts no further line.
QStringList LogFileLines(const QString& text);

// The daily values of a log file's lines: from the second line on, each a
// whole number, up to the first line that is none.
std::vector<qint32> LogFileValues(const QStringList& lines);

// A log file as Load Data and the archive's import read it: a regular
// file (read without blocking) of at most kMaxLogFileBytes with no line
// longer than kMaxLogLineLength. Problem is empty when it was read, and
// otherwise says why not ("it is not a regular file").
struct TLogFileRead {
    QByteArray Bytes;
    QString Text; // DecodeLogFile(Bytes)
    QString Problem;
};
TLogFileRead ReadLogFile(const QString& path);

// File bytes of a memo's text whose line breaks are "\n": every break
// becomes CR LF; the text is in the PC's 8-bit character set
// (base/CodePage), where a character it cannot hold becomes "?".
QByteArray EncodeLogFile(const QString& memoText);

// Memo text of a file's bytes in the PC's 8-bit character set: CR LF, a
// lone CR and a lone LF each end a line, written as "\n".
QString DecodeLogFile(const QByteArray& bytes);
