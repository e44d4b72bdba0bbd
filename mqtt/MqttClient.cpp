/*
 * Runs a libmosquitto connection from Qt's event loop, without a thread of its own. Socket
 * notifiers and a timer call the library's loop functions; its callbacks only queue events, and
 * HandleEvents turns these into state changes and signals once the library has returned. A
 * connection that breaks or never comes about goes through ConnectionEnded, which frees the client
 * object, reports the reason and schedules the next TryConnect with a growing delay. Slots may
 * stop or delete the client, so the code checks a QPointer after emitting before it touches
 * members again.
 */
#include "mqtt/MqttClient.h"

#include "base/SystemErrors.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QRandomGenerator>
#include <QSocketNotifier>

#include <mosquitto.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#ifdef Q_OS_WIN
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <poll.h>
#endif

namespace {

constexpr int kConnectTimeoutMs = 10000;
constexpr int kMaxReconnectDelayMs = 60000;
constexpr int kMaxPayloadBytes = 268435455; // MQTT's largest packet
constexpr int kLogLinesKept = 8;

void InitLibrary()
{
    // Once per process; on Linux it also ignores SIGPIPE, so that a write to
    // a socket the broker closed fails instead of ending the process.
    static const int once = [] { return mosquitto_lib_init(); }();
    (void)once;
}

// A key is read without a passphrase: OpenSSL's prompt on the terminal
// would hold up a program that has none.
int NoPassphrase(char*, int, int, void*)
{
    return 0;
}

QString GaiText(int code)
{
#ifdef Q_OS_WIN
    return SystemErrorText(code);
#else
    return QString::fromLocal8Bit(gai_strerror(code));
#endif
}

// Tells a name that does not exist, which the user must correct, from other resolver errors, which
// may pass by themselves and are just tried again.
bool HostUnknown(int code)
{
#ifdef Q_OS_WIN
    return code == WSAHOST_NOT_FOUND;
#else
    return code == EAI_NONAME;
#endif
}

} // namespace

// The delay doubles from 1000 ms, and retry 6 and above give 64000, cut to 60000. The random part
// takes off up to a fifth, so that many clients do not return to a restarted broker at once: retry
// 2 with random 0.5 gives 4000 * 0.9 = 3600 ms. The clamp also keeps the shift in range.
int MqttReconnectDelayMs(int retry, double random)
{
    const int base = std::min(kMaxReconnectDelayMs, 1000 << std::clamp(retry, 0, 6));
    return qRound(base * (1.0 - 0.2 * std::clamp(random, 0.0, 1.0)));
}

TMqttClient::TMqttClient(TMqttSettings settings, QObject* parent)
    : QObject(parent), settings_(std::move(settings)), availabilityTopic_(MqttTopics(settings_).Availability)
{
    InitLibrary();
    misc_.setInterval(1000);
    connect(&misc_, &QTimer::timeout, this, &TMqttClient::Misc);
    reconnect_.setSingleShot(true);
    connect(&reconnect_, &QTimer::timeout, this, &TMqttClient::TryConnect);
    connectTimeout_.setSingleShot(true);
    // Covers the whole way from TryConnect to the broker's acceptance, as only an accepting
    // evConnack or DropConnection stops the timer. A broker that takes the TCP connection but
    // stays mute ends here.
    connect(&connectTimeout_, &QTimer::timeout, this, [this] {
        ConnectionEnded(QStringLiteral("The broker %1 did not answer within %2 s.").arg(Broker()).arg(kConnectTimeoutMs / 1000),
                        false);
    });
}

TMqttClient::~TMqttClient()
{
    // No signal is emitted and no DISCONNECT sent here; call Disconnect first for a clean end.
    running_ = false;
    DropConnection();
}

QString TMqttClient::Broker() const
{
    return QStringLiteral("%1:%2").arg(settings_.Host).arg(settings_.Port);
}

void TMqttClient::Start()
{
    if (running_)
        return;
    running_ = true;
    failures_ = 0;
    retries_ = 0;
    TryConnect();
}

