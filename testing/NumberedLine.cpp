/*
 * Builds live-values messages that carry a number, finds that number again in decoded values, and
 * plays chunks into a pty from a second thread. NumberOfLive() inverts NumberedLive() by decoding
 * candidates and comparing. The sending thread reports through atomics that can be read while it
 * runs.
 */
#include "testing/NumberedLine.h"

#include "link/Framing.h"
#include "pty/PtyPair.h"

#include <chrono>

#include <poll.h>

QByteArray NumberedLive(int number)
{
    QByteArray m(kLiveValuesSize, '\0');
    m[0] = static_cast<char>(kLiveValuesLead);
    // Six bits of the number go into each of these two bytes: 1000 = 15 * 64 + 40 gives 0x68 and
    // 0x8F. 4096 would give the same message as 0.
    m[1] = static_cast<char>(0x40 + (number & 0x3F));
    m[2] = static_cast<char>(0x80 + ((number >> 6) & 0x3F));
    m[3] = static_cast<char>(0xE6);
    m[4] = static_cast<char>(0xC0);
    m[5] = static_cast<char>(number & 0xFF);
    return m;
}

int NumberOfLive(const TLiveValues& values)
{
    // Power and solar voltage decode the bytes 0x40..0x7F and 0x80..0xBF
    // one to one.
    for (int low = 0; low < 64; ++low) {
        const QByteArray m = NumberedLive(low);
        if (DecodeLiveValues(reinterpret_cast<const std::uint8_t*>(m.constData())).Leistung != values.Leistung)
            continue;
        // The low six bits are settled here, so at most 128 candidates are decoded, not 4096.
        for (int high = 0; high < 64; ++high) {
            const QByteArray n = NumberedLive(high * 64 + low);
            const TLiveValues d = DecodeLiveValues(reinterpret_cast<const std::uint8_t*>(n.constData()));
            if (d.SolarU == values.SolarU)
                return d.NetzU == values.NetzU && d.Temperatur == values.Temperatur ? high * 64 + low : -1;
        }
        return -1;
    }
    return -1;
}

QList<int> NumberRange(int first, int count)
{
    QList<int> r;
    for (int i = 0; i < count; ++i)
        r << first + i;
    return r;
}

void TLineSender::Send(QList<QByteArray> chunks)
{
    // Join() must come before another Send(): assigning to a thread that is still joinable ends
    // the program.
    thread_ = std::thread([this, chunks = std::move(chunks)] {
        auto next = std::chrono::steady_clock::now();
        for (const QByteArray& chunk : chunks) {
            if (StopWhenHungUp) {
                pollfd p{pty_.MasterFd(), POLLOUT, 0};
                if (::poll(&p, 1, 0) > 0 && (p.revents & POLLHUP) != 0)
                    break;
            }
            if (!pty_.Write(chunk))
                failed_ = true;
            ++sent_;
            // Deadlines add up from the start, so a late write does not push back the chunks after
            // it.
            next += IntervalMs > 0 ? std::chrono::microseconds(1000 * IntervalMs)
                                   : std::chrono::microseconds(3438 * chunk.size());
            std::this_thread::sleep_until(next);
        }
        done_ = true;
    });
}

void TLineSender::Join()
{
    if (thread_.joinable())
        thread_.join();
}
