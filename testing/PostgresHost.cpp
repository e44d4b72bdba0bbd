// ombrix-test-postgres: the throwaway PostgreSQL server of a Windows test
// that runs under Wine, on the Linux side.
//
//   ombrix-test-postgres COMMAND [ARGUMENTS...]
//
// Runs COMMAND (the test program under Wine) with OMBRIX_TEST_POSTGRES set
// to a TCP port on 127.0.0.1 where it answers the test's TPostgresCluster
// (testing/PostgresClusterWin.cpp), one request line a connection, one
// answer line:
//
//   start [USER...]   makes the cluster on the first call (USERs log in with
//                     a password) and starts its server, listening on
//                     127.0.0.1 as well: "ok PORT"
//   stop              stops the server: "ok"
//   suspend PID       stops a process of the server (SIGSTOP): "ok"
//   resume PID        lets it go on (SIGCONT): "ok"
//
// anything else, or a request that fails: "error TEXT". Ends with COMMAND's
// exit status (1 when it did not end normally); the server ends with it.
#include "testing/PostgresCluster.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>

#include <cstdio>
#include <memory>

namespace {

class THost {
public:
    QByteArray Answer(const QByteArray& request)
    {
        const QList<QByteArray> words = request.simplified().split(' ');
        const QByteArray& verb = words.first();
        if (verb == "start") {
            if (!cluster_) {
                QStringList users;
                for (qsizetype i = 1; i < words.size(); ++i)
                    users << QString::fromUtf8(words[i]);
                cluster_ = std::make_unique<TPostgresCluster>(users, TPostgresCluster::ltTcp);
            }
            if (!cluster_->Start())
                return "error " + cluster_->Error().toUtf8();
            return "ok " + QByteArray::number(cluster_->Port());
        }
        if (!cluster_)
            return "error no server was started";
        if (verb == "stop" && words.size() == 1) {
            cluster_->Stop();
            return "ok";
        }
        if ((verb == "suspend" || verb == "resume") && words.size() == 2) {
            const qint64 pid = words[1].toLongLong();
            const bool ok = verb == "suspend" ? cluster_->Suspend(pid) : cluster_->Resume(pid);
            return ok ? QByteArray("ok") : "error " + cluster_->Error().toUtf8();
        }
        return "error unknown request: " + request;
    }

private:
    std::unique_ptr<TPostgresCluster> cluster_;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.isEmpty()) {
        std::fprintf(stderr, "usage: ombrix-test-postgres COMMAND [ARGUMENTS...]\n");
        return 2;
    }
    THost host;
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost)) {
        std::fprintf(stderr, "ombrix-test-postgres: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    QObject::connect(&server, &QTcpServer::newConnection, &app, [&] {
        while (QTcpSocket* socket = server.nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [&host, socket] {
                if (!socket->canReadLine())
                    return;
                const QByteArray request = socket->readLine().trimmed();
                QByteArray answer = host.Answer(request);
                answer.replace('\n', ' ');
                socket->write(answer + '\n');
                socket->disconnectFromHost();
            });
        }
    });

    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("OMBRIX_TEST_POSTGRES"), QString::number(server.serverPort()));
    child.setProcessEnvironment(env);
    int status = 1;
    QObject::connect(&child, &QProcess::finished, &app, [&](int code, QProcess::ExitStatus how) {
        status = how == QProcess::NormalExit ? code : 1;
        app.quit();
    });
    QObject::connect(&child, &QProcess::errorOccurred, &app, [&](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            std::fprintf(stderr, "ombrix-test-postgres: %s: %s\n", qPrintable(args.first()),
                         qPrintable(child.errorString()));
            app.quit();
        }
    });
    child.start(args.first(), args.mid(1));
    QCoreApplication::exec();
    return status;
}