// Each attempt gets a new mosquitto object and clears the log lines, refusal and codes of the last
// one, so that FailureReason speaks of this attempt only.
void TMqttClient::TryConnect()
{
    if (!running_)
        return;
    DropConnection();
    connected_ = false;
    ending_ = false;
    log_.clear();
    refusal_ = 0;
    lastRc_ = 0;
    lastErrno_ = 0;
    ++attempt_;

    const QByteArray id = settings_.ClientId.toUtf8();
    // The session is clean: the broker keeps no subscriptions between connections, which is why
    // HandleEvents subscribes again each time. this is the pointer that the static callbacks get
    // back as self.
    mosq_ = mosquitto_new(id.constData(), true, this);
    if (!mosq_) {
        ConnectionEnded(QStringLiteral("libmosquitto cannot make a client: %1").arg(SystemErrorText(errno)), false);
        return;
    }
    mosquitto_connect_callback_set(mosq_, &TMqttClient::OnConnect);
    mosquitto_disconnect_callback_set(mosq_, &TMqttClient::OnDisconnect);
    mosquitto_publish_callback_set(mosq_, &TMqttClient::OnPublish);
    mosquitto_message_callback_set(mosq_, &TMqttClient::OnMessage);
    mosquitto_log_callback_set(mosq_, &TMqttClient::OnLog);

    // The will travels in the CONNECT packet, so it must be set before the connection is started.
    // It has the topic and the payload of AvailabilityPublication's offline message.
    if (settings_.Announce) {
        const QByteArray will = availabilityTopic_.toUtf8();
        mosquitto_will_set(mosq_, will.constData(), static_cast<int>(std::strlen(kMqttOffline)), kMqttOffline, 1, true);
    }
    if (!settings_.Username.isEmpty()) {
        const QByteArray user = settings_.Username.toUtf8();
        mosquitto_username_pw_set(mosq_, user.constData(),
                                  settings_.PasswordSource == mpNone ? nullptr : settings_.Password.constData());
    }
    if (settings_.Tls) {
        const QByteArray ca = QFile::encodeName(settings_.CaFile);
        const QByteArray cert = QFile::encodeName(settings_.CertFile);
        const QByteArray key = QFile::encodeName(settings_.KeyFile);
        // Without CAFile= the system's authorities. (On Windows the
        // settings require CAFile=: OpenSSL does not read its store.)
        const char* caPath = nullptr;
#ifndef Q_OS_WIN
        if (ca.isEmpty())
            caPath = "/etc/ssl/certs";
#endif
        const int rc = mosquitto_tls_set(mosq_, ca.isEmpty() ? nullptr : ca.constData(), caPath,
                                         cert.isEmpty() ? nullptr : cert.constData(),
                                         key.isEmpty() ? nullptr : key.constData(), &NoPassphrase);
        if (rc != MOSQ_ERR_SUCCESS) {
            ConnectionEnded(QStringLiteral("The TLS files cannot be opened (CAFile=%1, CertFile=%2, KeyFile=%3): %4")
                                .arg(QDir::toNativeSeparators(settings_.CaFile),
                                     QDir::toNativeSeparators(settings_.CertFile),
                                     QDir::toNativeSeparators(settings_.KeyFile),
                                     QString::fromUtf8(mosquitto_strerror(rc))),
                            true);
            return;
        }
        // The certificate must be made out for Host=, always.
        mosquitto_tls_insecure_set(mosq_, false);
    }

    const QByteArray host = settings_.Host.toUtf8();
    // Cleared before and copied right after the call, so that neither an older error nor a later
    // call's can be taken for the cause of this failure.
    errno = 0;
    const int rc = mosquitto_connect_async(mosq_, host.constData(), settings_.Port, settings_.KeepAliveS);
    const int error = errno;
    if (rc != MOSQ_ERR_SUCCESS) {
        HandleEvents();
        const auto [reason, userMustAct] = FailureReason(rc, error);
        ConnectionEnded(reason, userMustAct);
        return;
    }
    connectTimeout_.start(kConnectTimeoutMs);
    misc_.start();
    SyncNotifiers();
}

