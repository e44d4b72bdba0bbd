/*
 * Keeps the device name and answers each open, close, send or read with EDeviceError. Since port_
 * stays null here, GetOpened() returns false and SetDeviceName takes every name it is given.
 */
#include "link/XComm.h"

// Placeholder link; the Qt Serial Port implementation follows.
TXComm::TXComm(QObject* parent) : TCustomComm(parent) {}
TXComm::~TXComm() = default;
QString TXComm::DeviceName() const { return deviceName_; }
void TXComm::SetDeviceName(const QString& name) { if (!port_) deviceName_ = name; }
bool TXComm::GetOpened() const { return port_ != nullptr; }
void TXComm::OpenDevice() { throw EDeviceError(QStringLiteral("Cannot open device %1").arg(deviceName_)); }
void TXComm::CloseDevice() { throw EDeviceError(QStringLiteral("Device not opened.")); }
bool TXComm::SendByte(quint8) { throw EDeviceError(QStringLiteral("Device not opened.")); }
quint32 TXComm::ReadData(void*, quint32) { throw EDeviceError(QStringLiteral("Device not opened.")); }
