#pragma once

#include "base/Exceptions.h"

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// How the tool publishes to an MQTT broker (for Home Assistant), read from
// the section [MQTT] of the settings file:
//
//   [MQTT]
//   Enabled=1
//   Host=broker.example
//   TLS=1
//   CAFile=mqtt-ca.pem
//   Username=ombrix
//   PasswordFile=/etc/ombrix/mqtt-password
//
// Keys and defaults:
// - Enabled: 1 publishes, 0 does not (default 0).
// - Host: the broker's name or address (default localhost).
// - Port: 1..65535 (default 1883, with TLS 8883).
// - TLS: 1 encrypts the connection and checks the broker's certificate and
//   host name (default 0).
// - CAFile: the certificate(s) of the authority that signed the broker's;
//   without it the system's (/etc/ssl/certs). On Windows OpenSSL cannot
//   reach the system's store, so there TLS=1 needs CAFile=.
// - CertFile, KeyFile: a client certificate and its key (PEM, the key
//   without a passphrase), both or neither.
// - Username: the broker's user; no user, no password.
// - PasswordFile: a file whose first line is the password; on Linux it must
//   not be readable by group or others. Without it the password is the
//   systemd credential "mqtt-password" ($CREDENTIALS_DIRECTORY, for a unit's
//   LoadCredential=), else the environment variable OMBRIX_MQTT_PASSWORD.
//   A Password= key is refused: no password is ever kept in the settings
//   file.
// - ClientId: the client's name at the broker (default ombrix-<DeviceId>).
// - TopicPrefix: the first part of every topic of the tool (default ombrix).
// - DeviceId: the device's part of its topics and ids, only a-z, 0-9, "_"
//   and "-"; by default the plant's name ([Archive] Plant=, by default the
//   host name) in lower case, every other character as "_".
// - Discovery: 1 announces the entities to Home Assistant (default 1).
// - DiscoveryPrefix: Home Assistant's discovery prefix (default
//   homeassistant).
// - LiveInterval: seconds between two publications of the live values
//   (default 5).
// Relative file paths are relative to the settings file's folder. An empty
// value counts as missing.

// A value of [MQTT] that cannot be used; the message names the key, the
// value (never a password) and why.
class EMqttSettingsError : public Exception {
public:
    using Exception::Exception;
};

// Where the password came from.
enum TMqttPasswordSource {
    mpNone,        // no password (or no Username=)
    mpFile,        // PasswordFile=
    mpCredential,  // $CREDENTIALS_DIRECTORY/mqtt-password
    mpEnvironment, // OMBRIX_MQTT_PASSWORD
};

inline constexpr int kMqttDefaultPort = 1883;
inline constexpr int kMqttDefaultTlsPort = 8883;
inline constexpr int kMqttDefaultLiveIntervalS = 5;
inline constexpr int kMqttMaxLiveIntervalS = 3600;
inline constexpr char kMqttPasswordEnvironment[] = "OMBRIX_MQTT_PASSWORD";
inline constexpr char kMqttPasswordCredential[] = "mqtt-password";

struct TMqttSettings {
    bool Enabled = false;
    QString Host = QStringLiteral("localhost");
    int Port = kMqttDefaultPort;
    bool Tls = false;
    QString CaFile;   // absolute; empty: the system's certificates
    QString CertFile; // absolute; empty: no client certificate
    QString KeyFile;  // absolute; with CertFile
    QString Username; // empty: none
    // The password; never shown, logged or written anywhere.
    QByteArray Password;
    TMqttPasswordSource PasswordSource = mpNone;
    QString PasswordOrigin; // the file it came from (mpFile, mpCredential)
    QString ClientId;
    QString TopicPrefix = QStringLiteral("ombrix");
    QString DeviceId;
    // The device's name for Home Assistant: the plant's name as written.
    QString DeviceName;
    bool Discovery = true;
    QString DiscoveryPrefix = QStringLiteral("homeassistant");
    int LiveIntervalS = kMqttDefaultLiveIntervalS;
    // Not a setting: whether a connection announces the device (its last
    // will, "online" and "offline" on the availability topic). A check of
    // the settings connects without, so that it says nothing of the device.
    bool Announce = true;
    // Not a setting: the MQTT keep-alive. A client gone without a word is
    // declared offline (its last will) after about 1.5 times this.
    int KeepAliveS = 30;

    // Where the password comes from, for texts: "(from PasswordFile=
    // /etc/ombrix/mqtt-password)", "(from the systemd credential ...)",
    // "(from the environment variable OMBRIX_MQTT_PASSWORD)" or "(none)".
    QString PasswordDescription() const;

    // The settings, one "Key=value" line each, as a check or a log shows
    // them: the password only as PasswordDescription().
    QStringList Describe() const;
};

// The settings of [MQTT] in the bytes of the settings file at settingsPath.
// plant is the plant's name as the archive uses it ([Archive] Plant=, or the
// host name), the default for DeviceId and the device's name. environment
// gives $CREDENTIALS_DIRECTORY and OMBRIX_MQTT_PASSWORD. Reads the password
// file or credential (at most 64 KiB). Raises EMqttSettingsError on a
// value it cannot use, naming the key and the value.
TMqttSettings ReadMqttSettings(const QByteArray& iniBytes, const QString& settingsPath, const QString& plant,
                               const QProcessEnvironment& environment);

// A plant's name as a device id: lower case, every character outside
// a-z, 0-9, "_" and "-" as "_" (one "_" for each character, also beyond
// the Basic Multilingual Plane).
QString DeviceIdFromPlant(const QString& plant);