// The read notifier's slot. The socket is served with one call of the library, and AfterLoop
// judges the result; Writable and Misc work the same way.
void TMqttClient::Readable()
{
    if (!mosq_)
        return;
    errno = 0;
    const int rc = mosquitto_loop_read(mosq_, 1);
    AfterLoop(rc, errno);
}

void TMqttClient::Writable()
{
    if (!mosq_)
        return;
    errno = 0;
    const int rc = mosquitto_loop_write(mosq_, 1);
    AfterLoop(rc, errno);
}

// Called each second while a client object exists, also on an idle socket, because libmosquitto
// sends its pings and notices a missed keepalive here.
void TMqttClient::Misc()
{
    if (!mosq_)
        return;
    errno = 0;
    const int rc = mosquitto_loop_misc(mosq_);
    AfterLoop(rc, errno);
}

// The common end of the three loop calls. While the socket is open the connection stands, whatever
// rc says. Once it is gone the reason comes from rc or, if that reports success, from the code an
// evDisconnected event left in lastRc_.
void TMqttClient::AfterLoop(int rc, int error)
{
    QPointer<TMqttClient> self(this);
    HandleEvents();
    if (!self || !mosq_)
        return;
    if (mosquitto_socket(mosq_) >= 0) {
        SyncNotifiers();
        return;
    }
    // The socket is gone: why, from this call, else from libmosquitto's
    // report of the end.
    if (rc != MOSQ_ERR_SUCCESS) {
        lastRc_ = rc;
        lastErrno_ = error;
    }
    const auto [reason, userMustAct] = FailureReason(lastRc_, lastErrno_);
    ConnectionEnded(reason, userMustAct);
}

void TMqttClient::HandleEvents()
{
    QPointer<TMqttClient> self(this);
    while (!events_.empty()) {
        std::vector<TEvent> batch;
        // Slots may publish, and the library may then queue more events. These land in the emptied
        // events_ and not in the vector being walked, and the outer loop picks up what is left
        // there.
        batch.swap(events_);
        for (TEvent& e : batch) {
            switch (e.Kind) {
            case TEvent::evConnack:
                // A refusal is only noted. The connection is ended when the socket goes or the
                // timeout strikes, and FailureReason then puts refusal_ before other causes.
                if (e.Code != 0) {
                    refusal_ = e.Code;
                    break;
                }
                connected_ = true;
                connectTimeout_.stop();
                failures_ = 0;
                retries_ = 0;
                // A failure that comes back after a good connection is reported anew.
                lastFailed_.clear();
                if (settings_.Announce)
                    PublishInternal(availabilityTopic_, QByteArray(kMqttOnline), 1, true, nullptr);
                // The online message and the subscriptions go out before ConnectedChanged, so they
                // precede whatever a slot publishes in answer to that signal.
                for (const auto& [topic, qos] : subscriptions_) {
                    const QByteArray t = topic.toUtf8();
                    mosquitto_subscribe(mosq_, nullptr, t.constData(), qos);
                }
                emit ConnectedChanged(true, QString());
                break;
            case TEvent::evPublished:
                // Disconnect waits for this one message, which has no public id. Message ids that
                // are not in inFlight_, such as those of QoS 0 messages and of the online message,
                // are passed over.
                if (e.Code == offlineMid_) {
                    offlineAcknowledged_ = true;
                } else if (const auto it = inFlight_.constFind(e.Code); it != inFlight_.cend()) {
                    const int id = it.value();
                    // Erased before the signal, since a slot that publishes changes inFlight_ and
                    // would invalidate the iterator.
                    inFlight_.erase(it);
                    emit Acknowledged(id);
                }
                break;
            case TEvent::evMessage:
                emit MessageReceived(e.Topic, e.Payload, e.Retained);
                break;
            case TEvent::evDisconnected:
                // A success code must not wipe out an error noted earlier.
                if (e.Code != MOSQ_ERR_SUCCESS)
                    lastRc_ = e.Code;
                break;
            }
            if (!self)
                return;
        }
    }
}

