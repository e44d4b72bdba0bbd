/*
 * Turns port names into device paths, trying the caller's overrides first and the host's own rule
 * after them.
 */
#include "link/PortNames.h"

QString PortName(int index)
{
    return QStringLiteral("COM%1").arg(index + 1);
}

QString DevicePathFor(const QString& name, const QMap<QString, QString>& overrides)
{
    // Keys are compared one by one because the map's own lookup respects case; an entry with an
    // empty path is passed over.
    for (auto it = overrides.cbegin(); it != overrides.cend(); ++it) {
        if (it.key().compare(name, Qt::CaseInsensitive) == 0 && !it.value().isEmpty())
            return it.value();
    }
#ifdef Q_OS_WIN
    // The device namespace "\\.\" reaches every port, COM10 and above
    // included, and nothing but a device.
    if (name.startsWith(QLatin1String("\\\\.\\")) || name.startsWith(QLatin1String("//./")))
        return name;
    return QStringLiteral("\\\\.\\") + name;
#else
    // The index is one below the port number, so "com3" gives /dev/ttyS2.
    for (int i = 0; i < kPortCount; ++i) {
        if (name.compare(PortName(i), Qt::CaseInsensitive) == 0)
            return QStringLiteral("/dev/ttyS%1").arg(i);
    }
    return name;
#endif
}
