#include "link/Framing.h"

namespace {
constexpr char kHexDigits[] = "0123456789ABCDEF";
}

TCollection ClassifyCollection(int count, std::uint8_t firstByte)
{
    if (count == kLiveValuesSize && firstByte == kLiveValuesLead)
        return coLiveValues;
    if (count == kEnergyDumpSize)
        return coEnergyDump;
    if (count > kEnergyDumpSize)
        return coOverlong;
    return coCollecting;
}

QString HexEchoLine(std::uint8_t value)
{
    const QChar digits[2] = {QLatin1Char(kHexDigits[value >> 4]), QLatin1Char(kHexDigits[value & 0x0F])};
    return QString(digits, 2);
}

void SetHexEchoLine(QString& line, std::uint8_t value)
{
    line.resize(2);
    QChar* out = line.data();
    out[0] = QLatin1Char(kHexDigits[value >> 4]);
    out[1] = QLatin1Char(kHexDigits[value & 0x0F]);
}

QString HexEchoBlock(const std::uint8_t* bytes, std::size_t count)
{
    QString text(static_cast<qsizetype>(count * 3), Qt::Uninitialized);
    QChar* out = text.data();
    for (std::size_t i = 0; i < count; ++i) {
        *out++ = QLatin1Char(kHexDigits[bytes[i] >> 4]);
        *out++ = QLatin1Char(kHexDigits[bytes[i] & 0x0F]);
        *out++ = QLatin1Char('\n');
    }
    return text;
}
