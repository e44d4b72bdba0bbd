#pragma once

#include "archive/ArchiveConfig.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A throwaway PostgreSQL server for tests: a cluster made with initdb in a
// temporary folder, reached only through a Unix socket in that folder (no
// TCP port), with the superuser "ombrix" and trust authentication, except
// for the users named in passwordUsers, who must give their password
// (scram-sha-256). The server refuses to run as root: as root, initdb and
// the server run as the user "postgres". The server is a child of the test
// and gets SIGINT (fast shutdown) when the test process ends in any way, so
// that even a crash leaves no server behind; Stop() or the destructor stops
// it normally.
class TPostgresCluster {
public:
    explicit TPostgresCluster(const QStringList& passwordUsers = {});
    ~TPostgresCluster();
    TPostgresCluster(const TPostgresCluster&) = delete;
    TPostgresCluster& operator=(const TPostgresCluster&) = delete;

    // initdb on the first call, then the server; waits until it accepts
    // connections. False with Error() set when it does not.
    bool Start();
    void Stop();
    bool Running() const;
    QString Error() const { return error_; }

    QString SocketDir() const { return dir_.path(); }
    static QString Superuser() { return QStringLiteral("ombrix"); }

    // The archive settings of a database of this server.
    TArchiveConfig Config(const QString& database, const QString& plant, const QString& user = Superuser()) const;

    // Runs SQL as the superuser in the database "postgres"; false with
    // Error() set on failure.
    bool Admin(const QString& sql);

private:
    bool Run(const QString& program, const QStringList& args);

    QTemporaryDir dir_;
    QStringList passwordUsers_;
    QString bin_;
    QProcess server_;
    bool initialised_ = false;
    QString error_;
};
