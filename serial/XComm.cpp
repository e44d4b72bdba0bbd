#include "serial/XComm.h"

#include "base/SystemErrors.h"

#include "serial/DeviceLock.h"
#include "serial/LineBreaks.h"
#include "link/PortNames.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QMetaObject>
#include <QPointer>

#include <algorithm>

// What differs between the systems is in serial/XComm_unix.cpp and
// serial/XComm_win.cpp.

int TXComm::Remaining(const QElapsedTimer& timer, int limitMs)
{
    return static_cast<int>(std::max<qint64>(0, limitMs - timer.elapsed()));
}

TXComm::TXComm(QObject* parent)
    : TCustomComm(parent), port_(new QSerialPort(this)), quiet_(new QTimer(this)), watch_(new QTimer(this))
{
    connect(port_, &QSerialPort::readyRead, this, &TXComm::OnReadyRead);
    connect(port_, &QSerialPort::errorOccurred, this, &TXComm::OnErrorOccurred);
    // Never early: the line must have been quiet for the whole time-out.
    quiet_->setSingleShot(true);
    quiet_->setTimerType(Qt::PreciseTimer);
    quiet_->setInterval(kInputTimeoutMs);
    connect(quiet_, &QTimer::timeout, this, &TXComm::LookForQuiet);
    watch_->setInterval(kReopenLookMs);
    watch_->setTimerType(Qt::VeryCoarseTimer);
    connect(watch_, &QTimer::timeout, this, &TXComm::LookForLostDevice);
}

TXComm::~TXComm()
{
    watch_->stop();
    quiet_->stop();
    disconnect(port_, nullptr, this, nullptr);
    if (port_->isOpen())
        CloseQuietly();
    if (inReadyRead_) {
        // Destroyed by its own data handler, inside QSerialPort's readyRead:
        // the port object must outlive that call.
        port_->setParent(nullptr);
        port_->deleteLater();
    } else {
        delete port_;
    }
}

QString TXComm::DeviceName() const
{
    return deviceName_;
}

void TXComm::SetDeviceName(const QString& name)
{
    if (!GetOpened() && name != deviceName_)
        deviceName_ = name;
}

bool TXComm::GetOpened() const
{
    return port_->isOpen();
}

QSerialPort* TXComm::Port() const
{
    return port_->isOpen() ? port_ : nullptr;
}

bool TXComm::Watching() const
{
    return watch_->isActive();
}

qint64 TXComm::Waiting() const
{
    return held_.Bytes() + (port_->isOpen() ? port_->bytesAvailable() : 0);
}

void TXComm::OpenDevice()
{
    // Opening a device, whichever, ends the look for a lost one.
    StopWatch();
    Open();
}

QString TXComm::DevicePath() const
{
    return DevicePathFor(deviceName_, PortDevices);
}

void TXComm::Open()
{
    if (GetOpened())
        return;

    // Opening applies whatever settings the port object holds; keep those
    // plain so that only the device itself can make this step fail, and set
    // the logger's line settings as a step of their own afterwards.
    port_->setPortName(DevicePath());
    port_->setBaudRate(QSerialPort::Baud9600);
    port_->setDataBits(QSerialPort::Data8);
    port_->setParity(QSerialPort::NoParity);
    port_->setStopBits(QSerialPort::OneStop);
    port_->setFlowControl(QSerialPort::NoFlowControl);
    port_->setReadBufferSize(kInputSize);
    lostError_ = 0;
    emptyReadSeen_ = false;
    // Qt takes the lock file /run/lock/LCK..<device> and sets TIOCEXCL; but
    // it takes over another program's lock (minicom's, cu's) as stale even
    // while that program runs: such a lock is looked at first.
    if (ForeignLockHolder(DevicePath()))
        throw EDeviceError(CannotOpenDeviceText(deviceName_));
    if (!port_->open(QIODevice::ReadWrite))
        throw EDeviceError(CannotOpenDeviceText(deviceName_));
    ++generation_;
    deliveryQueued_ = false;
    held_.Clear();
    marks_.Reset();
    // The first bytes of a device just opened begin afresh.
    quietPending_ = true;

    const bool lineSet = port_->setBaudRate(kLoggerBaud, QSerialPort::AllDirections)
        && port_->setDataBits(QSerialPort::Data8) && port_->setParity(QSerialPort::NoParity)
        && port_->setStopBits(QSerialPort::TwoStop) && port_->setFlowControl(QSerialPort::NoFlowControl);
    // RTS and DTR held off.
    const bool linesOff = HoldOffModemLines();
    // A received break must not become a 0x00 byte of a message, a byte
    // with a line error must keep its place.
    const bool conditionsSet = SetReceivedLineConditions(port_->handle());
    if (!lineSet || !linesOff || !conditionsSet) {
        CloseQuietly();
        throw EDeviceError(QStringLiteral("Unable to update device control block."));
    }

    // Discard what waits in either direction; the input queue holds up to
    // kInputSize bytes (set above, Qt stops reading the device when full).
    if (!port_->clear(QSerialPort::AllDirections)) {
        CloseQuietly();
        throw EDeviceError(QStringLiteral("Unable to update IO buffers."));
    }
    // Time-outs are kept by SendByte and ReadData themselves.
}

