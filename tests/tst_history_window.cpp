// The history window: the aggregation of daily values into the bars of days,
// months and years (leap years, year ends, gaps, months without a value),
// moving between views, the texts it shows; and the window itself on a small
// SQLite archive: bars, gaps and totals of each view, hover texts, CSV and
// PNG exports, a day's curve from raw samples and from minute rows (pinned
// against folding while it shows), imports by button and by drop, the same
// zoom and pan gestures as the main chart, and a database that cannot be
// opened.

#include "archive/ArchiveWriter.h"
#include "archive/Export.h"
#include "base/DateTime.h"
#include "link/EnergyDump.h"
#include "logfile/EnergyFormat.h"
#include "historyview/HistoryView.h"
#include "shell/HistoryWindow.h"
#include "shell/Translations.h"
#include "testing/FormFixture.h"
#include "testing/TestDesktop.h"
#include "shell/Unit1.h"
#include "widgets/HistoryChart.h"
#include "testing/TestMain.h"

#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QGroupBox>
#include <QProcess>
#include <QStandardPaths>
#include <QTableWidget>
#include <QToolButton>
#include <QTranslator>
#include <QFile>
#include <QHelpEvent>
#include <QImage>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolTip>
#include <QUrl>
#include <QtTest>

#include <cmath>
#include <ctime>
#include <memory>

#ifdef Q_OS_UNIX
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

Q_DECLARE_METATYPE(THistoryView)
Q_DECLARE_METATYPE(std::vector<TDayValue>)