// Cleans up first and emits afterwards, so that slots find a disconnected client and may call
// Start or Disconnect. failures_ counts only attempts that never got as far as a connection; the
// loss of a standing one does not raise it.
void TMqttClient::ConnectionEnded(const QString& reason, bool userMustAct)
{
    const bool wasConnected = connected_;
    DropConnection();
    connected_ = false;
    ending_ = false;
    // Messages not yet acknowledged are given up: no Acknowledged will come for their ids, and the
    // caller has to publish them again. Old entries must not stay, as the next client object may
    // use the same message ids.
    inFlight_.clear();
    lastError_ = reason;
    if (!wasConnected)
        ++failures_;
    QPointer<TMqttClient> self(this);
    // With a wrong password, say, the attempts go on but Failed comes once, until the reason
    // changes or a connection succeeds.
    if (userMustAct && reason != lastFailed_) {
        lastFailed_ = reason;
        emit Failed(reason);
        if (!self)
            return;
    }
    if (wasConnected) {
        emit ConnectedChanged(false, reason);
        if (!self)
            return;
    }
    ScheduleReconnect();
}

void TMqttClient::ScheduleReconnect()
{
    // A slot may have stopped the client, or started a new attempt.
    if (!running_ || mosq_ || reconnect_.isActive())
        return;
    // retries_ is raised after use, so the first retry waits about a second. An accepted
    // connection or Start sets it back to 0.
    reconnect_.start(MqttReconnectDelayMs(retries_, QRandomGenerator::global()->generateDouble()));
    ++retries_;
}

// Can be called in any state and emits nothing. connected_ and inFlight_ are left to the callers,
// which still need to know whether there was a connection.
void TMqttClient::DropConnection()
{
    // The notifiers go before the socket they watch.
    read_.reset();
    write_.reset();
    notifierSocket_ = -1;
    misc_.stop();
    connectTimeout_.stop();
    if (mosq_) {
        // Without a DISCONNECT packet: the broker sends the last will.
        mosquitto_destroy(mosq_);
        mosq_ = nullptr;
    }
    offlineMid_ = -1;
    events_.clear();
}

// Must follow each step that can open or close the socket or leave data to send. The write
// notifier is on only while libmosquitto has something to write: a socket is nearly always
// writable, and the event loop would otherwise spin.
void TMqttClient::SyncNotifiers()
{
    const qintptr socket = mosq_ ? mosquitto_socket(mosq_) : -1;
    if (socket != notifierSocket_) {
        read_.reset();
        write_.reset();
        notifierSocket_ = socket;
        if (socket >= 0) {
            read_ = std::make_unique<QSocketNotifier>(socket, QSocketNotifier::Read);
            connect(read_.get(), &QSocketNotifier::activated, this, &TMqttClient::Readable);
            write_ = std::make_unique<QSocketNotifier>(socket, QSocketNotifier::Write);
            connect(write_.get(), &QSocketNotifier::activated, this, &TMqttClient::Writable);
        }
    }
    if (write_)
        write_->setEnabled(mosquitto_want_write(mosq_));
}

