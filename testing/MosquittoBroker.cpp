#include "testing/MosquittoBroker.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QThread>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kStartTimeoutMs = 10000;

QString Program(const QString& name)
{
    // With folders given, the search does not use PATH, which for ordinary users often lacks the
    // sbin folders. The result is empty when the program is in none of them.
    return QStandardPaths::findExecutable(name, {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin"),
                                                 QStringLiteral("/usr/local/sbin"), QStringLiteral("/usr/local/bin")});
}

sockaddr_in Loopback(int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// A port on 127.0.0.1 that nothing listens on now: the system's choice for
// port 0.
int FreePort()
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0)
        return 0;
    sockaddr_in a = Loopback(0);
    socklen_t len = sizeof a;
    int port = 0;
    // After the bind, getsockname tells which port the system chose. If either call fails, port
    // stays 0, which Prepare takes as a failure. Closing the socket frees the number for the
    // broker.
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0
        && ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(s);
    return port;
}

bool Accepts(int port)
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0)
        return false;
    const sockaddr_in a = Loopback(port);
    // Only the connection counts: no MQTT is spoken, and the socket is closed at once.
    const bool ok = ::connect(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
}

bool WriteText(const QString& path, const QByteArray& text)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size();
}

} // namespace

TMosquittoBroker::TMosquittoBroker()
    : TMosquittoBroker(TOptions())
{
}

TMosquittoBroker::TMosquittoBroker(TOptions options)
    : options_(std::move(options)), dir_(QDir::tempPath() + QStringLiteral("/ombrix-mqtt-XXXXXX"))
{
    // Error output joins standard output, so one readAll gets both in Log and Stop.
    server_.setProcessChannelMode(QProcess::MergedChannels);
}

TMosquittoBroker::~TMosquittoBroker()
{
    // Ends the broker while its folder still exists, since members are destroyed after this body.
    Stop();
}

bool TMosquittoBroker::Run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    // The openssl calls name their files without a folder, so ca.key, server.csr and the rest land
    // here.
    p.setWorkingDirectory(dir_.path());
    p.start(program, args);
    // The wait also fails when the program could not be started. The error text then comes from
    // errorString, while for a bad exit code the program's own output tells more.
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        error_ = QStringLiteral("%1 failed: %2 %3").arg(program, p.errorString(), QString::fromLocal8Bit(p.readAll()));
        return false;
    }
    return true;
}