namespace {

const QString kPlant = QStringLiteral("test");

TDayValue Day(const QString& iso, qint64 wh)
{
    return TDayValue{QDate::fromString(iso, Qt::ISODate), wh, 0};
}

// "2024-02-01..2024-02-29 3900 2/29", one bar a line, for short tables.
QStringList BarTexts(const std::vector<TEnergyBar>& bars)
{
    QStringList texts;
    for (const TEnergyBar& b : bars)
        texts << QStringLiteral("%1..%2 %3 %4/%5")
                     .arg(b.From.toString(Qt::ISODate), b.To.toString(Qt::ISODate))
                     .arg(b.Wh)
                     .arg(b.DaysCovered)
                     .arg(b.Days);
    return texts;
}

QString ViewText(const THistoryView& v)
{
    return QStringLiteral("%1 %2..%3 @%4")
        .arg(int(v.Kind))
        .arg(v.From.toString(Qt::ISODate), v.To.toString(Qt::ISODate), v.Anchor.toString(Qt::ISODate));
}

qint64 LocalMSecs(const QDate& day, const QTime& time)
{
    return QDateTime(day, time).toMSecsSinceEpoch();
}

// An energy log file as Save Data writes it: the start date, then a value a line.
QString WriteLogFile(const QDir& dir, const QString& name, const QDate& start, const QList<int>& values)
{
    QByteArray bytes = start.toString(QStringLiteral("dd.MM.yyyy")).toLatin1() + "\r\n";
    for (const int v : values)
        bytes += QByteArray::number(v) + "\r\n";
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

TLiveValues Power(int watts)
{
    return TLiveValues{watts, 300, 230, 30};
}

// The PC's time zone set to another for a while.
class TLocalZone {
public:
    explicit TLocalZone(const char* zone) : saved_(qgetenv("TZ"))
    {
        qputenv("TZ", zone);
        tzset();
    }
    ~TLocalZone()
    {
        if (saved_.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", saved_);
        tzset();
    }

private:
    QByteArray saved_;
};

// A small archive in a temporary folder, filled through TArchive:
//   30.12.2023 100, 31.12.2023 200, 01.01.2024 0, 02.01.2024 400,
//   28.02.2024 1000, 29.02.2024 2900, 01.03.2024 3000, 10.03.2024 500;
// raw samples on 1 March 2024 (12:00:00, 12:00:01, and 12:10:00 after a
// gap), folded minutes on 10 March 2024 (10:00 and 10:01).
struct TSmallArchive {
    QTemporaryDir Dir;
    TArchiveConfig Config;

    TSmallArchive() : Config(SqliteArchiveConfig(Dir.filePath(QStringLiteral("archive.sqlite")), kPlant))
    {
        TArchive archive(Config);
        const QDir dir(Dir.path());
        const QDate today(2024, 12, 1);
        archive.ImportFile(WriteLogFile(dir, QStringLiteral("a.txt"), QDate(2023, 12, 30), {100, 200, 0, 400}), today);
        archive.ImportFile(WriteLogFile(dir, QStringLiteral("b.txt"), QDate(2024, 2, 28), {1000, 2900, 3000}), today);
        archive.ImportFile(WriteLogFile(dir, QStringLiteral("c.txt"), QDate(2024, 3, 10), {500}), today);

        const QDate raw(2024, 3, 1);
        archive.StoreSamples({{LocalMSecs(raw, QTime(12, 0, 0)), Power(1500)},
                              {LocalMSecs(raw, QTime(12, 0, 1)), Power(1510)},
                              {LocalMSecs(raw, QTime(12, 10, 0)), Power(900)}});
        const QDate folded(2024, 3, 10);
        std::vector<TSample> samples;
        for (int s = 0; s < 120; ++s)
            samples.push_back({LocalMSecs(folded, QTime(10, 0).addSecs(s)), Power(s < 60 ? 600 + s : 800)});
        archive.StoreSamples(samples);
        archive.FoldSamples(LocalMSecs(folded.addDays(1), QTime(0, 0)), {LocalMSecs(raw, QTime(0, 0)),
                                                                          LocalMSecs(raw.addDays(1), QTime(0, 0))});
    }
};

// Three years: 16 June to the end of 2022 at 10 kWh a day, all of 2023 at
// 12 kWh, 2024 up to 14 June at 15 kWh, but 0 Wh on 5 March 2024.
struct TYearsArchive {
    QTemporaryDir Dir;
    TArchiveConfig Config;

    TYearsArchive() : Config(SqliteArchiveConfig(Dir.filePath(QStringLiteral("years.sqlite")), kPlant))
    {
        TArchive archive(Config);
        const QDir dir(Dir.path());
        const auto file = [&](const QString& name, const QDate& from, const QDate& to, int wh) {
            QList<int> values;
            for (QDate d = from; d <= to; d = d.addDays(1))
                values << (d == QDate(2024, 3, 5) ? 0 : wh);
            archive.ImportFile(WriteLogFile(dir, name, from, values), QDate(2024, 12, 1));
        };
        file(QStringLiteral("2022.txt"), QDate(2022, 6, 16), QDate(2022, 12, 31), 10000);
        file(QStringLiteral("2023.txt"), QDate(2023, 1, 1), QDate(2023, 12, 31), 12000);
        file(QStringLiteral("2024.txt"), QDate(2024, 1, 1), QDate(2024, 6, 14), 15000);
    }
};

// A window on an archive, shown, with a desktop whose clock says 15 June
// 2024, and a settings file with the given text.
struct TWindowFixture {
    TTestDesktop Desktop;
    std::unique_ptr<THistoryWindow> Window;

    explicit TWindowFixture(const TArchiveConfig& config, TArchiveWriter* writer = nullptr,
                            const QByteArray& settings = QByteArray())
    {
        Desktop.Clock = QDateTime(QDate(2024, 6, 15), QTime(10, 0));
        if (!settings.isEmpty()) {
            Desktop.UseTemporarySettings();
            QFile file(Desktop.SettingsPath);
            if (!file.open(QIODevice::WriteOnly) || file.write(settings) != settings.size())
                qFatal("cannot write the settings");
        }
        Window = std::make_unique<THistoryWindow>(config, writer, Desktop);
        Window->resize(900, 600);
        Window->show();
    }

    // Shows a view and waits until its data are in the chart.
    bool Show(const THistoryView& view)
    {
        Window->ShowView(view);
        return Loaded();
    }
    bool Loaded()
    {
        if (!QTest::qWaitFor([&] { return !Window->IsLoading(); }, 10000))
            return false;
        Window->Chart()->replot(QCustomPlot::rpImmediateRefresh);
        return true;
    }
};

// A writer that writes at once, its clock on 15 June 2024 at noon.
std::unique_ptr<TArchiveWriter> QuickWriter(const TArchiveConfig& config)
{
    TArchiveWriter::TTiming timing;
    timing.FlushMs = 20;
    return std::make_unique<TArchiveWriter>(config, timing, [] { return QDateTime(QDate(2024, 6, 15), QTime(12, 0)); });
}

QPushButton* Button(QWidget* window, const QString& text)
{
    for (QPushButton* b : window->findChildren<QPushButton*>()) {
        if (b->text() == text)
            return b;
    }
    return nullptr;
}

// A point in the middle of the column of bar index, inside the plot area.
QPoint InColumn(const THistoryChart& chart, int index)
{
    return QPoint(chart.BarPixel(index).x(), chart.axisRect()->rect().center().y());
}

} // namespace

class TestHistoryWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();

    // Pure parts.
    void aggregation_data();
    void aggregation();
    void totals_data();
    void totals();
    void views_data();
    void views();
    void texts();
    void powerCurve();
    void powerCurveOnClockChanges();

    // The window on an archive.
    void viewsFromArchive_data();
    void viewsFromArchive();
    void hoverTexts();
    void csvExports();
    void pngExportAndFailure();
    void dayCurveFromRawAndMinutes();
    void dayPinnedWhileShown();
    void importByButtonAndDrop();
    void importOffersWhatSaveDataWrites();
    void gesturesOfTheMainChart();
    void databaseThatCannotBeOpened();
    void databaseThatDoesNotAnswer_data();
    void databaseThatDoesNotAnswer();
    void writerStateInTheStatusLine();

    // What an owner asks of it.
    void comparedYearsAndPlant();
    void tableCopyAndExport();
    void reportPdf();
    void sameFiguresEverywhere_data();
    void sameFiguresEverywhere();
    void partialZeroAndGaps();
    void axesAfterResizeAndLabels();
    void dayFollowsNewSamplesWithSideCurves();
    void dropOfSeveralFiles();
    void translationsLoaded();
};

void TestHistoryWindow::initTestCase()
{
    QApplication::setQuitOnLastWindowClosed(false);
}

// --- Pure parts ------------------------------------------------------------------

void TestHistoryWindow::aggregation_data()
{
    QTest::addColumn<std::vector<TDayValue>>("days");
    QTest::addColumn<int>("by");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("no values") << std::vector<TDayValue>{} << int(pkMonth) << QStringList{};
    QTest::newRow("days: a gap is no bar, zero is one")
        << std::vector<TDayValue>{Day("2024-03-01", 5), Day("2024-03-03", 0)} << int(pkDay)
        << QStringList{"2024-03-01..2024-03-01 5 1/1", "2024-03-03..2024-03-03 0 1/1"};
    QTest::newRow("leap February")
        << std::vector<TDayValue>{Day("2024-02-28", 100), Day("2024-02-29", 200), Day("2024-03-01", 50)} << int(pkMonth)
        << QStringList{"2024-02-01..2024-02-29 300 2/29", "2024-03-01..2024-03-31 50 1/31"};
    QTest::newRow("February of a common year")
        << std::vector<TDayValue>{Day("2023-02-28", 100), Day("2023-03-01", 50)} << int(pkMonth)
        << QStringList{"2023-02-01..2023-02-28 100 1/28", "2023-03-01..2023-03-31 50 1/31"};
    QTest::newRow("2100 is no leap year, 2000 is")
        << std::vector<TDayValue>{Day("2000-02-29", 1), Day("2100-02-28", 2)} << int(pkMonth)
        << QStringList{"2000-02-01..2000-02-29 1 1/29", "2100-02-01..2100-02-28 2 1/28"};
    QTest::newRow("year end by month")
        << std::vector<TDayValue>{Day("2025-12-31", 10), Day("2026-01-01", 20)} << int(pkMonth)
        << QStringList{"2025-12-01..2025-12-31 10 1/31", "2026-01-01..2026-01-31 20 1/31"};
    QTest::newRow("year end by year")
        << std::vector<TDayValue>{Day("2023-12-31", 10), Day("2024-01-01", 20), Day("2024-12-31", 5)} << int(pkYear)
        << QStringList{"2023-01-01..2023-12-31 10 1/365", "2024-01-01..2024-12-31 25 2/366"};
    QTest::newRow("months with no value have no bar")
        << std::vector<TDayValue>{Day("2024-01-15", 7), Day("2024-01-16", 8), Day("2024-04-02", 9)} << int(pkMonth)
        << QStringList{"2024-01-01..2024-01-31 15 2/31", "2024-04-01..2024-04-30 9 1/30"};
    QTest::newRow("years with no value have no bar")
        << std::vector<TDayValue>{Day("2019-06-01", 1), Day("2022-06-01", 2)} << int(pkYear)
        << QStringList{"2019-01-01..2019-12-31 1 1/365", "2022-01-01..2022-12-31 2 1/365"};
    QTest::newRow("negative values of a file add up")
        << std::vector<TDayValue>{Day("2024-05-01", -300), Day("2024-05-02", 100)} << int(pkMonth)
        << QStringList{"2024-05-01..2024-05-31 -200 2/31"};
}

void TestHistoryWindow::aggregation()
{
    QFETCH(std::vector<TDayValue>, days);
    QFETCH(int, by);
    QFETCH(QStringList, expected);
    const auto kind = static_cast<TPeriodKind>(by);
    const std::vector<TEnergyBar> bars = AggregateDays(days, kind);
    QCOMPARE(BarTexts(bars), expected);
    for (size_t i = 0; i < bars.size(); ++i) {
        // Keys: the period's own, ascending, and back to the period.
        QCOMPARE(bars[i].Key, PeriodKey(kind, bars[i].From));
        QCOMPARE(PeriodStart(kind, bars[i].Key), bars[i].From);
        if (i > 0)
            QVERIFY(bars[i].Key > bars[i - 1].Key);
    }
    // Adjacent periods are one key apart, across the year end too.
    QCOMPARE(PeriodKey(kind, QDate(2026, 1, 1)) - PeriodKey(kind, QDate(2025, 12, 31)), 1.0);
}

void TestHistoryWindow::totals_data()
{
    QTest::addColumn<std::vector<TDayValue>>("days");
    QTest::addColumn<QDate>("from");
    QTest::addColumn<QDate>("to");
    QTest::addColumn<QString>("expected");

    const std::vector<TDayValue> days{Day("2024-02-28", 300), Day("2024-02-29", 700), Day("2024-03-01", 700),
                                      Day("2024-03-02", 100)};
    QTest::newRow("leap month") << days << QDate(2024, 2, 1) << QDate(2024, 2, 29)
                                << "Energy 1.000 Wh \u00b7 best day 29.02.2024 with 700 Wh \u00b7 2 of 29 days with a value";
    QTest::newRow("equal best days: the earliest")
        << days << QDate(2024, 1, 1) << QDate(2024, 12, 31)
        << "Energy 1.800 Wh \u00b7 best day 29.02.2024 with 700 Wh \u00b7 4 of 366 days with a value";
    QTest::newRow("days outside the range do not count")
        << days << QDate(2024, 3, 2) << QDate(2024, 3, 31)
        << "Energy 100 Wh \u00b7 best day 02.03.2024 with 100 Wh \u00b7 1 of 30 days with a value";
    QTest::newRow("no value") << days << QDate(2024, 4, 1) << QDate(2024, 4, 30)
                              << "No day of this range has a value";
    QTest::newRow("only negative values")
        << std::vector<TDayValue>{Day("2024-05-01", -5), Day("2024-05-02", -3)} << QDate(2024, 5, 1)
        << QDate(2024, 5, 2) << "Energy -8 Wh \u00b7 best day 02.05.2024 with -3 Wh \u00b7 2 of 2 days with a value";
}

void TestHistoryWindow::totals()
{
    QFETCH(std::vector<TDayValue>, days);
    QFETCH(QDate, from);
    QFETCH(QDate, to);
    QFETCH(QString, expected);
    const TEnergyTotals totals = TotalsOf(days, from, to);
    QCOMPARE(TotalsText(totals, EnergyScaleFor(static_cast<double>(totals.BestDayWh)), GermanRegional()), expected);
}

void TestHistoryWindow::views_data()
{
    QTest::addColumn<THistoryView>("start");
    QTest::addColumn<int>("steps");   // StepView, unless switchTo >= 0
    QTest::addColumn<int>("switchTo");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("title");

    const QDate d(2025, 12, 31);
    QTest::newRow("day across the year end") << DayView(d) << 1 << -1 << "0 2026-01-01..2026-01-01 @2026-01-01"
                                             << "01.01.2026";
    QTest::newRow("month across the year end") << MonthView(d) << 1 << -1 << "1 2026-01-01..2026-01-31 @2026-01-31"
                                               << "January 2026";
    QTest::newRow("month into a leap February") << MonthView(QDate(2024, 1, 31)) << 1 << -1
                                                << "1 2024-02-01..2024-02-29 @2024-02-29" << "February 2024";
    QTest::newRow("month back over the year end") << MonthView(QDate(2024, 1, 10)) << -1 << -1
                                                  << "1 2023-12-01..2023-12-31 @2023-12-10" << "December 2023";
    QTest::newRow("year from a leap day") << YearView(QDate(2024, 2, 29)) << 1 << -1
                                          << "2 2025-01-01..2025-12-31 @2025-02-28" << "2025";
    QTest::newRow("range by its length") << RangeView(QDate(2024, 2, 20), QDate(2024, 3, 1)) << 1 << -1
                                         << "4 2024-03-02..2024-03-12 @2024-03-02"
                                         << "02.03.2024 \u2013 12.03.2024";
    QTest::newRow("range given backwards") << RangeView(QDate(2024, 3, 1), QDate(2024, 2, 20)) << 0 << -1
                                           << "4 2024-02-20..2024-03-01 @2024-02-20"
                                           << "20.02.2024 \u2013 01.03.2024";
    QTest::newRow("total stays") << TotalView(2017, 2026, d) << 1 << -1 << "3 2017-01-01..2026-12-31 @2025-12-31"
                                 << "2017 \u2013 2026";
    QTest::newRow("no step beyond 9999") << YearView(QDate(9999, 6, 1)) << 1 << -1
                                         << "2 9999-01-01..9999-12-31 @9999-06-01" << "9999";
    QTest::newRow("year to month keeps the anchor") << YearView(QDate(2024, 5, 17)) << 0 << int(hvMonth)
                                                    << "1 2024-05-01..2024-05-31 @2024-05-17" << "May 2024";
    QTest::newRow("month to day") << MonthView(QDate(2024, 5, 17)) << 0 << int(hvDay)
                                  << "0 2024-05-17..2024-05-17 @2024-05-17" << "17.05.2024";
    QTest::newRow("month to range: its days") << MonthView(QDate(2024, 5, 17)) << 0 << int(hvRange)
                                              << "4 2024-05-01..2024-05-31 @2024-05-17"
                                              << "01.05.2024 \u2013 31.05.2024";
    QTest::newRow("to total: every year until read") << MonthView(QDate(2024, 5, 17)) << 0 << int(hvTotal)
                                                     << "3 0001-01-01..9999-12-31 @2024-05-17" << "All years";
}

void TestHistoryWindow::views()
{
    QFETCH(THistoryView, start);
    QFETCH(int, steps);
    QFETCH(int, switchTo);
    QFETCH(QString, expected);
    QFETCH(QString, title);
    const THistoryView view =
        switchTo >= 0 ? SwitchView(start, static_cast<THistoryViewKind>(switchTo)) : StepView(start, steps);
    QCOMPARE(ViewText(view), expected);
    QCOMPARE(ViewTitle(view, GermanRegional()), title);
    // The full view reaches three quarters of a period beyond the view's ends.
    const TKeySpan span = ViewKeySpan(view);
    QCOMPARE(span.Lower, PeriodKey(BarPeriod(view.Kind), view.From) - 0.75);
    QCOMPARE(span.Upper, PeriodKey(BarPeriod(view.Kind), view.To) + 0.75);

    // A total view narrows to the years that have values once read.
    const THistoryView total = ResolveTotalView(TotalView(QDate(2024, 5, 17)),
                                                {Day("2019-03-01", 1), Day("2023-12-31", 2)});
    QCOMPARE(ViewText(total), QStringLiteral("3 2019-01-01..2023-12-31 @2023-12-31"));
    QCOMPARE(ViewText(ResolveTotalView(TotalView(QDate(2024, 5, 17)), {})),
             QStringLiteral("3 2024-01-01..2024-12-31 @2024-05-17"));
}

void TestHistoryWindow::texts()
{
    const TRegionalSettings de = GermanRegional();
    const TRegionalSettings us = UsRegional();
    const TRegionalSettings iso = IsoRegional();

    QCOMPARE(FormatShortDate(QDate(2026, 4, 14), de), QStringLiteral("14.04.2026"));
    QCOMPARE(FormatShortDate(QDate(2026, 4, 14), us), QStringLiteral("04/14/2026"));
    QCOMPARE(FormatShortDate(QDate(2026, 4, 14), iso), QStringLiteral("2026-04-14"));
    QCOMPARE(FormatShortDate(QDate(), de), QString());

    // Bars: a day tells its date and Wh; a month or a year also its days.
    // In the view's unit.
    TEnergyBar day{PeriodKey(pkDay, QDate(2026, 4, 14)), QDate(2026, 4, 14), QDate(2026, 4, 14), 12345, 1, 1};
    QCOMPARE(BarToolTip(day, pkDay, EnergyScaleFor(21000), de), QStringLiteral("14.04.2026: 12,3 kWh"));
    QCOMPARE(BarToolTip(day, pkDay, EnergyScaleFor(21000), us), QStringLiteral("04/14/2026: 12.3 kWh"));
    QCOMPARE(BarToolTip(day, pkDay, EnergyScaleFor(900), de), QStringLiteral("14.04.2026: 12.345 Wh"));
    TEnergyBar month{PeriodKey(pkMonth, QDate(2024, 2, 1)), QDate(2024, 2, 1), QDate(2024, 2, 29), 312456, 28, 29};
    QCOMPARE(BarToolTip(month, pkMonth, EnergyScaleFor(650000), de),
             QStringLiteral("February 2024: 312,5 kWh\n28 of 29 days with a value"));
    TEnergyBar year{2024, QDate(2024, 1, 1), QDate(2024, 12, 31), 4512345, 1000, 366};
    QCOMPARE(BarToolTip(year, pkYear, EnergyScaleFor(4512345), de),
             QStringLiteral("2024: 4.512 kWh\n1.000 of 366 days with a value"));

    // Axis labels.
    QCOMPARE(PeriodAxisLabel(pkMonth, PeriodKey(pkMonth, QDate(2024, 12, 1)), false), QStringLiteral("Dec"));
    QCOMPARE(PeriodAxisLabel(pkMonth, PeriodKey(pkMonth, QDate(2025, 1, 1)), true), QStringLiteral("Jan 2025"));
    QCOMPARE(PeriodAxisLabel(pkYear, 2026, false), QStringLiteral("2026"));
    QCOMPARE(PeriodTickStep(pkMonth, 12, 12), 1.0);
    QCOMPARE(PeriodTickStep(pkMonth, 120, 12), 12.0);
    QCOMPARE(PeriodTickStep(pkYear, 30, 8), 5.0);

    // Export names: what the file holds, then the period.
    QCOMPARE(ExportFileName(QStringLiteral("Energy"), MonthView(QDate(2024, 2, 10)), QStringLiteral("csv")),
             QStringLiteral("OB-Energy_2024-02.csv"));
    QCOMPARE(ExportFileName(QStringLiteral("Chart"), DayView(QDate(2024, 2, 10)), QStringLiteral("png")),
             QStringLiteral("OB-Chart_2024-02-10.png"));
    QCOMPARE(ExportFileName(QStringLiteral("Report"), TotalView(2017, 2026, QDate(2020, 1, 1)), QStringLiteral("pdf")),
             QStringLiteral("OB-Report_2017-2026.pdf"));
    QCOMPARE(ExportFileName(QStringLiteral("Energy"), RangeView(QDate(2024, 2, 10), QDate(2024, 3, 9)), QStringLiteral("csv")),
             QStringLiteral("OB-Energy_2024-02-10_2024-03-09.csv"));

    // Date fields follow the PC's date order.
    QCOMPARE(DateFieldFormat(hvDay, de), QStringLiteral("dd'.'MM'.'yyyy"));
    QCOMPARE(DateFieldFormat(hvMonth, iso), QStringLiteral("yyyy'-'MM"));
    QCOMPARE(DateFieldFormat(hvRange, us), QStringLiteral("MM'/'dd'/'yyyy"));
    QCOMPARE(DateFieldFormat(hvYear, us), QStringLiteral("yyyy"));
}

void TestHistoryWindow::powerCurve()
{
    const QDate day(2024, 3, 1);
    TDaySamples samples;
    samples.Raw = {{LocalMSecs(day, QTime(6, 0, 0)), Power(10)}, {LocalMSecs(day, QTime(6, 0, 1)), Power(12)},
                   {LocalMSecs(day, QTime(6, 10, 0)), Power(40)}};
    TMinuteSample minute;
    minute.MSecs = LocalMSecs(day, QTime(6, 1));
    minute.Count = 60;
    minute.Leistung = {20.5, 15, 30};
    samples.Minutes = {minute};

    const TPowerCurve curve = PowerCurve(samples, day);
    QCOMPARE(curve.RawCount, 3);
    QCOMPARE(curve.MinuteCount, 1);
    QCOMPARE(curve.DayHours, (LocalMSecs(day.addDays(1), QTime(0, 0)) - LocalMSecs(day, QTime(0, 0))) / 3600000.0);
    // In time order: two raw samples, the minute, a gap of nine minutes
    // (more than five: the line breaks), the last sample.
    QCOMPARE(int(curve.Points.size()), 5);
    QCOMPARE(curve.Points[0].Watts, 10.0);
    QCOMPARE(curve.Points[2].Watts, 20.5);
    QVERIFY(curve.Points[2].Folded);
    QVERIFY(std::isnan(curve.Points[3].Watts));
    QCOMPARE(curve.Points[3].Count, 0);
    QCOMPARE(curve.Points[4].Hours, 6 + 10 / 60.0);
    for (size_t i = 1; i < curve.Points.size(); ++i)
        QVERIFY(curve.Points[i].Hours > curve.Points[i - 1].Hours);

    const TRegionalSettings de = GermanRegional();
    QCOMPARE(CurvePointText(curve.Points[1], de), QStringLiteral("06:00:01: 12 W"));
    QCOMPARE(CurvePointText(curve.Points[2], de), QStringLiteral("06:01: 20,5 W (mean of 60 samples, 15 to 30 W)"));
    QCOMPARE(CurveAxisLabel(curve, 6.5, de), QStringLiteral("06:30"));
    QCOMPARE(CurveAxisLabel(curve, -1, de), QString());
    QCOMPARE(CurveSummary(curve, {Day("2024-03-01", 3000)}, de),
             QStringLiteral("Energy 3,00 kWh \u00b7 peak 40 W at 06:10 \u00b7 3 live values \u00b7 1 minutes of folded live values"));
    QCOMPARE(CurveSummary(PowerCurve({}, day), {}, de), QStringLiteral("No daily value \u00b7 no live values on this day"));
}

void TestHistoryWindow::powerCurveOnClockChanges()
{
    // The time axis counts hours from the day's midnight; its labels are the
    // local times, so a day of 23 or 25 hours is labelled right.
#ifdef Q_OS_WIN
    QSKIP("Windows takes the time zone from the system's settings, not from TZ: a process cannot choose another");
#endif
    TPowerCurve spring, autumn;
    QString label, lastLabel;
    {
        const TLocalZone berlin("Europe/Berlin");
        const QDate day(2024, 3, 31);
        TDaySamples samples;
        samples.Raw = {{LocalMSecs(day, QTime(1, 59)), Power(1)}, {LocalMSecs(day, QTime(3, 0)), Power(2)}};
        spring = PowerCurve(samples, day);
        autumn = PowerCurve({}, QDate(2024, 10, 27));
        label = CurveAxisLabel(spring, 2.0, GermanRegional());
        lastLabel = CurveAxisLabel(autumn, 25.0, GermanRegional());
    }
    QCOMPARE(spring.DayHours, 23.0);
    QCOMPARE(autumn.DayHours, 25.0);
    // 03:00 came one minute after 01:59: no gap, two hours after midnight.
    QCOMPARE(int(spring.Points.size()), 2);
    QCOMPARE(spring.Points[1].Hours, 2.0);
    QCOMPARE(label, QStringLiteral("03:00"));
    QCOMPARE(lastLabel, QStringLiteral("00:00"));
}

// --- The window on an archive ----------------------------------------------------

void TestHistoryWindow::viewsFromArchive_data()
{
    QTest::addColumn<THistoryView>("view");
    QTest::addColumn<QStringList>("bars");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("totals");

    QTest::newRow("year: months, gaps for months without a value")
        << YearView(QDate(2024, 6, 15))
        << QStringList{"2024-01-01..2024-01-31 400 2/31", "2024-02-01..2024-02-29 3900 2/29",
                       "2024-03-01..2024-03-31 3500 2/31"}
        << "2024" << "Energy 7,80 kWh \u00b7 the year before has none of these days \u00b7 0,62 EUR \u00b7 3,12 kg CO2 avoided \u00b7 best day 01.03.2024 with 3,00 kWh \u00b7 6 of 366 days with a value";
    QTest::newRow("month: a leap February's days")
        << MonthView(QDate(2024, 2, 1))
        << QStringList{"2024-02-28..2024-02-28 1000 1/1", "2024-02-29..2024-02-29 2900 1/1"} << "February 2024"
        << "Energy 3,90 kWh \u00b7 0,31 EUR \u00b7 1,56 kg CO2 avoided \u00b7 best day 29.02.2024 with 2,90 kWh \u00b7 2 of 29 days with a value";
    QTest::newRow("range over the year end: zero is a bar")
        << RangeView(QDate(2023, 12, 29), QDate(2024, 1, 3))
        << QStringList{"2023-12-30..2023-12-30 100 1/1", "2023-12-31..2023-12-31 200 1/1",
                       "2024-01-01..2024-01-01 0 1/1", "2024-01-02..2024-01-02 400 1/1"}
        << "29.12.2023 \u2013 03.01.2024"
        << "Energy 700 Wh \u00b7 0,06 EUR \u00b7 280 g CO2 avoided \u00b7 best day 02.01.2024 with 400 Wh \u00b7 4 of 6 days with a value";
    QTest::newRow("total: the years with values")
        << TotalView(QDate(2024, 6, 15))
        << QStringList{"2023-01-01..2023-12-31 300 2/365", "2024-01-01..2024-12-31 7800 6/366"} << "2023 \u2013 2024"
        << "Energy 8,10 kWh \u00b7 0,65 EUR \u00b7 3,24 kg CO2 avoided \u00b7 best day 01.03.2024 with 3,00 kWh \u00b7 8 of 731 days with a value";
    QTest::newRow("a year without values") << YearView(QDate(2022, 1, 1)) << QStringList{} << "2022"
                                           << "No day of this range has a value";
}

void TestHistoryWindow::viewsFromArchive()
{
    QFETCH(THistoryView, view);
    QFETCH(QStringList, bars);
    QFETCH(QString, title);
    QFETCH(QString, totals);

    TSmallArchive archive;
    TWindowFixture f(archive.Config);
    QVERIFY(f.Loaded()); // the year of the desktop's clock, at first
    QCOMPARE(f.Window->View().Kind, hvYear);
    QCOMPARE(f.Window->View().From, QDate(2024, 1, 1));

    QVERIFY(f.Show(view));
    QCOMPARE(BarTexts(f.Window->Bars()), bars);
    QCOMPARE(f.Window->findChild<QLabel*>(QStringLiteral("Title"))->text(), title);
    QCOMPARE(f.Window->TotalsLine(), totals);
    QVERIFY(f.Window->ErrorText().isEmpty());

    // The chart holds exactly these bars, at their keys, over the view's
    // whole span: a missing period is a gap, not a zero bar.
    const THistoryChart* chart = f.Window->Chart();
    QVERIFY(!chart->ShowsCurve());
    QCOMPARE(chart->Bars()->dataCount(), int(bars.size()));
    for (int i = 0; i < chart->Bars()->dataCount(); ++i) {
        const TEnergyBar& bar = f.Window->Bars()[size_t(i)];
        QCOMPARE(chart->Bars()->dataMainKey(i), bar.Key);
        QCOMPARE(chart->Bars()->dataMainValue(i), double(bar.Wh) / f.Window->Scale().Divisor());
    }
    const TKeySpan span = ViewKeySpan(f.Window->View());
    QCOMPARE(chart->xAxis->range().lower, span.Lower);
    QCOMPARE(chart->xAxis->range().upper, span.Upper);
    QCOMPARE(chart->Message(), bars.isEmpty() && f.Window->EarlierYears().empty() ? QStringLiteral("No values in this range")
                                                                                  : QString());
}

void TestHistoryWindow::hoverTexts()
{
    TSmallArchive archive;
    TWindowFixture f(archive.Config);
    QVERIFY(f.Show(YearView(QDate(2024, 1, 1))));
    THistoryChart* chart = f.Window->Chart();

    // A month's bar, anywhere in its column.
    const QPoint february = InColumn(*chart, 1);
    QRect area;
    QCOMPARE(chart->ToolTipAt(february, &area), QStringLiteral("February 2024: 3,90 kWh\n2 of 29 days with a value"));
    QVERIFY(area.contains(february));
    // Where a month has no value there is nothing to tell.
    const QPoint april(qRound(chart->xAxis->coordToPixel(PeriodKey(pkMonth, QDate(2024, 4, 1)))), february.y());
    QCOMPARE(chart->ToolTipAt(april), QString());

    // The window system's tooltip event shows it.
    QHelpEvent help(QEvent::ToolTip, february, chart->mapToGlobal(february));
    QApplication::sendEvent(chart, &help);
    QTRY_COMPARE(QToolTip::text(), QStringLiteral("February 2024: 3,90 kWh\n2 of 29 days with a value"));
    QHelpEvent nothing(QEvent::ToolTip, april, chart->mapToGlobal(april));
    QApplication::sendEvent(chart, &nothing);
    QTRY_VERIFY(!QToolTip::isVisible());

    // A day tells its date and Wh.
    QVERIFY(f.Show(MonthView(QDate(2024, 2, 1))));
    QCOMPARE(chart->ToolTipAt(InColumn(*chart, 1)), QStringLiteral("29.02.2024: 2,90 kWh"));
}

void TestHistoryWindow::csvExports()
{
    TSmallArchive archive;
    TWindowFixture f(archive.Config);
    const QDir out(archive.Dir.path());

    // The days of the shown range, ISO dates, a zero kept, the gap left out.
    QVERIFY(f.Show(RangeView(QDate(2023, 12, 29), QDate(2024, 1, 3))));
    f.Desktop.SaveAnswer = out.filePath(QStringLiteral("range.csv"));
    f.Window->ExportCsv();
    QCOMPARE(f.Desktop.SaveRequests.last().FileName, QStringLiteral("OB-Energy_2023-12-29_2024-01-03.csv"));
    QCOMPARE(f.Desktop.SaveRequests.last().DefaultExt, QStringLiteral("csv"));
    QFile range(*f.Desktop.SaveAnswer);
    QVERIFY(range.open(QIODevice::ReadOnly));
    QCOMPARE(range.readAll(), QByteArray("date;Wh\r\n2023-12-30;100\r\n2023-12-31;200\r\n2024-01-01;0\r\n2024-01-02;400\r\n"));

    // A year view exports its days, not its month totals.
    QVERIFY(f.Show(YearView(QDate(2024, 1, 1))));
    f.Desktop.SaveAnswer = out.filePath(QStringLiteral("year.csv"));
    f.Window->ExportCsv();
    QCOMPARE(f.Desktop.SaveRequests.last().FileName, QStringLiteral("OB-Energy_2024.csv"));
    QFile year(*f.Desktop.SaveAnswer);
    QVERIFY(year.open(QIODevice::ReadOnly));
    QCOMPARE(year.readAll(), QByteArray("date;Wh\r\n2024-01-01;0\r\n2024-01-02;400\r\n2024-02-28;1000\r\n"
                                        "2024-02-29;2900\r\n2024-03-01;3000\r\n2024-03-10;500\r\n"));

    // A day's curve exports its samples.
    QVERIFY(f.Show(DayView(QDate(2024, 3, 1))));
    f.Desktop.SaveAnswer = out.filePath(QStringLiteral("day.csv"));
    f.Window->ExportCsv();
    QFile day(*f.Desktop.SaveAnswer);
    QVERIFY(day.open(QIODevice::ReadOnly));
    const QByteArray bytes = day.readAll();
    QCOMPARE(bytes, SamplesCsv(TArchive(archive.Config).DaySamples(QDate(2024, 3, 1))));
    QCOMPARE(bytes.count("\r\n"), 4);
    QVERIFY(bytes.startsWith("time;P;Us;Un;T\r\n2024-03-01T12:00:00"));

    // Cancelled: nothing written, no box.
    f.Desktop.SaveAnswer.reset();
    f.Window->ExportCsv();
    QVERIFY(f.Desktop.Boxes.isEmpty());
}

void TestHistoryWindow::pngExportAndFailure()
{
    TSmallArchive archive;
    TWindowFixture f(archive.Config);
    QVERIFY(f.Show(YearView(QDate(2024, 1, 1))));
    const QDir out(archive.Dir.path());

    f.Desktop.SaveAnswer = out.filePath(QStringLiteral("chart.png"));
    f.Window->ExportPng();
    QCOMPARE(f.Desktop.SaveRequests.last().FileName, QStringLiteral("OB-Chart_2024.png"));
    QVERIFY(f.Desktop.SaveRequests.last().Filter.startsWith(QStringLiteral("PNG images (*.png)")));
    const QImage image(*f.Desktop.SaveAnswer);
    QVERIFY(!image.isNull());
    // The chart under a title line: plant, period, total.
    QCOMPARE(image.width(), f.Window->Chart()->width());
    const int band = image.height() - f.Window->Chart()->height();
    QVERIFY2(band > 10, qPrintable(QString::number(band)));
    QSet<QRgb> titleColours;
    for (int y = 0; y < band; ++y) {
        for (int x = 0; x < image.width(); ++x)
            titleColours.insert(image.pixel(x, y));
    }
    QVERIFY(titleColours.size() > 2); // text, not a plain band
    // The bars are in it: red pixels, and more than one colour.
    int red = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            red += image.pixelColor(x, y) == QColor(Qt::red);
    }
    QVERIFY2(red > 1000, qPrintable(QStringLiteral("%1 red pixels").arg(red)));
    QVERIFY(f.Desktop.Boxes.isEmpty());

