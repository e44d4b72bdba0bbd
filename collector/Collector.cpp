/*
 * Runs the unattended collector and its one-time check of the settings. ReadCollectorSettings
 * turns the settings text into one structure, from which StartParts builds the port, the message
 * pipeline, the optional archive writer, the scheduler and the optional publisher. Bytes from the
 * port become messages in the pipeline, which go to the archive feed and to Message; the
 * scheduler's signals send commands the other way. Look, run by a timer, covers what no message
 * announces: silence, a new day, a closed port. StopParts takes the parts down in a fixed order
 * and Reload pairs it with StartParts, so the member pointers are null whenever the parts are
 * down.
 */
#include "collector/Collector.h"

#include "archive/Archive.h"
#include "archive/ArchiveWriter.h"
#include "archive/Readout.h"
#include "base/Version.h"
#include "core/ArchiveLookout.h"
#include "collector/Publisher.h"
#include "core/ArchiveFeed.h"
#include "core/ArchiveNotices.h"
#include "core/LoggerPipeline.h"
#include "link/CommandFrames.h"
#include "link/EnergyDump.h"
#include "link/Framing.h"
#include "link/LiveValues.h"
#include "link/PortNames.h"
#include "schedule/ClockSync.h"
#include "schedule/Scheduler.h"
#include "serial/XComm.h"
#include "settings/SettingsFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QSysInfo>

#include <cstdio>

namespace {

// The port is tried this often until it opens.
constexpr int kOpenRetryMs = 5000;
// A logger without a valid message this long is silent (it sends its live
// values every second).
constexpr qint64 kLoggerSilentMs = 15000;
// The broker's "offline" is waited for this long at the end.
constexpr int kOfflineWaitMs = 2000;

QString DayText(const QDate& day)
{
    return day.toString(QStringLiteral("dd.MM.yyyy"));
}

} // namespace

// ---------------------------------------------------------------- settings

TCollectorSettings ReadCollectorSettings(const QByteArray& ini, const QString& settingsFile, const QString& hostName,
                                         const QProcessEnvironment& environment)
{
    TCollectorSettings s;
    s.SettingsFile = settingsFile;
    s.Port = ReadProfileString(ini, QStringLiteral("Comport"), QStringLiteral("DeviceName"), QStringLiteral("COM1"));
    // COM1 is handed in as the fallback; a name that still comes out empty is refused here, so
    // that Start and Check fail with a clear text and do not go on to try a port without a name.
    if (s.Port.isEmpty())
        throw EFileError(QStringLiteral("DeviceName= in the section [Comport] of %1 names no port.").arg(settingsFile));
    s.PortDevices = ReadPortDevices(ini);
    const TArchiveConfig archive = ReadArchiveConfig(ini, settingsFile, hostName);
    if (archive.Enabled) {
        // An empty s.Archive is how the rest of the collector knows that there is no archive:
        // writer, notices and lookout are then not made.
        s.Archive = archive;
        // Under systemd the folder of the settings may not be written: what
        // waits for a PostgreSQL archive waits in the service's own folder.
        const QString state = environment.value(QStringLiteral("STATE_DIRECTORY")).section(QLatin1Char(':'), 0, 0);
        // STATE_DIRECTORY may list several folders parted by colons and the first is taken. Only
        // the folder of the stem changes: with "a:b" and a stem ending in "/x", the journal goes
        // to "a/x". Other drivers keep the stem they had.
        if (!state.isEmpty() && archive.Driver == adPostgres)
            s.Archive->JournalStem = QDir(state).filePath(QFileInfo(archive.JournalStem).fileName());
    }
    s.Schedule = ReadScheduleSettings(ini, settingsFile);
    // The plant comes from the local copy and not from s.Archive, so a plant name in the file
    // counts here even when the archive is disabled. Without one the host name stands in.
    s.Mqtt = ReadMqttSettings(ini, settingsFile, archive.Plant.isEmpty() ? hostName : archive.Plant, environment);
    return s;
}

