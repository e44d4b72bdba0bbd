#pragma once

#include "link/CustomComm.h"

class QSerialPort;

// The serial link on Qt Serial Port, with the logger's fixed line settings:
// 3200 bit/s, 8 data bits, no parity, 2 stop bits, no flow control, RTS and
// DTR off, every byte value passed unchanged, exclusive use.
class TXComm : public TCustomComm {
    Q_OBJECT
public:
    explicit TXComm(QObject* parent = nullptr);
    ~TXComm() override; // closes a device that is still open

    static constexpr qint32 kBaudValue = 3200;
    static constexpr qint64 kInputSize = 2048;
    static constexpr qint64 kOutputSize = 2048;
    static constexpr int kInputTimeoutMs = 500;
    static constexpr int kOutputTimeoutMs = 500;

    QString DeviceName() const override;
    void SetDeviceName(const QString& name) override;
    bool GetOpened() const override;
    void OpenDevice() override;
    void CloseDevice() override;
    bool SendByte(quint8 value) override;
    quint32 ReadData(void* dest, quint32 count) override;

    // The open port, for tests that look at the device; null while closed.
    QSerialPort* Port() const { return port_; }

private:
    QString deviceName_ = QStringLiteral("COM1");
    QSerialPort* port_ = nullptr;
};
