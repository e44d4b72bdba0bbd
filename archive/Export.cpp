/*
 * Writes day totals and live samples as CSV bytes. DailyCsv keeps the order of the days it is
 * given; SamplesCsv merges raw samples and folded minutes by time and sends both through
 * SampleLine, so their lines look alike.
 */
#include "archive/Export.h"

#include <QDateTime>

#include <cmath>

namespace {

QByteArray SampleLine(qint64 msecs, long long p, long long us, long long un, long long t, const QTimeZone& zone)
{
    // The zone makes the ISO text carry its offset. Milliseconds are dropped, so samples within
    // one second show the same time.
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(msecs, zone);
    return at.toString(Qt::ISODate).toUtf8() + ';' + QByteArray::number(p) + ';' + QByteArray::number(us) + ';'
        + QByteArray::number(un) + ';' + QByteArray::number(t) + "\r\n";
}

long long Rounded(double mean)
{
    // Halves go away from zero: 230.5 gives 231, -0.5 gives -1.
    return std::llround(mean);
}

} // namespace

QByteArray DailyCsv(const std::vector<TDayValue>& days)
{
    QByteArray csv = "date;Wh\r\n";
    for (const TDayValue& d : days)
        csv += d.Day.toString(Qt::ISODate).toUtf8() + ';' + QByteArray::number(d.Wh) + "\r\n";
    return csv;
}

QByteArray SamplesCsv(const TDaySamples& samples, const QTimeZone& zone)
{
    QByteArray csv = "time;P;Us;Un;T\r\n";
    // Raw samples and folded minutes, merged in time order.
    size_t r = 0;
    size_t m = 0;
    while (r < samples.Raw.size() || m < samples.Minutes.size()) {
        // Both lists must be sorted by time already. At equal times the raw sample goes first;
        // once one list is used up, the other is copied to its end.
        const bool takeRaw = m >= samples.Minutes.size()
            || (r < samples.Raw.size() && samples.Raw[r].MSecs <= samples.Minutes[m].MSecs);
        if (takeRaw) {
            const TSample& s = samples.Raw[r++];
            csv += SampleLine(s.MSecs, s.Values.Leistung, s.Values.SolarU, s.Values.NetzU, s.Values.Temperatur, zone);
        } else {
            const TMinuteSample& s = samples.Minutes[m++];
            csv += SampleLine(s.MSecs, Rounded(s.Leistung.Mean), Rounded(s.SolarU.Mean), Rounded(s.NetzU.Mean),
                              Rounded(s.Temperatur.Mean), zone);
        }
    }
    return csv;
}
