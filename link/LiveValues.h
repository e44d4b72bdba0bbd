#pragma once

#include <cstdint>

// The four readings of a live-values message, scaled with integer arithmetic
// (divisions truncate toward zero).
struct TLiveValues {
    int Leistung = 0;   // power: byte 1 * 110 / 8
    int SolarU = 0;     // solar voltage: byte 2 * 4 / 3
    int NetzU = 0;      // grid voltage: byte 3
    int Temperatur = 0; // temperature: 3 * (byte 4 - 180) / 2
};

// Decodes the 6 bytes of a live-values message (byte 0 is the lead byte 0x11,
// byte 5 is not interpreted).
TLiveValues DecodeLiveValues(const std::uint8_t* message);
