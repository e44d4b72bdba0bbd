/*
 * Turns the [MQTT] section of the settings bytes into a TMqttSettings, or throws
 * EMqttSettingsError at the first value that cannot be used. ReadMqttSettings leads: it wraps the
 * bytes in a TSection, whose typed readers check a value and fall back to a default, then picks
 * one password source and settles the device id. The order of its steps counts, since later ones
 * build on earlier ones: TLS decides the default port, the user name decides whether a password is
 * looked for, and the device id goes into the default client id. Describe goes the other way and
 * lists the settings as text, giving the password's source in place of the password.
 */
#include "mqtt/MqttSettings.h"

#include "base/FileAccess.h"
#include "settings/SettingsFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

namespace {

const QString kSection = QStringLiteral("MQTT");
// Limit handed to ReadRegularFile for the password file and the credential alike: 65536 bytes for
// the whole file, although just its first line is used.
constexpr qint64 kMaxPasswordFileBytes = 64 * 1024;

// The first control character of text (a NUL, a line feed...), or -1.
int ControlCharacter(const QString& text)
{
    // Looking at single UTF-16 units is enough: the halves of a surrogate pair lie at 0xD800 and
    // above, so they cannot be mistaken for a control character.
    for (const QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return c.unicode();
    // -1 and not 0, because 0 is the code of a NUL that was found; the caller therefore tests for
    // >= 0.
    return -1;
}

// text as a box may show it: control characters as \xHH.
QString Printable(const QString& text)
{
    QString out;
    for (const QChar c : text) {
        // A line feed becomes \x0a, padded to two hex digits. A backslash in the text is not
        // escaped itself, so the result is for display and cannot be turned back reliably.
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

// A setting that cannot be used, named with its value.
[[noreturn]] void Refuse(const QString& key, const QString& value, const QString& reason)
{
    // The three texts go into one arg() call, which replaces the markers in a single pass: a "%3"
    // inside the user's value stays as it is and does not swallow the reason.
    throw EMqttSettingsError(
        QStringLiteral("%1=%2 in the section [MQTT]: %3").arg(key, Printable(value), reason));
}

class TSection {
public:
    TSection(const QByteArray& ini, const QString& settingsPath)
        : ini_(ini), folder_(QFileInfo(settingsPath).absoluteDir())
    {
    }

    // The key's value, or an empty text when it is missing or empty.
    QString Value(const QString& key) const { return ReadProfileString(ini_, kSection, key, QString()); }

    // Whether the key is there at all, also with an empty value (a value
    // never holds a line feed).
    bool Has(const QString& key) const
    {
        static const QString kAbsent = QStringLiteral("\n");
        return ReadProfileString(ini_, kSection, key, kAbsent) != kAbsent;
    }

    // Takes exactly "1" or "0". A missing or empty value gives def, while "true" or "yes" is
    // refused, so a misspelt switch does not quietly turn into the default.
    bool Flag(const QString& key, bool def) const
    {
        const QString v = Value(key);
        if (v.isEmpty())
            return def;
        if (v == QLatin1String("1"))
            return true;
        if (v == QLatin1String("0"))
            return false;
        // Refuse is [[noreturn]], which is why no return follows.
        Refuse(key, v, QStringLiteral("it is neither 1 nor 0."));
    }

    // The range applies to the value read, not to def, which is returned unchecked: a caller must
    // pass a default that fits its own limits.
    int Number(const QString& key, int def, int min, int max, const QString& what) const
    {
        const QString v = Value(key);
        if (v.isEmpty())
            return def;
        bool ok = false;
        const int n = v.toInt(&ok);
        // toInt clears ok for text that is no decimal number and for one too large for an int. For
        // Port=70000 ok stays true, and the test against max (65535) refuses it.
        if (!ok || n < min || n > max)
            Refuse(key, v, QStringLiteral("it is no %1 from %2 to %3.").arg(what).arg(min).arg(max));
        return n;
    }

    // A text without control characters.
    QString Text(const QString& key, const QString& def) const
    {
        // The check comes before the default is chosen, so def is handed back as given.
        const QString v = Value(key);
        if (const int code = ControlCharacter(v); code >= 0)
            Refuse(key, v, QStringLiteral("it holds a control character (code %1).").arg(code));
        return v.isEmpty() ? def : v;
    }

    // A file's path, absolute (relative ones from the settings file's
    // folder); the file must be there and readable. Empty when missing.
    QString File(const QString& key) const
    {
        const QString v = Text(key, QString());
        if (v.isEmpty())
            return v;
        // An absolute value stays as it is. With the settings file in /etc/app, "../ca.pem"
        // becomes /etc/app/../ca.pem and, cleaned, /etc/ca.pem.
        const QString path = QDir::cleanPath(folder_.absoluteFilePath(v));
        const QFileInfo info(path);
        // The three tests go from general to specific so that the message fits the cause: a folder
        // passes exists() and is refused by isFile(). QFileInfo follows links, so a link to a
        // missing target counts as missing.
        if (!info.exists())
            Refuse(key, v, QStringLiteral("there is no such file (%1).").arg(QDir::toNativeSeparators(path)));
        if (!info.isFile())
            Refuse(key, v, QStringLiteral("it is no regular file (%1).").arg(QDir::toNativeSeparators(path)));
        if (!info.isReadable())
            Refuse(key, v, QStringLiteral("this user may not read it (%1).").arg(QDir::toNativeSeparators(path)));
        return path;
    }

    // A part of a topic: levels of at least one character, no wildcard, not
    // one of the broker's own ($SYS...).
    QString TopicPart(const QString& key, const QString& def) const
    {
        // The default passes through Text and so through the checks below too, unlike in Number.
        const QString v = Text(key, def);
        if (v.contains(QLatin1Char('+')) || v.contains(QLatin1Char('#')))
            Refuse(key, v, QStringLiteral("a topic may not hold the wildcards \"+\" and \"#\"."));
        if (v.startsWith(QLatin1Char('$')))
            Refuse(key, v, QStringLiteral("topics beginning with \"$\" are the broker's own."));
        // "home/pv" passes; "/home", "home/" and "home//pv" each hold a level without characters
        // and are refused.
        if (v.startsWith(QLatin1Char('/')) || v.endsWith(QLatin1Char('/')) || v.contains(QLatin1String("//")))
            Refuse(key, v, QStringLiteral("it has an empty level (a \"/\" at its start or end, or \"//\")."));
        if (v.contains(QLatin1Char(' ')))
            Refuse(key, v, QStringLiteral("it holds a blank."));
        return v;
    }

private:
    // A reference, not a copy: the bytes must outlive the section. In ReadMqttSettings both last
    // for the same call.
    const QByteArray& ini_;
    QDir folder_;
};

// The password in a file's first line, without its line end.
QByteArray FirstLine(const QByteArray& bytes)
{
    // A file without a line feed is one line and is taken whole.
    const qsizetype end = bytes.indexOf('\n');
    QByteArray line = end < 0 ? bytes : bytes.left(end);
    // Drops one carriage return, so "abc\r\n" gives "abc". Blanks are kept, because they may
    // belong to the password.
    if (line.endsWith('\r'))
        line.chop(1);
    return line;
}

// Why a password file's first line cannot be a password, or nothing.
QString PasswordLineProblem(const QByteArray& line)
{
    // An empty result means the line can be used. A file that begins with a line feed fails here
    // even when a password stands on its second line.
    if (line.isEmpty())
        return QStringLiteral("its first line is empty.");
    // libmosquitto takes the password as a C string, which would end at the NUL.
    if (line.contains('\0'))
        return QStringLiteral("its first line holds a NUL byte.");
    return QString();
}

// path is the checked absolute path, asWritten the value from the settings file, which the
// messages quote. The settings change only after the last check, so a refusal leaves them as they
// were.
void ReadPasswordFile(const QString& path, const QString& asWritten, TMqttSettings& settings)
{
    const QString key = QStringLiteral("PasswordFile");
#ifndef Q_OS_WIN
    // The password is as safe as the file: only its owner may read it
    // (the mode of the file a link points to).
    struct stat st {};
    // stat follows links. Mode 0640 has the group's read bit (0040) set and is refused; 0600 has
    // neither bit and passes. If stat itself fails, the status of the read below decides.
    if (::stat(QFile::encodeName(path).constData(), &st) == 0 && (st.st_mode & (S_IRGRP | S_IROTH)) != 0)
        Refuse(key, asWritten,
               QStringLiteral("group or others may read it (mode %1): allow only its owner (chmod 600 %2).")
                   .arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'))
                   .arg(path));
#else
    // Windows: who may read the file is its access control list, which is
    // not examined here; a file in the user's own profile folder is
    // readable only by that user and the administrators.
#endif
    const TFileRead read = ReadRegularFile(path, kMaxPasswordFileBytes);
    if (read.Status != TFileRead::frOk)
        Refuse(key, asWritten, QStringLiteral("it cannot be read: %1.").arg(read.Reason));
    const QByteArray line = FirstLine(read.Bytes);
    if (const QString problem = PasswordLineProblem(line); !problem.isEmpty())
        Refuse(key, asWritten, problem);
    settings.Password = line;
    settings.PasswordSource = mpFile;
    settings.PasswordOrigin = path;
}

// The systemd credential, when the unit gives one; false when there is none.
bool ReadPasswordCredential(const QProcessEnvironment& environment, TMqttSettings& settings)
{
    // systemd sets this variable for a unit that is given credentials.
    const QString folder = environment.value(QStringLiteral("CREDENTIALS_DIRECTORY"));
    if (folder.isEmpty())
        return false;
    const QString path = QDir(folder).filePath(QString::fromLatin1(kMqttPasswordCredential));
    const TFileRead read = ReadRegularFile(path, kMaxPasswordFileBytes);
    // Just a missing credential lets the caller go on to the environment variable. Other failures
    // throw, so a credential that is there but unusable is not silently replaced by another
    // password.
    if (read.Status == TFileRead::frMissing)
        return false;
    const QString what = QStringLiteral("The systemd credential %1 (%2)")
                             .arg(QString::fromLatin1(kMqttPasswordCredential), path);
    if (read.Status != TFileRead::frOk)
        throw EMqttSettingsError(QStringLiteral("%1 cannot be read: %2.").arg(what, read.Reason));
    const QByteArray line = FirstLine(read.Bytes);
    if (const QString problem = PasswordLineProblem(line); !problem.isEmpty())
        throw EMqttSettingsError(QStringLiteral("%1: %2").arg(what, problem));
    settings.Password = line;
    settings.PasswordSource = mpCredential;
    settings.PasswordOrigin = path;
    return true;
}

} // namespace

// Different names can give the same id: "Süd" and "S d" both become "s_d". Applied to its own
// result it changes nothing, which ReadMqttSettings uses to check a DeviceId.
QString DeviceIdFromPlant(const QString& plant)
{
    QString id;
    // Works on whole code points, so a character outside the 16-bit range gives one "_" and not
    // two. "Dach Süd 1" becomes "dach_s_d_1".
    for (const char32_t c : plant.toLower().toUcs4()) {
        if ((c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9') || c == U'_' || c == U'-')
            id += QChar(static_cast<char16_t>(c));
        else
            id += QLatin1Char('_');
    }
    return id;
}

TMqttSettings ReadMqttSettings(const QByteArray& iniBytes, const QString& settingsPath, const QString& plant,
                               const QProcessEnvironment& environment)
{
    const TSection section(iniBytes, settingsPath);
    // Starts with the defaults of TMqttSettings. Host and the two topic prefixes are passed to
    // their readers as their own default, so a missing key leaves them unchanged.
    TMqttSettings s;

    // Refused even where nothing is published: the file holds a secret.
    if (section.Has(QStringLiteral("Password")))
        Refuse(QStringLiteral("Password"), QStringLiteral("***"),
               QStringLiteral("no password is kept in the settings file. Remove it and put it into the file "
                              "that PasswordFile= names (readable by its owner only), the systemd credential "
                              "%1 or the environment variable %2.")
                   .arg(QString::fromLatin1(kMqttPasswordCredential), QString::fromLatin1(kMqttPasswordEnvironment)));

    s.Enabled = section.Flag(QStringLiteral("Enabled"), false);
    // Nothing further is checked when disabled: a wrong port or a missing certificate file does
    // not matter with Enabled=0.
    if (!s.Enabled)
        return s;

    s.Host = section.Text(QStringLiteral("Host"), s.Host);
    if (s.Host.contains(QLatin1String("://")) || s.Host.contains(QLatin1Char('/')))
        Refuse(QStringLiteral("Host"), s.Host,
               QStringLiteral("give the broker's name or address alone (the port goes into Port=, "
                              "encryption into TLS=)."));
    if (s.Host.contains(QLatin1Char(' ')))
        Refuse(QStringLiteral("Host"), s.Host, QStringLiteral("it holds a blank."));
    s.Tls = section.Flag(QStringLiteral("TLS"), false);
    // TLS must be read before this, because it selects the default port; a Port= that is set wins
    // in both cases.
    s.Port = section.Number(QStringLiteral("Port"), s.Tls ? kMqttDefaultTlsPort : kMqttDefaultPort, 1, 65535,
                            QStringLiteral("port number"));

    // Without TLS these files would have no effect, so a value is refused and not ignored. After
    // this loop the three File calls below return empty paths when TLS is off.
    if (!s.Tls) {
        for (const char* key : {"CAFile", "CertFile", "KeyFile"}) {
            const QString k = QString::fromLatin1(key);
            if (!section.Value(k).isEmpty())
                Refuse(k, section.Value(k), QStringLiteral("it is used only with TLS=1: set TLS=1 or remove it."));
        }
    }
    s.CaFile = section.File(QStringLiteral("CAFile"));
    s.CertFile = section.File(QStringLiteral("CertFile"));
    s.KeyFile = section.File(QStringLiteral("KeyFile"));
    // Together with the next test this leaves either both certificate and key or neither.
    if (!s.CertFile.isEmpty() && s.KeyFile.isEmpty())
        Refuse(QStringLiteral("CertFile"), section.Value(QStringLiteral("CertFile")),
               QStringLiteral("a client certificate needs its key in KeyFile= too."));
    if (s.CertFile.isEmpty() && !s.KeyFile.isEmpty())
        Refuse(QStringLiteral("KeyFile"), section.Value(QStringLiteral("KeyFile")),
               QStringLiteral("a key needs its client certificate in CertFile= too."));
#ifdef Q_OS_WIN
    // OpenSSL does not read Windows' certificate store.
    if (s.Tls && s.CaFile.isEmpty())
        Refuse(QStringLiteral("CAFile"), QString(),
               QStringLiteral("on Windows TLS=1 needs the broker's certificate authority in CAFile= "
                              "(a PEM file): the system's certificate store is not available to this tool."));
#endif

    s.Username = section.Text(QStringLiteral("Username"), QString());
    // Read raw, to be quoted as the user wrote it. As it is not empty, File below either returns a
    // path or throws.
    const QString passwordFile = section.Value(QStringLiteral("PasswordFile"));
    // Order of the sources: PasswordFile, then the systemd credential, then the environment
    // variable. The last two are looked at only with a user name; without one they are ignored,
    // whereas a PasswordFile is refused. A user name for which no source gives a password is
    // accepted.
    if (!passwordFile.isEmpty()) {
        if (s.Username.isEmpty())
            Refuse(QStringLiteral("PasswordFile"), passwordFile,
                   QStringLiteral("a password is sent only with a user name: set Username= too."));
        ReadPasswordFile(section.File(QStringLiteral("PasswordFile")), passwordFile, s);
    } else if (!s.Username.isEmpty() && !ReadPasswordCredential(environment, s)) {
        const QString fromEnvironment = environment.value(QString::fromLatin1(kMqttPasswordEnvironment));
        // An empty variable counts as unset. Its text is taken whole, not cut at the first line as
        // with the files.
        if (!fromEnvironment.isEmpty()) {
            s.Password = fromEnvironment.toUtf8();
            s.PasswordSource = mpEnvironment;
        }
    }

    const QString deviceId = section.Text(QStringLiteral("DeviceId"), QString());
    if (!deviceId.isEmpty()) {
        // A value that the conversion would alter is refused, not corrected: "Dach 1" would become
        // "dach_1", so it does not pass.
        if (DeviceIdFromPlant(deviceId) != deviceId)
            Refuse(QStringLiteral("DeviceId"), deviceId,
                   QStringLiteral("it may hold only a-z, 0-9, \"_\" and \"-\" (it is part of topics and of "
                                  "Home Assistant's ids)."));
        s.DeviceId = deviceId;
    } else {
        if (plant.isEmpty())
            Refuse(QStringLiteral("DeviceId"), QString(),
                   QStringLiteral("it is not set and the plant has no name to take it from: set DeviceId=."));
        s.DeviceId = DeviceIdFromPlant(plant);
    }
    // The name keeps the plant's own spelling, while the id holds the reduced form.
    s.DeviceName = plant.isEmpty() ? s.DeviceId : plant;
    s.ClientId = section.Text(QStringLiteral("ClientId"), QStringLiteral("ombrix-") + s.DeviceId);
    // MQTT gives a string's length in 16 bits and counts UTF-8 bytes, not characters: "ü" takes
    // two. The check also covers the default id built from a long plant name. The message quotes
    // just the first 40 characters.
    if (s.ClientId.toUtf8().size() > 65535)
        Refuse(QStringLiteral("ClientId"), s.ClientId.left(40) + QStringLiteral("..."),
               QStringLiteral("it is longer than 65535 bytes."));

    s.TopicPrefix = section.TopicPart(QStringLiteral("TopicPrefix"), s.TopicPrefix);
    s.Discovery = section.Flag(QStringLiteral("Discovery"), true);
    s.DiscoveryPrefix = section.TopicPart(QStringLiteral("DiscoveryPrefix"), s.DiscoveryPrefix);
    s.LiveIntervalS = section.Number(QStringLiteral("LiveInterval"), kMqttDefaultLiveIntervalS, 1,
                                     kMqttMaxLiveIntervalS, QStringLiteral("whole number of seconds"));
    return s;
}

QString TMqttSettings::PasswordDescription() const
{
    switch (PasswordSource) {
    // Leaves the switch for the "(none)" at the end.
    case mpNone:
        break;
    case mpFile:
        return QStringLiteral("(from PasswordFile=%1)").arg(QDir::toNativeSeparators(PasswordOrigin));
    case mpCredential:
        return QStringLiteral("(from the systemd credential %1)").arg(QDir::toNativeSeparators(PasswordOrigin));
    case mpEnvironment:
        // Names the variable from the constant, since ReadMqttSettings sets no PasswordOrigin for
        // this source.
        return QStringLiteral("(from the environment variable %1)").arg(QString::fromLatin1(kMqttPasswordEnvironment));
    }
    return QStringLiteral("(none)");
}

QStringList TMqttSettings::Describe() const
{
    const auto flag = [](bool b) { return b ? QStringLiteral("1") : QStringLiteral("0"); };
    const auto file = [](const QString& path, const QString& none) {
        return path.isEmpty() ? none : QDir::toNativeSeparators(path);
    };
    QStringList lines;
    lines << QStringLiteral("Enabled=%1").arg(flag(Enabled));
    // With Enabled=0 ReadMqttSettings stopped there, so the other fields hold defaults and not
    // what the file says.
    if (!Enabled)
        return lines;
    lines << QStringLiteral("Host=%1").arg(Host) << QStringLiteral("Port=%1").arg(Port)
          << QStringLiteral("TLS=%1").arg(flag(Tls));
    // Left out without TLS, where the reader accepts no value for these keys. An empty CAFile
    // stands for the system's certificates, an empty certificate or key for none.
    if (Tls)
        lines << QStringLiteral("CAFile=%1").arg(file(CaFile, QStringLiteral("(the system's certificates)")))
              << QStringLiteral("CertFile=%1").arg(file(CertFile, QStringLiteral("(none)")))
              << QStringLiteral("KeyFile=%1").arg(file(KeyFile, QStringLiteral("(none)")));
    lines << QStringLiteral("Username=%1").arg(Username.isEmpty() ? QStringLiteral("(none)") : Username)
          << QStringLiteral("Password=%1").arg(PasswordDescription()) << QStringLiteral("ClientId=%1").arg(ClientId)
          << QStringLiteral("TopicPrefix=%1").arg(TopicPrefix) << QStringLiteral("DeviceId=%1").arg(DeviceId)
          << QStringLiteral("Discovery=%1").arg(flag(Discovery))
          << QStringLiteral("DiscoveryPrefix=%1").arg(DiscoveryPrefix)
          << QStringLiteral("LiveInterval=%1").arg(LiveIntervalS);
    return lines;
}