bool TMosquittoBroker::MakeCertificates()
{
    const QString openssl = Program(QStringLiteral("openssl"));
    if (openssl.isEmpty()) {
        error_ = QStringLiteral("openssl is not installed (package openssl).");
        return false;
    }
    // The keys are left unencrypted (-nodes), as there is nobody to type a passphrase when the
    // broker loads its own.
    const QStringList ec{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                         QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    // Two authorities: the broker's, and one that signed nothing of it.
    for (const QString& name : {QStringLiteral("ca"), QStringLiteral("other-ca")}) {
        if (!Run(openssl, QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ec
                              + QStringList{QStringLiteral("-keyout"), name + QStringLiteral(".key"),
                                            QStringLiteral("-out"), name + QStringLiteral(".pem"),
                                            QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                                            QStringLiteral("/CN=Ombrix test ") + name, QStringLiteral("-addext"),
                                            QStringLiteral("basicConstraints=critical,CA:TRUE"),
                                            QStringLiteral("-addext"),
                                            QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")}))
            return false;
    }
    if (!WriteText(dir_.filePath(QStringLiteral("server.ext")),
                   "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\nsubjectAltName="
                       + options_.ServerNames.join(QLatin1Char(',')).toUtf8() + "\n")) {
        error_ = QStringLiteral("The server certificate's extensions cannot be written.");
        return false;
    }
    // First a key and a signing request, then the certificate signed with ca.key. The extensions
    // enter at the second step, so the names in server.ext must be written before it. A failed
    // request skips the signing.
    return Run(openssl, QStringList{QStringLiteral("req")} + ec
                            + QStringList{QStringLiteral("-keyout"), QStringLiteral("server.key"), QStringLiteral("-out"),
                                          QStringLiteral("server.csr"), QStringLiteral("-subj"),
                                          QStringLiteral("/CN=Ombrix test broker")})
           && Run(openssl, {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                            QStringLiteral("server.csr"), QStringLiteral("-CA"), QStringLiteral("ca.pem"),
                            QStringLiteral("-CAkey"), QStringLiteral("ca.key"), QStringLiteral("-CAcreateserial"),
                            QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-extfile"),
                            QStringLiteral("server.ext"), QStringLiteral("-out"), QStringLiteral("server.pem")});
}

bool TMosquittoBroker::Prepare()
{
    if (!dir_.isValid()) {
        error_ = QStringLiteral("No temporary folder for the broker.");
        return false;
    }
    // Chosen once and written into the config, so it stays the same over restarts.
    port_ = FreePort();
    if (port_ == 0) {
        error_ = QStringLiteral("No free port on 127.0.0.1.");
        return false;
    }
    QByteArray config = "listener " + QByteArray::number(port_) + " 127.0.0.1\n"
                        "persistence true\n"
                        "persistence_location " + QFile::encodeName(dir_.path()) + "/\n"
                        "log_dest stdout\n"
                        "log_type error\nlog_type warning\nlog_type notice\nlog_type information\n";
    // Started as root, mosquitto would otherwise switch to an unprivileged user, who cannot enter
    // this temporary folder, open to its owner only.
    if (::geteuid() == 0)
        config += "user root\n";
    if (options_.User.isEmpty()) {
        config += "allow_anonymous true\n";
    } else {
        const QString passwd = Program(QStringLiteral("mosquitto_passwd"));
        if (passwd.isEmpty()) {
            error_ = QStringLiteral("mosquitto_passwd is not installed (package mosquitto).");
            return false;
        }
        // The option -b takes the password from the command line instead of asking for it, and -c
        // creates the file.
        if (!Run(passwd, {QStringLiteral("-b"), QStringLiteral("-c"), dir_.filePath(QStringLiteral("passwd")),
                          options_.User, options_.Password}))
            return false;
        config += "allow_anonymous false\npassword_file " + QFile::encodeName(dir_.filePath(QStringLiteral("passwd")))
                  + "\n";
    }
    if (options_.Tls) {
        if (!MakeCertificates())
            return false;
        // These lines belong to the listener declared at the top of the config, so they must come
        // after it.
        config += "cafile " + QFile::encodeName(CaFile()) + "\ncertfile "
                  + QFile::encodeName(dir_.filePath(QStringLiteral("server.pem"))) + "\nkeyfile "
                  + QFile::encodeName(dir_.filePath(QStringLiteral("server.key"))) + "\n";
    }
    if (!WriteText(dir_.filePath(QStringLiteral("mosquitto.conf")), config)) {
        error_ = QStringLiteral("The broker's config cannot be written.");
        return false;
    }
    // Set only after every step has succeeded; after a failure the next Start prepares again from
    // the beginning, with a newly chosen port.
    prepared_ = true;
    return true;
}

bool TMosquittoBroker::Start()
{
    if (Running())
        return true;
    const QString mosquitto = Program(QStringLiteral("mosquitto"));
    if (mosquitto.isEmpty()) {
        error_ = QStringLiteral("mosquitto is not installed (package mosquitto; sh scripts/install-deps.sh).");
        return false;
    }
    if (!prepared_ && !Prepare())
        return false;
    // Runs in the child before mosquitto replaces it: the kernel will send SIGTERM when the parent
    // goes, so a test that is killed leaves no broker behind. On Linux the parent here is the
    // thread that started the child, so that thread must live as long as the broker is wanted.
    server_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    server_.setWorkingDirectory(dir_.path());
    server_.start(mosquitto, {QStringLiteral("-c"), dir_.filePath(QStringLiteral("mosquitto.conf"))});
    if (!server_.waitForStarted(5000)) {
        error_ = QStringLiteral("mosquitto does not start: %1").arg(server_.errorString());
        return false;
    }
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < kStartTimeoutMs) {
        if (server_.state() != QProcess::Running) {
            error_ = QStringLiteral("mosquitto ended: %1").arg(Log());
            return false;
        }
        // A started process may not be listening yet, so the port is tried about every 10 ms until
        // it answers.
        if (Accepts(port_))
            return true;
        QThread::msleep(10);
    }
    error_ = QStringLiteral("mosquitto does not accept connections on port %1: %2").arg(port_).arg(Log());
    return false;
}

void TMosquittoBroker::Stop()
{
    if (server_.state() == QProcess::NotRunning)
        return;
    ::kill(static_cast<pid_t>(server_.processId()), SIGTERM);
    // SIGTERM lets mosquitto write its stored data before it exits, for the next Start to load.
    // The hard kill comes only after 10 seconds and gives it no such chance.
    if (!server_.waitForFinished(10000)) {
        server_.kill();
        server_.waitForFinished(5000);
    }
    // Takes the output printed since the last read, up to the end, so that the log carries on over
    // a restart.
    log_ += QString::fromLocal8Bit(server_.readAll());
}

bool TMosquittoBroker::Running() const
{
    return server_.state() == QProcess::Running;
}

QString TMosquittoBroker::Log()
{
    // Reading empties the process's buffer, so the text is gathered in log_ and each call returns
    // the earlier output too.
    log_ += QString::fromLocal8Bit(server_.readAll());
    return log_;
}
