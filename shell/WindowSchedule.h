#pragma once

#include "archive/ArchiveConfig.h"
#include "link/LineFramer.h"
#include "schedule/ScheduleSettings.h"
#include "schedule/Scheduler.h"

#include <QDate>
#include <QDateTime>
#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

class TArchiveLookout;

// The window's share of the automatic read-outs (the section [Schedule]):
// - with InWindow=1, a scheduler told what comes on the line and what the
//   operator sends, which asks the window for a read-out (shown exactly as
//   one of Get Data) or for the clock when it is due;
// - in any case, what the window knows of the newest read-out and day of
//   the archive, how many days are left before the logger overwrites days
//   not read yet, and a warning once a day while the newest day is older
//   than WarnAfterDays.
// Nothing of this is shown in the window's own layout: the owner reads it
// in the chart's menu, the history window and the box it says things in.
class TWindowSchedule : public QObject {
    Q_OBJECT
public:
    struct TActions {
        std::function<void(const QString& reason)> Readout;  // Get Data's effect
        std::function<void(const QString& reason)> SetClock; // the PC's time to the logger
        std::function<void(const QString& text)> Say;        // a warning, said once
        std::function<void()> Changed;                       // the newest read-out or day changed
    };

    // archive: the archive's settings, none without an archive.
    TWindowSchedule(const TScheduleSettings& settings, const std::optional<TArchiveConfig>& archive,
                    TScheduleClock& clock, TActions actions, QObject* parent = nullptr);
    ~TWindowSchedule() override;

    bool Automatic() const { return scheduler_ != nullptr; }

    // What happens on the line and at the window.
    void Message(const TLoggerMessage& message, std::optional<double> peakPowerKWp);
    void DumpHeld(qsizetype held);
    void OperatorCommand();
    // A read-out is wanted now (the menu): with automatic read-outs the
    // scheduler's, else Get Data's.
    void Demand();
    // The archive stored a read-out: what it holds is looked up again.
    void ReadoutStored();
    // A read-out asked for could not be sent.
    void Failed(const QString& why);

    QDateTime NewestReadoutAt() const { return newestReadoutAt_; }
    QDate NewestDay() const { return newestDay_; }
    // Days left before the logger overwrites days not read yet (see
    // DaysLeft); none while the newest day is not known.
    std::optional<int> DaysLeft() const;

private:
    void Facts(const QDateTime& newestReadoutAt, const QDate& newestDay);
    void Warn();

    TScheduleSettings settings_;
    TScheduleClock& clock_;
    TActions actions_;
    TArchiveLookout* lookout_ = nullptr;
    TScheduler* scheduler_ = nullptr;
    bool started_ = false;
    QDateTime newestReadoutAt_;
    QDate newestDay_;
    QDate warnedOn_;
    QTimer daily_; // the warning is looked at now and then
};