// Returns libmosquitto's message id, or -1 with the cause in reason, if that is given. It emits no
// signal itself, so callers need no check of self after it.
int TMqttClient::PublishInternal(const QString& topic, const QByteArray& payload, int qos, bool retain,
                                 QString* reason)
{
    const auto refuse = [reason](const QString& why) {
        if (reason)
            *reason = why;
        return -1;
    };
    if (!Connected() || !mosq_)
        return refuse(QStringLiteral("There is no connection to the broker %1%2")
                          .arg(Broker(), lastError_.isEmpty() ? QStringLiteral(".") : QStringLiteral(": ") + lastError_));
    if (qos != 0 && qos != 1)
        return refuse(QStringLiteral("QoS %1 is not used (0 or 1).").arg(qos));
    if (payload.size() > kMaxPayloadBytes)
        return refuse(QStringLiteral("The message for %1 is too large (%2 bytes).").arg(topic).arg(payload.size()));
    const QByteArray t = topic.toUtf8();
    int mid = 0;
    errno = 0;
    const int rc = mosquitto_publish(mosq_, &mid, t.constData(), static_cast<int>(payload.size()), payload.constData(),
                                     qos, retain);
    const int error = errno;
    switch (rc) {
    case MOSQ_ERR_SUCCESS:
        SyncNotifiers();
        return mid;
    case MOSQ_ERR_INVAL:
    case MOSQ_ERR_MALFORMED_UTF8:
        return refuse(QStringLiteral("\"%1\" is no topic a message can be published to.").arg(topic));
    case MOSQ_ERR_PAYLOAD_SIZE:
    case MOSQ_ERR_OVERSIZE_PACKET:
        return refuse(QStringLiteral("The message for %1 is larger than the broker takes (%2 bytes).")
                          .arg(topic)
                          .arg(payload.size()));
    case MOSQ_ERR_QOS_NOT_SUPPORTED:
        return refuse(QStringLiteral("The broker %1 does not take QoS %2.").arg(Broker()).arg(qos));
    default:
        break;
    }
    // The connection broke while sending. libmosquitto may hold the message
    // now: this connection is ended (from the event loop, so that no signal
    // comes from inside Publish) and its object with it, unsent.
    const QString why = FailureReason(rc, error).first;
    // Several failing calls in one turn of the event loop queue a single end. The queued call
    // compares attempt_, because a new connection may have been started before it runs and must
    // not be ended for the old one's fault.
    if (!ending_) {
        ending_ = true;
        QMetaObject::invokeMethod(
            this,
            [this, why, attempt = attempt_] {
                if (ending_ && attempt == attempt_)
                    ConnectionEnded(why, false);
            },
            Qt::QueuedConnection);
    }
    return refuse(why);
}

// Callers get an id of the client's own, as libmosquitto's ids are 16 bits wide and start again
// with each object. After INT_MAX it goes on with 1, so 0 and negative numbers never occur as ids.
// Only QoS 1 messages are entered in inFlight_; for QoS 0 no Acknowledged follows. The entry is
// made in time, since acknowledgements wait in events_ until HandleEvents runs.
int TMqttClient::Publish(const QString& topic, const QByteArray& payload, int qos, bool retain, QString* reason)
{
    const int mid = PublishInternal(topic, payload, qos, retain, reason);
    if (mid < 0)
        return -1;
    const int id = nextId_;
    nextId_ = nextId_ == INT_MAX ? 1 : nextId_ + 1;
    if (qos == 1)
        inFlight_.insert(mid, id);
    return id;
}

int TMqttClient::Publish(const TMqttPublication& publication, QString* reason)
{
    return Publish(publication.Topic, publication.Payload, publication.Qos, publication.Retain, reason);
}

// Keeps the topic for later connections, so it can be called before Start. A second call for the
// same topic replaces its QoS. true means that topic and QoS are usable, not that the broker has
// agreed.
bool TMqttClient::Subscribe(const QString& topic, int qos)
{
    const QByteArray t = topic.toUtf8();
    if (mosquitto_sub_topic_check(t.constData()) != MOSQ_ERR_SUCCESS || qos < 0 || qos > 1)
        return false;
    const auto known = std::find_if(subscriptions_.begin(), subscriptions_.end(),
                                    [&topic](const QPair<QString, int>& s) { return s.first == topic; });
    if (known != subscriptions_.end())
        known->second = qos;
    else
        subscriptions_.append({topic, qos});
    if (Connected() && mosq_) {
        mosquitto_subscribe(mosq_, nullptr, t.constData(), qos);
        SyncNotifiers();
    }
    return true;
}