    // A folder that does not exist: a box names the file and the reason,
    // and nothing is left behind.
    const QString missing = out.filePath(QStringLiteral("no such folder/chart.png"));
    f.Desktop.SaveAnswer = missing;
    f.Window->ExportPng();
    QCOMPARE(f.Desktop.Boxes.size(), 1);
    QVERIFY2(f.Desktop.Boxes[0].Text.startsWith(QDir::toNativeSeparators(missing) + QStringLiteral(" could not be written: ")),
             qPrintable(f.Desktop.Boxes[0].Text));
    QCOMPARE(f.Desktop.Boxes[0].Icon, miStop);
    QVERIFY(!QFile::exists(missing));

    // A name that is a folder (also for root): the box again, and no
    // temporary file left beside it.
    const QString folder = out.filePath(QStringLiteral("a folder.csv"));
    QVERIFY(out.mkdir(QStringLiteral("a folder.csv")));
    const QStringList before = out.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    f.Desktop.SaveAnswer = folder;
    f.Window->ExportCsv();
    QCOMPARE(f.Desktop.Boxes.size(), 2);
    QVERIFY(f.Desktop.Boxes[1].Text.startsWith(QDir::toNativeSeparators(folder) + QStringLiteral(" could not be written: ")));
    QCOMPARE(out.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), before);
    QVERIFY(QFileInfo(folder).isDir());

    // A chart that cannot be drawn (it has no size): a box says so before
    // any dialog, and no file is written.
    const qsizetype asked = f.Desktop.SaveRequests.size();
    const QString target = out.filePath(QStringLiteral("undrawn.png"));
    f.Desktop.SaveAnswer = target;
    f.Window->Chart()->setFixedSize(0, 0);
    f.Window->ExportPng();
    QCOMPARE(f.Desktop.Boxes.size(), 3);
    QCOMPARE(f.Desktop.Boxes[2].Text, QStringLiteral("The chart could not be drawn as a PNG image"));
    QCOMPARE(f.Desktop.Boxes[2].Icon, miStop);
    QCOMPARE(f.Desktop.SaveRequests.size(), asked);
    QVERIFY(!QFile::exists(target));
}

