/*
 * Turns the [Plant] section of the settings into plant figures and works out from them the yield
 * to expect, the yield per kWp, the money earned and the CO2 figure of an energy.
 * ReadPlantSettings starts from the defaults and replaces them key by key; the entries it collects
 * in Problems are shown by PlantLine as not used. Both range functions build on ExpectedMonthWh
 * and spread a month evenly over its days. Without a peak power there is no expectation and no
 * yield per kWp, while Earnings and Co2Grams still work. Energies come in as Wh and the figures
 * are per kWh, hence the factors of 1000.
 */
#include "historyview/PlantFigures.h"

#include "logfile/EnergyFormat.h"
#include "settings/SettingsFile.h"

#include <QCoreApplication>
#include <QRegularExpression>

#include <cmath>
#include <numeric>

namespace {

// The texts of this file, for the translation tools.
class TPlantText {
    // The translation context: translations are looked up under this name, so renaming it detaches
    // the existing ones.
    Q_DECLARE_TR_FUNCTIONS(TPlantFigures)
};

const QString kSection = QStringLiteral("Plant");

// A number of the section: nothing when the key is missing; a value that
// cannot be read, or is below min, is named in problems.
std::optional<double> ReadNumber(const QByteArray& settings, const QString& key, double min, QStringList& problems)
{
    const QString text = ReadProfileString(settings, kSection, key, QString());
    if (text.isEmpty())
        return std::nullopt;
    const std::optional<double> value = ProfileNumber(text);
    if (!value || *value < min) {
        // Kept as key=text, just as it was read, so that PlantLine can quote it.
        problems << key + QLatin1Char('=') + text;
        return std::nullopt;
    }
    return value;
}

QString Default(bool isDefault)
{
    return isDefault ? QLatin1Char(' ') + TPlantText::tr("(default)") : QString();
}

// The fewest decimals, up to most, that show the value without loss: 9.75 gives 97.5 at one
// decimal and 975 at two, so 2.
int DecimalsOf(double value, int most)
{
    for (int d = 0; d < most; ++d) {
        const double scaled = value * std::pow(10.0, d);
        // The tolerance absorbs binary rounding, since a decimal fraction times a power of ten may
        // miss the whole number slightly.
        if (std::fabs(scaled - std::round(scaled)) < 1e-9)
            return d;
    }
    return most;
}

} // namespace

const std::array<double, 12>& CentralEuropeanShares()
{
    // Weights from January to December. They add up to 100, but only their ratio counts, because
    // ExpectedMonthWh divides by the sum.
    static const std::array<double, 12> shares{3, 5, 8, 11, 13, 13, 13, 12, 9, 6, 4, 3};
    return shares;
}

TPlantSettings::TPlantSettings() : MonthlyShares(CentralEuropeanShares())
{
}

TPlantSettings ReadPlantSettings(const QByteArray& settings)
{
    TPlantSettings plant;
    // A peak power of 0 passes ReadNumber's minimum, so it is named as a problem in the else
    // branch; a negative one has been named by ReadNumber already. PeakPowerKWp is thus set only
    // above 0, which SpecificYield needs for its division.
    if (const std::optional<double> kwp = ReadNumber(settings, QStringLiteral("PeakPower"), 0, plant.Problems);
        kwp && *kwp > 0)
        plant.PeakPowerKWp = *kwp;
    else if (kwp)
        plant.Problems << QStringLiteral("PeakPower=") + ReadProfileString(settings, kSection, QStringLiteral("PeakPower"), {});
    if (const std::optional<double> tariff = ReadNumber(settings, QStringLiteral("Tariff"), 0, plant.Problems)) {
        plant.Tariff = *tariff;
        plant.TariffIsDefault = false;
    }
    const QString currency = ReadProfileString(settings, kSection, QStringLiteral("Currency"), QString()).trimmed();
    if (!currency.isEmpty()) {
        plant.Currency = currency.left(12);
        plant.CurrencyIsDefault = false;
    }
    if (const std::optional<double> co2 = ReadNumber(settings, QStringLiteral("CO2"), 0, plant.Problems)) {
        plant.Co2GramsPerKWh = *co2;
        plant.Co2IsDefault = false;
    }
    if (const std::optional<double> yield = ReadNumber(settings, QStringLiteral("AnnualYield"), 0, plant.Problems);
        yield && *yield > 0) {
        plant.AnnualYieldKWhPerKWp = *yield;
        plant.AnnualYieldIsDefault = false;
    }
    const QString shares = ReadProfileString(settings, kSection, QStringLiteral("MonthlyShares"), QString());
    if (!shares.trimmed().isEmpty()) {
        // Blanks and semicolons separate the shares; a comma does not.
        const QStringList parts = shares.split(QRegularExpression(QStringLiteral("[\\s;]+")), Qt::SkipEmptyParts);
        // Filled apart from the settings and copied only when all twelve shares are good, so a
        // faulty list never mixes with the defaults.
        std::array<double, 12> read{};
        bool ok = parts.size() == 12;
        for (int m = 0; ok && m < 12; ++m) {
            const std::optional<double> v = ProfileNumber(parts[m]);
            ok = v && *v >= 0;
            if (ok)
                read[static_cast<size_t>(m)] = *v;
        }
        // Single months may be 0, but not all of them: ExpectedMonthWh divides by the sum.
        ok = ok && std::accumulate(read.begin(), read.end(), 0.0) > 0;
        if (ok) {
            plant.MonthlyShares = read;
            plant.SharesAreDefault = false;
        } else {
            plant.Problems << QStringLiteral("MonthlyShares=") + shares;
        }
    }
    return plant;
}

