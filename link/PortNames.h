#pragma once

#include <QMap>
#include <QString>

// The four port names that the window offers.
inline constexpr int kPortCount = 4;
QString PortName(int index); // "COM1" .. "COM4"

// The device that a port name stands for on this host. On Windows the names
// are the devices, opened as "\\.\<name>" unless overrides maps the name or
// the name is a device path already. Elsewhere "COM1" to "COM4" stand for /dev/ttyS0 to
// /dev/ttyS3 unless overrides maps the name (compared without regard to
// case) to another path; any other name is used as it is.
QString DevicePathFor(const QString& name, const QMap<QString, QString>& overrides);
