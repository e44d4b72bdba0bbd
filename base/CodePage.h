#pragma once

#include <QByteArray>
#include <QString>

// The PC's 8-bit character set, in which the settings file and the energy
// log file are kept: on Windows the system's ANSI code page (Windows-1252
// on a Western PC), elsewhere Latin-1. A character the set cannot hold is
// written as "?".
QString FromSystem8Bit(const QByteArray& bytes);
QByteArray ToSystem8Bit(const QString& text);