// Takes the place of the notifiers while Disconnect blocks the event loop: waits up to timeoutMs
// for the socket and then reads and writes once. The caller must have checked that mosq_ has an
// open socket. A timeout counts as success.
int TMqttClient::StepOutsideEventLoop(int timeoutMs, int* error)
{
    const int socket = mosquitto_socket(mosq_);
    const bool wantWrite = mosquitto_want_write(mosq_);
#ifdef Q_OS_WIN
    WSAPOLLFD p{};
    p.fd = static_cast<SOCKET>(socket);
    p.events = static_cast<short>(POLLRDNORM | (wantWrite ? POLLWRNORM : 0));
    const int n = WSAPoll(&p, 1, timeoutMs);
    const bool readable = n > 0 && (p.revents & (POLLRDNORM | POLLERR | POLLHUP)) != 0;
    const bool writable = n > 0 && (p.revents & POLLWRNORM) != 0;
#else
    pollfd p{};
    p.fd = socket;
    p.events = static_cast<short>(POLLIN | (wantWrite ? POLLOUT : 0));
    const int n = ::poll(&p, 1, timeoutMs);
    // Errors and hang-ups count as readable, so that the read call meets them and returns their
    // cause.
    const bool readable = n > 0 && (p.revents & (POLLIN | POLLERR | POLLHUP)) != 0;
    const bool writable = n > 0 && (p.revents & POLLOUT) != 0;
#endif
    errno = 0;
    int rc = MOSQ_ERR_SUCCESS;
    if (readable)
        rc = mosquitto_loop_read(mosq_, 1);
    // The read may have closed the socket, so it is asked for again before writing.
    if (rc == MOSQ_ERR_SUCCESS && writable && mosquitto_socket(mosq_) >= 0)
        rc = mosquitto_loop_write(mosq_, 1);
    *error = errno;
    return rc;
}

// Stops the client and blocks for up to waitMs until the broker has acknowledged the offline
// message, then for up to 500 ms more to send the DISCONNECT packet. Returns true only for that
// acknowledgement, so it is false without Announce or without a connection.
bool TMqttClient::Disconnect(int waitMs)
{
    if (disconnecting_)
        return false;
    running_ = false;
    reconnect_.stop();
    if (!mosq_)
        return false;
    const bool wasConnected = connected_;
    QPointer<TMqttClient> self(this);
    bool acknowledged = false;
    if (Connected()) {
        // HandleEvents runs slots during the wait; one that calls Disconnect again returns at the
        // top instead of starting a second wait.
        disconnecting_ = true;
        offlineAcknowledged_ = false;
        offlineMid_ = settings_.Announce ? PublishInternal(availabilityTopic_, QByteArray(kMqttOffline), 1, true, nullptr)
                                         : -1;
        const QDeadlineTimer deadline(std::max(0, waitMs));
        while (offlineMid_ >= 0 && !offlineAcknowledged_ && mosq_ && mosquitto_socket(mosq_) >= 0
               && !deadline.hasExpired()) {
            int error = 0;
            // Waits in slices of at most 100 ms. With waitMs 0 the loop is skipped, and the
            // offline message gets no time for its acknowledgement.
            const int rc = StepOutsideEventLoop(static_cast<int>(std::clamp<qint64>(deadline.remainingTime(), 0, 100)),
                                                &error);
            if (rc != MOSQ_ERR_SUCCESS) {
                lastRc_ = rc;
                lastErrno_ = error;
            }
            HandleEvents();
            if (!self)
                return false;
            if (rc != MOSQ_ERR_SUCCESS)
                break;
        }
        acknowledged = offlineAcknowledged_;
        if (mosq_ && mosquitto_socket(mosq_) >= 0) {
            // A clean end: the broker drops the last will. The packet is two
            // bytes, written at once where the socket takes it.
            mosquitto_disconnect(mosq_);
            // A waitMs of 5000 gives 500 ms here, one of 200 gives 200, and a negative one gives
            // 0.
            const QDeadlineTimer flush(std::max(0, std::min(waitMs, 500)));
            while (mosq_ && mosquitto_socket(mosq_) >= 0 && mosquitto_want_write(mosq_) && !flush.hasExpired()) {
                int error = 0;
                if (StepOutsideEventLoop(static_cast<int>(std::clamp<qint64>(flush.remainingTime(), 0, 50)), &error)
                    != MOSQ_ERR_SUCCESS)
                    break;
            }
        }
        disconnecting_ = false;
    }
    DropConnection();
    connected_ = false;
    ending_ = false;
    inFlight_.clear();
    if (wasConnected) {
        lastError_ = QStringLiteral("Disconnected from the broker %1.").arg(Broker());
        // Comes last, with all state reset. The result is in a local variable, so a slot may
        // delete the client here.
        emit ConnectedChanged(false, lastError_);
    }
    return acknowledged;
}