void TestHistoryWindow::dayCurveFromRawAndMinutes()
{
    TSmallArchive archive;
    TWindowFixture f(archive.Config);
    QVERIFY(f.Show(MonthView(QDate(2024, 3, 1))));
    THistoryChart* chart = f.Window->Chart();
    QCOMPARE(BarTexts(f.Window->Bars()),
             (QStringList{"2024-03-01..2024-03-01 3000 1/1", "2024-03-10..2024-03-10 500 1/1"}));

    // Clicking the day of 1 March shows its raw samples.
    QTest::mouseClick(chart, Qt::LeftButton, {}, InColumn(*chart, 0));
    QCOMPARE(f.Window->View(), DayView(QDate(2024, 3, 1)));
    QVERIFY(f.Loaded());
    QVERIFY(chart->ShowsCurve());
    QCOMPARE(f.Window->Curve().RawCount, 3);
    QCOMPARE(f.Window->Curve().MinuteCount, 0);
    // Three samples and the break of the ten-minute gap.
    QCOMPARE(chart->Curve()->dataCount(), 4);
    QCOMPARE(chart->Curve()->dataMainKey(0), 12.0);
    QCOMPARE(chart->Curve()->dataMainValue(1), 1510.0);
    QVERIFY(std::isnan(chart->Curve()->dataMainValue(2)));
    QCOMPARE(chart->xAxis->range().lower, 0.0);
    QCOMPARE(chart->xAxis->range().upper, f.Window->Curve().DayHours);
    QCOMPARE(f.Window->TotalsLine(), QStringLiteral("Energy 3,00 kWh \u00b7 peak 1.510 W at 12:00 \u00b7 3 live values"));
    const QPoint last(qRound(chart->xAxis->coordToPixel(12 + 10 / 60.0)), chart->axisRect()->rect().center().y());
    QCOMPARE(chart->ToolTipAt(last), QStringLiteral("12:10:00: 900 W"));
    // Nothing to tell far from any sample.
    QCOMPARE(chart->ToolTipAt(QPoint(qRound(chart->xAxis->coordToPixel(18.0)), last.y())), QString());
    // A click on the curve opens nothing further.
    QTest::mouseClick(chart, Qt::LeftButton, {}, last);
    QCOMPARE(f.Window->View().Kind, hvDay);

    // The day of 10 March was folded: the minute means.
    f.Window->Next(); // 2 March: no samples
    QVERIFY(f.Loaded());
    QCOMPARE(chart->Curve()->dataCount(), 0);
    QCOMPARE(chart->Message(), QStringLiteral("No live values on this day"));
    QVERIFY(f.Show(DayView(QDate(2024, 3, 10))));
    QCOMPARE(f.Window->Curve().RawCount, 0);
    QCOMPARE(f.Window->Curve().MinuteCount, 2);
    QCOMPARE(chart->Curve()->dataCount(), 2);
    QCOMPARE(chart->Curve()->dataMainValue(0), 629.5); // the mean of 600 to 659
    QCOMPARE(chart->Curve()->dataMainValue(1), 800.0);
    const double tenOClock = f.Window->Curve().Points[0].Hours; // 9 on the day the US clocks go forward
    QCOMPARE(chart->ToolTipAt(QPoint(qRound(chart->xAxis->coordToPixel(tenOClock)), last.y())),
             QStringLiteral("10:00: 629,5 W (mean of 60 samples, 600 to 659 W)"));
    QVERIFY(f.Window->TotalsLine().endsWith(QStringLiteral("2 minutes of folded live values")));
}

void TestHistoryWindow::dayPinnedWhileShown()
{
    // A writer whose clock makes every sample of March old enough to fold,
    // folding at every write. Folding trusts the clock only as far as the
    // newest sample stored before the writer started: one on 1 June.
    TSmallArchive archive;
    {
        TArchive stored(archive.Config);
        stored.StoreSamples({{LocalMSecs(QDate(2024, 6, 1), QTime(11, 59)), Power(1)}});
    }
    TArchiveWriter::TTiming timing;
    timing.FlushMs = 20;
    timing.RetryMs = 50;
    timing.FoldMs = 20;
    TArchiveWriter writer(archive.Config, timing, [] { return QDateTime(QDate(2024, 6, 1), QTime(12, 0)); });
    TWindowFixture f(archive.Config, &writer);
    const QDate shown(2024, 3, 20);
    const QDate other(2024, 3, 21);
    QVERIFY(f.Show(DayView(shown)));

    // Samples of the day shown and of the next day arrive while it shows
    // (in time order, as the writer keeps them).
    for (int s = 0; s < 30; ++s)
        writer.AddSample(LocalMSecs(shown, QTime(12, 0, s)), Power(1000 + s));
    for (int s = 0; s < 30; ++s)
        writer.AddSample(LocalMSecs(other, QTime(12, 0, s)), Power(2000 + s));
    TArchive check(archive.Config);
    QTRY_VERIFY_WITH_TIMEOUT(check.DaySamples(other).Minutes.size() == 1, 10000);
    QCOMPARE(check.DaySamples(shown).Raw.size(), size_t(30));
    f.Window->Refresh();
    QVERIFY(f.Loaded());
    QCOMPARE(f.Window->Curve().RawCount, 30);

    // Once the window shows something else, the day folds like any other.
    QVERIFY(f.Show(MonthView(shown)));
    QTRY_VERIFY_WITH_TIMEOUT(check.DaySamples(shown).Minutes.size() == 1, 10000);
    QCOMPARE(check.DaySamples(shown).Raw.size(), size_t(0));

    // Closed (hidden) while it shows a day: free to fold; opened again:
    // pinned again; destroyed: free again.
    QVERIFY(f.Show(DayView(other)));
    writer.AddSample(LocalMSecs(other, QTime(13, 0)), Power(5));
    f.Window->hide();
    QTRY_VERIFY_WITH_TIMEOUT(check.DaySamples(other).Minutes.size() == 2, 10000);
    f.Window->show();
    QVERIFY(f.Loaded());
    writer.AddSample(LocalMSecs(other, QTime(14, 0)), Power(6));
    QTRY_VERIFY_WITH_TIMEOUT(check.DaySamples(other).Raw.size() == 1, 10000);
    QTest::qWait(200); // several fold rounds
    QCOMPARE(check.DaySamples(other).Raw.size(), size_t(1));
    f.Window.reset();
    QTRY_VERIFY_WITH_TIMEOUT(check.DaySamples(other).Minutes.size() == 3, 10000);
    QVERIFY(writer.Shutdown());
}