// Gives the settings in force as lines of text, used by the log at start and after a reload and by
// Check on standard output.
QStringList TCollectorSettings::Describe() const
{
    QStringList lines;
    lines << QStringLiteral("Settings: %1").arg(SettingsFile);
    lines << QStringLiteral("[Comport] DeviceName=%1 (the device %2)").arg(Port, DevicePathFor(Port, PortDevices));
    if (Archive)
        lines << QStringLiteral("[Archive] %1, plant \"%2\", journal %3-...")
                     .arg(Archive->DisplayName(), Archive->Plant, Archive->JournalStem);
    else
        lines << QStringLiteral("[Archive] Enabled=0: no archive");
    QStringList times;
    for (const QTime& t : Schedule.ReadoutAt)
        times << t.toString(QStringLiteral("HH:mm"));
    QStringList delays;
    for (int d : Schedule.RetryDelaysSeconds)
        delays << QString::number(d);
    // Indexed by the number of the SetClock value, so the order must be that of the enum; a new
    // mode without an entry here would read past the end of the array.
    const char* clock[] = {"off", "when-wrong", "daily"};
    lines << QStringLiteral("[Schedule] ReadoutAt=%1 ReadoutIfOlderThan=%2 RetryDelays=%3 WarnAfterDays=%4 SetClock=%5")
                 .arg(times.join(QLatin1Char(',')))
                 .arg(Schedule.ReadoutIfOlderThanHours)
                 .arg(delays.join(QLatin1Char(',')))
                 .arg(Schedule.WarnAfterDays)
                 .arg(QLatin1String(clock[static_cast<int>(Schedule.SetClock)]));
    if (Mqtt.Enabled) {
        // "Password=(from PasswordFile=...)" would read as a password to
        // the log's masking, which would leave "Password=*** PasswordFile=
        // ...)": the line says where it comes from in words of its own.
        for (const QString& line : Mqtt.Describe())
            lines << QStringLiteral("[MQTT] ")
                         + (line.startsWith(QLatin1String("Password="))
                                ? QStringLiteral("Password: ") + Mqtt.PasswordDescription()
                                : line);
    } else {
        lines << QStringLiteral("[MQTT] Enabled=0: nothing is published");
    }
    return lines;
}

// ---------------------------------------------------------------- TCollector

TCollector::TCollector(TCollectorLog& log, TSystemNotify& notify, TScheduleClock& clock, QObject* parent)
    : QObject(parent), log_(log), notify_(notify), clock_(clock), earliestDay_(ProgramBuildDate())
{
    // The constructor only wires the timers. Nothing runs until StartParts, or for onceTimer_
    // until Start, so an object whose settings could not be loaded stays idle.
    openTimer_.setInterval(kOpenRetryMs);
    connect(&openTimer_, &QTimer::timeout, this, &TCollector::OpenPort);
    lookTimer_.setInterval(1000);
    connect(&lookTimer_, &QTimer::timeout, this, &TCollector::Look);
    onceTimer_.setSingleShot(true);
    connect(&onceTimer_, &QTimer::timeout, this, [this] {
        // The flags tell how far a one-time run got. OnceReadoutArchived clears the one for the
        // archive before it sets the one for the broker, so at most one holds; with neither, no
        // trusted read-out has come yet.
        const QString within = QStringLiteral("%1 s").arg(onceLimitMs_ / 1000.0);
        if (onceWaitingForBroker_)
            log_.Error(QStringLiteral("The read-out is archived, but the broker did not take it within %1.").arg(within));
        else if (onceWaitingForArchive_)
            log_.Error(QStringLiteral("The read-out came, but it was not written to the archive within %1.").arg(within));
        else
            log_.Error(QStringLiteral("No read-out came within %1: the logger did not answer.").arg(within));
        emit Finished(ceFailure);
    });
}

TCollector::~TCollector()
{
    // The parts must go in the order of StopParts. Left to QObject, the children would be deleted
    // only after the members, the pipeline among them, are already gone. After an earlier Stop
    // this does nothing.
    Stop();
}

bool TCollector::Load(const QString& settingsFile, TCollectorSettings& settings)
{
    // Only a file that is there but cannot be used is an error. A missing one means the defaults,
    // read from empty bytes, so that unreadable settings are not silently replaced by defaults.
    const TFileRead file = ReadSettingsText(settingsFile);
    if (file.Status == TFileRead::frNotRegular || file.Status == TFileRead::frTooLarge
        || file.Status == TFileRead::frFailed) {
        log_.Error(QStringLiteral("The settings file %1 cannot be read: %2").arg(settingsFile, file.Reason));
        return false;
    }
    if (file.Status != TFileRead::frOk)
        log_.Notice(QStringLiteral("There is no settings file %1: the defaults are used (COM1, the archive beside it).")
                        .arg(settingsFile));
    try {
        // The assignment takes place only once the reader has returned, so when it throws, the
        // caller's settings are unchanged.
        settings = ReadCollectorSettings(file.Status == TFileRead::frOk ? file.Bytes : QByteArray(), settingsFile,
                                         QSysInfo::machineHostName(), QProcessEnvironment::systemEnvironment());
    } catch (const std::exception& e) {
        log_.Error(ExceptionMessage(e));
        return false;
    }
    return true;
}