std::optional<double> ExpectedMonthWh(const TPlantSettings& plant, int month)
{
    if (!plant.PeakPowerKWp || month < 1 || month > 12)
        return std::nullopt;
    const double sum = std::accumulate(plant.MonthlyShares.begin(), plant.MonthlyShares.end(), 0.0);
    if (!(sum > 0))
        return std::nullopt;
    // For 10 kWp, 1000 kWh/kWp and a share of 13 out of 100 this gives 10 * 1000 * 1000 * 13 / 100
    // = 1,300,000 Wh.
    return *plant.PeakPowerKWp * plant.AnnualYieldKWhPerKWp * 1000.0 * plant.MonthlyShares[static_cast<size_t>(month - 1)]
        / sum;
}

std::optional<double> ExpectedWhForDays(const TPlantSettings& plant, const std::vector<TDayValue>& days,
                                        const QDate& from, const QDate& to)
{
    if (!plant.PeakPowerKWp)
        return std::nullopt;
    // With a peak power but no day in the range the result is 0, not nullopt.
    double expected = 0;
    for (const TDayValue& day : days) {
        if (day.Day < from || day.Day > to)
            continue;
        // The dereference needs shares with a sum above 0, which the defaults and
        // ReadPlantSettings provide. Days absent from the list add nothing, so the sum fits the
        // energy of the days that have a value.
        expected += *ExpectedMonthWh(plant, day.Day.month()) / day.Day.daysInMonth();
    }
    return expected;
}

std::optional<double> ExpectedWhForPeriod(const TPlantSettings& plant, const QDate& from, const QDate& to)
{
    if (!plant.PeakPowerKWp || !from.isValid() || !to.isValid() || to < from)
        return std::nullopt;
    double expected = 0;
    // Whole months at once, the days of cut months by their share.
    for (QDate first(from.year(), from.month(), 1); first <= to; first = first.addMonths(1)) {
        const QDate last(first.year(), first.month(), first.daysInMonth());
        // Clamps the month to the range; the + 1 counts both end days. From 16 June to 15 July,
        // June gives 14 + 1 = 15 of 30 days and July 15 of 31.
        const qint64 days = std::max(first, from).daysTo(std::min(last, to)) + 1;
        expected += *ExpectedMonthWh(plant, first.month()) * static_cast<double>(days) / first.daysInMonth();
    }
    return expected;
}

std::optional<double> SpecificYield(const TPlantSettings& plant, double wh)
{
    if (!plant.PeakPowerKWp)
        return std::nullopt;
    return wh / 1000.0 / *plant.PeakPowerKWp;
}

double Earnings(const TPlantSettings& plant, double wh)
{
    return wh / 1000.0 * plant.Tariff;
}

double Co2Grams(const TPlantSettings& plant, double wh)
{
    return wh / 1000.0 * plant.Co2GramsPerKWh;
}

QString FormatMoney(double amount, const QString& currency, const TRegionalSettings& regional)
{
    return FormatFixed(amount, 2, regional) + QLatin1Char(' ') + currency;
}

QString FormatCo2(double grams, const TRegionalSettings& regional)
{
    // The unit is chosen by size, so a negative amount gets the same one as its positive
    // counterpart.
    const double g = std::fabs(grams);
    if (g < 1000)
        return FormatFixed(grams, 0, regional) + QStringLiteral(" g");
    // Two decimals below 10 kg, one from there on: 9,876 g reads as 9.88 kg, 12,345 g as 12.3 kg.
    // Tonnes change over at 100 t.
    if (g < 1e6)
        return FormatFixed(grams / 1000, g < 1e4 ? 2 : 1, regional) + QStringLiteral(" kg");
    return FormatFixed(grams / 1e6, g < 1e8 ? 2 : 1, regional) + QStringLiteral(" t");
}

QString PlantLine(const TPlantSettings& plant, const TRegionalSettings& regional)
{
    const QString dot = QStringLiteral(" \u00b7 ");
    QStringList parts;
    parts << (plant.PeakPowerKWp ? FormatFixed(*plant.PeakPowerKWp, DecimalsOf(*plant.PeakPowerKWp, 3), regional)
                                       + QStringLiteral(" kWp")
                                 : TPlantText::tr("peak power not set (PeakPower= in [Plant])"));
    // At least two decimals as for money, up to four for finer tariffs: 0.3 is shown with two,
    // 0.0786 with four. The default mark needs both tariff and currency unset, as they form one
    // figure here.
    parts << FormatFixed(plant.Tariff, std::max(2, DecimalsOf(plant.Tariff, 4)), regional) + QLatin1Char(' ')
            + plant.Currency + QStringLiteral("/kWh") + Default(plant.TariffIsDefault && plant.CurrencyIsDefault);
    parts << FormatFixed(plant.Co2GramsPerKWh, DecimalsOf(plant.Co2GramsPerKWh, 1), regional)
            + QStringLiteral(" g CO2/kWh") + Default(plant.Co2IsDefault);
    parts << TPlantText::tr("%1 kWh/kWp a year").arg(FormatFixed(plant.AnnualYieldKWhPerKWp, 0, regional))
            + Default(plant.AnnualYieldIsDefault);
    parts << (plant.SharesAreDefault ? TPlantText::tr("monthly shares: Central European (default)") : TPlantText::tr("monthly shares: own"));
    QString line = TPlantText::tr("Plant: %1").arg(parts.join(dot));
    if (!plant.Problems.isEmpty())
        line += dot + TPlantText::tr("not used: %1").arg(plant.Problems.join(QStringLiteral(", ")));
    return line;
}