void TestHistoryWindow::importByButtonAndDrop()
{
    TSmallArchive archive;
    const std::unique_ptr<TArchiveWriter> quick = QuickWriter(archive.Config);
    TArchiveWriter& writer = *quick;
    TWindowFixture f(archive.Config, &writer);
    QVERIFY(f.Show(MonthView(QDate(2024, 5, 1))));
    QVERIFY(f.Window->Bars().empty());
    const QDir dir(archive.Dir.path());

    // The button asks for a file; the writer imports it; the view shows it.
    f.Desktop.OpenAnswer = WriteLogFile(dir, QStringLiteral("OB-Logfile_01.05.2024.txt"), QDate(2024, 5, 1), {111, 222});
    QPushButton* button = Button(f.Window.get(), QStringLiteral("Import..."));
    QVERIFY(button && button->isEnabled());
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(f.Desktop.OpenRequests.size(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(BarTexts(f.Window->Bars()),
                              (QStringList{"2024-05-01..2024-05-01 111 1/1", "2024-05-02..2024-05-02 222 1/1"}), 10000);
    QCOMPARE(f.Window->StatusLine(), QStringLiteral("Imported OB-Logfile_01.05.2024.txt (2 days, 01.05.2024 \u2013 02.05.2024)"));

    // Files dropped onto the window: one new, one imported before, one that
    // is no energy log file.
    const QString next = WriteLogFile(dir, QStringLiteral("next.txt"), QDate(2024, 5, 20), {333});
    const QString junk = dir.filePath(QStringLiteral("junk.txt"));
    {
        QFile file(junk);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("no date here\r\n");
    }
    auto drop = [&](const QStringList& paths) {
        QMimeData mime;
        QList<QUrl> urls;
        for (const QString& p : paths)
            urls << QUrl::fromLocalFile(p);
        mime.setUrls(urls);
        const QPoint at = f.Window->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(f.Window.get(), &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent dropped(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(f.Window.get(), &dropped);
        QVERIFY(dropped.isAccepted());
    };
    QSignalSpy imported(&writer, &TArchiveWriter::FileImported);
    drop({next});
    QTRY_COMPARE_WITH_TIMEOUT(f.Window->Bars().size(), size_t(3), 10000);
    QCOMPARE(f.Window->StatusLine(), QStringLiteral("Imported next.txt (1 day, 20.05.2024)"));
    drop({f.Desktop.OpenAnswer.value()});
    QTRY_COMPARE_WITH_TIMEOUT(f.Window->StatusLine(), QStringLiteral("OB-Logfile_01.05.2024.txt was in the archive already"),
                              10000);
    drop({junk});
    QTRY_VERIFY_WITH_TIMEOUT(f.Window->StatusLine().startsWith(QStringLiteral("junk.txt not imported: ")), 10000);
    QCOMPARE(imported.size(), 3);
    QCOMPARE(f.Window->Bars().size(), size_t(3));

    // Without a writer nothing can be imported: no button, no drop.
    TWindowFixture readOnly(archive.Config);
    QVERIFY(!Button(readOnly.Window.get(), QStringLiteral("Import..."))->isEnabled());
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(next)});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    enter.ignore();
    QApplication::sendEvent(readOnly.Window.get(), &enter);
    QVERIFY(!enter.isAccepted());
    QVERIFY(writer.Shutdown());
}

void TestHistoryWindow::gesturesOfTheMainChart()
{
    TSmallArchive archive;
    TWindowFixture f(archive.Config);
    QVERIFY(f.Show(MonthView(QDate(2024, 2, 1))));
    THistoryChart* chart = f.Window->Chart();
    const QCPRange fullKeys = chart->xAxis->range();
    const QCPRange fullValues = chart->yAxis->range();
    const QRect area = chart->axisRect()->rect();

    // Left rectangle down and right: zoom in eight steps.
    const QPoint from = area.topLeft() + QPoint(area.width() / 2, 20);
    const QPoint to = from + QPoint(area.width() / 3, area.height() / 2);
    const double keyLower = chart->xAxis->pixelToCoord(from.x());
    QSignalSpy steps(chart->xAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged));
    QTest::mousePress(chart, Qt::LeftButton, {}, from);
    QTest::mouseMove(chart, to);
    QTest::mouseRelease(chart, Qt::LeftButton, {}, to);
    QTRY_VERIFY(!chart->IsAnimating());
    QCOMPARE(steps.size(), TZoomPanPlot::kZoomSteps);
    QCOMPARE(chart->xAxis->range().lower, keyLower);
    QVERIFY(!chart->IsFullView());
    // A zoom is no click: the view stays.
    QCOMPARE(f.Window->View().Kind, hvMonth);

    // Right drag pans.
    const QCPRange zoomed = chart->xAxis->range();
    QTest::mousePress(chart, Qt::RightButton, {}, area.center());
    QTest::mouseMove(chart, area.center() + QPoint(40, 0));
    QTest::mouseRelease(chart, Qt::RightButton, {}, area.center() + QPoint(40, 0));
    QVERIFY(chart->xAxis->range().lower < zoomed.lower);

    // Left drag up and left: back to the full view.
    QTest::mousePress(chart, Qt::LeftButton, {}, area.center());
    QTest::mouseMove(chart, area.center() - QPoint(50, 30));
    QTest::mouseRelease(chart, Qt::LeftButton, {}, area.center() - QPoint(50, 30));
    QTRY_VERIFY(chart->IsFullView() && !chart->IsAnimating());
    QCOMPARE(chart->xAxis->range().lower, fullKeys.lower);
    QCOMPARE(chart->yAxis->range().upper, fullValues.upper);
    QCOMPARE(f.Window->View().Kind, hvMonth);
}

void TestHistoryWindow::databaseThatCannotBeOpened()
{
    // An SQLite file in a folder that does not exist: the window says so in
    // place of the chart, without a box, and offers no export.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("not yet/archive.sqlite"));
    TWindowFixture f(SqliteArchiveConfig(path, kPlant));
    QVERIFY(f.Loaded());
    const QString error = f.Window->ErrorText();
    QCOMPARE(error, QStringLiteral("Nothing to show.\n\nThe archive %1 does not exist: nothing has been archived there "
                                   "yet.\n\nDatabase: %1")
                        .arg(QDir::toNativeSeparators(path)));
    QVERIFY(!f.Window->Chart()->isVisible());
    QVERIFY(f.Window->Bars().empty());
    QVERIFY(f.Window->TotalsLine().isEmpty());
    QVERIFY(f.Desktop.Boxes.isEmpty());
    QVERIFY(!Button(f.Window.get(), QStringLiteral("Export CSV..."))->isEnabled());
    QVERIFY(!Button(f.Window.get(), QStringLiteral("Export PNG..."))->isEnabled());
    f.Desktop.SaveAnswer = dir.filePath(QStringLiteral("x.csv"));
    f.Window->ExportCsv();
    QVERIFY(f.Desktop.SaveRequests.isEmpty());

    // Moving on keeps the message. Once the folder exists, the window still
    // creates no archive there: it says that none exists yet. Once the
    // writer has made it, trying again opens it (empty: no bars, no totals).
    f.Window->Previous();
    QVERIFY(f.Loaded());
    QVERIFY(!f.Window->ErrorText().isEmpty());
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("not yet")));
    QPushButton* retry = Button(f.Window.get(), QStringLiteral("Try again"));
    QVERIFY(retry && retry->isVisible());
    QTest::mouseClick(retry, Qt::LeftButton);
    QVERIFY(f.Loaded());
    QCOMPARE(f.Window->ErrorText(), error);
    QVERIFY(QDir(dir.filePath(QStringLiteral("not yet"))).isEmpty());
    { TArchive create(SqliteArchiveConfig(path, kPlant)); }
    QTest::mouseClick(retry, Qt::LeftButton);
    QVERIFY(f.Loaded());
    QVERIFY(f.Window->ErrorText().isEmpty());
    QVERIFY(f.Window->Chart()->isVisible());
    QCOMPARE(f.Window->TotalsLine(), QStringLiteral("No day of this range has a value"));

    // A database that is a folder, and a plant the archive does not hold.
    TWindowFixture folder(SqliteArchiveConfig(dir.path(), kPlant));
    QVERIFY(folder.Loaded());
    QVERIFY2(folder.Window->ErrorText().startsWith(QStringLiteral("The archive cannot be opened.\n\n%1 is a folder.")
                                                       .arg(QDir::toNativeSeparators(dir.path()))),
             qPrintable(folder.Window->ErrorText()));
    TWindowFixture other(SqliteArchiveConfig(path, QStringLiteral("elsewhere")));
    QVERIFY(other.Loaded());
    QCOMPARE(other.Window->ErrorText(), QStringLiteral("Nothing to show.\n\n%1 holds nothing of the plant \"elsewhere\" "
                                                       "(its plants: \"test\").\n\nDatabase: %1")
                                            .arg(QDir::toNativeSeparators(path)));
}

namespace {

// A TCP socket on this machine that takes connections (the system
// completes them) and never answers a byte: a database server that hangs.
class TSilentServer {
public:
#ifdef Q_OS_UNIX
    TSilentServer()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || ::listen(fd_, 16) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port_ = ntohs(address.sin_port);
    }
    ~TSilentServer()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
#endif
    int Port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

} // namespace

void TestHistoryWindow::databaseThatDoesNotAnswer_data()
{
    QTest::addColumn<QString>("options");
    QTest::addColumn<int>("limitMs");
    QTest::addColumn<QString>("fault");
    QTest::newRow("the connection times out") << "connect_timeout=3" << 30000 << "The archive cannot be opened.";
    QTest::newRow("the read takes too long") << "connect_timeout=60" << 2000
                                             << "The archive cannot be read.\n\nThe database did not answer within "
                                                "2 s.";
}