// Returns false only when the settings cannot be loaded. A port that does not open or a database
// that does not answer is no reason to fail: both are dealt with while the collector runs.
bool TCollector::Start(const QString& settingsFile, bool once)
{
    once_ = once;
    if (!Load(settingsFile, settings_))
        return false;
    for (const QString& line : settings_.Describe())
        log_.Info(line);
    if (notify_.Active())
        log_.Info(notify_.WatchdogMs() > 0
                      ? QStringLiteral("The service manager is told how the collector fares; its watchdog wants a "
                                       "sign every %1 s.")
                            .arg(notify_.WatchdogMs() / 1000.0)
                      : QStringLiteral("The service manager is told how the collector fares; it keeps no watchdog."));
    StartParts();
    notify_.Ready(QStringLiteral("Started; no read-out yet in this run."));
    // The limit counts from here, so it includes the wait for the archive's facts and for the port
    // to open, besides the read-out itself.
    if (once_)
        onceTimer_.start(onceLimitMs_);
    return true;
}

// Builds the parts from settings_, for a first start and after StopParts alike. Each part is made
// before those that are handed it: the port before the pipeline, the writer before its notices,
// the lookout before the publisher. The port is opened last.
void TCollector::StartParts()
{
    stopped_ = false;
    today_ = clock_.LocalNow().date();
    link_ = new TXComm(this);
    link_->PortDevices = settings_.PortDevices;
    link_->SetDeviceName(settings_.Port);
    // Nothing is shown: what waits for a data event is read and let go (the
    // pipeline saw every piece as it came).
    link_->OnData = [this](QObject*, quint32 received) {
        // The count is capped at the buffer's size, as the number reported is not known here to
        // fit it.
        char bytes[kInputQueueSize];
        link_->ReadData(bytes, std::min<quint32>(received, sizeof bytes));
    };
    // The pipeline stamps with the same clock that the scheduler and Look use, so message times
    // can be compared with LocalNow() when silence is measured.
    pipeline_ = std::make_unique<TLoggerPipeline>(*link_, [this] { return clock_.LocalNow(); });

    if (settings_.Archive) {
        writer_ = new TArchiveWriter(*settings_.Archive, this);
        notices_ = new TArchiveNotices(*settings_.Archive, settings_.SettingsFile, this);
        notices_->Watch(writer_);
        connect(notices_, &TArchiveNotices::Note, this, [this](TArchiveNotices::TKind kind, const QString& text) {
            if (kind == TArchiveNotices::nkProblem || kind == TArchiveNotices::nkStranded)
                log_.Error(text);
            else
                log_.Notice(text);
        });
        lookout_ = new TArchiveLookout(*settings_.Archive, aaWrite, this);
        // What comes while the PC clock is plainly wrong (a Raspberry Pi
        // without a clock chip before its clock is set) is not archived:
        // its times would be wrong. The logger keeps its days for a
        // read-out once the clock is right.
        pipeline_->AddConsumer(
            [this, feed = TArchiveFeed([this] { return writer_; }, [this] { return settings_.Port; })](
                const TLoggerMessage& message) {
                // Asked for every message, so archiving resumes with the first one after the clock
                // is right. With three messages under a wrong clock the counter reaches 3; the
                // fourth finds the clock plausible, ClockPlausible reports 3 and clears the
                // counter, and that message is archived.
                if (!ClockPlausible()) {
                    ++notArchivedByClock_;
                    return;
                }
                feed(message);
            });
        pipeline_->OnNoise([this](qint64 noise) {
            if (notices_)
                notices_->Noise(noise, settings_.Port);
        });
        // In a one-time run this is the step after Message, which sets onceWaitingForArchive_ when
        // it accepts a read-out. Only then does a stored read-out move the run on towards its end.
        connect(writer_, &TArchiveWriter::ReadoutStored, this, [this](const QDateTime&) {
            if (publisher_)
                publisher_->ReadoutStored();
            if (onceWaitingForArchive_)
                OnceReadoutArchived();
        });
    }
    pipeline_->AddConsumer([this](const TLoggerMessage& message) { Message(message); });
    pipeline_->OnPiece([this](qsizetype held) {
        // A live-values message is held, too, until the line goes quiet
        // after it: told as a dump on its way, it would hold every command
        // back for kDumpQuietMs, and with a message every second, for good.
        // More than one message's bytes are a dump.
        if (scheduler_ && held > kLiveValuesSize)
            scheduler_->DumpBytesArriving(static_cast<int>(held));
    });

    // The scheduler is given no port. It asks for commands through its signals, and learns what
    // became of a read-out through ReadoutFailed and ReadoutArrived.
    scheduler_ = new TScheduler(settings_.Schedule, clock_, this);
    connect(scheduler_, &TScheduler::ReadoutDue, this, &TCollector::SendReadout);
    connect(scheduler_, &TScheduler::SetClockDue, this, &TCollector::SendClock);
    connect(scheduler_, &TScheduler::Said, this, [this](const QString& text) { log_.Warning(text); });

    if (settings_.Mqtt.Enabled) {
        // Without an archive lookout_ is null here, and the publisher is made all the same.
        publisher_ = new TPublisher(settings_.Mqtt, ProgramVersion(), lookout_, this);
        connect(publisher_, &TPublisher::Said, this, [this](const QString& text, bool problem) {
            problem ? log_.Error(text) : log_.Notice(text);
        });
        // An emptied outbox ends only a one-time run whose read-out is already archived; at other
        // times it means nothing to the collector.
        connect(publisher_, &TPublisher::OutboxDrained, this, [this] {
            if (onceWaitingForBroker_) {
                log_.Notice(QStringLiteral("The read-out is archived and published."));
                emit Finished(ceOk);
            }
        });
        publisher_->Start();
        publisher_->LookUpEnergy(today_);
    }

    // The schedule starts from what the archive knows; a database that does
    // not answer soon holds nothing up.
    if (lookout_) {
        // Two callers compete to start the schedule: the archive's facts and the 20 s timer. The
        // flag is shared by the copies of the lambda, so the first one wins and a late answer from
        // the database does not start the schedule a second time.
        auto started = std::make_shared<bool>(false);
        const auto start = [this, started](const QDateTime& newest, const QDate& day) {
            if (*started || !scheduler_)
                return;
            *started = true;
            lastReadoutAt_ = newest;
            scheduler_->Start(newest, day);
            // A one-time run wants its read-out now, whatever the schedule would have decided from
            // the newest one.
            if (once_)
                scheduler_->Demand();
        };
        connect(lookout_, &TArchiveLookout::Facts, this, [this, start](const TArchiveFacts& facts) {
            if (!facts.Error.isEmpty())
                log_.Warning(QStringLiteral("What the archive holds cannot be read now (%1): the schedule starts as "
                                            "for an archive without read-outs.")
                                 .arg(facts.Error));
            // Kept even when the timer has already started the schedule: ClockPlausible takes this
            // time as a lower bound for the PC clock.
            newestSample_ = facts.NewestSampleAt;
            start(facts.NewestReadoutAt, facts.NewestDay);
        });
        QTimer::singleShot(20000, this, [start] { start(QDateTime(), QDate()); });
        lookout_->AskFacts(today_);
    } else {
        // There are no facts to wait for, so the schedule starts at once with invalid dates, as
        // for an archive without read-outs.
        scheduler_->Start(QDateTime(), QDate());
        if (once_)
            scheduler_->Demand();
    }

    // Opened only now, when the consumers are attached and the scheduler exists: bytes that came
    // earlier would miss some of them, and the code after a successful open looks at the
    // scheduler's failures.
    OpenPort();
    lookTimer_.start();
}

