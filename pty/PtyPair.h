#pragma once

#include <QByteArray>
#include <QString>

// A pseudo-terminal standing for a serial line: the slave is the serial
// device that the program opens, the master the far end of the cable (the
// logger). Both sides are raw, so every byte value passes unchanged. Used
// by the tests, the benchmarks and the logger simulator.
class PtyPair {
public:
    // How the pair is made.
    struct TOptions {
        // Keep a descriptor of the slave open for the pair's whole life:
        // the master then never sees EIO when the program closes the port,
        // and Waiting() can count what the program has not read yet.
        bool KeepSlaveOpen = false;
        // Set the slave to the logger's line (3200 bit/s, 8N2), so that a
        // reader that looks at the line settings finds those of the line.
        bool LoggerLine = false;
        // With LoggerLine: a standard rate (9600, 19200, 38400) in place of
        // 3200 bit/s, 0 for the logger's own.
        unsigned LineRate = 0;
        // A master that never blocks (for event loops).
        bool NonBlockingMaster = true;
    };

    PtyPair();  // opens the master; IsOpen() tells whether that worked
    explicit PtyPair(const TOptions& options);
    ~PtyPair(); // closes both ends and removes the link, if still ours

    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool IsOpen() const { return master_ >= 0; }
    // Why the pair could not be made.
    const QString& Error() const { return error_; }
    int MasterFd() const { return master_; }
    int SlaveFd() const { return slave_; }
    QString SlavePath() const { return slavePath_; }

    // A symbolic link at linkPath to the slave. An existing symbolic link
    // there is replaced at once (atomically); any other file there is left
    // alone and the call fails (see Error()). Removed again with the pair.
    bool MakeLink(const QString& linkPath);
    // Removes the link now, if it still leads to this pair's slave.
    void RemoveLink();

    // Bytes written to the master that the slave's reader has not taken
    // yet (needs KeepSlaveOpen; 0 otherwise).
    int Waiting() const;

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
    bool Open(const TOptions& options);
    bool Fail(const char* what);

    int master_ = -1;
    int slave_ = -1;
    QString slavePath_;
    QString linkPath_;
    QString error_;
};
