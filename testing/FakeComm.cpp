#include "testing/FakeComm.h"

#include <algorithm>
#include <cstring>

void TFakeComm::SetDeviceName(const QString& name)
{
    if (!Opened)
        Name = name;
}

void TFakeComm::OpenDevice()
{
    Calls << QStringLiteral("open %1").arg(Name);
    if (FailOpen)
        throw EDeviceError(QStringLiteral("Cannot open device %1").arg(Name));
    Opened = true;
}

void TFakeComm::CloseDevice()
{
    Calls << QStringLiteral("close");
    if (WhileClosing)
        WhileClosing();
    if (!Opened)
        throw EDeviceError(QStringLiteral("Device not opened."));
    Opened = false;
}

bool TFakeComm::SendByte(quint8 value)
{
    if (!Opened)
        throw EDeviceError(QStringLiteral("Device not opened."));
    Sent.append(static_cast<char>(value));
    return true;
}

quint32 TFakeComm::ReadData(void* dest, quint32 count)
{
    if (FailRead)
        throw EDeviceError(QStringLiteral("Unable to read from port. (System error 5: Input/output error)"));
    LargestRead = std::max(LargestRead, count);
    const auto n = std::min<quint32>(count, static_cast<quint32>(Waiting.size()));
    std::memcpy(dest, Waiting.constData(), n);
    Waiting.remove(0, n);
    return n;
}

void TFakeComm::Deliver(const QByteArray& bytes)
{
    Waiting.append(bytes);
    Raise(static_cast<quint32>(Waiting.size()));
}

void TFakeComm::Raise(quint32 received)
{
    if (OnData)
        OnData(this, received);
}
