/*
 * Runs a private PostgreSQL server as a child process: the constructor picks the programs, the
 * folder and the port, Start() makes the cluster once and launches postgres, and Stop() shuts it
 * down. Both initdb and the server pass through ChildSetup(), which drops root and ties their life
 * to the test's. Start() knows the server is ready when Admin() gets a query through, using the
 * same Config() that tests connect with. Failures leave their text in error_, which the next
 * failure overwrites.
 */
#include "testing/PostgresCluster.h"

#include "testing/ArchiveTestCases.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <csignal>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kStartTimeoutMs = 20000;

// The newest installed server's programs.
QString ServerBinDir()
{
    QDir root(QStringLiteral("/usr/lib/postgresql"));
    QStringList versions = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // Compared as numbers, since as text "9" would come before "16". A name that is no whole
    // number, such as "9.6", counts as 0 and goes last.
    std::sort(versions.begin(), versions.end(),
              [](const QString& a, const QString& b) { return a.toInt() > b.toInt(); });
    for (const QString& v : versions) {
        const QString bin = root.filePath(v + QStringLiteral("/bin"));
        // A version folder without initdb is passed over, so the result can be older than the
        // newest folder. An empty result makes Start() fail with its own message.
        if (QFile::exists(bin + QStringLiteral("/initdb")))
            return bin;
    }
    return QString();
}

// Runs in the child between fork and exec: as root, become "postgres";
// then ask for SIGINT when the test process goes away. (The request is
// made after the change of user, which would clear it.)
void ChildSetup(uid_t uid, gid_t gid, bool dropRoot)
{
    if (dropRoot) {
        // The order matters: after setuid() the process no longer has the right to change its
        // groups. _exit() leaves without running the exit handlers copied from the test process.
        if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)
            _exit(126);
    }
    prctl(PR_SET_PDEATHSIG, SIGINT);
}

struct TServerUser {
    bool DropRoot = false;
    uid_t Uid = 0;
    gid_t Gid = 0;
};

// The account the children run under. DropRoot stays false for an ordinary user, and also for root
// when there is no "postgres" account; the ids are then not used.
TServerUser ServerUser()
{
    TServerUser user;
    if (geteuid() != 0)
        return user;
    if (const passwd* pw = getpwnam("postgres")) {
        user.DropRoot = true;
        user.Uid = pw->pw_uid;
        user.Gid = pw->pw_gid;
    }
    return user;
}

// A TCP port on 127.0.0.1 that is free now (the system's choice), or -1.
int FreePort()
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0)
        return -1;
    // The port stays 0 here, so bind() lets the kernel choose one and getsockname() reads the
    // choice back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = -1;
    if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
        && ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(s);
    return port;
}

// The parent process of pid, from /proc; -1 when there is none.
qint64 ParentOf(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    // "pid (comm) state ppid ...": the name may hold blanks and brackets.
    const QByteArray line = stat.readAll();
    // Searching from the end finds the bracket that closes the name: "812 (a) b) S 640 ..." leaves
    // "S 640 ..." after the two characters skipped, and field 1 is 640.
    const int end = line.lastIndexOf(')');
    const QList<QByteArray> fields = line.mid(end + 2).split(' ');
    return end > 0 && fields.size() > 1 ? fields[1].toLongLong() : -1;
}

} // namespace

// The port is chosen here and not in Start(), so clients can reconnect with the same settings
// after a restart. It stays -1 for ltSocket.
TPostgresCluster::TPostgresCluster(const QStringList& passwordUsers, TListen listen)
    : dir_(QDir::tempPath() + QStringLiteral("/ombrix-pg-XXXXXX")), passwordUsers_(passwordUsers), listen_(listen),
      port_(listen == ltTcp ? FreePort() : -1), bin_(ServerBinDir())
{
    // The temporary folder belongs to root and is closed to others. Without the change of owner,
    // initdb and the server could not write in it as "postgres".
    const TServerUser user = ServerUser();
    if (user.DropRoot && dir_.isValid())
        chown(QFile::encodeName(dir_.path()).constData(), user.Uid, user.Gid);
    // Error output joins the normal output, so that readAll() in Start() can quote what the server
    // said before it ended.
    server_.setProcessChannelMode(QProcess::MergedChannels);
}

TPostgresCluster::~TPostgresCluster()
{
    Stop();
}

// Runs one of the server's programs to its end, for at most 60 s. Success needs a normal exit with
// code 0; otherwise the program's output goes into error_.
bool TPostgresCluster::Run(const QString& program, const QStringList& args)
{
    // Looked up before the fork and captured by value: getpwnam() is not fit for use between fork
    // and exec.
    const TServerUser user = ServerUser();
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.setChildProcessModifier([user] { ChildSetup(user.Uid, user.Gid, user.DropRoot); });
    p.start(bin_ + QLatin1Char('/') + program, args);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        error_ = QStringLiteral("%1 failed: %2").arg(program, QString::fromLocal8Bit(p.readAll()));
        return false;
    }
    return true;
}

