#pragma once

#include "base/Exceptions.h"

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QString>

#include <functional>

// The serial link's error.
class EDeviceError : public Exception {
public:
    using Exception::Exception;
};

// The texts of the link's errors, the same whichever link raises them.
// "Device not opened.": sending or closing while no device is open.
QString DeviceNotOpenedText();
// "Cannot open device <name>": the device name as given, not its path.
QString CannotOpenDeviceText(const QString& deviceName);
// The operations whose system errors the link reports.
QString WriteFailedText(); // "Unable to write to port."
QString ReadFailedText();  // "Unable to read from port."
// "<operation> (System error <code>: <description>)", the form in which the
// link reports a failed read or write; on Windows "<operation> (Win32 error
// <code>: <description>)" with the Win32 error number and the system's text.
QString SystemErrorMessage(const QString& operation, int code, const QString& description);

// The serial component as the window uses it: a device name, open and close,
// one byte out at a time, waiting bytes in, and the data event.
//
// OnData(Sender, Received) comes on the user-interface thread, one event at a
// time and never re-entrantly; Received is the number of bytes waiting when
// the event is handled, and all of them can be read at once with ReadData.
// The bytes come in the pieces in which the link read them from the device:
// also the pieces that came while a handler was held up (inside a box) are
// raised one event each, in order, once it has returned.
//
// OnArrival(bytes, quietBefore) comes for every piece at the moment the link
// reads it from the device, before its data event, also while a data event
// is held: for those who must see every byte when it comes (the archive).
// OnQuiet comes once the line has been quiet for kInputTimeoutMs after a
// piece (as QuietBefore tells the next one), and when the device is closed
// or goes away, so that they need not wait for the next piece to know that
// a message has ended. Closing takes what the device holds first.
//
// Pieces wait for their data events in a store of bounded size: a handler
// held up for hours (a box left open) cannot fill the memory. A piece that
// finds the store full is not kept for the data event (OnArrival has seen
// it all the same); HeldDropped counts its bytes, and OnHeldDropped tells
// when that begins and when pieces are kept again.
class TCustomComm : public QObject {
    Q_OBJECT
public:
    using TDataEvent = std::function<void(QObject* Sender, quint32 Received)>;
    using TArrivalEvent = std::function<void(const QByteArray& bytes, bool quietBefore)>;
    using TQuietEvent = std::function<void()>;
    using THeldDroppedEvent = std::function<void(qint64 droppedSoFar)>;

    explicit TCustomComm(QObject* parent = nullptr) : QObject(parent) {}
    ~TCustomComm() override = default;

    // The name last taken. Setting it is ignored while a device is open and
    // when the name does not differ.
    virtual QString DeviceName() const = 0;
    virtual void SetDeviceName(const QString& name) = 0;

    // True exactly while a device is open.
    virtual bool GetOpened() const = 0;

    // Opens the device named DeviceName with the logger's line settings;
    // raises EDeviceError when it cannot.
    virtual void OpenDevice() = 0;

    // Closes the device; no data event comes once closing has begun.
    // Raises EDeviceError "Device not opened." when none is open.
    virtual void CloseDevice() = 0;

    // Sends one byte after the ones sent before; true when the device took
    // it. Raises EDeviceError "Device not opened." when none is open.
    virtual bool SendByte(quint8 value) = 0;

    // Copies up to count waiting bytes, in order of arrival, to dest and
    // returns how many were copied. Raises EDeviceError.
    virtual quint32 ReadData(void* dest, quint32 count) = 0;

    // Bytes that came with a line error (a framing or parity error), over
    // the link's whole life. They are passed on in their place, with the
    // value the device received, and counted here; on Windows the count is
    // of the device's reports of such errors, each for one byte or more.
    virtual qint64 LineErrorBytes() const = 0;

    // Bytes not kept for the data event because the store of waiting
    // pieces was full (OnArrival saw them), over the link's whole life.
    virtual qint64 HeldDropped() const = 0;

    // Device path that each port name stands for, where the host does not use
    // the names themselves ("COM2" -> "/dev/ttyUSB0"). Names not listed keep
    // their default.
    QMap<QString, QString> PortDevices;

    // Whether a device that went away is opened again by itself once it is
    // back. The window turns this off when it closes.
    bool ReopenLostDevice = true;

    // Within a data event: whether its bytes came after the line had been
    // seen quiet for longer than the input time-out (kInputTimeoutMs) by a
    // link that was free to read it, or are the first after opening. A
    // program held up (a busy PC, a stopped process) does not make the
    // line quiet: what waited for it meanwhile belongs to what came before.
    // Also true for the first piece kept after pieces that were not (see
    // HeldDropped): what came before it is missing, so it begins afresh.
    bool QuietBefore() const { return quietBefore_; }

    TDataEvent OnData;
    TArrivalEvent OnArrival;
    TQuietEvent OnQuiet;
    // Comes once when the link begins to drop pieces for the data event and
    // once when it keeps one again (or the device is closed), each time
    // with HeldDropped() as it then is; from the event loop, never inside
    // another call of the link.
    THeldDroppedEvent OnHeldDropped;

protected:
    bool quietBefore_ = false;
};