// A database server that takes the connection and never answers: the
// window shows no chart but says that it waits for the database, then the
// fault; trying again waits anew.
void TestHistoryWindow::databaseThatDoesNotAnswer()
{
    QFETCH(QString, options);
    QFETCH(int, limitMs);
    QFETCH(QString, fault);
    TSilentServer server;
    if (server.Port() <= 0)
        QSKIP("No TCP socket for a silent server here (POSIX sockets only)");
    TArchiveConfig config;
    config.Driver = adPostgres;
    config.Host = QStringLiteral("127.0.0.1");
    config.Port = server.Port();
    config.DatabaseName = QStringLiteral("solar");
    config.Options = options;
    config.Plant = kPlant;
    TWindowFixture f(config);
    f.Window->SetReadLimit(limitMs);
    const QString waiting = QStringLiteral("Waiting for the database postgresql://127.0.0.1:%1/solar ...").arg(server.Port());
    f.Window->Refresh();
    QVERIFY(f.Window->IsLoading());
    QVERIFY(!f.Window->Chart()->isVisible());
    QTRY_COMPARE_WITH_TIMEOUT(f.Window->ErrorText(), waiting, 2000);
    QVERIFY(f.Window->IsLoading());
    QVERIFY(f.Loaded());
    const QString error = f.Window->ErrorText();
    qInfo("%s", qPrintable(error));
    QVERIFY2(error.startsWith(fault), qPrintable(error));
    QVERIFY2(error.endsWith(QStringLiteral("Database: postgresql://127.0.0.1:%1/solar").arg(server.Port())),
             qPrintable(error));
    QVERIFY(f.Desktop.Boxes.isEmpty());
    // Trying again: waiting again, not the fault of before.
    QPushButton* retry = Button(f.Window.get(), QStringLiteral("Try again"));
    QVERIFY(retry && retry->isVisible());
    QTest::mouseClick(retry, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(f.Window->ErrorText(), waiting, 2000);
    QVERIFY(!retry->isVisible());
}

// What the writer says shows in the window's line: since when the archive
// cannot be written (the reason and what waits in its tool tip), and since
// when it is written again; no box.
void TestHistoryWindow::writerStateInTheStatusLine()
{
    TSmallArchive archive;
    TArchiveWriter::TTiming timing;
    timing.FlushMs = 20;
    timing.RetryMs = 50;
    timing.MaxRetryMs = 200;
    TArchiveWriter writer(archive.Config, timing, [] { return QDateTime(QDate(2024, 6, 1), QTime(12, 0)); });
    TWindowFixture f(archive.Config, &writer);
    QVERIFY(f.Loaded());
    QVERIFY(f.Window->ArchiveLine().isEmpty());
    QVERIFY(QFile::setPermissions(archive.Config.SqliteFile, QFile::ReadOwner | QFile::ReadGroup));
    writer.AddSample(LocalMSecs(QDate(2024, 6, 1), QTime(11, 0)), Power(10));
    QTRY_COMPARE_WITH_TIMEOUT(f.Window->ArchiveLine(), QStringLiteral("The archive cannot be written since 12:00:00."),
                              10000);
    const QLabel* line = f.Window->findChild<QLabel*>(QStringLiteral("ArchiveState"));
    QVERIFY(line && line->isVisible());
    QCOMPARE(line->toolTip(), QStringLiteral("%1: the file is marked read-only\n1 value waits in the journal %2.")
                                  .arg(QDir::toNativeSeparators(archive.Config.SqliteFile), QDir::toNativeSeparators(writer.JournalPath())));
    QVERIFY(QFile::setPermissions(archive.Config.SqliteFile, QFile::ReadOwner | QFile::WriteOwner));
    QTRY_COMPARE_WITH_TIMEOUT(f.Window->ArchiveLine(), QStringLiteral("The archive is written again since 12:00:00."),
                              10000);
    QCOMPARE(writer.Unwritten(), 0);
    QVERIFY(f.Desktop.Boxes.isEmpty() && f.Desktop.Notices.isEmpty());
    QVERIFY(writer.Shutdown());
}

// --- What an owner asks of it ------------------------------------------------------

namespace {

const QByteArray kPlantSettings = "[Plant]\r\nPeakPower=5\r\n";

// The column of the month's bar in a year view.
QPoint MonthColumn(const THistoryChart& chart, int month, int year)
{
    return QPoint(qRound(chart.xAxis->coordToPixel(PeriodKey(pkMonth, QDate(year, month, 1)))),
                  chart.axisRect()->rect().center().y());
}

QStringList Keys(const QCPGraph* graph)
{
    QStringList keys;
    for (int i = 0; i < graph->dataCount(); ++i)
        keys << PeriodStart(pkDay, graph->dataMainKey(i)).toString(Qt::ISODate);
    return keys;
}

// The text of a PDF file as pdftotext gives it, and its page count.
bool PdfText(const QString& path, QString& text, int& pages)
{
    const QString pdftotext = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
    const QString pdfinfo = QStandardPaths::findExecutable(QStringLiteral("pdfinfo"));
    if (pdftotext.isEmpty() || pdfinfo.isEmpty())
        return false;
    QProcess p;
    p.start(pdftotext, {path, QStringLiteral("-")});
    if (!p.waitForFinished(60000))
        return false;
    text = QString::fromUtf8(p.readAllStandardOutput());
    p.start(pdfinfo, {path});
    if (!p.waitForFinished(60000))
        return false;
    const QString info = QString::fromUtf8(p.readAllStandardOutput());
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(info);
    pages = m.hasMatch() ? m.captured(1).toInt() : -1;
    return true;
}

} // namespace

void TestHistoryWindow::comparedYearsAndPlant()
{
    TYearsArchive archive;
    TWindowFixture f(archive.Config, nullptr, kPlantSettings);
    QVERIFY(f.Show(YearView(QDate(2024, 6, 15))));
    THistoryChart* chart = f.Window->Chart();

    // Whose plant, in which database.
    QCOMPARE(f.Window->windowTitle(), QStringLiteral("Ombrix_Evaluation history: test \u00b7 years.sqlite"));

    // Every earlier year as a line, newest first, named in the legend with
    // what else is drawn; one unit (the largest month: 465 kWh) throughout.
    QCOMPARE(f.Window->Scale(), (TEnergyScale{euKWh, 1}));
    QCOMPARE(chart->yAxis->label(), QStringLiteral("Energy fed in [kWh]"));
    QCOMPARE(int(chart->Lines().size()), 2);
    QCOMPARE(chart->LegendNames(), (QStringList{"2024", "2023", "2022", "partial period (not every day has a value)",
                                                "expected yield"}));
    QCOMPARE(chart->Lines()[0]->dataCount(), 12);
    QCOMPARE(chart->Lines()[0]->dataMainValue(0), 372.0); // January 2023: 31 * 12 kWh
    // 2022 begins in June: its line starts there, after a break.
    QVERIFY(std::isnan(chart->Lines()[1]->dataMainValue(0)));
    // The expected yield of each month: 5 kWp * 950 kWh/kWp * its share;
    // of a partial month that of its days with a value (June: 14 of 30),
    // as the share over its bar says.
    QCOMPARE(chart->ExpectedMarks()->dataCount(), 12);
    QCOMPARE(chart->ExpectedMarks()->dataMainValue(4), 617.5);
    QCOMPARE(chart->ExpectedMarks()->dataMainValue(5), 617.5 * 14 / 30);
    // Beside the partial June, 2023 stands for the same 14 days.
    QCOMPARE(chart->Lines()[0]->dataMainValue(5), 168.0);
    // June 2024 is partial (14 of 30 days): hatched.
    QCOMPARE(chart->PartialBars()->dataCount(), 1);
    QCOMPARE(chart->PartialBars()->dataMainKey(0), PeriodKey(pkMonth, QDate(2024, 6, 1)));
    // Above each bar its share of the expected yield of its days, and for
    // June how many days have a value.
    QCOMPARE(chart->BarLabels().size(), 6);
    QCOMPARE(chart->BarLabels()[0], QStringLiteral("326 %"));
    QCOMPARE(chart->BarLabels()[5], QStringLiteral("73 %\n14/30 d"));

    // A month's tooltip: its value, against the expected yield of its days,
    // and each earlier year with the difference in kWh and % on the days
    // both have (June 2024 has 1 to 14, June 2022 16 to 30: none).
    QCOMPARE(chart->ToolTipAt(MonthColumn(*chart, 6, 2024)),
             QStringLiteral("June 2024: 210,0 kWh\n14 of 30 days with a value\n"
                            "expected on its 14 days with a value 288,2 kWh: 73 % of it (whole month 617,5 kWh)\n"
                            "2023: 360,0 kWh; on the same 14 days 168,0 kWh (+42,0 kWh, +25,0 %)\n"
                            "2022: 150,0 kWh (15 of 30 days with a value); no day of both to compare"));
    // A whole month against whole months.
    QCOMPARE(chart->ToolTipAt(MonthColumn(*chart, 5, 2024)),
             QStringLiteral("May 2024: 465,0 kWh\n31 of 31 days with a value\nexpected 617,5 kWh: 75 % of it\n"
                            "2023: 372,0 kWh (+93,0 kWh, +25,0 %)"));
    // Where only earlier years have values, they are told too.
    QCOMPARE(chart->ToolTipAt(MonthColumn(*chart, 12, 2024)),
             QStringLiteral("December 2024: no value\n2023: 372,0 kWh\n2022: 310,0 kWh"));

    // The totals: the year before on the same days (not 29 February), yield
    // per kWp, money, CO2 and the share of the expected yield of the days
    // with a value; the plant's figures below, defaults said as such.
    QCOMPARE(f.Window->TotalsLine(),
             QStringLiteral("Energy 2.475,0 kWh \u00b7 year before on the same 165 days 1.980,0 kWh (+480,0 kWh, +24,2 %) \u00b7 495 kWh/kWp \u00b7 198,00 EUR \u00b7 990,0 kg CO2 avoided \u00b7 "
                            "113 % of the expected 2.188,2 kWh \u00b7 best day 01.01.2024 with 15,0 kWh \u00b7 "
                            "166 of 366 days with a value"));
    QVERIFY2(f.Window->PlantLine().startsWith(QStringLiteral("Plant: 5 kWp \u00b7 0,08 EUR/kWh (default)")),
             qPrintable(f.Window->PlantLine()));

    // Comparing can be turned off, and is offered in month and year views.
    auto* compare = f.Window->findChild<QCheckBox*>(QStringLiteral("Compare"));
    QVERIFY(compare && compare->isVisible());
    compare->setChecked(false);
    QVERIFY(chart->Lines().empty());
    QVERIFY(!chart->LegendNames().contains(QStringLiteral("2023")));
    compare->setChecked(true);
    QCOMPARE(int(chart->Lines().size()), 2);

    // A month: the same month of the year before, day by day (the newest
    // earlier year only).
    QVERIFY(f.Show(MonthView(QDate(2024, 6, 1))));
    QCOMPARE(int(chart->Lines().size()), 1);
    QCOMPARE(chart->Lines()[0]->name(), QStringLiteral("2023"));
    QCOMPARE(f.Window->Scale(), (TEnergyScale{euKWh, 1}));
    QCOMPARE(chart->ToolTipAt(InColumn(*chart, 0)),
             QStringLiteral("01.06.2024: 15,0 kWh\n2023: 12,0 kWh (+3,0 kWh, +25,0 %)"));

    // The total view: each year split into its months, under the year's
    // outline, with the expected yield of a whole year, and of a partial
    // year that of its days with a value (2022: 16 June to 31 December).
    QVERIFY(f.Show(TotalView(QDate(2024, 6, 15))));
    QVERIFY(!compare->isVisible());
    QCOMPARE(int(chart->StackParts().size()), 12);
    QCOMPARE(chart->StackParts()[5]->dataCount(), 3); // June of each year
    QCOMPARE(chart->ExpectedMarks()->dataCount(), 3);
    QCOMPARE(chart->ExpectedMarks()->dataMainValue(1), 4750.0);
    {
        TArchive reader(archive.Config);
        const QDate from(2022, 1, 1), to(2022, 12, 31);
        const std::optional<double> partial =
            ExpectedWhForDays(ReadPlantSettings(kPlantSettings), reader.DailyValues(from, to), from, to);
        QVERIFY(partial && *partial < 4750000 * 0.7);
        QCOMPARE(chart->ExpectedMarks()->dataMainValue(0), *partial / 1000);
    }
    QCOMPARE(f.Window->Scale(), (TEnergyScale{euKWh, 0}));
    QCOMPARE(chart->ToolTipAt(InColumn(*chart, 1)),
             QStringLiteral("2023: 4.380 kWh\n365 of 365 days with a value"));
}

void TestHistoryWindow::tableCopyAndExport()
{
    TYearsArchive archive;
    TWindowFixture f(archive.Config, nullptr, kPlantSettings);
    QVERIFY(f.Show(YearView(QDate(2024, 6, 15))));

    // Ctrl+T shows the table in place of the chart: a row a month and the
    // total.
    auto* toggle = f.Window->findChild<QToolButton*>(QStringLiteral("TableToggle"));
    QVERIFY(toggle);
    toggle->click();
    QVERIFY(f.Window->ShowsTable());
    QTableWidget* table = f.Window->Table();
    QVERIFY(table->isVisible());
    QCOMPARE(table->rowCount(), 13);
    QCOMPARE(table->item(5, 0)->text(), QStringLiteral("June 2024"));
    QCOMPARE(table->item(5, 1)->text(), QStringLiteral("210,0"));
    QCOMPARE(table->item(12, 0)->text(), QStringLiteral("Total"));
    QCOMPARE(table->item(12, 1)->text(), QStringLiteral("2.475,0"));

    // Copied as a spreadsheet copies: tabs, line feeds, no thousands separators.
    QGuiApplication::clipboard()->clear();
    f.Window->findChild<QPushButton*>(QStringLiteral("CopyTable"))->click();
    const QString copied = QGuiApplication::clipboard()->text();
    QCOMPARE(copied, f.Window->TableText());
    const QStringList lines = copied.split(QLatin1Char('\n'));
    // June: 14 days against the same 14 days of 2023 and the yield to
    // expect on them; the total against the same 165 days (2023 has no 29
    // February).
    QCOMPARE(lines[6], QStringLiteral("June 2024\t210,0\t14/30\t168,0\t42,0\t25,0\t288,2\t73\t42,0"));
    QCOMPARE(lines[13], QStringLiteral("Total\t2475,0\t166/366\t1980,0\t480,0\t24,2\t2188,2\t113\t495"));

    // CSV of the table: exact Wh beside the kWh.
    const QDir out(archive.Dir.path());
    f.Desktop.SaveAnswer = out.filePath(QStringLiteral("table.csv"));
    f.Window->ExportCsv();
    QCOMPARE(f.Desktop.SaveRequests.last().FileName, QStringLiteral("OB-Table_2024.csv"));
    QVERIFY(f.Desktop.SaveRequests.last().Filter.startsWith(QStringLiteral("CSV files (*.csv)")));
    QFile csv(*f.Desktop.SaveAnswer);
    QVERIFY(csv.open(QIODevice::ReadOnly));
    const QList<QByteArray> rows = csv.readAll().split('\n');
    QCOMPARE(rows[6], QByteArray("2024-06;210000;210.0;14;30;14;168000;42000;25.0;288167;73;42.0\r"));
    QCOMPARE(rows[13], QByteArray("total;2475000;2475.0;166;366;165;1980000;480000;24.2;2188167;113;495\r"));

    // Back to the chart; the day view has no table.
    toggle->click();
    QVERIFY(!f.Window->ShowsTable());
    QVERIFY(f.Show(DayView(QDate(2024, 6, 1))));
    QVERIFY(!toggle->isEnabled());
    QVERIFY(!f.Window->findChild<QPushButton*>(QStringLiteral("CopyTable"))->isEnabled());
}

void TestHistoryWindow::reportPdf()
{
    TYearsArchive archive;
    TWindowFixture f(archive.Config, nullptr, kPlantSettings);
    const QDir out(archive.Dir.path());
    const struct {
        THistoryView View;
        QString Name;
        int Pages;
        QStringList Holds;
    } cases[] = {
        {MonthView(QDate(2024, 5, 1)), QStringLiteral("OB-Report_2024-05.pdf"), 2,
         {QStringLiteral("test \u00b7 May 2024 \u00b7 465,0 kWh"), QStringLiteral("Energy 465,0 kWh"),
          QStringLiteral("kWh/kWp"), QStringLiteral("31.05.2024"), QStringLiteral("Plant: 5 kWp")}},
        {YearView(QDate(2023, 1, 1)), QStringLiteral("OB-Report_2023.pdf"), 1,
         {QStringLiteral("test \u00b7 2023 \u00b7 4.380,0 kWh"), QStringLiteral("Energy 4.380,0 kWh"),
          QStringLiteral("350,40 EUR"), QStringLiteral("1,75 t CO2 avoided"), QStringLiteral("December 2023")}},
    };
    for (const auto& c : cases) {
        QVERIFY(f.Show(c.View));
        f.Desktop.SaveAnswer = out.filePath(c.Name);
        f.Window->findChild<QPushButton*>(QStringLiteral("ExportPdf"))->click();
        QCOMPARE(f.Desktop.SaveRequests.last().FileName, c.Name);
        QVERIFY(f.Desktop.SaveRequests.last().Filter.startsWith(QStringLiteral("PDF documents (*.pdf)")));
        QString text;
        int pages = 0;
        if (!PdfText(*f.Desktop.SaveAnswer, text, pages))
            QSKIP("pdftotext and pdfinfo (poppler-utils) are needed to read the report");
        QCOMPARE(pages, c.Pages);
        // pdftotext breaks long lines: compare with blanks made one.
        const QString flat = text.simplified();
        for (const QString& piece : c.Holds)
            QVERIFY2(flat.contains(piece), qPrintable(piece + QStringLiteral(" not in:\n") + text));
    }
    QVERIFY(f.Desktop.Boxes.isEmpty());
}

void TestHistoryWindow::sameFiguresEverywhere_data()
{
    QTest::addColumn<QDate>("month");
    QTest::addColumn<QString>("tableTotal"); // the table's total row as copied
    QTest::addColumn<QByteArray>("csvTotal");
    QTest::addColumn<QString>("yearBefore"); // as the totals line, the title line and the PDF say it
    QTest::addColumn<QString>("ofExpected");

    // A month so far: 1 to 14 June against the same 14 days of 2023, and
    // the yield to expect on them (617,5 kWh * 14 / 30).
    QTest::newRow("partial month")
        << QDate(2024, 6, 1) << "Total\t210,0\t14/30\t168,0\t42,0\t25,0\t288,2\t73\t42"
        << QByteArray("total;210000;210.0;14;30;14;168000;42000;25.0;288167;73;42\r")
        << "year before on the same 14 days 168,0 kWh (+42,0 kWh, +25,0 %)" << "73 % of the expected 288,2 kWh";
    // An outage from 10 to 15 May: its 25 days with a value (617,5 kWh *
    // 25 / 31).
    QTest::newRow("gap month")
        << QDate(2024, 5, 1) << "Total\t375,0\t25/31\t300,0\t75,0\t25,0\t498,0\t75\t75"
        << QByteArray("total;375000;375.0;25;31;25;300000;75000;25.0;497984;75;75\r")
        << "year before on the same 25 days 300,0 kWh (+75,0 kWh, +25,0 %)" << "75 % of the expected 498,0 kWh";
}

void TestHistoryWindow::sameFiguresEverywhere()
{
    QFETCH(QDate, month);
    QFETCH(QString, tableTotal);
    QFETCH(QByteArray, csvTotal);
    QFETCH(QString, yearBefore);
    QFETCH(QString, ofExpected);

    // 2023 at 12 kWh a day; 2024 at 15 kWh from May to 14 June, without 10
    // to 15 May.
    QTemporaryDir dir;
    const TArchiveConfig config = SqliteArchiveConfig(dir.filePath(QStringLiteral("gap.sqlite")), kPlant);
    {
        TArchive archive(config);
        const auto file = [&](const QString& name, const QDate& from, const QDate& to, int wh) {
            QList<int> values;
            for (QDate d = from; d <= to; d = d.addDays(1))
                values << wh;
            archive.ImportFile(WriteLogFile(QDir(dir.path()), name, from, values), QDate(2024, 12, 1));
        };
        file(QStringLiteral("2023.txt"), QDate(2023, 1, 1), QDate(2023, 12, 31), 12000);
        file(QStringLiteral("may.txt"), QDate(2024, 5, 1), QDate(2024, 5, 9), 15000);
        file(QStringLiteral("june.txt"), QDate(2024, 5, 16), QDate(2024, 6, 14), 15000);
    }
    TWindowFixture f(config, nullptr, kPlantSettings);
    QVERIFY(f.Show(MonthView(month)));

    // The window: the totals line and the table's total row.
    QVERIFY2(f.Window->TotalsLine().contains(yearBefore), qPrintable(f.Window->TotalsLine()));
    QVERIFY2(f.Window->TotalsLine().contains(ofExpected), qPrintable(f.Window->TotalsLine()));
    f.Window->ShowTable(true);
    QCOMPARE(f.Window->TableText().split(QLatin1Char('\n'), Qt::SkipEmptyParts).last(), tableTotal);
    QVERIFY(f.Window->TableNoteLine().contains(QStringLiteral("on the same days")));

    // The CSV of the table.
    f.Desktop.SaveAnswer = dir.filePath(QStringLiteral("table.csv"));
    f.Window->ExportCsv();
    QFile csv(*f.Desktop.SaveAnswer);
    QVERIFY(csv.open(QIODevice::ReadOnly));
    const QList<QByteArray> rows = csv.readAll().split('\n');
    QVERIFY(rows.size() > 2);
    QCOMPARE(rows[rows.size() - 2], csvTotal);

    // The PNG's title line.
    f.Window->ShowTable(false);
    QVERIFY2(f.Window->TitleLine().contains(yearBefore), qPrintable(f.Window->TitleLine()));
    QVERIFY2(f.Window->TitleLine().contains(ofExpected), qPrintable(f.Window->TitleLine()));
    QVERIFY(!f.Window->TitledChart().isNull());

    // The PDF: the title line, the totals and the table's total row.
    f.Desktop.SaveAnswer = dir.filePath(QStringLiteral("report.pdf"));
    f.Window->ExportPdf();
    QString text;
    int pages = 0;
    if (!PdfText(*f.Desktop.SaveAnswer, text, pages))
        QSKIP("pdftotext and pdfinfo (poppler-utils) are needed to read the report");
    const QString flat = text.simplified();
    // (pdftotext gives a table's cells in an order of its own, the total
    // row's figures together.)
    const QString totalFigures = tableTotal.section(QLatin1Char('\t'), 1).replace(QLatin1Char('\t'), QLatin1Char(' '));
    for (const QString& piece : {yearBefore, ofExpected, totalFigures})
        QVERIFY2(flat.contains(piece), qPrintable(piece + QStringLiteral(" not in:\n") + text));
}

void TestHistoryWindow::partialZeroAndGaps()
{
    // The small archive: 1 January 2024 is 0 Wh, 2 January 400 Wh, the
    // rest of January has no value; today is 15 June 2024.
    TSmallArchive archive;
    TWindowFixture f(archive.Config);
    THistoryChart* chart = f.Window->Chart();
    QVERIFY(f.Show(MonthView(QDate(2024, 1, 1))));
    QCOMPARE(Keys(chart->ZeroMarks()), QStringList{QStringLiteral("2024-01-01")});
    QCOMPARE(chart->MissingMarks()->dataCount(), 29);
    QCOMPARE(Keys(chart->MissingMarks()).first(), QStringLiteral("2024-01-03"));
    QVERIFY(chart->LegendNames().contains(QStringLiteral("0 (a value)")));
    QVERIFY(chart->LegendNames().contains(QStringLiteral("no value")));

    // Months: partial ones hatched, months without a value up to today
    // crossed, the months to come left alone.
    QVERIFY(f.Show(YearView(QDate(2024, 1, 1))));
    QCOMPARE(chart->PartialBars()->dataCount(), 3);
    QCOMPARE(chart->BarLabels(), (QStringList{"2/31 d", "2/29 d", "2/31 d"}));
    QCOMPARE(chart->MissingMarks()->dataCount(), 3); // April, May, June
    QCOMPARE(chart->MissingMarks()->dataMainKey(2), PeriodKey(pkMonth, QDate(2024, 6, 1)));
    QCOMPARE(chart->ToolTipAt(InColumn(*chart, 0)), QStringLiteral("January 2024: 0,40 kWh\n2 of 31 days with a value"));

    // An empty view shows no numbers on its value axis.
    QVERIFY(f.Show(YearView(QDate(2022, 1, 1))));
    QVERIFY(!chart->yAxis->tickLabels());
    QVERIFY(f.Show(MonthView(QDate(2024, 2, 1))));
    QVERIFY(chart->yAxis->tickLabels());
}

void TestHistoryWindow::axesAfterResizeAndLabels()
{
    TSmallArchive archive;
    TWindowFixture f(archive.Config);
    THistoryChart* chart = f.Window->Chart();

    // A month's first day is labelled, and its bar stands clear of the axis.
    QVERIFY(f.Show(MonthView(QDate(2024, 3, 1))));
    QCOMPARE(chart->xAxis->tickVectorLabels().value(0), QStringLiteral("01.03"));
    const double barLeft = chart->xAxis->coordToPixel(chart->Bars()->dataMainKey(0) - TZoomPanPlot::kBarWidth / 2);
    QVERIFY2(barLeft - chart->axisRect()->left() > 8, qPrintable(QString::number(barLeft - chart->axisRect()->left())));

    // A range over a year end labels its days with the year.
    QVERIFY(f.Show(RangeView(QDate(2023, 12, 29), QDate(2024, 1, 3))));
    const QVector<QString> labels = chart->xAxis->tickVectorLabels();
    QVERIFY(!labels.isEmpty());
    QCOMPARE(labels.first(), QStringLiteral("29.12.23"));
    QVERIFY(labels.contains(QStringLiteral("01.01.24")));

    // The value axis after a resize: one replot gives the labels of the new
    // size, shrinking and growing back.
    QVERIFY(f.Show(YearView(QDate(2024, 1, 1))));
    const int line = QFontMetrics(chart->yAxis->tickLabelFont()).height();
    for (const int height : {330, 1000, 330}) {
        const int before = chart->height();
        f.Window->resize(900, height);
        QTRY_VERIFY(chart->height() != before); // laid out
        chart->replot(QCustomPlot::rpImmediateRefresh);
        const int plot = chart->axisRect()->height();
        const int ticks = chart->yAxis->tickVector().size();
        const int fit = std::max(2, plot / (3 * line));
        QVERIFY2(ticks <= fit + 2 && ticks >= fit / 2,
                 qPrintable(QStringLiteral("height %1: %2 ticks in %3 px (about %4 fit)").arg(height).arg(ticks).arg(plot).arg(fit)));
    }
}

void TestHistoryWindow::dayFollowsNewSamplesWithSideCurves()
{
    TSmallArchive archive;
    const std::unique_ptr<TArchiveWriter> quick = QuickWriter(archive.Config);
    TArchiveWriter& writer = *quick;
    TWindowFixture f(archive.Config, &writer);
    f.Window->SetFollowInterval(100);
    const QDate today(2024, 6, 15);
    QVERIFY(f.Show(DayView(today)));
    THistoryChart* chart = f.Window->Chart();
    QCOMPARE(f.Window->Curve().RawCount, 0);

    // Samples of today appear without F5; a zoom stays.
    writer.AddSample(LocalMSecs(today, QTime(9, 0)), Power(100));
    writer.AddSample(LocalMSecs(today, QTime(9, 0, 1)), Power(110));
    QTRY_COMPARE_WITH_TIMEOUT(f.Window->Curve().RawCount, 2, 10000);
    chart->ZoomTo(QCPRange(8, 10), QCPRange(0, 200));
    QTRY_VERIFY(!chart->IsAnimating());
    writer.AddSample(LocalMSecs(today, QTime(9, 0, 2)), Power(120));
    QTRY_COMPARE_WITH_TIMEOUT(f.Window->Curve().RawCount, 3, 10000);
    QCOMPARE(chart->xAxis->range().lower, 8.0);
    QCOMPARE(chart->xAxis->range().upper, 10.0);

    // Further curves on axes of their own, named in a legend; their values
    // in the tooltip.
    f.Window->findChild<QCheckBox*>(QStringLiteral("SolarVoltage"))->setChecked(true);
    f.Window->findChild<QCheckBox*>(QStringLiteral("Temperature"))->setChecked(true);
    QCOMPARE(int(chart->SideCurves().size()), 2);
    QCOMPARE(chart->LegendNames(), (QStringList{"Power [W]", "Solar voltage", "Temperature"}));
    QCOMPARE(chart->SideCurves()[0]->valueAxis()->label(), QStringLiteral("Voltage [V]"));
    QCOMPARE(chart->SideCurves()[1]->valueAxis()->label(), QStringLiteral("Temperature [\u00b0C]"));
    QCOMPARE(chart->SideCurves()[0]->dataMainValue(0), 300.0);
    QCOMPARE(chart->xAxis->range().lower, 8.0); // still zoomed
    const QPoint at(qRound(chart->xAxis->coordToPixel(9.0)), chart->axisRect()->rect().center().y());
    // (Three samples a second apart share the pixel; any of them.)
    const QString tip = chart->ToolTipAt(at);
    QVERIFY2(tip.startsWith(QStringLiteral("09:00:0")) && tip.endsWith(QStringLiteral(" W\nSolar voltage 300 V\nTemperature 30 \u00b0C")),
             qPrintable(tip));
    f.Window->SetSideCurves(0);
    QVERIFY(chart->SideCurves().empty());
    QVERIFY(chart->LegendNames().isEmpty());

    // Another day is not read again by itself.
    const QDate yesterday = today.addDays(-1);
    QVERIFY(f.Show(DayView(yesterday)));
    TArchive(archive.Config).StoreSamples({{LocalMSecs(yesterday, QTime(9, 0)), Power(100)}});
    QTest::qWait(400); // several turns of the follow timer
    QCOMPARE(f.Window->Curve().RawCount, 0);
    QVERIFY(writer.Shutdown());
}

void TestHistoryWindow::dropOfSeveralFiles()
{
    TSmallArchive archive;
    const std::unique_ptr<TArchiveWriter> quick = QuickWriter(archive.Config);
    TArchiveWriter& writer = *quick;
    TWindowFixture f(archive.Config, &writer);
    QVERIFY(f.Show(MonthView(QDate(2024, 5, 1))));
    const QDir dir(archive.Dir.path());
    const QString fresh = WriteLogFile(dir, QStringLiteral("fresh.txt"), QDate(2024, 5, 3), {1, 2, 3});
    const QString again = dir.filePath(QStringLiteral("a.txt")); // imported with the archive
    const QString junk = dir.filePath(QStringLiteral("junk.txt"));
    {
        QFile file(junk);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("no date here\r\n");
    }
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(fresh), QUrl::fromLocalFile(again), QUrl::fromLocalFile(junk)});
    const QPoint at = f.Window->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(f.Window.get(), &enter);
    QDropEvent dropped(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(f.Window.get(), &dropped);
    QVERIFY(f.Window->StatusLine().contains(QStringLiteral("Importing 3 of 3 files")));
    // Each file is told, in the order dropped, with the days that came.
    QTRY_VERIFY_WITH_TIMEOUT(!f.Window->StatusLine().contains(QStringLiteral("Importing")), 10000);
    QVERIFY2(f.Window->StatusLine().startsWith(QStringLiteral("Imported fresh.txt (3 days, 03.05.2024 \u2013 05.05.2024); "
                                                              "a.txt was in the archive already; junk.txt not imported: ")),
             qPrintable(f.Window->StatusLine()));
    QTRY_COMPARE_WITH_TIMEOUT(f.Window->Bars().size(), size_t(3), 10000);
    QVERIFY(writer.Shutdown());
}

