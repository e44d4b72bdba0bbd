#pragma once

#include "link/CustomComm.h"

#include <QByteArray>
#include <QStringList>

#include <functional>

// A stand-in for the serial link's read contract, for tests of what the
// window does with received bytes: bytes handed to Deliver wait until the
// data handler reads them.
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

    // Appends bytes to those waiting and raises the data event with the
    // number waiting.
    void Deliver(const QByteArray& bytes);
    // Raises the data event with a given count, whatever is waiting.
    void Raise(quint32 received);

    QString Name = QStringLiteral("COM1");
    bool Opened = false;
    bool FailOpen = false;
    bool FailRead = false;
    QByteArray Waiting;
    QByteArray Sent;
    QStringList Calls; // "open COM2", "close", ...
    std::function<void()> WhileClosing;
    quint32 LargestRead = 0;
};
