#include "ArchiveGenerator.h"

#include "link/EnergyDump.h"
#include "link/Framing.h"
#include "link/LiveValues.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr qint64 kDayMSecs = 86400000;

// A fixed pseudo-random number in [0, 1) for a key.
double Noise(quint64 key)
{
    key ^= key >> 33;
    key *= 0xff51afd7ed558ccdULL;
    key ^= key >> 33;
    key *= 0xc4ceb9fe1a85ec53ULL;
    key ^= key >> 33;
    // The top 53 bits are what a double holds exactly, so the quotient never rounds up to 1.
    return static_cast<double>(key >> 11) / static_cast<double>(1ULL << 53);
}

// Clear-sky share of the day's sun: 1 at midsummer, low in winter.
double Season(const QDate& day)
{
    return 0.5 + 0.5 * std::cos(2 * kPi * (day.dayOfYear() - 172) / 365.25);
}

// Cloudiness of a day: mostly sunny, some grey days.
double Weather(const QDate& day)
{
    const double n = Noise(static_cast<quint64>(day.toJulianDay()));
    // Grey days, a fifth of the range of n, get 0.15 to below 0.35; the others get 0.72 to below
    // 1.
    return n < 0.2 ? 0.15 + n : 0.65 + 0.35 * n;
}

} // namespace

QByteArray GeneratedDump(const QDate& lastDay, const QDate& firstDay, int lastDayWh)
{
    const QDate start = std::max(lastDay.addDays(1 - kMaxDumpDays), firstDay.isValid() ? firstDay : QDate(1, 1, 1));
    std::vector<std::uint16_t> values;
    for (QDate day = start; day <= lastDay; day = day.addDays(1))
        values.push_back(static_cast<std::uint16_t>(GeneratedDayWh(day))); // 4000 to 22000
    if (lastDayWh >= 0 && !values.empty())
        values.back() = static_cast<std::uint16_t>(std::min(lastDayWh, GeneratedDayWh(lastDay)));
    return BuildEnergyDump(start.month(), start.day(), values);
}

int GeneratedWhUntil(const QDate& day, const QTime& until)
{
    // The share of the day's sun up to then, minute by minute, of the
    // day's energy.
    const qint64 midnight = QDateTime(day, QTime(0, 0)).toMSecsSinceEpoch();
    double before = 0;
    double all = 0;
    for (int minute = 0; minute < 24 * 60; ++minute) {
        const int msecs = minute * 60000;
        const double watts = GeneratedLiveValues(day, msecs, midnight + msecs).Leistung;
        all += watts;
        if (msecs < until.msecsSinceStartOfDay())
            before += watts;
    }
    return all > 0 ? static_cast<int>(std::lround(GeneratedDayWh(day) * before / all)) : 0;
}

int GeneratedDayWh(const QDate& day)
{
    // Depends on the day alone, so the overlapping dumps of successive read-outs agree. At
    // midsummer with a Weather of 0.25 it gives about 8500 Wh.
    return static_cast<int>(4000 + 18000 * Season(day) * Weather(day));
}

TLiveValues GeneratedLiveValues(const QDate& day, int msecsOfDay, qint64 msecsSinceEpoch)
{
    const double hour = msecsOfDay / 3600000.0;
    // Daylight from about 9 to 17 o'clock in winter, 5 to 21 in summer;
    // no sun outside it (the cosine alone would rise again at night when
    // the half day is short).
    const double halfDay = 4 + 4 * Season(day);
    const double fromNoon = std::fabs(hour - 13);
    const double sun = fromNoon < halfDay ? std::cos(fromNoon / halfDay * kPi / 2) : 0;
    const double flicker = 0.85 + 0.15 * Noise(static_cast<quint64>(msecsSinceEpoch / 60000));
    const double light = sun > 0 ? sun * Weather(day) * flicker : 0; // 0 to below 1
    // The power's peak such that the day's power adds up to about its
    // energy (GeneratedDayWh): the cosine over the day gives 4 / pi half
    // days, the flicker 0.925 on average; one power byte is 110 / 8 W.
    const double peakWatts = GeneratedDayWh(day) * kPi / (0.925 * 4 * halfDay);
    const double powerByte = sun > 0 ? std::min(200.0, sun * flicker * peakWatts * 8 / 110) : 0;
    // The logger's message, scaled as the program scales it: power byte up
    // to 200, solar voltage byte 150 to 239 in daylight (0 at night), grid
    // voltage about 230 V, temperature byte 190 to 219.
    std::uint8_t message[kLiveValuesSize] = {kLiveValuesLead};
    message[1] = static_cast<std::uint8_t>(std::lround(powerByte));
    message[2] = static_cast<std::uint8_t>(light > 0 ? 150 + static_cast<int>(light * 90) : 0);
    message[3] = static_cast<std::uint8_t>(225 + static_cast<int>(Noise(static_cast<quint64>(msecsSinceEpoch / 1000)) * 10));
    message[4] = static_cast<std::uint8_t>(190 + static_cast<int>(light * 30));
    return DecodeLiveValues(message);
}