void TCollector::OpenPort()
{
    // StartParts, openTimer_ and Look all call this, so it must be harmless when repeated: it does
    // nothing when the parts are down, when the port is open, or while the link itself is
    // Watching().
    if (!link_ || link_->GetOpened() || link_->Watching())
        return;
    const QString device = DevicePathFor(settings_.Port, settings_.PortDevices);
    try {
        link_->OpenDevice();
        openTimer_.stop();
        portSaid_ = false;
        log_.Notice(QStringLiteral("The port %1 (%2) is open.").arg(settings_.Port, device));
        // Read-outs that failed while it was not (a USB adapter found late
        // at boot) go now, not after their retry delay.
        if (scheduler_ && scheduler_->State().Failures > 0) {
            log_.Info(QStringLiteral("The read-out that failed without the port is asked for again."));
            scheduler_->Demand();
        }
    } catch (const std::exception& e) {
        // Said once per outage: portSaid_ holds back the warning on further failed attempts and is
        // cleared when the port opens, so the next outage is reported again.
        if (!portSaid_)
            log_.Warning(QStringLiteral("The port %1 (%2) cannot be opened (%3); it is tried again every %4 s.")
                             .arg(settings_.Port, device, ExceptionMessage(e))
                             .arg(kOpenRetryMs / 1000));
        portSaid_ = true;
        if (!openTimer_.isActive())
            openTimer_.start();
    }
}

