/*
 * Scales four raw message bytes into integer readings.
 */
#include "link/LiveValues.h"

TLiveValues DecodeLiveValues(const std::uint8_t* message)
{
    TLiveValues v;
    v.Leistung = (message[1] * 110) / 8;
    v.SolarU = (message[2] * 4) / 3;
    v.NetzU = message[3];
    // A byte of 179 gives -3 / 2 = -1.
    v.Temperatur = (3 * (static_cast<int>(message[4]) - 180)) / 2; // C++ '/' truncates toward zero
    return v;
}
