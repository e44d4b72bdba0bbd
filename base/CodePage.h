#pragma once

#include <QByteArray>
#include <QString>

// The PC's 8-bit character set, in which the settings file and the energy
// log file are kept: on Windows the system's ANSI code page (Windows-1252
// on a Western PC), elsewhere Latin-1. A character the set cannot hold is
// written as "?".
QString FromSystem8Bit(const QByteArray& bytes);
QByteArray ToSystem8Bit(const QString& text);

// The same, saying what had no place: a character (a surrogate pair is
// one) that the set cannot hold becomes one "?". Unmapped counts them;
// FirstUnmapped is the index in text of the first, -1 when none.
struct TSystem8Bit {
    QByteArray Bytes;
    qsizetype Unmapped = 0;
    qsizetype FirstUnmapped = -1;
};
TSystem8Bit ToSystem8BitCounted(const QString& text);
