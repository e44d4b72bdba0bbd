#pragma once

#include <QByteArray>
#include <QString>

// A pseudo-terminal for serial-link tests: the slave stands for the serial
// device that the program opens, the master for the far end of the cable.
// Both sides are put in raw mode, so every byte value passes unchanged.
class PtyPair {
public:
    PtyPair();  // opens the master; IsOpen() tells whether that worked
    ~PtyPair(); // closes the master and removes the link, if any

    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool IsOpen() const { return master_ >= 0; }
    int MasterFd() const { return master_; }
    QString SlavePath() const { return slavePath_; }

    // A symbolic link to the slave, removed again with the pair.
    bool MakeLink(const QString& linkPath);

    // Writes all of data to the master (the far end sends it).
    bool Write(const QByteArray& data);

    // Reads from the master what the program sent: stops once count bytes
    // came or timeoutMs passed without the count reached.
    QByteArray Read(int count, int timeoutMs);

    // Everything that waits on the master now, without waiting.
    QByteArray ReadAvailable();

    // The far end goes away: the slave is hung up.
    void CloseMaster();

private:
    int master_ = -1;
    QString slavePath_;
    QString linkPath_;
};
