#pragma once

#include "mqtt/HomeAssistant.h"
#include "mqtt/MqttSettings.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <memory>
#include <vector>

class QSocketNotifier;
struct mosquitto;
struct mosquitto_message;

// The wait before the retry-th attempt to connect again since the last
// connection (retry 0, 1, 2...): 1 s doubling up to 60 s, each shortened by
// up to a fifth by random (0 <= random < 1), so that many clients that lost
// one broker do not all come back in the same second.
int MqttReconnectDelayMs(int retry, double random);

// A connection to an MQTT broker (libmosquitto, MQTT 3.1.1, clean session)
// driven by the thread's Qt event loop: no thread of its own. The socket is
// watched for reading, and for writing only while libmosquitto has bytes to
// send; a 1 s timer keeps the connection alive. A connection that fails or
// is lost is tried again after MqttReconnectDelayMs, until Disconnect().
//
// The broker holds the device's last will: "offline" on its availability
// topic (retained, QoS 1) when the connection ends without a word (crash,
// kill, cable). On each connection the client publishes "online" there.
//
// Nothing is queued while there is no connection: Publish then returns -1.
// Each connection starts with a fresh libmosquitto object, so what an
// earlier connection had not sent is never sent later; a message whose
// acknowledgement had not come when the connection ended stays
// unacknowledged for good, and the caller publishes it again (its outbox).
//
// Signals are emitted from the event loop, never from inside libmosquitto;
// a slot may call any function of the client (delete it only with
// deleteLater()).
class TMqttClient : public QObject {
    Q_OBJECT
public:
    explicit TMqttClient(TMqttSettings settings, QObject* parent = nullptr);
    // Ends the connection at once, without "offline": the broker sends the
    // last will.
    ~TMqttClient() override;
    TMqttClient(const TMqttClient&) = delete;
    TMqttClient& operator=(const TMqttClient&) = delete;

    // Connects, and keeps connecting until Disconnect().
    void Start();
    // Publishes "offline" on the availability topic, waits at most waitMs
    // (in libmosquitto's own loop: no other event of the program is
    // handled meanwhile) for the broker's acknowledgement, then ends the
    // connection cleanly and stops trying. True when the broker acknowledged
    // "offline".
    bool Disconnect(int waitMs = 2000);
    bool Connected() const { return connected_ && !ending_; }

    // Publishes a message (qos 0 or 1). Returns its id, unique for this
    // client's lifetime (Acknowledged gives it back for QoS 1), or -1 with
    // reason set when it is not sent: no connection, a topic or payload the
    // protocol does not take.
    int Publish(const QString& topic, const QByteArray& payload, int qos, bool retain, QString* reason = nullptr);
    int Publish(const TMqttPublication& publication, QString* reason = nullptr);
    // Subscribes now if connected, and on every later connection. False for
    // a topic filter the protocol does not take.
    bool Subscribe(const QString& topic, int qos = 1);

    // QoS 1 messages of the caller published on this connection and not yet
    // acknowledged.
    int InFlight() const { return static_cast<int>(inFlight_.size()); }
    // Connection attempts that failed since the last connection (or Start).
    int FailedAttempts() const { return failures_; }
    // Why the last connection or attempt ended; empty while none did.
    QString LastError() const { return lastError_; }
    const TMqttSettings& Settings() const { return settings_; }

signals:
    // Connected, or the connection ended (reason says why; "" for connected).
    void ConnectedChanged(bool connected, const QString& reason);
    // The broker acknowledged the QoS 1 message of this id.
    void Acknowledged(int id);
    void MessageReceived(const QString& topic, const QByteArray& payload, bool retained);
    // A failure the user must mend (the broker refused the credentials, the
    // certificate does not verify, a TLS file cannot be used), in plain
    // words naming the setting. Said once until the next connection, while
    // the client keeps trying.
    void Failed(const QString& reason);

private:
    struct TEvent {
        enum TKind { evConnack, evPublished, evMessage, evDisconnected };
        TKind Kind;
        int Code = 0; // CONNACK code, message id, disconnect reason
        QString Topic;
        QByteArray Payload;
        bool Retained = false;
    };

    static void OnConnect(mosquitto*, void* self, int code);
    static void OnDisconnect(mosquitto*, void* self, int rc);
    static void OnPublish(mosquitto*, void* self, int mid);
    static void OnMessage(mosquitto*, void* self, const mosquitto_message* message);
    static void OnLog(mosquitto*, void* self, int level, const char* text);

    void TryConnect();
    void Readable();
    void Writable();
    void Misc();
    // After every call into libmosquitto: handles what it reported, then
    // follows its socket (gone: the connection ended).
    void AfterLoop(int rc, int error);
    void HandleEvents();
    void ConnectionEnded(const QString& reason, bool userMustAct);
    void DropConnection();
    void SyncNotifiers();
    // Waits at most timeoutMs for the socket to be readable (or writable,
    // while libmosquitto has bytes to send) and lets libmosquitto act on it;
    // for Disconnect, outside the event loop.
    int StepOutsideEventLoop(int timeoutMs, int* error);
    void ScheduleReconnect();
    int PublishInternal(const QString& topic, const QByteArray& payload, int qos, bool retain, QString* reason);
    QString Broker() const;
    // The reason for a libmosquitto failure rc (errno error), and whether
    // the user must act on it.
    QPair<QString, bool> FailureReason(int rc, int error) const;
    QPair<QString, bool> TlsFailureReason() const;
    QPair<QString, bool> RefusalReason(int code) const;

    TMqttSettings settings_;
    QString availabilityTopic_;
    mosquitto* mosq_ = nullptr;
    std::unique_ptr<QSocketNotifier> read_;
    std::unique_ptr<QSocketNotifier> write_;
    qintptr notifierSocket_ = -1;
    QTimer misc_;
    QTimer reconnect_;
    QTimer connectTimeout_;
    bool running_ = false;
    bool connected_ = false;
    // A send failed on this connection: it is ended from the event loop,
    // and nothing more is handed to it.
    bool ending_ = false;
    bool disconnecting_ = false;
    quint64 attempt_ = 0; // counts the libmosquitto objects made
    int failures_ = 0;
    int retries_ = 0;
    int nextId_ = 1;
    QHash<int, int> inFlight_; // libmosquitto's mid -> the caller's id
    int offlineMid_ = -1;
    bool offlineAcknowledged_ = false;
    QList<QPair<QString, int>> subscriptions_;
    std::vector<TEvent> events_;
    QStringList log_; // libmosquitto's errors and warnings of this attempt
    int refusal_ = 0; // CONNACK code of this attempt, 0 when none refused it
    int lastRc_ = 0;
    int lastErrno_ = 0;
    QString lastError_;
    QString lastFailed_;
};
