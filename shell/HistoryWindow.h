#pragma once

#include "archive/ArchiveConfig.h"
#include "archive/HistoryReader.h"
#include "historyview/HistoryView.h"

#include <QImage>
#include <QMap>
#include <QPointer>
#include <QWidget>

#include <optional>
#include <vector>

class QButtonGroup;
class QCheckBox;
class QDateEdit;
class QTableWidget;
class QTimer;
class QLabel;
class QMenu;
class QPushButton;
class QStackedWidget;
class QTimer;
class QToolButton;
class TArchiveWriter;
class TDesktop;
class THistoryChart;

// The history window: the archive's daily energy over any range, month and
// year totals, a day's live power, totals, exports and imports. A second
// top-level window beside the main window, which opens it (chart context
// menu, Ctrl+H) and owns it.
//
// Views, as solar portals have them: "Day" (a day's power curve), "Month"
// (its days), "Year" (its months), "Total" (the years) and "Range" (the days
// of any two dates); previous and next step through them, the date fields
// pick the period, clicking a bar opens the period it stands for (a year's
// months, a month's days, a day's curve). The chart zooms and pans as the
// main chart does; resting the mouse on a bar or the curve tells its
// values. The totals of the shown range stand below the chart.
//
// It reads the archive through a connection of its own (config), on a
// thread of its own (THistoryReader), so the window never waits for the
// database; a database that cannot be opened is named with the reason in
// the window. Writes (imports, pinning the day it shows against folding) go
// through the main window's writer, which may be null when the archive
// could not be set up.
class THistoryWindow : public QWidget {
    Q_OBJECT
public:
    THistoryWindow(const TArchiveConfig& config, TArchiveWriter* writer, TDesktop& desktop,
                   QWidget* parent = nullptr);
    ~THistoryWindow() override;

    // Shows a view; its data come from the archive a moment later
    // (ViewLoaded).
    void ShowView(const THistoryView& view);
    const THistoryView& View() const { return view_; }
    // Whether the data of the view are still being read.
    bool IsLoading() const { return loading_; }

    // The plant's figures: read from the section [Plant] of the settings
    // file when the window is made and when it is opened again; a test or a
    // tool may set them.
    void SetPlant(const TPlantSettings& plant);
    const TPlantSettings& Plant() const { return plant_; }

    // The table in place of the chart (and back).
    void ShowTable(bool table);
    bool ShowsTable() const;
    // Earlier years beside the shown one (month and year views); on by
    // default.
    void SetCompare(bool compare);
    // The further curves of the day view (TCurveSide flags).
    void SetSideCurves(int sides);
    // How often the day view of today reads its new samples (ms).
    void SetFollowInterval(int ms);

    // What the window shows, for tests and benchmarks.
    THistoryChart* Chart() const { return chart_; }
    QTableWidget* Table() const { return table_; }
    // The daily values of the shown view.
    const std::vector<TDayValue>& Days() const { return days_; }
    const std::vector<TEnergyBar>& Bars() const { return bars_; }
    const std::vector<TYearSeries>& EarlierYears() const { return earlier_; }
    const TEnergyScale& Scale() const { return scale_; }
    const TPowerCurve& Curve() const { return curve_; }
    QString TotalsLine() const;
    QString PlantLine() const;
    QString StatusLine() const;
    // What the window says about writing the archive (empty while nothing
    // went wrong): a fault, or that writing works again; its tool tip says
    // more.
    QString ArchiveLine() const;
    // When the archive's newest read-out was, and how many days are left
    // before the logger overwrites days not read yet (none: not known).
    void ShowReadouts(const QDateTime& newest, std::optional<int> daysLeft);
    QString ReadoutsLine() const;