// Sends the frame byte by byte and stops at the first one refused, when the bytes before it are
// already on their way. A timeout and an exception from the port both end as false with the reason
// in why, which is left untouched on success.
bool TCollector::SendFrame(const QByteArray& frame, QString& why)
{
    try {
        for (const char byte : frame)
            if (!link_->SendByte(static_cast<quint8>(byte))) {
                why = QStringLiteral("the port did not take the command in time");
                return false;
            }
        return true;
    } catch (const std::exception& e) {
        why = ExceptionMessage(e);
        return false;
    }
}

// Compares the PC clock with the archive's newest value and the day of the build. It logs only
// when the answer changes, by means of clockWrong_, so it can be asked for every message without
// filling the log.
bool TCollector::ClockPlausible()
{
    const QDateTime now = clock_.LocalNow();
    const bool plausible = PcClockPlausible(now, newestSample_, earliestDay_);
    if (!plausible && !clockWrong_) {
        const QString after = newestSample_.isValid() && now < newestSample_
                                  ? QStringLiteral("the archive's newest value (%1)")
                                        .arg(newestSample_.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")))
                                  : QStringLiteral("the day this program was built (%1)")
                                        .arg(earliestDay_.toString(Qt::ISODate));
        log_.Warning(QStringLiteral("The system clock says %1, earlier than %2: nothing is archived or read out, "
                                    "waiting for the system clock.")
                         .arg(now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), after));
    } else if (plausible && clockWrong_) {
        log_.Notice(QStringLiteral("The system clock is plausible again (%1): archiving goes on; %2 messages that "
                                   "came while it was not are not archived (their times cannot be trusted).")
                        .arg(now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")))
                        .arg(notArchivedByClock_));
        notArchivedByClock_ = 0;
    }
    clockWrong_ = !plausible;
    return plausible;
}

void TCollector::SendReadout(const QString& reason)
{
    // Checked only with an archive, where the read-out's times would be stored. Reporting a
    // failure, and not just returning, leaves the next attempt to the scheduler.
    if (settings_.Archive && !ClockPlausible()) {
        // The logger keeps its days; the retry asks again later.
        scheduler_->ReadoutFailed(QStringLiteral("the system clock is plainly wrong"));
        return;
    }
    log_.Info(QStringLiteral("A read-out is asked for: %1.").arg(reason));
    // The pipeline hears of the request before the first byte goes out, so that even a quick
    // answer finds it told. Message later treats requested and unrequested dumps differently.
    pipeline_->ReadoutRequested();
    QString why;
    if (!SendFrame(BuildFrame(lcGetData), why))
        scheduler_->ReadoutFailed(QStringLiteral("the read-out could not be sent: %1").arg(why));
}

void TCollector::SendClock(const QString& reason)
{
    QString why;
    // The clock is read as the payload is built, right before sending, so the time that reaches
    // the logger is as fresh as it can be.
    if (SendFrame(BuildFrame(lcSetTime, ClockPayload(clock_.LocalNow())), why))
        log_.Notice(QStringLiteral("The logger's clock is set to %1: %2.")
                        .arg(clock_.LocalNow().toString(QStringLiteral("dd.MM. HH:mm:ss")), reason));
    else
        log_.Warning(QStringLiteral("The logger's clock could not be set: %1.").arg(why));
}

// Takes each message the pipeline delivers. Any kind counts as a sign of life for the scheduler
// and for the online state; live values are then only published, while a dump also moves the
// schedule, the lost days, the status and a one-time run. Writing to the archive is the other
// consumer's work.
void TCollector::Message(const TLoggerMessage& message)
{
    if (scheduler_)
        scheduler_->MessageHeard();
    if (!loggerOnline_) {
        loggerOnline_ = true;
        log_.Notice(QStringLiteral("The logger on %1 speaks.").arg(settings_.Port));
        if (publisher_)
            publisher_->LoggerState(true);
    }
    if (const auto* live = std::get_if<TLiveMessage>(&message)) {
        if (publisher_) {
            const TLiveValues v = DecodeLiveValues(live->Bytes.data());
            publisher_->Live({MessageTime(message), v.Leistung, v.SolarU, v.NetzU, v.Temperatur});
        }
        return;
    }
    // Relies on the message being one of two kinds: with a third one in the variant, std::get
    // would throw here.
    const TDumpMessage& dump = std::get<TDumpMessage>(message);
    const TReadout readout = LoggerReadout(dump.Bytes, MessageTime(message), settings_.Port,
                                           {dump.Requested, dump.Framed},
                                           settings_.Archive ? settings_.Archive->PeakPowerKWp : std::nullopt);
    // A doubtful read-out leaves the last read-out, the schedule's days and the lost days as they
    // were. It counts as a failed attempt only if it was asked for; one that came by itself is
    // just logged.
    if (!readout.Doubt.isEmpty()) {
        log_.Warning(QStringLiteral("A read-out came that is not trusted for its days: %1.").arg(readout.Doubt));
        if (dump.Requested && scheduler_)
            scheduler_->ReadoutFailed(readout.Doubt);
        return;
    }
    lastReadoutAt_ = readout.ReadAt;
    log_.Notice(QStringLiteral("A read-out came: %1 days from %2.").arg(readout.Values.size()).arg(DayText(readout.Start)));
    if (scheduler_) {
        const auto* b = reinterpret_cast<const std::uint8_t*>(dump.Bytes.constData());
        const TEnergyDump decoded = DecodeEnergyDump(b, readout.ReadAt.date());
        // Must be read before ReadoutArrived, which is told of the new days: afterwards the gap
        // between the newest day known so far and this read-out's first day could no longer be
        // measured.
        const QDate before = scheduler_->State().NewestStoredDay;
        scheduler_->ReadoutArrived({decoded.StartMonth, decoded.StartDay, decoded.Days});
        const TDayRange lost = LostDays(before, readout.Start);
        // Adds up over the read-outs; StopParts does not clear it, so the sum outlives a reload.
        lostDays_ += lost.Count();
    }
    Status();
    if (once_) {
        // With a writer the run goes on when ReadoutStored comes; without one there is nothing to
        // wait for, and the next step follows directly.
        onceWaitingForArchive_ = writer_ != nullptr;
        if (!writer_)
            OnceReadoutArchived();
    }
}

// Second stage of a one-time run, also reached straight from Message when there is no archive.
// With a publisher the run ends when its outbox is empty, otherwise here.
void TCollector::OnceReadoutArchived()
{
    onceWaitingForArchive_ = false;
    if (publisher_) {
        // Set before the publisher is told: should the outbox drain during that call, the handler
        // already finds the flag and can end the run.
        onceWaitingForBroker_ = true;
        publisher_->ReadoutStored();
        return;
    }
    log_.Notice(QStringLiteral("The read-out is archived."));
    emit Finished(ceOk);
}

void TCollector::Look()
{
    // After StopParts there is no pipeline, and nothing to look after.
    if (!pipeline_)
        return;
    const QDateTime now = clock_.LocalNow();
    // The logger's silence.
    const QDateTime last = pipeline_->LastMessageAt();
    // Both directions count. A last message at 12:00:00 is still good at 12:00:15 (15000 is not
    // above the limit) and silent at 12:00:16. If the PC clock is set back by an hour, the
    // difference is -3600000 ms, which also means offline, since the age can no longer be told;
    // the next message puts the logger online again.
    if (loggerOnline_ && (!last.isValid() || last.msecsTo(now) > kLoggerSilentMs || last.msecsTo(now) < -kLoggerSilentMs)) {
        loggerOnline_ = false;
        log_.Warning(QStringLiteral("The logger on %1 has sent nothing valid for %2 s.").arg(settings_.Port).arg(kLoggerSilentMs / 1000));
        if (publisher_)
            publisher_->LoggerState(false);
    }
    // Any change of date counts, also one backwards after the clock was corrected, so that the
    // energy looked up belongs to the day now shown.
    if (now.date() != today_) {
        today_ = now.date();
        if (publisher_)
            publisher_->LookUpEnergy(today_);
    }
    OpenPort();
    // What fails now (the port, the archive), the days not read yet and
    // the last read-out (at start the archive's) change without a
    // read-out, too.
    Diagnostics();
    Beat();
}

void TCollector::Beat()
{
    // The watchdog's beat only while the archive's threads answer (this
    // thread, which also reads the port, runs this).
    if (notify_.WatchdogMs() <= 0)
        return;
    // Three signs fit into one watchdog interval: at 30000 ms one is due every 10000 ms, so a
    // single late one does no harm. The first goes out at once, as sinceBeat_ is not valid yet.
    if (sinceBeat_.isValid() && sinceBeat_.elapsed() < notify_.WatchdogMs() / 3)
        return;
    // Restarted before the threads are asked, so when they do not answer the error is logged once
    // per third of the interval and not at every look.
    sinceBeat_.start();
    if (!writer_ || writer_->ThreadsAnswer())
        notify_.Watchdog();
    else
        log_.Error(QStringLiteral("The archive's threads do not answer: the watchdog is not fed."));
}

void TCollector::Status()
{
    QString status = lastReadoutAt_.isValid()
        ? QStringLiteral("Last read-out %1").arg(lastReadoutAt_.toString(QStringLiteral("dd.MM.yyyy HH:mm")))
        : QStringLiteral("No read-out yet");
    // How many days are left can be told only from a known newest day; before that the part is
    // left out of the status.
    if (scheduler_ && scheduler_->State().NewestStoredDay.isValid())
        status += QStringLiteral("; %1 days left before unread days are overwritten")
                      .arg(DaysLeft(scheduler_->State().NewestStoredDay, clock_.LocalNow().date()));
    notify_.Status(status);
    Diagnostics();
}

void TCollector::Diagnostics()
{
    // Published only when something changed (TPublisher::SetDiagnostics).
    if (publisher_) {
        TMqttDiagnostics d;
        d.LastReadout = lastReadoutAt_;
        const QDate newest = scheduler_ ? scheduler_->State().NewestStoredDay : QDate();
        // Whole days since the newest stored one: stored up to 1 March and now 4 March gives 3. A
        // clock behind the archive would give a negative number, held at 0, and the logger holds
        // no more than kLoggerDays. With no day known the figure is 0.
        d.UnreadDays = newest.isValid() ? std::clamp<int>(static_cast<int>(newest.daysTo(clock_.LocalNow().date())), 0, kLoggerDays) : 0;
        d.LostDays = lostDays_;
        // From 0 to 2: one for a port that is not open, one for a writer that is failing. An open
        // port with a failing archive gives 1.
        d.Failures = (link_ && link_->GetOpened() ? 0 : 1) + (writer_ && writer_->State().Failing ? 1 : 0);
        publisher_->SetDiagnostics(d);
    }
}

// Goes through the scheduler and sends nothing itself, so a read-out by hand takes the same path
// as a timed one, clock check and failure handling included.
void TCollector::ReadOutNow()
{
    if (scheduler_)
        scheduler_->Demand();
}

// Works from the source to the sinks: first nothing new is asked for, then the port is emptied
// into the pipeline, then the writer finishes and the publisher says goodbye. Pointers are set to
// null as the parts go, because the guards elsewhere test them.
void TCollector::StopParts()
{
    lookTimer_.stop();
    openTimer_.stop();
    delete scheduler_;
    scheduler_ = nullptr;
    if (link_) {
        // Closing takes what the device holds; the framing then decides
        // what it holds, and takes nothing more.
        link_->ReopenLostDevice = false;
        if (link_->GetOpened())
            link_->CloseDevice();
        pipeline_->Detach();
    }
    if (writer_) {
        // Shut down before EndText is asked, so that the text tells how things stood after the
        // writer's last work.
        writer_->Shutdown();
        const QString end = notices_ ? notices_->EndText() : QString();
        if (!end.isEmpty())
            log_.Error(end);
    }
    if (publisher_) {
        publisher_->Stop(kOfflineWaitMs);
        delete publisher_;
        publisher_ = nullptr;
    }
    // Deleted after the publisher, which was handed this pointer.
    delete lookout_;
    lookout_ = nullptr;
    // The pipeline holds a reference to the port's object and so must go before it.
    pipeline_.reset();
    delete link_;
    link_ = nullptr;
    delete notices_;
    notices_ = nullptr;
    // Last, since both the pipeline's archive feed and the notices refer to the writer.
    delete writer_;
    writer_ = nullptr;
    // After a reload the first message then counts as the logger coming online, and the new
    // publisher is told so.
    loggerOnline_ = false;
}

void TCollector::Stop()
{
    // Makes a second call harmless, such as the destructor's after an explicit Stop.
    if (stopped_)
        return;
    stopped_ = true;
    notify_.Stopping();
    StopParts();
}

void TCollector::Reload()
{
    // The new settings are read into a copy while the old parts still run, so a mistake in the
    // file costs no running collector. Returning before Reloading() also means that no Ready is
    // owed to the service manager.
    TCollectorSettings fresh;
    if (!Load(settings_.SettingsFile, fresh)) {
        log_.Error(QStringLiteral("The settings were not read again; the collector goes on with those it had."));
        return;
    }
    notify_.Reloading();
    log_.Notice(QStringLiteral("The settings are read again."));
    StopParts();
    // Replaced only while the parts are down, because their lambdas read settings_ at the moment
    // they are called.
    settings_ = fresh;
    for (const QString& line : settings_.Describe())
        log_.Info(line);
    StartParts();
    notify_.Ready(QStringLiteral("Settings read again."));
}

// ---------------------------------------------------------------- --check

int TCollector::Check(const QString& settingsFile, TCollectorLog& log)
{
    const auto out = [](const QString& line) {
        std::printf("%s\n", line.toLocal8Bit().constData());
        std::fflush(stdout);
    };
    TCollectorSettings settings;
    const TFileRead file = ReadSettingsText(settingsFile);
    if (file.Status == TFileRead::frNotRegular || file.Status == TFileRead::frTooLarge
        || file.Status == TFileRead::frFailed) {
        log.Error(QStringLiteral("The settings file %1 cannot be read: %2").arg(settingsFile, file.Reason));
        return ceBadSettings;
    }
    try {
        settings = ReadCollectorSettings(file.Status == TFileRead::frOk ? file.Bytes : QByteArray(), settingsFile,
                                         QSysInfo::machineHostName(), QProcessEnvironment::systemEnvironment());
    } catch (const std::exception& e) {
        log.Error(ExceptionMessage(e));
        return ceBadSettings;
    }
    for (const QString& line : settings.Describe())
        out(line);
    bool ok = true;

    // The port: opened and closed again.
    {
        TXComm link;
        link.PortDevices = settings.PortDevices;
        link.SetDeviceName(settings.Port);
        // A single attempt is wanted: the check must not wait for a device to come back.
        link.ReopenLostDevice = false;
        try {
            link.OpenDevice();
            link.CloseDevice();
            out(QStringLiteral("Port: %1 opens.").arg(settings.Port));
        } catch (const std::exception& e) {
            out(QStringLiteral("Port: %1 cannot be opened: %2").arg(settings.Port, ExceptionMessage(e)));
            ok = false;
        }
    }
    // The database: opened to read.
    if (settings.Archive) {
        try {
            TArchive archive(*settings.Archive, aaRead);
            const QDateTime newest = archive.NewestReadoutAt();
            out(QStringLiteral("Archive: %1 can be read; the newest read-out %2.")
                    .arg(settings.Archive->DisplayName(),
                         newest.isValid() ? newest.toString(QStringLiteral("dd.MM.yyyy HH:mm")) : QStringLiteral("none yet")));
        } catch (const EArchiveError& e) {
            // An archive that does not exist yet is no failure: the check opens it only to read
            // and leaves making it to the first value stored.
            if (e.Kind == afAbsent) {
                out(QStringLiteral("Archive: %1 is not there yet; it is made with the first value.")
                        .arg(settings.Archive->DisplayName()));
            } else {
                out(QStringLiteral("Archive: %1 cannot be used: %2").arg(settings.Archive->DisplayName(), e.Message));
                ok = false;
            }
        }
    }
    // The broker: connected, and "offline" left as it was.
    if (settings.Mqtt.Enabled) {
        TMqttSettings quiet = settings.Mqtt;
        quiet.Announce = false; // a running collector's device stays as it is
        // An MQTT broker drops the older of two connections with the same client id, so without
        // the suffix the check would throw a running collector off.
        quiet.ClientId += QStringLiteral("-check");
        TMqttClient client(quiet);
        QEventLoop wait;
        QString failure;
        bool connected = false;
        QObject::connect(&client, &TMqttClient::ConnectedChanged, &wait, [&](bool c, const QString& reason) {
            connected = c;
            if (!c)
                failure = reason;
            wait.quit();
        });
        QObject::connect(&client, &TMqttClient::Failed, &wait, [&](const QString& reason) {
            failure = reason;
            wait.quit();
        });
        // Ends the wait when neither signal comes. The reason is then still empty, which the text
        // below reports as no answer within 10 s.
        QTimer::singleShot(10000, &wait, &QEventLoop::quit);
        client.Start();
        wait.exec();
        if (connected) {
            out(QStringLiteral("Broker: %1:%2 takes the connection.").arg(settings.Mqtt.Host).arg(settings.Mqtt.Port));
            client.Disconnect(2000);
        } else {
            out(QStringLiteral("Broker: %1:%2 cannot be reached: %3")
                    .arg(settings.Mqtt.Host)
                    .arg(settings.Mqtt.Port)
                    .arg(failure.isEmpty() ? QStringLiteral("no answer within 10 s") : failure));
            ok = false;
        }
    }
    out(ok ? QStringLiteral("Everything can be used.") : QStringLiteral("Not everything can be used."));
    return ok ? ceOk : ceFailure;
}