bool TPostgresCluster::Start()
{
    if (Running())
        return true;
    if (bin_.isEmpty()) {
        error_ = QStringLiteral("No PostgreSQL server is installed under /usr/lib/postgresql (package postgresql).");
        return false;
    }
    if (!dir_.isValid()) {
        error_ = QStringLiteral("No temporary folder for the cluster.");
        return false;
    }
    const QString data = dir_.filePath(QStringLiteral("data"));
    // The cluster is made once and its data folder kept, so databases and users survive Stop() and
    // Start().
    if (!initialised_) {
        if (!Run(QStringLiteral("initdb"), {QStringLiteral("-D"), data, QStringLiteral("-A"), QStringLiteral("trust"),
                                             QStringLiteral("-U"), Superuser(), QStringLiteral("--no-sync"),
                                             QStringLiteral("-E"), QStringLiteral("UTF8"),
                                             QStringLiteral("--locale=C")}))
            return false;
        // Users with a password come first: the first matching line wins.
        QFile hba(data + QStringLiteral("/pg_hba.conf"));
        if (!hba.open(QIODevice::ReadOnly))
            return false;
        QByteArray lines;
        for (const QString& user : passwordUsers_)
            lines += "local all " + user.toUtf8() + " scram-sha-256\nhost all " + user.toUtf8()
                     + " 127.0.0.1/32 scram-sha-256\n";
        lines += hba.readAll();
        hba.close();
        if (!hba.open(QIODevice::WriteOnly | QIODevice::Truncate) || hba.write(lines) != lines.size())
            return false;
        hba.close();
        initialised_ = true;
    }
    const TServerUser user = ServerUser();
    server_.setChildProcessModifier([user] { ChildSetup(user.Uid, user.Gid, user.DropRoot); });
    // Durability does not matter for a throwaway cluster. initdb's
    // pg_hba.conf lets everyone in on 127.0.0.1 too (trust).
    QStringList args{QStringLiteral("-D"), data, QStringLiteral("-k"), dir_.path(), QStringLiteral("-c"),
                     QStringLiteral("fsync=off"), QStringLiteral("-c"), QStringLiteral("full_page_writes=off")};
    if (listen_ == ltTcp) {
        if (port_ <= 0) {
            error_ = QStringLiteral("No free TCP port on 127.0.0.1.");
            return false;
        }
        args << QStringLiteral("-c") << QStringLiteral("listen_addresses=127.0.0.1") << QStringLiteral("-p")
             << QString::number(port_);
    } else {
        args << QStringLiteral("-c") << QStringLiteral("listen_addresses=");
    }
    server_.start(bin_ + QStringLiteral("/postgres"), args);
    if (!server_.waitForStarted(5000)) {
        error_ = QStringLiteral("postgres does not start: %1").arg(server_.errorString());
        return false;
    }
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < kStartTimeoutMs) {
        // Checked before each attempt, so a server that gave up, for example over a bad option, is
        // reported at once with its output and not after the whole 20 s.
        if (server_.state() != QProcess::Running) {
            error_ = QStringLiteral("postgres ended: %1").arg(QString::fromLocal8Bit(server_.readAll()));
            return false;
        }
        // Attempts fail while the server is still starting up. Each one sets error_, and the
        // message after the loop quotes the last.
        if (Admin(QStringLiteral("SELECT 1")))
            return true;
        QThread::msleep(50);
    }
    error_ = QStringLiteral("postgres does not accept connections: %1").arg(error_);
    return false;
}

// SIGINT makes the server disconnect its clients and roll back their transactions. SIGTERM, which
// QProcess::terminate() sends, would wait for the clients to leave. After 15 s SIGKILL follows.
// Does nothing when no server runs, so the destructor can call it in any case.
void TPostgresCluster::Stop()
{
    if (server_.state() == QProcess::NotRunning)
        return;
    ::kill(static_cast<pid_t>(server_.processId()), SIGINT); // fast shutdown
    if (!server_.waitForFinished(15000)) {
        server_.kill();
        server_.waitForFinished(5000);
    }
}

bool TPostgresCluster::Running() const
{
    return server_.state() == QProcess::Running;
}

QString TPostgresCluster::Host() const
{
    return listen_ == ltTcp ? QStringLiteral("127.0.0.1") : dir_.path();
}

// The parent is checked so that a mistyped pid, or one the system has since given to another
// program, is not signalled. The postmaster itself is refused too, as it is not its own child.
bool TPostgresCluster::Signal(qint64 pid, int signal)
{
    // A process of this server: the postmaster's child.
    if (!Running() || pid <= 0 || ParentOf(pid) != server_.processId()) {
        error_ = QStringLiteral("%1 is no process of this server.").arg(pid);
        return false;
    }
    if (::kill(static_cast<pid_t>(pid), signal) != 0) {
        error_ = QStringLiteral("kill %1: %2").arg(pid).arg(QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    return true;
}

// The process keeps its connections open but answers nothing, so a client sees silence and not a
// disconnect. It acts on no shutdown request while stopped, so call Resume() before Stop().
bool TPostgresCluster::Suspend(qint64 pid)
{
    return Signal(pid, SIGSTOP);
}

bool TPostgresCluster::Resume(qint64 pid)
{
    return Signal(pid, SIGCONT);
}

TArchiveConfig TPostgresCluster::Config(const QString& database, const QString& plant, const QString& user) const
{
    TArchiveConfig config;
    // With ltSocket the host is a folder: libpq takes a host that begins with a slash as the
    // directory of the Unix socket.
    config.Driver = adPostgres;
    config.Host = Host();
    config.Port = port_;
    config.DatabaseName = database;
    config.UserName = user;
    // Limits how long a connection attempt can hang, including those Admin() makes while Start()
    // waits.
    config.Options = QStringLiteral("connect_timeout=5");
    config.Plant = plant;
    // The journal where the tool keeps it for PostgreSQL: beside the
    // settings file, here the cluster's folder.
    config.JournalStem = dir_.filePath(database + QStringLiteral(".unwritten"));
    return config;
}

// Opens a connection of its own for each call, so session settings such as SET do not carry over
// to the next one.
bool TPostgresCluster::Admin(const QString& sql)
{
    TRawConnection admin(Config(QStringLiteral("postgres"), QString()));
    if (admin.Error.isEmpty() && admin.Exec(sql))
        return true;
    error_ = admin.Error;
    return false;
}
