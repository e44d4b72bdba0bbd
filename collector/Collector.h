#pragma once

#include "archive/ArchiveConfig.h"
#include "collector/CollectorLog.h"
#include "collector/CollectorOptions.h"
#include "collector/SystemNotify.h"
#include "link/LineFramer.h"
#include "mqtt/MqttSettings.h"
#include "schedule/ScheduleSettings.h"

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QMap>
#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <QTimer>

#include <memory>
#include <optional>

class TArchiveLookout;
class TArchiveNotices;
class TArchiveWriter;
class TLoggerPipeline;
class TPublisher;
class TScheduleClock;
class TScheduler;
class TXComm;

// Everything the collector takes from its settings file: the port of
// [Comport] (and [Ports]), the archive, the schedule and MQTT. Raises an
// Exception whose message names the setting for a value that cannot be
// used.
struct TCollectorSettings {
    QString SettingsFile;
    QString Port = QStringLiteral("COM1");
    QMap<QString, QString> PortDevices;
    std::optional<TArchiveConfig> Archive; // none: [Archive] Enabled=0
    TScheduleSettings Schedule;
    TMqttSettings Mqtt;

    // The settings in effect, one "Section: Key=value" a line, no secret.
    QStringList Describe() const;
};
TCollectorSettings ReadCollectorSettings(const QByteArray& ini, const QString& settingsFile, const QString& hostName,
                                         const QProcessEnvironment& environment);

// The headless collector: the port (opened again and again until it is
// there, and again after it went away), the pipeline, the archive with its
// journal, the automatic read-outs and the publisher, each told what the
// others do. All on the thread that makes it; its end is Stop.
class TCollector : public QObject {
    Q_OBJECT
public:
    TCollector(TCollectorLog& log, TSystemNotify& notify, TScheduleClock& clock, QObject* parent = nullptr);
    ~TCollector() override;

    // Reads the settings and starts everything; false (said) when they
    // cannot be used. once: one read-out, archived and published, then
    // Finished.
    bool Start(const QString& settingsFile, bool once);
    // SIGHUP: the settings read again; what changed starts anew.
    void Reload();
    // SIGUSR1: a read-out now.
    void ReadOutNow();
    // The end: the framing decided, the port closed, the journal written,
    // "offline" published.
    void Stop();

    // --check: the settings in effect, then a try of the port, the database
    // and the broker; the exit status.
    static int Check(const QString& settingsFile, TCollectorLog& log);

    const TCollectorSettings& Settings() const { return settings_; }
    TArchiveWriter* Writer() const { return writer_; }
    // The automatic read-outs (null before Start and after Stop): a test
    // that moved its clock lets it look now.
    TScheduler* Scheduler() const { return scheduler_; }

    // How long --once waits for its read-out (and the broker) before it
    // gives up; kOnceLimitMs unless a test sets another before Start.
    static constexpr int kOnceLimitMs = 150000;
    void SetOnceLimitMs(int ms) { onceLimitMs_ = ms; }
    // A clock earlier than this day (less one) is plainly wrong; the
    // program's build date unless a test says otherwise.
    void SetEarliestPlausibleDay(const QDate& day) { earliestDay_ = day; }

signals:
    // --once is done: ceOk with a read-out archived (and published), else
    // ceFailure.
    void Finished(int exitCode);

private:
    bool Load(const QString& settingsFile, TCollectorSettings& settings);
    void StartParts();
    void StopParts();
    void OpenPort();
    void Message(const TLoggerMessage& message);
    void SendReadout(const QString& reason);
    void SendClock(const QString& reason);
    bool SendFrame(const QByteArray& frame, QString& why);
    void Look();
    void Beat();
    void OnceReadoutArchived();
    // The service manager's status and the diagnostics, after a read-out.
    void Status();
    // The diagnostics alone, at every look.
    void Diagnostics();
    // Whether the PC clock can be trusted for what is archived: not
    // earlier than the archive's newest sample or the build date. Said
    // once when it becomes wrong and once when it is right again.
    bool ClockPlausible();

    TCollectorLog& log_;
    TSystemNotify& notify_;
    TScheduleClock& clock_;
    TCollectorSettings settings_;
    bool once_ = false;
    bool stopped_ = false;

    TXComm* link_ = nullptr;
    std::unique_ptr<TLoggerPipeline> pipeline_;
    TArchiveWriter* writer_ = nullptr;
    TArchiveNotices* notices_ = nullptr;
    TArchiveLookout* lookout_ = nullptr;
    TScheduler* scheduler_ = nullptr;
    TPublisher* publisher_ = nullptr;
    QTimer openTimer_;  // tries the port until it opens
    QTimer lookTimer_;  // the logger's silence, the day's change, the watchdog
    QTimer onceTimer_;  // --once gives up
    int onceLimitMs_ = kOnceLimitMs;
    QElapsedTimer sinceBeat_; // the watchdog's last beat
    bool portSaid_ = false;
    bool loggerOnline_ = false;
    QDate today_;
    QDateTime lastReadoutAt_;
    int lostDays_ = 0;
    QDate earliestDay_;
    QDateTime newestSample_;    // in the archive when the collector started
    bool clockWrong_ = false;
    qint64 notArchivedByClock_ = 0; // messages while the clock was wrong
    bool onceWaitingForArchive_ = false;
    bool onceWaitingForBroker_ = false;
};
