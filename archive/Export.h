#pragma once

#include "archive/Archive.h"

#include <QByteArray>
#include <QTimeZone>

#include <vector>

// Exports of the archive's values as CSV text: fields separated by ";",
// one header line, lines ending in CR LF, UTF-8.

// "date;Wh", then one line per day with a value, ISO dates
// ("2026-04-14;1200"). Days without a value have no line.
QByteArray DailyCsv(const std::vector<TDayValue>& days);

// "time;P;Us;Un;T", then one line per sample in time order: the time in
// ISO 8601 with its offset in the given zone ("2026-04-14T12:00:01+02:00").
// A folded minute gives one line at its start with the means, rounded to
// whole numbers.
QByteArray SamplesCsv(const TDaySamples& samples, const QTimeZone& zone = QTimeZone::systemTimeZone());