void TXComm::CloseDevice()
{
    StopWatch();
    if (!GetOpened())
        throw EDeviceError(DeviceNotOpenedText());
    // What came before the close is taken first: OnArrival sees it (no data
    // event comes for it), so that those who keep every message lose none
    // that had reached the device.
    if (!closing_) {
        port_->waitForReadyRead(0);
        TakeFromPort();
    }
    CloseQuietly();
    LineEnded();
}

void TXComm::DeviceLost(int error)
{
    lostError_ = error;
    CloseQuietly();
    LineEnded();
    if (ReopenLostDevice)
        watch_->start();
}

void TXComm::LineEnded()
{
    // Nothing more comes on this line: what was held for a message's end
    // can be decided now.
    if (OnQuiet) {
        const TQuietEvent quiet = OnQuiet;
        try {
            quiet();
        } catch (...) {
            // Nothing may leave through the event loop.
        }
    }
}

void TXComm::StopWatch()
{
    watch_->stop();
}

void TXComm::LookForLostDevice()
{
    if (port_->isOpen() || !ReopenLostDevice) {
        StopWatch();
        return;
    }
    if (!DevicePathThere())
        return;
    try {
        Open();
    } catch (const EDeviceError&) {
        return; // not ready yet, or held by another program: look again
    }
    // A path that is there but still leads to a hung-up device.
    if (const int gone = DeviceGoneError()) {
        lostError_ = gone;
        CloseQuietly();
        return;
    }
    StopWatch();
}

void TXComm::CloseQuietly()
{
    // From here on no data event: a queued delivery belongs to the old
    // generation and does nothing; Qt stops watching the device on close.
    ++generation_;
    deliveryQueued_ = false;
    held_.Clear();
    marks_.Reset();
    quiet_->stop();
    closing_ = true;
    port_->close();
    closing_ = false;
    port_->clearError();
    // What was not kept went with the device: the dropping has ended.
    if (dropping_) {
        dropping_ = false;
        HeldDroppedChanged();
    }
}

bool TXComm::SendByte(quint8 value)
{
    if (!GetOpened())
        throw EDeviceError(DeviceNotOpenedText());

    return WriteByte(value);
}

quint32 TXComm::ReadData(void* dest, quint32 count)
{
    if (!GetOpened())
        throw EDeviceError(DeviceNotOpenedText());
    if (count == 0)
        return 0;
    // Qt may announce bytes while this waits for them; no data event in
    // between.
    struct TReading {
        bool& flag;
        explicit TReading(bool& f) : flag(f) { flag = true; }
        ~TReading() { flag = false; }
    } reading(inRead_);

    char* out = static_cast<char*>(dest);
    quint32 copied = 0;
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        copied += static_cast<quint32>(held_.Read(out + copied, count - copied));
        if (copied >= count)
            break;
        const int left = Remaining(timer, kInputTimeoutMs);
        if (left == 0)
            break;
        // Wait, without processing events, for the device to have more; Qt
        // then takes the bytes into its buffer and announces them, which
        // adds a piece (the data event for it is only queued).
        bool hungUp = false;
        if (!WaitForDevice(left, hungUp))
            continue;
        if (!port_->isOpen()) // the device went away during the read
            ThrowSystemError(ReadFailedText(), lostError_ != 0 ? lostError_ : kDeviceGone);
        TakeFromPort();
        if (hungUp && held_.Bytes() == 0) {
            if (const int gone = DeviceGoneError()) {
                DeviceLost(gone);
                ThrowSystemError(ReadFailedText(), gone);
            }
        }
    }
    return copied;
}

void TXComm::ThrowSystemError(const QString& operation, int code) const
{
    // code is an errno value, on Windows a Win32 error number.
    throw EDeviceError(SystemErrorMessage(operation, code, SystemErrorText(code)));
}

void TXComm::OnReadyRead()
{
    emptyReadSeen_ = false;
    // The bytes are taken at once, as a piece, and the data event for them
    // comes from a queued call: a handler that opens a box then runs
    // outside Qt's readyRead, which Qt does not raise again while it is
    // inside it, so that the pieces that come meanwhile are taken as they
    // come, each for an event of its own.
    const QPointer<TXComm> alive(this);
    inReadyRead_ = true;
    TakeFromPort();
    if (!alive)
        return;
    inReadyRead_ = false;
    ScheduleDelivery();
}

