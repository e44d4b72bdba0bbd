#pragma once

#include <QString>

// The logger's end of the serial line: a pseudo-terminal whose slave device
// the PC side opens. The simulator keeps a descriptor of its own on the
// slave for its whole life, so that the master never sees EIO when the
// other side closes the port, and so that it can count the bytes still
// waiting in the slave's input queue. It never reads from that descriptor.
class PtyLink {
public:
    PtyLink() = default;
    ~PtyLink();
    PtyLink(const PtyLink&) = delete;
    PtyLink& operator=(const PtyLink&) = delete;

    // Creates the pty: master non-blocking, slave raw at 3200 bit/s, 8N2.
    bool Open(QString& error);

    int MasterFd() const { return master_; }
    int SlaveFd() const { return slave_; }
    const QString& SlaveName() const { return slaveName_; }

    // Bytes written to the master that the reader has not taken yet.
    int Waiting() const;

private:
    int master_ = -1;
    int slave_ = -1;
    QString slaveName_;
};

// Points the symlink at target. An existing symlink at that path is
// replaced atomically; any other kind of file there is an error.
bool MakeLink(const QString& link, const QString& target, QString& error);

// Removes the symlink if it still points at target (someone else may have
// taken the path over meanwhile).
void RemoveLink(const QString& link, const QString& target);
