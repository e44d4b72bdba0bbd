#include "serial/XComm.h"

// What TXComm does its own way on Windows: the device's handle, looked at
// with ClearCommError and written with an overlapped write of its own
// (serial/Win32Comm); a byte with a line error comes as received, and the
// device only reports that one did. serial/XComm_unix.cpp is the Linux
// counterpart.
#include "serial/Win32Comm.h"

#include <windows.h>

const int TXComm::kDeviceGone = 31; // ERROR_GEN_FAILURE

// Whether the device is still there: 0 while it answers, else the Win32
// error that tells it is gone.
int TXComm::DeviceGoneError()
{
    const TWin32CommStatus status = Win32CommStatus(port_->handle());
    lineErrorReports_ += status.LineError ? 1 : 0;
    return static_cast<int>(status.Failed);
}

// Bytes that wait in the device (the driver's input queue), not yet read
// into the port object.
qint64 TXComm::WaitingInDevice()
{
    const TWin32CommStatus status = Win32CommStatus(port_->handle());
    lineErrorReports_ += status.LineError ? 1 : 0;
    return status.InQueue;
}

qint64 TXComm::LineErrorBytes() const
{
    return lineErrorReports_;
}

bool TXComm::HoldOffModemLines()
{
    // Not Qt's calls: they read the lines first and report a failed read as
    // a fault of the port.
    return Win32HoldOffModemLines(port_->handle()) == 0;
}

bool TXComm::DevicePathThere() const
{
    // A COM device has no path to look at: opening it is the look.
    return true;
}

bool TXComm::WriteByte(quint8 value)
{
    // Written straight to the device with a write of its own, beside the
    // read Qt keeps pending: the byte is taken within the time-out or the
    // write is cancelled, so nothing is left that would go out later.
    const TWin32Write w = Win32WriteByte(port_->handle(), value, kOutputTimeoutMs);
    if (w.Error != 0)
        ThrowSystemError(WriteFailedText(), static_cast<int>(w.Error));
    return w.Sent;
}

bool TXComm::WaitForDevice(int timeoutMs, bool& hungUp)
{
    hungUp = !port_->waitForReadyRead(timeoutMs) && port_->error() == QSerialPort::ResourceError;
    return true;
}

void TXComm::DecodePiece(qint64 got)
{
    // Windows passes an errored byte as it came; the device tells of line
    // errors only in ClearCommError's flags.
    piece_.assign(raw_.begin(), raw_.begin() + got);
    const TWin32CommStatus status = Win32CommStatus(port_->handle());
    lineErrorReports_ += status.LineError ? 1 : 0;
}

void TXComm::OnErrorOccurred(QSerialPort::SerialPortError error)
{
    if (closing_ || !port_->isOpen())
        return;
    // A failed wait, read or write ends Qt's reading for good, and a device
    // that went away fails them in several ways (access denied, a bad
    // command, an aborted operation, a broken pipe, which Qt calls an
    // unknown error). The port is closed as lost; the watch opens it again
    // once the device answers, which also revives a port Qt stopped reading.
    if (error == QSerialPort::NoError || error == QSerialPort::UnsupportedOperationError
        || error == QSerialPort::TimeoutError)
        return;
    const int lost = DeviceGoneError();
    DeviceLost(lost != 0 ? lost : kDeviceGone);
}