void TXComm::TakeFromPort()
{
    if (!port_->isOpen() || closing_)
        return;
    // Everything the port object holds is one piece; the port takes from
    // the device while a data event is held, so OnArrival sees every byte
    // when it comes, and only the store for the handler is bounded.
    const qint64 available = port_->bytesAvailable();
    if (available <= 0)
        return;
    raw_.resize(static_cast<size_t>(available));
    const qint64 got = port_->read(raw_.data(), available);
    if (got <= 0)
        return;
    piece_.clear();
    DecodePiece(got);
    if (piece_.empty())
        return; // only the start of a mark, whose end is on its way
    const qsizetype size = static_cast<qsizetype>(piece_.size());
    const bool quietBefore = quietPending_;
    quietPending_ = false;
    // After pieces that were not kept, the next one kept begins afresh:
    // what came before it is not there to be joined to it.
    if (held_.Append(piece_.data(), size, quietBefore || dropping_)) {
        if (dropping_) {
            dropping_ = false;
            HeldDroppedChanged();
        }
    } else {
        heldDropped_ += size;
        if (!dropping_) {
            dropping_ = true;
            HeldDroppedChanged();
        }
    }
    quiet_->start();
    if (OnArrival) {
        const TArrivalEvent arrival = OnArrival;
        try {
            arrival(QByteArray(piece_.data(), size), quietBefore);
        } catch (...) {
            // Whoever watches the bytes keeps its errors to itself; nothing
            // may leave through the event loop.
        }
    }
}

void TXComm::HeldDroppedChanged()
{
    // Told from the event loop, with the count as it is now: never inside
    // a read, a close or a data event of the link.
    const qint64 dropped = heldDropped_;
    QMetaObject::invokeMethod(
        this,
        [this, dropped] {
            if (!OnHeldDropped)
                return;
            const THeldDroppedEvent told = OnHeldDropped;
            try {
                told(dropped);
            } catch (...) {
                // Nothing may leave through the event loop.
            }
        },
        Qt::QueuedConnection);
}

void TXComm::LookForQuiet()
{
    if (!port_->isOpen() || closing_)
        return;
    // Bytes that wait to be read mean that the program, not the line, was
    // slow: they belong to what came before them.
    if (port_->bytesAvailable() > 0 || WaitingInDevice() > 0 || marks_.Pending()) {
        quiet_->start();
        return;
    }
    quietPending_ = true;
    if (OnQuiet) {
        const TQuietEvent quiet = OnQuiet;
        try {
            quiet();
        } catch (...) {
            // As for OnArrival: nothing may leave through the event loop.
        }
    }
}

// A data event that cannot be raised at once is raised from a queued call.
void TXComm::ScheduleDelivery()
{
    if (deliveryQueued_)
        return;
    deliveryQueued_ = true;
    const quint64 generation = generation_;
    QMetaObject::invokeMethod(
        this,
        [this, generation] {
            if (generation != generation_)
                return; // closed (and maybe opened again) since
            deliveryQueued_ = false;
            DeliverIfDue();
        },
        Qt::QueuedConnection);
}

void TXComm::DeliverIfDue()
{
    if (!port_->isOpen() || closing_ || inHandler_)
        return; // looked at again once the handler has returned
    // The next piece no event has counted yet, with what an earlier
    // handler left unread ahead of it.
    if (!held_.HasUnraised())
        return; // nothing new since the last event
    const TDataEvent handler = OnData; // the handler may replace OnData
    if (!handler)
        return;
    const THeldPieces::TRaise next = *held_.RaiseNext();

    const QPointer<TXComm> alive(this);
    inHandler_ = true;
    quietBefore_ = next.QuietBefore;
    try {
        handler(this, static_cast<quint32>(std::min<qint64>(next.Received, kInputSize)));
    } catch (...) {
        // The window shows its handlers' errors itself; nothing may leave
        // through the event loop.
    }
    if (!alive)
        return; // the handler destroyed the link
    quietBefore_ = false;
    inHandler_ = false;
    LookAgain();
}

void TXComm::LookAgain()
{
    // Pieces that came while the handler ran (say, inside a message box)
    // had their data event turned away: raise the next one from a queued
    // call, without waiting for new input, one event a piece. Bytes that
    // the held pieces left in the port are taken now.
    if (!port_->isOpen() || closing_)
        return;
    TakeFromPort();
    if (held_.HasUnraised())
        ScheduleDelivery();
}
