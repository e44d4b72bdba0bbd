#pragma once

#include "link/CustomComm.h"
#include "link/Framing.h"

#include <QSerialPort>

#include <deque>

class QTimer;

// The serial link on Qt Serial Port, with the logger's fixed line settings:
// 3200 bit/s, 8 data bits, no parity, 2 stop bits, no flow control, RTS and
// DTR off, every byte value passed unchanged, exclusive use.
//
// Exclusive use: a device that another program's lock file names (a live
// process, not this one; see serial/DeviceLock) does not open, whatever Qt
// would make of the lock; nor does one that Qt's own lock or TIOCEXCL
// keeps. On Windows the device is opened without sharing.
//
// Data events (OnData) come on the thread that owns the link, one at a time:
// - never while the OnData handler runs, also not while it runs a nested
//   event loop (a message box);
// - also inside nested event loops of other code (another handler's dialog);
// - never during SendByte or ReadData;
// - never once closing has begun.
// The link reads the device whenever Qt announces bytes, also while a data
// event is held, and keeps each read as a piece (OnArrival sees it at once).
// An event raises the next piece: at once when no handler is running,
// otherwise from a queued call once it has returned, one event a piece, so
// that the pieces that came while a box was open reach the handler as they
// came. Received counts that piece and any bytes an earlier handler left
// unread. The handler may close the port or destroy the link: the port
// object (closed) then lives on until Qt's notification returns.
// The line counts as quiet (QuietBefore) when kInputTimeoutMs after the
// last piece the device holds no byte: a timer looks, so that bytes that
// waited while the program itself was held up are not taken for a pause.
// Writing uses the descriptor Qt opened (POSIX write).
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

    static constexpr qint64 kInputSize = kInputQueueSize;
    static constexpr qint64 kOutputSize = 2048;
    static constexpr int kInputTimeoutMs = ::kInputTimeoutMs;
    static constexpr int kOutputTimeoutMs = 500;
    // How often a device that went away is looked for.
    static constexpr int kReopenLookMs = 1000;
    // Bytes kept for a held data event at most; beyond that the device's
    // own queue holds them (16 hours of the line at 3200 bit/s).
    static constexpr qint64 kHeldLimit = 16 * 1024 * 1024;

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

    // Bytes received and not yet read by a data handler: those the link
    // has taken from the port, and those still in the port object.
    qint64 Waiting() const;

private:
    // The device path that DeviceName stands for (see PortDevices).
    QString DevicePath() const;
    void Open();
    void CloseQuietly();
    void DeviceLost(int error);
    void StopWatch();
    void LookForLostDevice();
    void OnReadyRead();
    void TakeFromPort();
    void OnErrorOccurred(QSerialPort::SerialPortError error);
    void LookForQuiet();
    void ScheduleDelivery();
    void DeliverIfDue();
    void LookAgain();
    quint32 CopyPieces(char* dest, quint32 count);
    [[noreturn]] void ThrowSystemError(const QString& operation, int code) const;

    QString deviceName_ = QStringLiteral("COM1");
    QSerialPort* port_ = nullptr; // one object for the link's whole life

    // What was read from the device and not yet by the handler, piece by
    // piece in order of arrival.
    struct TPiece {
        QByteArray Bytes;
        qsizetype Taken = 0;     // read by the handler already
        bool QuietBefore = false;
        bool Raised = false;     // a data event has counted it
    };

    // Delivery state.
    quint64 generation_ = 0;  // changes with every open and close
    bool inHandler_ = false;  // OnData is running
    bool inRead_ = false;     // ReadData is waiting for bytes
    bool inReadyRead_ = false; // inside QSerialPort's readyRead
    bool deliveryQueued_ = false;
    std::deque<TPiece> pieces_;
    qint64 queued_ = 0;       // bytes in pieces_ not yet read
    bool quietPending_ = false; // the next piece comes after a quiet line
    QTimer* quiet_ = nullptr;   // kInputTimeoutMs after the last piece
    bool closing_ = false;

    // Loss of the device.
    int lostError_ = 0;       // system error that closed the device, 0 if none
    bool emptyReadSeen_ = false; // an empty read on a device that still answered
    QTimer* watch_ = nullptr;    // looks for a lost device to come back
};