void TestHistoryWindow::importOffersWhatSaveDataWrites()
{
    // Two read-outs saved by the main window's Save Data under the names it
    // proposes ("OB-Logfile_" and the start date: no ".txt"), beside a file
    // of another kind.
    QTemporaryDir folder;
    QStringList saved;
    for (const auto& [month, day] : {std::pair{10, 7}, std::pair{4, 14}}) {
        TFormFixture form;
        form.Desktop.Clock = QDateTime(QDate(2026, 10, 9), QTime(8, 0));
        form.Comm->Deliver(BuildEnergyDump(month, day, {1200, 0, 845}));
        form.Form->Button8->click();
        QCOMPARE(form.Desktop.SaveRequests.size(), 1);
        const QString name = form.Desktop.SaveRequests.first().FileName;
        QVERIFY2(name.startsWith(QStringLiteral("OB-Logfile_")), qPrintable(name));
        form.Desktop.SaveAnswer = QDir(folder.path()).filePath(QFileInfo(name).fileName());
        form.Form->Button8->click();
        QVERIFY(QFileInfo::exists(*form.Desktop.SaveAnswer));
        saved << QFileInfo(*form.Desktop.SaveAnswer).fileName();
    }
    QCOMPARE(saved, (QStringList{"OB-Logfile_07.10.2026", "OB-Logfile_14.04.2026"}));
    {
        QFile other(QDir(folder.path()).filePath(QStringLiteral("invoice.pdf")));
        QVERIFY(other.open(QIODevice::WriteOnly));
    }

    // Import asks with file types under which a file dialog on that folder
    // shows both, and not the other file.
    TSmallArchive archive;
    const std::unique_ptr<TArchiveWriter> writer = QuickWriter(archive.Config);
    TWindowFixture f(archive.Config, writer.get());
    QVERIFY(f.Show(MonthView(QDate(2026, 10, 1))));
    QTest::mouseClick(Button(f.Window.get(), QStringLiteral("Import...")), Qt::LeftButton);
    QCOMPARE(f.Desktop.OpenRequests.size(), 1);
    const QString filter = f.Desktop.OpenRequests.first().Filter;
    QVERIFY2(filter.startsWith(QStringLiteral("Energy log files (")), qPrintable(filter));
    QFileDialog dialog(nullptr, QString(), folder.path());
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setNameFilters(filter.split(QStringLiteral(";;")));
    auto* model = dialog.findChild<QFileSystemModel*>();
    QVERIFY(model);
    const auto shown = [&] {
        QStringList names;
        const QModelIndex root = model->index(folder.path());
        for (int r = 0; r < model->rowCount(root); ++r)
            names << model->index(r, 0, root).data().toString();
        names.sort();
        return names;
    };
    QTRY_COMPARE_WITH_TIMEOUT(shown(), saved, 10000);
}

