#pragma once

#include "link/CustomComm.h"
#include "link/Framing.h"

#include <QSerialPort>

class QTimer;

// The serial link on Qt Serial Port, with the logger's fixed line settings:
// 3200 bit/s, 8 data bits, no parity, 2 stop bits, no flow control, RTS and
// DTR off, every byte value passed unchanged, exclusive use.
//
// Data events (OnData) come on the thread that owns the link, one at a time:
// - never while the OnData handler runs, also not while it runs a nested
//   event loop (a message box); bytes that arrive meanwhile are reported by
//   a further event once it has returned, without any new input;
// - also inside nested event loops of other code (another handler's dialog);
// - never during SendByte or ReadData;
// - never once closing has begun.
// Qt's readyRead raises the event at once when no handler is running and
// bytes wait that no event has counted yet; otherwise a queued call looks
// again later. Received is every byte waiting, including any an earlier
// handler left unread. The handler may close the port or destroy the link:
// the port object (closed) then lives on until Qt's notification returns.
// Reading and writing use the descriptor Qt opened (POSIX poll/write).
// A device that goes away (cable adapter pulled, far end of a pty closed) is
// closed quietly: GetOpened() turns false, and no event or error follows.
// The link then looks once a second for the same device path to be back
// and opens it again with the same settings; OpenDevice, CloseDevice and
// ReopenLostDevice = false end that watch. Nothing is polled while a device
// is open.
class TXComm : public TCustomComm {
    Q_OBJECT
public:
    explicit TXComm(QObject* parent = nullptr);
    ~TXComm() override; // closes a device that is still open

    static constexpr qint64 kInputSize = 2048;
    static constexpr qint64 kOutputSize = 2048;
    static constexpr int kInputTimeoutMs = ::kInputTimeoutMs;
    static constexpr int kOutputTimeoutMs = 500;
    // How often a device that went away is looked for.
    static constexpr int kReopenLookMs = 1000;

    QString DeviceName() const override;
    void SetDeviceName(const QString& name) override;
    bool GetOpened() const override;
    void OpenDevice() override;
    void CloseDevice() override;
    bool SendByte(quint8 value) override;
    quint32 ReadData(void* dest, quint32 count) override;

    // The open port, for tests that look at the device; null while closed.
    QSerialPort* Port() const;

    // Whether the link is looking for a device that went away.
    bool Watching() const;

private:
    // The device path that DeviceName stands for (see PortDevices).
    QString DevicePath() const;
    void Open();
    void CloseQuietly();
    void DeviceLost(int error);
    void StopWatch();
    void LookForLostDevice();
    void OnReadyRead();
    void OnErrorOccurred(QSerialPort::SerialPortError error);
    void ScheduleDelivery();
    void DeliverIfDue();
    void LookAgain();
    [[noreturn]] void ThrowSystemError(const QString& operation, int code) const;

    QString deviceName_ = QStringLiteral("COM1");
    QSerialPort* port_ = nullptr; // one object for the link's whole life

    // Delivery state.
    quint64 generation_ = 0;  // changes with every open and close
    bool inHandler_ = false;  // OnData is running
    bool inRead_ = false;     // ReadData is waiting for bytes
    bool inReadyRead_ = false; // inside QSerialPort's readyRead
    bool deliveryQueued_ = false;
    qint64 reported_ = 0;     // waiting bytes that an event has already counted
    bool closing_ = false;

    // Loss of the device.
    int lostError_ = 0;       // system error that closed the device, 0 if none
    bool emptyReadSeen_ = false; // an empty read on a device that still answered
    QTimer* watch_ = nullptr;    // looks for a lost device to come back
};