TArchiveGenResult GenerateArchive(TArchive& archive, const TArchiveGenOptions& options)
{
    TArchiveGenResult result;
    QElapsedTimer clock;

    clock.start();
    // Nothing after the moment of running: a real read-out of today must
    // win over generated ones.
    const QDateTime now = options.Now.isValid() ? options.Now : QDateTime::currentDateTime();
    const QDate lastDay = std::min(options.LastDay, now.date());
    const QDate firstReadout = lastDay.addYears(-options.Years).addDays(1);
    for (QDate day = firstReadout; day <= lastDay; day = day.addDays(1)) {
        // Read at 18:00, or, today before 18:00, a minute ago.
        const QDateTime readAt = std::min(QDateTime(day, QTime(18, 0)), now.addSecs(-60));
        if (readAt.date() != day)
            continue; // just after midnight: today has no read-out yet
        // No read-out on the days of a gap; those after it begin after it.
        QDate firstDay;
        bool inGap = false;
        for (const auto& [from, to] : options.Gaps) {
            inGap = inGap || (day >= from && day <= to);
            if (to < day && (!firstDay.isValid() || to.addDays(1) > firstDay))
                firstDay = to.addDays(1);
        }
        if (inGap)
            continue;
        // Read before the day's end, the logger holds the energy so far.
        const int soFar = readAt.time() < QTime(18, 0) ? GeneratedWhUntil(day, readAt.time()) : -1;
        archive.StoreReadout(LoggerReadout(GeneratedDump(day, firstDay, soFar), readAt, QStringLiteral("COM1")));
        ++result.Readouts;
        if (options.Progress && day.day() == 1 && day.month() == 1)
            options.Progress(QStringLiteral("read-outs up to %1").arg(day.toString(Qt::ISODate)));
    }
    result.ReadoutSeconds = clock.nsecsElapsed() / 1e9;

    clock.restart();
    std::vector<TSample> samples;
    const qint64 nowMSecs = now.toMSecsSinceEpoch();
    for (QDate day = lastDay.addDays(1 - options.LiveDays); day <= lastDay; day = day.addDays(1)) {
        const qint64 begin = QDateTime(day, QTime(0, 0)).toMSecsSinceEpoch();
        const qint64 end = std::min(QDateTime(day.addDays(1), QTime(0, 0)).toMSecsSinceEpoch(), nowMSecs + 1);
        samples.clear();
        for (qint64 t = begin; t < end; t += options.SampleIntervalMs)
            samples.push_back({t, GeneratedLiveValues(day, static_cast<int>(t - begin), t)});
        // An hour a transaction: the writer's one-second batches, bundled.
        for (size_t first = 0; first < samples.size(); first += 3600)
            archive.StoreSamples(samples.data() + first, std::min<size_t>(3600, samples.size() - first));
        result.Samples += static_cast<qint64>(samples.size());
        archive.FoldSamples(end - options.FoldAfterDays * kDayMSecs);
        if (options.Progress && day.day() == 1)
            options.Progress(QStringLiteral("live samples up to %1").arg(day.toString(Qt::ISODate)));
    }
    result.SampleSeconds = clock.nsecsElapsed() / 1e9;
    return result;
}