    // The database is waited for this long before the window says so in
    // place of the chart, and at most ReadLimitMs before the read counts as
    // failed (the call is ended and the fault shown).
    static constexpr int kWaitingShownMs = 300;
    static constexpr int kReadLimitMs = kStatementTimeoutMs + 5000;
    void SetReadLimit(int ms) { readLimitMs_ = ms; }
    // The table as a copy puts it on the clipboard.
    QString TableText() const;
    // The chart as an image with a title line (plant, period, total, the
    // year before on the same days, the share of the expected yield), and
    // the report of the view as the bytes of a PDF file.
    QImage TitledChart();
    QByteArray ReportPdf();
    QString TitleLine() const;
    // The line under the table: what its comparisons mean.
    QString TableNoteLine() const;
    // The folder of the SQLite archive (empty for PostgreSQL), which "Archive
    // folder" opens.
    QString ArchiveFolder() const;
    // The message in place of the chart when the archive cannot be read;
    // empty when the chart shows.
    QString ErrorText() const;

public slots:
    void Previous();
    void Next();
    // Reads the view again (after imports, or F5).
    void Refresh();
    // Exports of what the window shows: the days of the shown range, or the
    // day's samples, as CSV; the chart as PNG.
    void ExportCsv();
    void ExportPng();
    // A report of the view (chart, table, totals, the plant's figures) as
    // PDF.
    void ExportPdf();
    // The table onto the clipboard, tab-separated.
    void CopyTable();
    // Asks for an energy log file and imports it.
    void ImportFile();
    // Shows the archive's folder in the file manager.
    void OpenArchiveFolder();

signals:
    // The data of the view have been read and handed to the chart (or the
    // error shown).
    void ViewLoaded();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void BuildControls();
    void UpdateControls();
    void Load();
    void DataRead(const THistoryData& data);
    void ShowBars();
    void ShowCurve();
    void ShowTotals();
    void FillTable();
    void ReadPlant();
    void Follow();
    void FitDateField(QDateEdit* field);
    void ShowError(const QString& text);
    void ChartClicked(const QPoint& pos);
    void DateEdited();
    void Import(const QStringList& paths);
    void FileImported(const QString& path, bool added, const QString& error);
    void ShowImports();
    void PinDay();
    void Unpin();
    void NewReader();
    void ShowWaiting();
    void ReadTooLong();
    void ShowArchiveState();
    bool SaveBytes(const QString& path, const QByteArray& bytes);
    // Asks where to save bytes and saves them; a box says failure when
    // there are none.
    void ExportBytes(const QByteArray& bytes, const QString& failure, const QString& what, const QString& extension,
                     const QString& filter);
    std::optional<QString> AskSavePath(const QString& what, const QString& extension, const QString& filter);

    QPointer<TArchiveWriter> writer_;
    TDesktop& desktop_;
    TRegionalSettings regional_;
    TArchiveConfig config_;
    THistoryReader* reader_ = nullptr;
    QTimer* waitTimer_ = nullptr;
    QTimer* limitTimer_ = nullptr;
    int readLimitMs_ = kReadLimitMs;

    THistoryView view_;
    QString plantName_;
    TPlantSettings plant_;
    bool plantSet_ = false;
    bool compare_ = true;
    int sides_ = 0;
    int ticket_ = 0;
    bool loading_ = false;
    bool following_ = false; // the request under way only follows new samples
    bool pinned_ = false;
    bool closed_ = false; // hidden (closed) after it was shown
    std::vector<TDayValue> allDays_; // as read: for comparing views earlier years too
    std::vector<TDayValue> days_;    // of the view
    std::vector<TEnergyBar> bars_;
    std::vector<TYearSeries> earlier_;
    TEnergyScale scale_;
    THistoryTable tableData_;
    TDaySamples samples_;
    // Files of the last import, in order, and what became of each (empty
    // while under way).
    QStringList importFiles_;
    QMap<QString, QString> importResults_;
    TPowerCurve curve_;

    QButtonGroup* viewButtons_ = nullptr;
    QToolButton* previous_ = nullptr;
    QToolButton* next_ = nullptr;
    QLabel* title_ = nullptr;
    QDateEdit* fromDate_ = nullptr;
    QLabel* toLabel_ = nullptr;
    QDateEdit* toDate_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    THistoryChart* chart_ = nullptr;
    QLabel* error_ = nullptr;
    QPushButton* retry_ = nullptr;
    QLabel* archiveState_ = nullptr;
    QLabel* readouts_ = nullptr;
    QLabel* totals_ = nullptr;
    QLabel* plantLine_ = nullptr;
    QLabel* status_ = nullptr;
    QTableWidget* table_ = nullptr;
    QWidget* tablePage_ = nullptr;
    QLabel* tableNote_ = nullptr;
    QToolButton* tableButton_ = nullptr;
    QCheckBox* compareBox_ = nullptr;
    QWidget* sideBoxes_ = nullptr;
    QTimer* followTimer_ = nullptr;
    QPushButton* exportCsv_ = nullptr;
    QPushButton* exportPng_ = nullptr;
    QPushButton* exportPdf_ = nullptr;
    QPushButton* copyTable_ = nullptr;
    QPushButton* import_ = nullptr;
    QPushButton* openFolder_ = nullptr;
    QMenu* menu_ = nullptr;
    bool updatingControls_ = false;
};
