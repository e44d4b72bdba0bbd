#pragma once

#include "link/CustomComm.h"

#include <QByteArray>

#include <algorithm>
#include <cstring>

// A serial link whose input is what the program hands it: for replaying
// recorded bytes to the window (snapshots of the window, measurements)
// without a device. Bytes given to Deliver wait, as in a port's input
// queue, until the data handler reads them; what the window sends is
// taken and dropped.
class TReplayComm : public TCustomComm {
public:
    using TCustomComm::TCustomComm;

    QString DeviceName() const override { return name_; }
    void SetDeviceName(const QString& name) override
    {
        if (!opened_)
            name_ = name;
    }
    bool GetOpened() const override { return opened_; }
    void OpenDevice() override { opened_ = true; }
    void CloseDevice() override
    {
        if (!opened_)
            throw EDeviceError(QStringLiteral("Device not opened."));
        opened_ = false;
    }
    bool SendByte(quint8) override
    {
        if (!opened_)
            throw EDeviceError(QStringLiteral("Device not opened."));
        return true;
    }
    quint32 ReadData(void* dest, quint32 count) override
    {
        const auto n = std::min<quint32>(count, static_cast<quint32>(waiting_.size()));
        std::memcpy(dest, waiting_.constData(), n);
        waiting_.remove(0, n);
        return n;
    }

    // One data event for the given bytes, as the line brings them.
    void Deliver(const QByteArray& bytes)
    {
        waiting_.append(bytes);
        if (OnData)
            OnData(this, static_cast<quint32>(waiting_.size()));
    }

private:
    QString name_ = QStringLiteral("COM1");
    bool opened_ = false;
    QByteArray waiting_;
};
