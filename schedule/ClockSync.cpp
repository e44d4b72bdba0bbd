#include "schedule/ClockSync.h"

#include "base/SystemErrors.h"

#include <QLocale>

#if defined(Q_OS_LINUX)
#include <sys/timex.h>

#include <cerrno>
#endif

TClockSync ClockSyncFromAdjtime(int result, int status, int error)
{
#if defined(Q_OS_LINUX)
    if (result == -1)
        return {csUnknown, QStringLiteral("ntp_adjtime failed (%1); the PC's clock is taken as synchronised.")
                               .arg(SystemErrorText(error))};
    if (result == TIME_ERROR || (status & STA_UNSYNC) != 0)
        return {csUnsynchronised,
                QStringLiteral("The system says the PC's clock is not synchronised (ntp_adjtime: %1).")
                    .arg(result == TIME_ERROR ? QStringLiteral("TIME_ERROR") : QStringLiteral("STA_UNSYNC"))};
    return {csSynchronised, QStringLiteral("The system says a time service keeps the PC's clock synchronised.")};
#else
    Q_UNUSED(result);
    Q_UNUSED(status);
    Q_UNUSED(error);
    return {csUnknown, QStringLiteral("This system has no ntp_adjtime; the PC's clock is taken as synchronised.")};
#endif
}

#if defined(Q_OS_LINUX)

TClockSync SystemClockSynchronised()
{
    timex tx{};
    tx.modes = 0; // read only: any user may
    const int result = ::ntp_adjtime(&tx);
    return ClockSyncFromAdjtime(result, tx.status, result == -1 ? errno : 0);
}

#elif defined(Q_OS_WIN)

// Windows tells a program without administrator rights nothing reliable
// about its time service: the state of W32Time's last synchronisation is
// only in w32tm's output and the registry of the service, and
// GetSystemTimeAdjustment(Precise) says whether the clock is being slewed,
// not whether it ever reached a server. So the answer is "unknown", taken
// as synchronised; PcClockPlausible and the two-day limit on setting the
// logger's clock still catch a clock that is plainly wrong.
TClockSync SystemClockSynchronised()
{
    return {csUnknown, QStringLiteral("Windows does not tell whether its time service has synchronised the PC's "
                                      "clock; it is taken as synchronised.")};
}

#else

TClockSync SystemClockSynchronised()
{
    return ClockSyncFromAdjtime(0, 0, 0);
}

#endif

bool PcClockPlausible(const QDateTime& now, const QDateTime& newestSampleInArchive, const QDate& buildDate)
{
    if (!now.isValid())
        return false;
    if (newestSampleInArchive.isValid() && now < newestSampleInArchive)
        return false;
    if (buildDate.isValid() && now.date() < buildDate.addDays(-1))
        return false;
    return true;
}

QDate ProgramBuildDate()
{
    // "Mmm dd yyyy", the day padded with a blank.
    const QString text = QString::fromLatin1(__DATE__).simplified();
    return QLocale::c().toDate(text, QStringLiteral("MMM d yyyy"));
}
