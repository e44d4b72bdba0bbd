#pragma once

#include "archive/ArchiveConfig.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A throwaway PostgreSQL server for tests: a cluster made with initdb in a
// temporary folder, with the superuser "ombrix" and trust authentication,
// except for the users named in passwordUsers, who must give their password
// (scram-sha-256). It is reached through a Unix socket in that folder and,
// made with ltTcp, also on 127.0.0.1 at a port that was free when it was
// made (the same port after every Start). The server refuses to run as
// root: as root, initdb and the server run as the user "postgres". The
// server is a child of the test and gets SIGINT (fast shutdown) when the
// test process ends in any way, so that even a crash leaves no server
// behind; Stop() or the destructor stops it normally.
//
// On Windows a test cannot start a server of its own: the server runs on
// the Linux machine that drives Wine, in ombrix-test-postgres
// (testing/PostgresHost.cpp), which runs the test program with the
// environment variable OMBRIX_TEST_POSTGRES naming a TCP port on 127.0.0.1
// where it takes this class's requests (start, stop, stop a server
// process, let it go on); clients connect to the server over TCP.
class TPostgresCluster {
public:
    enum TListen {
        ltSocket, // the Unix socket only
        ltTcp,    // the socket, and 127.0.0.1 (always so on Windows)
    };

    explicit TPostgresCluster(const QStringList& passwordUsers = {}, TListen listen = ltSocket);
    ~TPostgresCluster();
    TPostgresCluster(const TPostgresCluster&) = delete;
    TPostgresCluster& operator=(const TPostgresCluster&) = delete;

    // initdb on the first call, then the server; waits until it accepts
    // connections. False with Error() set when it does not.
    bool Start();
    void Stop();
    bool Running() const;
    QString Error() const { return error_; }

    // Where a client finds the server: the socket folder (Port() -1), or
    // 127.0.0.1 and the port.
    QString Host() const;
    int Port() const { return port_; }
    // The folder of the Unix socket (Linux).
    QString SocketDir() const { return dir_.path(); }
    static QString Superuser() { return QStringLiteral("ombrix"); }

    // Stops a process of the server (SIGSTOP), as a frozen server would,
    // or lets it go on (SIGCONT); only processes of this server.
    bool Suspend(qint64 pid);
    bool Resume(qint64 pid);

    // The archive settings of a database of this server.
    TArchiveConfig Config(const QString& database, const QString& plant, const QString& user = Superuser()) const;

    // Runs SQL as the superuser in the database "postgres"; false with
    // Error() set on failure.
    bool Admin(const QString& sql);

private:
    QTemporaryDir dir_;
    QStringList passwordUsers_;
    TListen listen_;
    int port_ = -1;
    QString error_;
#ifdef Q_OS_WIN
    // Sends one request line to ombrix-test-postgres and reads its answer
    // line: true for "ok ..." (answer: the rest), else Error() set.
    bool Ask(const QByteArray& request, QByteArray* answer = nullptr);
    bool running_ = false; // as the host said last
#else
    bool Run(const QString& program, const QStringList& args);
    bool Signal(qint64 pid, int signal);
    QString bin_;
    QProcess server_;
    bool initialised_ = false;
#endif
};
