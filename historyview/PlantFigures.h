#pragma once

#include "archive/Archive.h"
#include "logfile/Regional.h"

#include <QByteArray>
#include <QDate>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>
#include <vector>

// The plant's own figures, from the section [Plant] of the settings file,
// and what follows from them for the energy of a period: yield per kWp,
// money earned, CO2 avoided and the yield to expect.
//
//   [Plant]
//   ; peak power in kWp (no default: without it no yield per kWp and no
//   ; expected yield)
//   PeakPower=5.4
//   ; feed-in tariff per kWh, and its currency (default 0.08 EUR)
//   Tariff=0.082
//   Currency=EUR
//   ; CO2 avoided per kWh fed in, in grams (default 400)
//   CO2=400
//   ; yield a year per kWp, in kWh (default 950, Central Europe)
//   AnnualYield=950
//   ; the share of each month in the year's yield, January first, in any
//   ; unit (they are taken relative to their sum); default a plain Central
//   ; European table
//   MonthlyShares=3 5 8 11 13 13 13 12 9 6 4 3
//
// Numbers take "." or "," as the decimal point. A value that cannot be read
// is not used (its default is) and is named in Problems.

struct TPlantSettings {
    std::optional<double> PeakPowerKWp;
    double Tariff = 0.08;
    bool TariffIsDefault = true;
    QString Currency = QStringLiteral("EUR");
    bool CurrencyIsDefault = true;
    double Co2GramsPerKWh = 400;
    bool Co2IsDefault = true;
    double AnnualYieldKWhPerKWp = 950;
    bool AnnualYieldIsDefault = true;
    std::array<double, 12> MonthlyShares{};
    bool SharesAreDefault = true;
    // "CO2=abc", one a value that could not be used.
    QStringList Problems;

    TPlantSettings();
};

// The default monthly shares (percent of a year's yield, January first).
const std::array<double, 12>& CentralEuropeanShares();

// The section [Plant] of a settings file's bytes.
TPlantSettings ReadPlantSettings(const QByteArray& settings);

// The yield to expect of a whole month (Wh); nothing without a peak power.
std::optional<double> ExpectedMonthWh(const TPlantSettings& plant, int month);
// The yield to expect of the days of from..to that have a value: for each
// such day its month's expected yield divided by the month's days. So a
// month with 16 of 30 days is measured against 16 days' share, not the whole
// month's. Nothing without a peak power.
std::optional<double> ExpectedWhForDays(const TPlantSettings& plant, const std::vector<TDayValue>& days,
                                        const QDate& from, const QDate& to);
// The yield to expect of every day from..to, with a value or not.
std::optional<double> ExpectedWhForPeriod(const TPlantSettings& plant, const QDate& from, const QDate& to);

// Yield per kWp (kWh/kWp) of wh; nothing without a peak power.
std::optional<double> SpecificYield(const TPlantSettings& plant, double wh);
// Money earned with wh at the tariff.
double Earnings(const TPlantSettings& plant, double wh);
// CO2 avoided by wh, in grams.
double Co2Grams(const TPlantSettings& plant, double wh);

// "12,34 EUR"; "850 g", "12,3 kg", "1,23 t" of CO2.
QString FormatMoney(double amount, const QString& currency, const TRegionalSettings& regional);
QString FormatCo2(double grams, const TRegionalSettings& regional);

// The line about the plant's figures: what is set and what is a default
// ("5,4 kWp · 0,082 EUR/kWh · 400 g CO2/kWh (default) · ...").
QString PlantLine(const TPlantSettings& plant, const TRegionalSettings& regional);
