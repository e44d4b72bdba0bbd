#pragma once

#include <QtGlobal>

#include <vector>

// The marks the Linux terminal layer puts into received data once told to
// mark line errors (PARMRK set, IGNPAR clear, INPCK set): a byte that came
// with a framing or parity error, X, arrives as \377 \0 X, and a byte 0xFF
// that came without one as \377 \377. The decoder undoes that, byte for
// byte in place, and counts the errored bytes. A mark may be split across
// reads; its start waits in the decoder for the next call. A \377 followed
// by anything else (which the kernel does not send) is passed as it is.
class TLineMarkDecoder {
public:
    // Appends the data bytes of in[0..n) to out.
    void Decode(const char* in, qsizetype n, std::vector<char>& out);

    // Bytes received with a line error, since construction.
    qint64 ErrorBytes() const { return errorBytes_; }

    // The start of a mark waits for its end.
    bool Pending() const { return state_ != sPlain; }

    // Forgets a mark begun (a device closed or opened afresh); the count
    // stays.
    void Reset() { state_ = sPlain; }

private:
    enum TState { sPlain, sEscape, sErrored };
    TState state_ = sPlain;
    qint64 errorBytes_ = 0;
};