void TestHistoryWindow::translationsLoaded()
{
    TSmallArchive archive;
    // English needs no translation; German has one, compiled into the program.
    QCOMPARE(InstallTranslations(*qApp, QLocale(QLocale::English, QLocale::UnitedStates)), nullptr);

    // The main window's texts, without and with the German translation.
    const auto mainTexts = [] {
        TFormFixture form;
        QStringList texts{form.Form->windowTitle()};
        for (const QAbstractButton* b : form.Form->findChildren<QAbstractButton*>())
            texts << b->text();
        for (const QLabel* l : form.Form->findChildren<QLabel*>())
            texts << l->text();
        for (const QGroupBox* g : form.Form->findChildren<QGroupBox*>())
            texts << g->title();
        for (const QAction* a : form.Form->findChildren<QAction*>())
            texts << a->text();
        return texts;
    };
    const QStringList mainBefore = mainTexts();

    QTranslator* german = InstallTranslations(*qApp, QLocale(QLocale::German, QLocale::Germany));
    QVERIFY(german);
    {
        TWindowFixture f(archive.Config, nullptr, kPlantSettings);
        QVERIFY(f.Show(MonthView(QDate(2024, 2, 1))));
        QCOMPARE(f.Window->findChild<QToolButton*>(QStringLiteral("ViewMonth"))->text(), QStringLiteral("Monat"));
        QCOMPARE(f.Window->findChild<QLabel*>(QStringLiteral("Title"))->text(), QStringLiteral("Februar 2024"));
        QVERIFY2(f.Window->TotalsLine().startsWith(QStringLiteral("Energie 3,90 kWh")), qPrintable(f.Window->TotalsLine()));
        QVERIFY2(f.Window->PlantLine().startsWith(QStringLiteral("Anlage: 5 kWp")), qPrintable(f.Window->PlantLine()));
        QCOMPARE(f.Window->Chart()->yAxis->label(), QStringLiteral("Eingespeiste Energie [kWh]"));
        QCOMPARE(f.Window->windowTitle(), QStringLiteral("Ombrix_Evaluation Verlauf: test \u00b7 archive.sqlite"));
    }
    // The main window's texts stay exactly as they are.
    QCOMPARE(mainTexts(), mainBefore);
    QCoreApplication::removeTranslator(german);
    delete german;
}

OMBRIX_TEST_MAIN(TestHistoryWindow)
#include "tst_history_window.moc"
