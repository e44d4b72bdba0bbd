#pragma once

#include "link/CustomComm.h"

#include <QByteArray>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <limits>

// The serial link's stand-in wherever no device is wanted: tests of what
// the window does with received bytes and commands, the benchmarks, the
// fuzz targets and the snapshot tool. Bytes handed to Deliver wait, as in a
// port's input queue, until the data handler reads them; what the window
// sends is recorded in Sent. It follows the link's contract: a name is
// taken only while closed, sending and closing raise "Device not opened."
// when nothing is open.
class TFakeComm : public TCustomComm {
    Q_OBJECT
public:
    using TCustomComm::TCustomComm;

    QString DeviceName() const override { return Name; }
    void SetDeviceName(const QString& name) override;
    bool GetOpened() const override { return Opened; }
    void OpenDevice() override;
    void CloseDevice() override;
    bool SendByte(quint8 value) override;
    quint32 ReadData(void* dest, quint32 count) override;
    qint64 LineErrorBytes() const override { return LineErrors; }
    qint64 HeldDropped() const override { return Dropped; }

    // Appends bytes to those waiting, shows them to OnArrival as one piece
    // and raises the data event with the number waiting; quietBefore says
    // that the line was quiet before them (QuietBefore within the event).
    void Deliver(const QByteArray& bytes, bool quietBefore = false);
    // Raises the data event with a given count, whatever is waiting.
    void Raise(quint32 received, bool quietBefore = false);
    // The line has gone quiet after the last piece: OnQuiet.
    void Quiet();

    QString Name = QStringLiteral("COM1");
    bool Opened = false;
    bool FailOpen = false;
    bool FailRead = false;
    QByteArray Waiting;
    QByteArray Sent;
    // The link's counters, as a test sets them (a fake link drops nothing).
    qint64 LineErrors = 0;
    qint64 Dropped = 0;
    // "open COM2", "close", ... unless RecordCalls is off (long runs).
    QStringList Calls;
    bool RecordCalls = true;
    std::function<void()> WhileClosing;

    // A read takes at most this many bytes (a read that ends early).
    quint32 ReadLimit = std::numeric_limits<quint32>::max();
    // What the reads asked for and got.
    int Reads = 0;
    quint32 LargestRead = 0;
    const std::uint8_t* LastDest = nullptr;
    quint32 LastCount = 0;
    QByteArray LastRead;
};
