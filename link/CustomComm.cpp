/*
 * Builds the link's error texts in one place; a system error joins an operation text, a numeric
 * code and a description.
 */
#include "link/CustomComm.h"

QString DeviceNotOpenedText()
{
    return QStringLiteral("Device not opened.");
}

QString CannotOpenDeviceText(const QString& deviceName)
{
    return QStringLiteral("Cannot open device %1").arg(deviceName);
}

QString WriteFailedText()
{
    return QStringLiteral("Unable to write to port.");
}

QString ReadFailedText()
{
    return QStringLiteral("Unable to read from port.");
}

// The description is filled in last, so a percent sign in it is not taken for a place marker.
QString SystemErrorMessage(const QString& operation, int code, const QString& description)
{
#ifdef Q_OS_WIN
    return QStringLiteral("%1 (Win32 error %2: %3)").arg(operation).arg(code).arg(description);
#else
    return QStringLiteral("%1 (System error %2: %3)").arg(operation).arg(code).arg(description);
#endif
}
