#pragma once

#include "base/DateTime.h"
#include "logfile/Regional.h"

#include <QDate>
#include <QString>

// The text readers that Load Data reads an energy log file with: the date
// line and the value lines. Each raises EConvertError on text it cannot
// read.

// Reads a date, optionally with a time of day, or a time alone, under the
// PC's regional settings; today gives the current year. The form that the
// tool itself writes ("dd.mm.yyyy", optionally followed by a blank and a
// time) is read first whatever the PC's settings. Raises EConvertError on
// text it cannot read.
TDateTime StrToDateTime(const QString& text, const TRegionalSettings& regional, const QDate& today);

// Reads a signed 32-bit integer: leading blanks, an optional sign, then
// decimal digits or hexadecimal digits after "$" or "0x"; nothing may
// follow. Raises EConvertError on text it cannot read.
qint32 StrToInt(const QString& text);
