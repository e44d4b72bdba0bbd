// TPostgresCluster on Windows: the server runs on the Linux machine that
// drives Wine, in ombrix-test-postgres, which this side asks over a TCP
// connection on 127.0.0.1 (one request line, one answer line; see
// testing/PostgresHost.cpp). Linux: PostgresCluster.cpp.
#include "testing/PostgresCluster.h"

#include "testing/ArchiveTestCases.h"

#include <QDir>

#include <winsock2.h>
#include <ws2tcpip.h>

namespace {

// The host's answer to a request comes within this time (a start of the
// server waits up to 20 s for it to accept connections).
constexpr DWORD kAnswerTimeoutMs = 90000;

// The port of ombrix-test-postgres, or 0 when the test does not run under it.
int HostPort()
{
    // A variable that is unset or no number gives 0, which Ask() turns into an error before it
    // opens a socket.
    bool ok = false;
    const int port = qEnvironmentVariableIntValue("OMBRIX_TEST_POSTGRES", &ok);
    return ok ? port : 0;
}

// Call this right after the call that failed: a later Winsock call, closesocket() included, can
// replace the error code.
QString WinsockError(const char* what)
{
    return QStringLiteral("%1: Winsock error %2").arg(QLatin1String(what)).arg(WSAGetLastError());
}

} // namespace

TPostgresCluster::TPostgresCluster(const QStringList& passwordUsers, TListen listen)
    : dir_(QDir::tempPath() + QStringLiteral("/ombrix-pg-XXXXXX")), passwordUsers_(passwordUsers), listen_(listen)
{
    // Winsock must be started before the first socket call. It counts its users, so each object
    // pairs this with the WSACleanup() in its destructor.
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
}

TPostgresCluster::~TPostgresCluster()
{
    // Stop() talks to the host over a socket, so it has to come before WSACleanup().
    Stop();
    WSACleanup();
}

// Uses a new connection for each request, because the host closes it after its answer. Start(),
// Stop(), Suspend() and Resume() all go through here and share its error texts.
bool TPostgresCluster::Ask(const QByteArray& request, QByteArray* answer)
{
    const int port = HostPort();
    if (port <= 0) {
        error_ = QStringLiteral("No PostgreSQL server for this test: on Windows it runs under ombrix-test-postgres on "
                                "the Linux machine (OMBRIX_TEST_POSTGRES names its port).");
        return false;
    }
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
        error_ = WinsockError("socket");
        return false;
    }
    // Winsock takes this timeout as a DWORD in milliseconds, not as a timeval. It applies to each
    // recv(), and without it a silent host would block the test for good.
    const DWORD timeout = kAnswerTimeoutMs;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<u_short>(port));
    QByteArray line;
    bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (!ok)
        error_ = WinsockError("connect");
    // The host acts on a request once it can read a full line, so the newline is part of the
    // protocol.
    const QByteArray out = request + '\n';
    if (ok && ::send(s, out.constData(), static_cast<int>(out.size()), 0) != out.size()) {
        error_ = WinsockError("send");
        ok = false;
    }
    // TCP may deliver the answer in pieces, so reading goes on until the newline arrives.
    while (ok && !line.endsWith('\n')) {
        char buffer[512];
        const int n = ::recv(s, buffer, sizeof buffer, 0);
        if (n <= 0) {
            error_ = n == 0 ? QStringLiteral("ombrix-test-postgres closed the connection without an answer")
                            : WinsockError("recv");
            ok = false;
            break;
        }
        line.append(buffer, n);
    }
    ::closesocket(s);
    if (!ok)
        return false;
    line.chop(1);
    // "ok 5433" hands "5433" to the caller, a bare "ok" an empty answer. "error no server was
    // started" becomes "no server was started" in error_; a line of another form is kept whole.
    if (line == "ok" || line.startsWith("ok ")) {
        if (answer)
            *answer = line.mid(3);
        return true;
    }
    error_ = QString::fromUtf8(line.startsWith("error ") ? line.mid(6) : line);
    return false;
}

bool TPostgresCluster::Start()
{
    QByteArray request = "start";
    // Blanks separate the names, so a user name must not contain one. The host uses the names when
    // it makes the cluster, at the first start.
    for (const QString& user : passwordUsers_)
        request += ' ' + user.toUtf8();
    QByteArray port;
    if (!Ask(request, &port))
        return false;
    // The host chooses the port, so Port() and Config() are of use only after the first successful
    // start.
    port_ = port.toInt();
    running_ = true;
    return true;
}

void TPostgresCluster::Stop()
{
    // If the request fails, running_ stays true and a later Stop() asks again.
    if (running_ && Ask("stop"))
        running_ = false;
}

bool TPostgresCluster::Running() const
{
    // This is the last known answer: a server that ends by itself still counts as running here.
    return running_;
}

QString TPostgresCluster::Host() const
{
    return QStringLiteral("127.0.0.1");
}

// The pid is one of the Linux system, as the server reports it, not a Windows process id. The host
// checks that it belongs to the server.
bool TPostgresCluster::Suspend(qint64 pid)
{
    return Ask("suspend " + QByteArray::number(pid));
}

bool TPostgresCluster::Resume(qint64 pid)
{
    return Ask("resume " + QByteArray::number(pid));
}

TArchiveConfig TPostgresCluster::Config(const QString& database, const QString& plant, const QString& user) const
{
    TArchiveConfig config;
    config.Driver = adPostgres;
    config.Host = Host();
    config.Port = port_;
    config.DatabaseName = database;
    config.UserName = user;
    config.Options = QStringLiteral("connect_timeout=5");
    config.Plant = plant;
    config.JournalStem = dir_.filePath(database + QStringLiteral(".unwritten"));
    return config;
}

bool TPostgresCluster::Admin(const QString& sql)
{
    // Goes straight to the server over TCP, not through the host's request port.
    TRawConnection admin(Config(QStringLiteral("postgres"), QString()));
    if (admin.Error.isEmpty() && admin.Exec(sql))
        return true;
    error_ = admin.Error;
    return false;
}
