#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A throwaway mosquitto broker for tests (Linux, package mosquitto): its
// config, password file, certificates and persistence in a temporary folder
// of its own, listening on 127.0.0.1 at a port of its own (one found free
// when it first starts, kept across Stop() and Start()). Retained messages
// survive a restart (persistence true, saved when it stops). As root it
// runs as root ("user root"): it would change to the user mosquitto and
// then could not write its folder. The broker is a child of the test and
// gets SIGTERM when the test process ends in any way.
//
//   TMosquittoBroker broker;
//   QVERIFY2(broker.Start(), qPrintable(broker.Error()));
//   settings.Host = "127.0.0.1"; settings.Port = broker.Port();
class TMosquittoBroker {
public:
    struct TOptions {
        // The listener speaks TLS with a certificate signed by CaFile(),
        // made out for ServerNames ("DNS:..." or "IP:..." entries).
        bool Tls = false;
        QStringList ServerNames{QStringLiteral("DNS:localhost"), QStringLiteral("IP:127.0.0.1")};
        // Non-empty: only this user, with this password, may connect.
        QString User;
        QString Password;
    };

    TMosquittoBroker();
    explicit TMosquittoBroker(TOptions options);
    ~TMosquittoBroker();
    TMosquittoBroker(const TMosquittoBroker&) = delete;
    TMosquittoBroker& operator=(const TMosquittoBroker&) = delete;

    // Makes the folder's files on the first call, starts the broker and
    // waits until it accepts connections. False with Error() set when not.
    bool Start();
    // Ends the broker (SIGTERM: it saves its retained messages) and waits.
    void Stop();
    bool Running() const;
    QString Error() const { return error_; }

    int Port() const { return port_; }
    QString Folder() const { return dir_.path(); }
    // What the broker wrote so far (its log), for a failing test's message.
    QString Log();

    // TLS: the authority that signed the broker's certificate, and another
    // that signed nothing of this broker's. Made by the first Start().
    QString CaFile() const { return dir_.filePath(QStringLiteral("ca.pem")); }
    QString OtherCaFile() const { return dir_.filePath(QStringLiteral("other-ca.pem")); }

private:
    bool Prepare();
    bool Run(const QString& program, const QStringList& args);
    bool MakeCertificates();

    TOptions options_;
    QTemporaryDir dir_;
    QProcess server_;
    QString log_;
    int port_ = 0;
    bool prepared_ = false;
    QString error_;
};