// Returns the text and whether the user must act. The most telling source wins: the broker's
// refusal, then TLS trouble, then the return code. The log is searched too, because a TLS failure
// can come with a general code.
QPair<QString, bool> TMqttClient::FailureReason(int rc, int error) const
{
    if (refusal_ != 0)
        return RefusalReason(refusal_);
    if (rc == MOSQ_ERR_TLS || rc == MOSQ_ERR_TLS_HANDSHAKE
        || std::any_of(log_.cbegin(), log_.cend(), [](const QString& l) { return l.contains(QLatin1String("OpenSSL")); }))
        return TlsFailureReason();
    switch (rc) {
    case MOSQ_ERR_EAI:
        // For this code, error is the resolver's number and not an errno value, hence GaiText.
        return {QStringLiteral("The broker's name Host=%1 cannot be found: %2.").arg(settings_.Host, GaiText(error)),
                HostUnknown(error)};
    case MOSQ_ERR_ERRNO:
        return {QStringLiteral("The broker %1 cannot be reached: %2.").arg(Broker(), SystemErrorText(error)), false};
    case MOSQ_ERR_CONN_LOST:
        return {QStringLiteral("The connection to the broker %1 was lost.").arg(Broker()), false};
    case MOSQ_ERR_KEEPALIVE:
        return {QStringLiteral("The broker %1 did not answer for %2 s.").arg(Broker()).arg(settings_.KeepAliveS), false};
    case MOSQ_ERR_PROTOCOL:
        return {QStringLiteral("The broker %1 did not keep to the MQTT protocol (is it an MQTT broker, with TLS=%2?).")
                    .arg(Broker(), settings_.Tls ? QStringLiteral("1") : QStringLiteral("0")),
                false};
    case MOSQ_ERR_SUCCESS:
        return {QStringLiteral("The broker %1 ended the connection.").arg(Broker()), false};
    default:
        return {QStringLiteral("The connection to the broker %1 failed: %2").arg(Broker(), QString::fromUtf8(mosquitto_strerror(rc))),
                false};
    }
}

// Finds the cause by phrases in the kept log lines, as the return code alone does not tell it. The
// order matters, since the first match wins: the host name is tested before the general
// verification failure. If a library words its messages differently, the general text at the end
// is used.
QPair<QString, bool> TMqttClient::TlsFailureReason() const
{
    const auto logged = [this](const char* text) {
        return std::any_of(log_.cbegin(), log_.cend(),
                           [text](const QString& l) { return l.contains(QLatin1String(text), Qt::CaseInsensitive); });
    };
    QString openssl;
    for (const QString& line : log_)
        if (line.contains(QLatin1String("OpenSSL"))) {
            openssl = QStringLiteral(" (%1)").arg(line);
            break;
        }
    const QString ca = settings_.CaFile.isEmpty()
                           ? QStringLiteral("the system's certificates (no CAFile= is set)")
                           : QStringLiteral("CAFile=%1").arg(QDir::toNativeSeparators(settings_.CaFile));
    if (logged("host name verification failed"))
        return {QStringLiteral("The broker's certificate is not made out for Host=%1: the name must be one of the "
                               "certificate's names (subject alternative names), or Host= one of them.")
                    .arg(settings_.Host),
                true};
    if (logged("certificate verify failed"))
        return {QStringLiteral("The broker's certificate (%1) cannot be verified with %2: CAFile= must name the "
                               "certificate of the authority that signed it%3.")
                    .arg(Broker(), ca, openssl),
                true};
    if (logged("Unable to load CA certificates"))
        return {QStringLiteral("%1 holds no certificate that can be read (PEM).").arg(ca), true};
    if (logged("client certificate"))
        return {QStringLiteral("CertFile=%1 holds no client certificate that can be read (PEM)%2.")
                    .arg(QDir::toNativeSeparators(settings_.CertFile), openssl),
                true};
    if (logged("client key") || logged("inconsistent"))
        return {QStringLiteral("KeyFile=%1 cannot be used: it must be the key of CertFile= (PEM, without a "
                               "passphrase)%2.")
                    .arg(QDir::toNativeSeparators(settings_.KeyFile), openssl),
                true};
    // Without an OpenSSL line the newest log line is quoted, if there is one.
    return {QStringLiteral("TLS with the broker %1 failed%2: is it a TLS port (TLS=1, Port=)?")
                .arg(Broker(), openssl.isEmpty() && !log_.isEmpty() ? QStringLiteral(" (%1)").arg(log_.last()) : openssl),
            true};
}

