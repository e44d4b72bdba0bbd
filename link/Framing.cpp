/*
 * Classifies a collection by its byte count and lead byte, and renders bytes as hex lines.
 */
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
    // Six bytes with another lead end up here too and go on collecting toward 255.
    return coCollecting;
}

QString HexEchoBlock(const std::uint8_t* bytes, std::size_t count)
{
    // Three characters per byte, all of them written by the loop.
    QString text(static_cast<qsizetype>(count * 3), Qt::Uninitialized);
    QChar* out = text.data();
    for (std::size_t i = 0; i < count; ++i) {
        *out++ = QLatin1Char(kHexDigits[bytes[i] >> 4]);
        *out++ = QLatin1Char(kHexDigits[bytes[i] & 0x0F]);
        *out++ = QLatin1Char('\n');
    }
    return text;
}
