/*
 * Plays a serial link in memory, with every step done synchronously on the caller's thread.
 * Deliver puts bytes into Waiting and goes through Raise to OnData, and a handler there can call
 * ReadData to take them off the front. Bytes a handler leaves stay for a later read.
 */
#include "testing/FakeComm.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

void TFakeComm::SetDeviceName(const QString& name)
{
    if (!Opened)
        Name = name;
}

void TFakeComm::OpenDevice()
{
    if (RecordCalls)
        Calls << QStringLiteral("open %1").arg(Name);
    if (FailOpen)
        throw EDeviceError(CannotOpenDeviceText(Name));
    Opened = true;
}

void TFakeComm::CloseDevice()
{
    if (RecordCalls)
        Calls << QStringLiteral("close");
    // Runs before the open check and while Opened is still unchanged, so the hook sees the link as
    // not yet closed.
    if (WhileClosing)
        WhileClosing();
    if (!Opened)
        throw EDeviceError(DeviceNotOpenedText());
    Opened = false;
}

bool TFakeComm::SendByte(quint8 value)
{
    if (!Opened)
        throw EDeviceError(DeviceNotOpenedText());
    Sent.append(static_cast<char>(value));
    return true;
}

quint32 TFakeComm::ReadData(void* dest, quint32 count)
{
    if (FailRead) // as the link reports an input/output error (EIO) on Linux
        throw EDeviceError(SystemErrorMessage(ReadFailedText(), EIO, QStringLiteral("Input/output error")));
    ++Reads;
    LargestRead = std::max(LargestRead, count);
    LastDest = static_cast<const std::uint8_t*>(dest);
    LastCount = count;
    // The smallest of three bounds wins: a count of 10, a ReadLimit of 4 and 7 bytes waiting give
    // 4, and 3 bytes stay.
    const quint32 n = std::min({count, ReadLimit, static_cast<quint32>(Waiting.size())});
    // LastRead keeps its room from read to read: no allocation in long runs.
    LastRead.resize(n);
    if (n > 0) {
        std::memcpy(dest, Waiting.constData(), n);
        std::memcpy(LastRead.data(), Waiting.constData(), n);
    }
    Waiting.remove(0, n);
    return n;
}

void TFakeComm::Deliver(const QByteArray& bytes, bool quietBefore)
{
    Waiting.append(bytes);
    if (OnArrival)
        OnArrival(bytes, quietBefore);
    Raise(static_cast<quint32>(Waiting.size()), quietBefore);
}

void TFakeComm::Raise(quint32 received, bool quietBefore)
{
    // Holds for the length of the handler's call only.
    quietBefore_ = quietBefore;
    if (OnData)
        OnData(this, received);
    quietBefore_ = false;
}

void TFakeComm::Quiet()
{
    if (OnQuiet)
        OnQuiet();
}