QPair<QString, bool> TMqttClient::RefusalReason(int code) const
{
    QString password = settings_.PasswordDescription(); // "(from ...)", "(none)"
    // Cuts off the parentheses: "(none)" has 6 characters, and mid(1, 4) leaves "none".
    password = password.mid(1, password.size() - 2);
    const QString credentials =
        QStringLiteral("check Username=%1 and the password (now %2; it is read from PasswordFile=, else the "
                       "systemd credential %3, else the environment variable %4).")
            .arg(settings_.Username.isEmpty() ? QStringLiteral("(none set)") : settings_.Username, password,
                 QString::fromLatin1(kMqttPasswordCredential), QString::fromLatin1(kMqttPasswordEnvironment));
    // The return codes of MQTT 3.1.1's CONNACK packet. Code 3 is the broker's passing trouble, so
    // it does not ask the user to act, and neither does an unlisted code.
    switch (code) {
    case 1:
        return {QStringLiteral("The broker %1 does not speak MQTT 3.1.1.").arg(Broker()), true};
    case 2:
        return {QStringLiteral("The broker %1 refuses the client id ClientId=%2: set another one.")
                    .arg(Broker(), settings_.ClientId),
                true};
    case 3:
        return {QStringLiteral("The broker %1 is not available now.").arg(Broker()), false};
    case 4:
        return {QStringLiteral("The broker %1 refused the user name or the password: %2").arg(Broker(), credentials), true};
    case 5:
        return {QStringLiteral("The broker %1 refused the connection as not authorised: %2").arg(Broker(), credentials),
                true};
    default:
        return {QStringLiteral("The broker %1 refused the connection: %2")
                    .arg(Broker(), QString::fromUtf8(mosquitto_connack_string(code))),
                false};
    }
}

// Like the next three callbacks, it runs inside a libmosquitto call and therefore only queues.
// Handling the event here could let a slot destroy the mosquitto object that is still in use
// further up the stack.
void TMqttClient::OnConnect(mosquitto*, void* self, int code)
{
    static_cast<TMqttClient*>(self)->events_.push_back({TEvent::evConnack, code, {}, {}, false});
}

void TMqttClient::OnDisconnect(mosquitto*, void* self, int rc)
{
    static_cast<TMqttClient*>(self)->events_.push_back({TEvent::evDisconnected, rc, {}, {}, false});
}

void TMqttClient::OnPublish(mosquitto*, void* self, int mid)
{
    static_cast<TMqttClient*>(self)->events_.push_back({TEvent::evPublished, mid, {}, {}, false});
}

void TMqttClient::OnMessage(mosquitto*, void* self, const mosquitto_message* message)
{
    // Topic and payload are copied, because libmosquitto frees the message after the callback.
    static_cast<TMqttClient*>(self)->events_.push_back(
        {TEvent::evMessage, message->mid, QString::fromUtf8(message->topic),
         QByteArray(static_cast<const char*>(message->payload), message->payloadlen), message->retain});
}

// Written straight to log_ and not queued, so the lines are there when FailureReason looks for the
// cause. A ninth line pushes out the oldest.
void TMqttClient::OnLog(mosquitto*, void* self, int level, const char* text)
{
    if ((level & (MOSQ_LOG_ERR | MOSQ_LOG_WARNING)) == 0)
        return;
    QStringList& log = static_cast<TMqttClient*>(self)->log_;
    log.append(QString::fromUtf8(text));
    while (log.size() > kLogLinesKept)
        log.removeFirst();
}
