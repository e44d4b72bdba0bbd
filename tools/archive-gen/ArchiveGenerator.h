#pragma once

#include "archive/Archive.h"

#include <QDate>
#include <QDateTime>

#include <functional>
#include <utility>
#include <vector>

// Fills an archive with plausible history, for benchmarks and for trying a
// history window on realistic data:
// - nothing after Now (the moment of running unless set): today's read-out
//   a minute before Now when that is before 18:00, samples up to Now;
// - one logger read-out a day at 18:00 over Years years up to LastDay, each
//   of the 126 days up to that day (as the logger holds them), with
//   season-shaped daily energy (about 4 kWh in winter to 22 kWh in summer,
//   with cloudy days); today's read-out, made before 18:00, holds the energy
//   so far (GeneratedWhUntil), as a logger read during the day would;
// - live samples every SampleIntervalMs over the last LiveDays days, power
//   following the sun (zero at night) and adding up to about the day's
//   energy, folded as the writer folds them:
//   after each day, samples older than FoldAfterDays days become minute rows;
// - no value on the days of Gaps (an outage longer than the logger's 126
//   days would leave them so): no read-out is made on them, and those after
//   a gap begin on the day after it.
struct TArchiveGenOptions {
    QDate LastDay = QDate::currentDate();
    QDateTime Now; // invalid: the moment of running
    int Years = 10;
    int LiveDays = 365;
    int SampleIntervalMs = 1000;
    int FoldAfterDays = kDefaultFoldAfterDays;
    std::vector<std::pair<QDate, QDate>> Gaps; // first and last day of each, both included
    std::function<void(const QString&)> Progress; // a line now and then, may be empty
};

struct TArchiveGenResult {
    qint64 Readouts = 0;
    qint64 Samples = 0;
    double ReadoutSeconds = 0;
    double SampleSeconds = 0; // storing and folding
};

// The daily energy (Wh) that the generator gives a day.
int GeneratedDayWh(const QDate& day);
// A logger's 255-byte dump of the 126 days up to lastDay, with those values;
// from firstDay on only, where that is later; lastDayWh, where not negative,
// for lastDay (a read-out before the day's end: GeneratedWhUntil).
QByteArray GeneratedDump(const QDate& lastDay, const QDate& firstDay = QDate(), int lastDayWh = -1);
// The part of a day's energy (GeneratedDayWh) that its sun gives before
// until, in Wh.
int GeneratedWhUntil(const QDate& day, const QTime& until);
// The live values that the generator gives a moment: msecsOfDay after the
// day's local midnight, msecsSinceEpoch since 1970 UTC.
TLiveValues GeneratedLiveValues(const QDate& day, int msecsOfDay, qint64 msecsSinceEpoch);

TArchiveGenResult GenerateArchive(TArchive& archive, const TArchiveGenOptions& options);
