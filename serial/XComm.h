#pragma once

#include "link/CustomComm.h"
#include "link/Framing.h"
#include "serial/HeldPieces.h"
#include "serial/LineMarks.h"

#include <QSerialPort>

#include <vector>

class QElapsedTimer;
class QTimer;

// The serial link on Qt Serial Port, with the logger's fixed line settings:
// 3200 bit/s, 8 data bits, no parity, 2 stop bits, no flow control, RTS and
// DTR off, every byte value passed unchanged, exclusive use.
//
// Exclusive use: a device that another program's lock file names (a live
// process, not this one; see serial/DeviceLock) does not open, whatever Qt
// would make of the lock; nor does one that Qt's own lock or TIOCEXCL
// keeps. On Windows the device is opened without sharing.
// Line errors: a byte received with a framing or parity error is passed in
// its place as received and counted (LineErrorBytes; see
// SetReceivedLineConditions); a break adds no byte.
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
// The pieces wait in one byte store with a small record each
// (THeldPieces), at most kHeldLimit of memory in all; a piece that does
// not fit is not kept for the handler (counted in HeldDropped, see
// OnHeldDropped), and the next one kept begins afresh (QuietBefore).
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
    // Memory that the pieces waiting for data events take at most, their
    // bytes and a record of 4 bytes each: 72 minutes of the line's full
    // rate in live-values messages (291 bytes and 48.5 pieces a second),
    // 24 minutes when every byte comes as a piece of its own (the most
    // pieces the line can make). A box left open over a weekend (63 MB of
    // bytes at the line's rate, far more with the records) holds no more
    // than this: what came later is counted, not kept (HeldDropped), and
    // the archive has every byte all the same (OnArrival).
    static constexpr qint64 kHeldLimit = 2 * 1024 * 1024;

    QString DeviceName() const override;
    void SetDeviceName(const QString& name) override;
    bool GetOpened() const override;
    void OpenDevice() override;
    void CloseDevice() override;
    bool SendByte(quint8 value) override;
    quint32 ReadData(void* dest, quint32 count) override;
    qint64 LineErrorBytes() const override;
    qint64 HeldDropped() const override { return heldDropped_; }

    // The open port, for tests that look at the device; null while closed.
    QSerialPort* Port() const;

    // Whether the link is looking for a device that went away.
    bool Watching() const;

    // Bytes received and not yet read by a data handler: those the link
    // has taken from the port, and those still in the port object (where,
    // on Linux, a byte 0xFF still counts twice).
    qint64 Waiting() const;

    // Memory the pieces waiting for data events take now (see kHeldLimit).
    qint64 HeldMemory() const { return held_.Memory(); }
    // Pieces waiting for data events, counted by one or not yet.
    qsizetype HeldPieces() const { return held_.Pieces(); }

private:
    // The device path that DeviceName stands for (see PortDevices).
    QString DevicePath() const;
    void Open();
    void CloseQuietly();
    void DeviceLost(int error);
    // The device was closed or went away: OnQuiet.
    void LineEnded();
    void StopWatch();
    void LookForLostDevice();
    void OnReadyRead();
    void TakeFromPort();
    void OnErrorOccurred(QSerialPort::SerialPortError error);
    void LookForQuiet();
    void ScheduleDelivery();
    void DeliverIfDue();
    void LookAgain();
    void HeldDroppedChanged();
    [[noreturn]] void ThrowSystemError(const QString& operation, int code) const;
    static int Remaining(const QElapsedTimer& timer, int limitMs);

    // What each system does its own way (serial/XComm_unix.cpp,
    // serial/XComm_win.cpp).
    // The error given when a device is found gone without the system
    // naming one.
    static const int kDeviceGone;
    // 0 while the device answers, else the system error that tells it is
    // gone.
    int DeviceGoneError();
    // Bytes in the driver's input queue, not yet in the port object.
    qint64 WaitingInDevice();
    // RTS and DTR held off now; true also where the device has no modem
    // lines to hold off.
    bool HoldOffModemLines();
    // Whether the device's path is there again (LookForLostDevice).
    bool DevicePathThere() const;
    // SendByte's write: true when the device took the byte within
    // kOutputTimeoutMs.
    bool WriteByte(quint8 value);
    // ReadData's wait of at most timeoutMs for the device to have more;
    // false when nothing came. hungUp: the device hung up meanwhile.
    bool WaitForDevice(int timeoutMs, bool& hungUp);
    // The piece of got bytes in raw_ as the handler is to see it, into
    // piece_.
    void DecodePiece(qint64 got);

    QString deviceName_ = QStringLiteral("COM1");
    QSerialPort* port_ = nullptr; // one object for the link's whole life

    // What was read from the device and not yet by the handler, piece by
    // piece in order of arrival.
    THeldPieces held_{kHeldLimit};
    qint64 heldDropped_ = 0;  // bytes not kept for the handler
    bool dropping_ = false;   // the last piece was not kept
    // The bytes of one read, and what they stand for once the line-error
    // marks are undone: kept for the next read.
    std::vector<char> raw_;
    std::vector<char> piece_;
    TLineMarkDecoder marks_;
    qint64 lineErrorReports_ = 0; // Windows: ClearCommError's reports

    // Delivery state.
    quint64 generation_ = 0;  // changes with every open and close
    bool inHandler_ = false;  // OnData is running
    bool inRead_ = false;     // ReadData is waiting for bytes
    bool inReadyRead_ = false; // inside QSerialPort's readyRead
    bool deliveryQueued_ = false;
    bool quietPending_ = false; // the next piece comes after a quiet line
    QTimer* quiet_ = nullptr;   // kInputTimeoutMs after the last piece
    bool closing_ = false;

    // Loss of the device.
    int lostError_ = 0;       // system error that closed the device, 0 if none
    bool emptyReadSeen_ = false; // an empty read on a device that still answered
    QTimer* watch_ = nullptr;    // looks for a lost device to come back
};
