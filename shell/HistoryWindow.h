#pragma once

#include "archive/ArchiveConfig.h"
#include "shell/HistoryReader.h"
#include "shell/HistoryView.h"

#include <QPointer>
#include <QWidget>

#include <optional>
#include <vector>

class QButtonGroup;
class QDateEdit;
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

    // What the window shows, for tests and benchmarks.
    THistoryChart* Chart() const { return chart_; }
    const std::vector<TDayValue>& Days() const { return days_; }
    const std::vector<TEnergyBar>& Bars() const { return bars_; }
    const TPowerCurve& Curve() const { return curve_; }
    QString TotalsLine() const;
    QString StatusLine() const;
    // What the window says about writing the archive (empty while nothing
    // went wrong): a fault, or that writing works again; its tool tip says
    // more.
    QString ArchiveLine() const;

    // The database is waited for this long before the window says so in
    // place of the chart, and at most ReadLimitMs before the read counts as
    // failed (the call is ended and the fault shown).
    static constexpr int kWaitingShownMs = 300;
    static constexpr int kReadLimitMs = kStatementTimeoutMs + 5000;
    void SetReadLimit(int ms) { readLimitMs_ = ms; }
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
    // Asks for an energy log file and imports it.
    void ImportFile();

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
    void ShowError(const QString& text);
    void ChartClicked(const QPoint& pos);
    void DateEdited();
    void Import(const QStringList& paths);
    void FileImported(const QString& path, bool added, const QString& error);
    void PinDay();
    void Unpin();
    void NewReader();
    void ShowWaiting();
    void ReadTooLong();
    void ShowArchiveState();
    bool SaveBytes(const QString& path, const QByteArray& bytes);
    std::optional<QString> AskSavePath(const QString& extension);

    QPointer<TArchiveWriter> writer_;
    TDesktop& desktop_;
    TRegionalSettings regional_;
    TArchiveConfig config_;
    THistoryReader* reader_ = nullptr;
    QTimer* waitTimer_ = nullptr;
    QTimer* limitTimer_ = nullptr;
    int readLimitMs_ = kReadLimitMs;

    THistoryView view_;
    int ticket_ = 0;
    bool loading_ = false;
    bool pinned_ = false;
    bool closed_ = false; // hidden (closed) after it was shown
    std::vector<TDayValue> days_;
    std::vector<TEnergyBar> bars_;
    TDaySamples samples_;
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
    QLabel* totals_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* exportCsv_ = nullptr;
    QPushButton* exportPng_ = nullptr;
    QPushButton* import_ = nullptr;
    QMenu* menu_ = nullptr;
    bool updatingControls_ = false;
};
