/*
 * Keeps the newest read-out time and newest day known of the archive, and starts and feeds a
 * scheduler with them where the settings ask for one in the window. Both values come from the
 * lookout's answers and from energy dumps that arrive, and both ways end in Facts, whose first
 * call starts the scheduler. What falls due leaves through the callbacks in actions_, which may be
 * empty. Without a scheduler, a timer looks at the archive's age instead.
 */
#include "shell/WindowSchedule.h"

#include "archive/Readout.h"
#include "core/ArchiveLookout.h"
#include "core/LoggerPipeline.h"
#include "link/EnergyDump.h"

namespace {

// How long the schedule waits for the archive to say what it holds before
// it starts without (a database that does not answer).
constexpr int kFactsWaitMs = 20000;
// The warning is looked at this often.
constexpr int kWarnLookMs = 15 * 60 * 1000;

} // namespace

TWindowSchedule::TWindowSchedule(const TScheduleSettings& settings, const std::optional<TArchiveConfig>& archive,
                                 TScheduleClock& clock, TActions actions, QObject* parent)
    : QObject(parent), settings_(settings), clock_(clock), actions_(std::move(actions))
{
    if (settings_.InWindow) {
        scheduler_ = new TScheduler(settings_, clock_, this);
        connect(scheduler_, &TScheduler::ReadoutDue, this, [this](const QString& reason) {
            if (actions_.Readout)
                actions_.Readout(reason);
        });
        connect(scheduler_, &TScheduler::SetClockDue, this, [this](const QString& reason) {
            if (actions_.SetClock)
                actions_.SetClock(reason);
        });
        connect(scheduler_, &TScheduler::Said, this, [this](const QString& text) {
            if (actions_.Say)
                actions_.Say(text);
        });
    }
    if (archive) {
        lookout_ = new TArchiveLookout(*archive, aaRead, this);
        connect(lookout_, &TArchiveLookout::Facts, this,
                [this](const TArchiveFacts& facts) { Facts(facts.NewestReadoutAt, facts.NewestDay); });
        lookout_->AskFacts(clock_.LocalNow().date());
        // If no answer has come by then, this starts the scheduler with no dates; after an answer
        // it hands back the values already held, so the start is not repeated.
        QTimer::singleShot(kFactsWaitMs, this, [this] { Facts(newestReadoutAt_, newestDay_); });
    } else {
        // With no archive there is nothing to wait for, so the scheduler starts before the
        // constructor returns.
        Facts(QDateTime(), QDate());
    }
    daily_.setInterval(kWarnLookMs);
    connect(&daily_, &QTimer::timeout, this, &TWindowSchedule::Warn);
    daily_.start();
}

TWindowSchedule::~TWindowSchedule() = default;

void TWindowSchedule::Facts(const QDateTime& newestReadoutAt, const QDate& newestDay)
{
    // Compared before the members are updated, since afterwards a newer value would look
    // unchanged.
    const bool changed = newestReadoutAt != newestReadoutAt_ || newestDay != newestDay_;
    // Each value only moves forward: with 10 June held, a late answer of 8 June or an invalid one
    // leaves 10 June.
    if (newestReadoutAt.isValid() && (!newestReadoutAt_.isValid() || newestReadoutAt > newestReadoutAt_))
        newestReadoutAt_ = newestReadoutAt;
    if (newestDay.isValid() && (!newestDay_.isValid() || newestDay > newestDay_))
        newestDay_ = newestDay;
    if (!started_) {
        started_ = true;
        if (scheduler_)
            scheduler_->Start(newestReadoutAt_, newestDay_);
    }
    if (changed && actions_.Changed)
        actions_.Changed();
    Warn();
}

std::optional<int> TWindowSchedule::DaysLeft() const
{
    if (!newestDay_.isValid())
        return std::nullopt;
    return ::DaysLeft(newestDay_, clock_.LocalNow().date());
}

void TWindowSchedule::Warn()
{
    // Once a day while the newest day is old; the scheduler says its own
    // warning where it runs.
    if (scheduler_ || !started_ || !actions_.Say)
        return;
    const QDate today = clock_.LocalNow().date();
    if (warnedOn_ == today)
        return;
    const QString warning = ArchiveAgeWarning(newestDay_, today, settings_.WarnAfterDays);
    if (warning.isEmpty())
        return;
    // Set only when a warning was given, so a day without one yet is looked at again at the next
    // timer tick or new facts.
    warnedOn_ = today;
    actions_.Say(warning);
}

void TWindowSchedule::Message(const TLoggerMessage& message, std::optional<double> peakPowerKWp)
{
    if (!scheduler_)
        return;
    // Told before the type is checked, so messages other than dumps count as heard too.
    scheduler_->MessageHeard();
    const auto* dump = std::get_if<TDumpMessage>(&message);
    if (!dump)
        return;
    // Only a read-out the archive keeps with its days counts as one.
    const TReadout readout =
        LoggerReadout(dump->Bytes, MessageTime(message), QString(), {dump->Requested, dump->Framed}, peakPowerKWp);
    // A doubtful dump nobody requested is passed over; a requested one ends as a failed read-out.
    if (!readout.Doubt.isEmpty()) {
        if (dump->Requested)
            scheduler_->ReadoutFailed(readout.Doubt);
        return;
    }
    const TEnergyDump decoded =
        DecodeEnergyDump(reinterpret_cast<const std::uint8_t*>(dump->Bytes.constData()), readout.ReadAt.date());
    scheduler_->ReadoutArrived({decoded.StartMonth, decoded.StartDay, decoded.Days});
    // The start day counts as the first value's day: 3 values from 1 June end on 3 June.
    Facts(readout.ReadAt, readout.Start.addDays(static_cast<qint64>(readout.Values.size()) - 1));
}

void TWindowSchedule::DumpHeld(qsizetype held)
{
    if (scheduler_ && held > 0)
        scheduler_->DumpBytesArriving(static_cast<int>(held));
}

void TWindowSchedule::OperatorCommand()
{
    if (scheduler_)
        scheduler_->OperatorCommand();
}

// Without a scheduler the request goes straight to the callback, so it works with automatic
// read-outs off.
void TWindowSchedule::Demand()
{
    if (scheduler_)
        scheduler_->Demand();
    else if (actions_.Readout)
        actions_.Readout(QStringLiteral("asked for"));
}

// The answer comes back later through Facts.
void TWindowSchedule::ReadoutStored()
{
    if (lookout_)
        lookout_->AskFacts(clock_.LocalNow().date());
}

void TWindowSchedule::Failed(const QString& why)
{
    if (scheduler_)
        scheduler_->ReadoutFailed(why);
}
