#pragma once

#include "base/Exceptions.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QTime>

// When the logger is read out by itself, read from the section [Schedule]
// of the settings file:
//
//   [Schedule]
//   ReadoutAt=21:30, 12:00
//   ReadoutIfOlderThan=20
//   RetryDelays=30,120,600,1800
//   WarnAfterDays=100
//   SetClock=when-wrong
//   InWindow=0
//
// - ReadoutAt: the local times of day of the daily read-outs, HH:MM (or
//   H:MM), separated by commas; each is read out once a day, also when the
//   PC was off at that time (then at the first look after it).
// - ReadoutIfOlderThan: whole hours; at start, and when the logger speaks
//   again after a long silence, it is read out when the newest read-out is
//   older than this (or there is none).
// - RetryDelays: whole seconds, separated by commas, each at least the one
//   before: the waits after the first, second... failed read-out in a row;
//   after the last, every last.
// - WarnAfterDays: whole days; once a day a warning is said while the
//   newest day in the archive is older than this.
// - SetClock: off, when-wrong (set the logger's clock when a read-out ends
//   on a day that is not the PC's date) or daily (that, and once a day at
//   03:00 or the first look after it).
// - InWindow: 1 lets the window read out by itself as well; 0 (the default)
//   leaves that to the collector.
//
// A key that is missing or empty takes its default. Every other value that
// cannot be used is refused with an EScheduleError.

enum TSetClockMode { scmOff, scmWhenWrong, scmDaily };

struct TScheduleSettings {
    QList<QTime> ReadoutAt{QTime(21, 30)};      // ascending, each once, whole minutes
    int ReadoutIfOlderThanHours = 20;
    QList<int> RetryDelaysSeconds{30, 120, 600, 1800}; // at least one, none smaller than the one before
    int WarnAfterDays = 100;
    TSetClockMode SetClock = scmWhenWrong;
    bool InWindow = false;

    // The wait in seconds after the given number of failed read-outs in a
    // row (from 1 on): the delay of that place, beyond the last the last.
    int RetryDelaySeconds(int failures) const;
};

// The largest ReadoutIfOlderThan: the 126 days the logger keeps.
inline constexpr int kMaxReadoutAgeHours = 126 * 24;
// The largest retry delay: a day.
inline constexpr int kMaxRetryDelaySeconds = 24 * 60 * 60;

// A value of [Schedule] that cannot be used. Message names the setting, its
// value and why ("ReadoutAt=25:00 in the section [Schedule]: ...").
class EScheduleError : public Exception {
public:
    EScheduleError(QString message, QString key, QString value, QString settingsPath)
        : Exception(std::move(message)), Key(std::move(key)), Value(std::move(value)),
          SettingsPath(std::move(settingsPath))
    {
    }
    QString Key;
    QString Value;        // as written, control characters as \xHH
    QString SettingsPath; // the file it was read from
};

// The section [Schedule] of the settings file's bytes (read from
// settingsPath, which the refusals carry). Raises EScheduleError on the
// first value that cannot be used.
TScheduleSettings ReadScheduleSettings(const QByteArray& ini, const QString& settingsPath);

// The name of a mode as the settings write it ("when-wrong").
QString SetClockModeName(TSetClockMode mode);
