#include "serial/XComm.h"

// What TXComm does its own way on Linux (and other Unix systems): the
// descriptor Qt opened, looked at and written with POSIX calls; line
// errors come marked in the data (serial/LineMarks). serial/XComm_win.cpp
// is Windows' counterpart.
#include <QElapsedTimer>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

const int TXComm::kDeviceGone = EIO;

// Whether the device is still there. A device that went away (the far end
// of a pty closed, a USB adapter pulled) is hung up by the kernel: it
// refuses every request and polls as hung up. Returns 0 while the device
// answers, else the system error that tells it is gone.
int TXComm::DeviceGoneError()
{
    const int fd = port_->handle();
    int waiting = 0;
    if (::ioctl(fd, FIONREAD, &waiting) == -1)
        return errno != 0 ? errno : EIO;
    pollfd p { fd, POLLIN, 0 };
    if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
        return EIO;
    return 0;
}

// Bytes that wait in the device (the driver's input queue), not yet read
// into the port object.
qint64 TXComm::WaitingInDevice()
{
    int waiting = 0;
    if (::ioctl(port_->handle(), FIONREAD, &waiting) == -1)
        return 0;
    return waiting;
}

qint64 TXComm::LineErrorBytes() const
{
    return marks_.ErrorBytes();
}

bool TXComm::HoldOffModemLines()
{
    // Qt's calls. A device without modem lines refuses them as unsupported:
    // nothing to hold off. The error stays set until cleared, and must not
    // be taken later for a fault of the line.
    const auto heldOff = [this](bool done) {
        const bool unsupported = port_->error() == QSerialPort::UnsupportedOperationError;
        port_->clearError();
        return done || unsupported;
    };
    const bool rtsOff = heldOff(port_->setRequestToSend(false));
    const bool dtrOff = heldOff(port_->setDataTerminalReady(false));
    return rtsOff && dtrOff;
}

bool TXComm::DevicePathThere() const
{
    // One look at the path (through a symbolic link, if it is one); the
    // device is opened only once it is there again.
    return QFileInfo::exists(DevicePath());
}

bool TXComm::WriteByte(quint8 value)
{
    // Written straight to the descriptor (non-blocking, opened by Qt): the
    // byte either is taken by the device now or not at all, so a time-out
    // leaves nothing behind in a buffer that would go out later.
    const int fd = port_->handle();
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        int queued = 0;
        if (::ioctl(fd, TIOCOUTQ, &queued) == -1)
            queued = 0;
        const bool room = queued < kOutputSize;
        if (room) {
            const ssize_t n = ::write(fd, &value, 1);
            if (n == 1)
                return true;
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                ThrowSystemError(WriteFailedText(), errno);
        }
        const int left = Remaining(timer, kOutputTimeoutMs);
        if (left == 0)
            return false;
        if (room) {
            pollfd p { fd, POLLOUT, 0 };
            ::poll(&p, 1, left);
        } else {
            ::poll(nullptr, 0, std::min(left, 5));
        }
    }
}

bool TXComm::WaitForDevice(int timeoutMs, bool& hungUp)
{
    pollfd p { port_->handle(), POLLIN, 0 };
    const int ready = ::poll(&p, 1, timeoutMs);
    if (ready < 0 && errno != EINTR)
        ThrowSystemError(ReadFailedText(), errno);
    if (ready <= 0)
        return false;
    port_->waitForReadyRead(0);
    hungUp = (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
    return true;
}

void TXComm::DecodePiece(qint64 got)
{
    // Bytes with a line error come marked; the marks are undone here (a
    // mark cut by the end of a read is finished by the next).
    marks_.Decode(raw_.data(), static_cast<qsizetype>(got), piece_);
}

void TXComm::OnErrorOccurred(QSerialPort::SerialPortError error)
{
    if (closing_ || !port_->isOpen())
        return;
    if (error != QSerialPort::ReadError && error != QSerialPort::ResourceError)
        return; // e.g. RTS/DTR refused by a device without modem lines
    // Qt reports a device that went away as a read that gives nothing, and
    // goes on doing so as fast as it can without closing the port. Close
    // it on the first such report, without an event or an error. An empty
    // read on a device that still answers (a waiting ReadData took the
    // bytes before Qt's own notification came round) is let pass once.
    int gone = DeviceGoneError();
    if (gone == 0 && emptyReadSeen_)
        gone = kDeviceGone;
    if (gone == 0) {
        emptyReadSeen_ = true;
        port_->clearError();
        return;
    }
    DeviceLost(gone);
}
