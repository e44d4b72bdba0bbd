#include "shell/HistoryWindow.h"

#include "archive/ArchiveWriter.h"
#include "base/FileAccess.h"
#include "archive/Export.h"
#include "history/EnergyFormat.h"
#include "shell/Desktop.h"
#include "widgets/HistoryChart.h"

#include <QButtonGroup>
#include <QDateEdit>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

const char* const kEnergyTitle = "Eingespeiste Energie [Wh]";
const char* const kPowerTitle = "Leistung [W]";

struct TViewButton {
    THistoryViewKind Kind;
    const char* Text;
    const char* ToolTip;
};

const TViewButton kViewButtons[] = {
    {hvDay, "Day", "A day's live power"},
    {hvMonth, "Month", "The days of a month"},
    {hvYear, "Year", "The months of a year"},
    {hvTotal, "Total", "Every year of the archive"},
    {hvRange, "Range", "The days from one date to another"},
};

// The local files among dropped URLs.
QStringList LocalFiles(const QMimeData* mime)
{
    QStringList paths;
    if (!mime || !mime->hasUrls())
        return paths;
    for (const QUrl& url : mime->urls()) {
        if (url.isLocalFile())
            paths << url.toLocalFile();
    }
    return paths;
}

} // namespace

THistoryWindow::THistoryWindow(const TArchiveConfig& config, TArchiveWriter* writer, TDesktop& desktop,
                               QWidget* parent)
    : QWidget(parent, Qt::Window), writer_(writer), desktop_(desktop)
{
    setObjectName(QStringLiteral("HistoryWindow"));
    setWindowTitle(QStringLiteral("Ombrix_Evaluation history"));
    resize(900, 600);
    setAcceptDrops(true);
    regional_ = desktop_.Regional();

    config_ = config;
    waitTimer_ = new QTimer(this);
    waitTimer_->setSingleShot(true);
    connect(waitTimer_, &QTimer::timeout, this, &THistoryWindow::ShowWaiting);
    limitTimer_ = new QTimer(this);
    limitTimer_->setSingleShot(true);
    connect(limitTimer_, &QTimer::timeout, this, &THistoryWindow::ReadTooLong);
    NewReader();
    BuildControls();
    if (writer_) {
        connect(writer_, &TArchiveWriter::FileImported, this, &THistoryWindow::FileImported);
        connect(writer_, &TArchiveWriter::Failed, this, &THistoryWindow::ShowArchiveState);
        connect(writer_, &TArchiveWriter::Recovered, this, &THistoryWindow::ShowArchiveState);
        ShowArchiveState();
    }

    ShowView(YearView(desktop_.Now().date()));
}

THistoryWindow::~THistoryWindow()
{
    Unpin();
    // The reader's thread ends before the window's parts go.
    delete reader_;
    reader_ = nullptr;
}

// --- Controls ----------------------------------------------------------------

void THistoryWindow::BuildControls()
{
    auto* top = new QHBoxLayout;
    viewButtons_ = new QButtonGroup(this);
    viewButtons_->setExclusive(true);
    for (const TViewButton& b : kViewButtons) {
        auto* button = new QToolButton(this);
        button->setText(QString::fromLatin1(b.Text));
        button->setToolTip(QString::fromLatin1(b.ToolTip));
        button->setCheckable(true);
        button->setObjectName(QStringLiteral("View") + QString::fromLatin1(b.Text));
        viewButtons_->addButton(button, b.Kind);
        top->addWidget(button);
    }
    connect(viewButtons_, &QButtonGroup::idClicked, this,
            [this](int id) { ShowView(SwitchView(view_, static_cast<THistoryViewKind>(id))); });
    top->addSpacing(12);

    const auto arrow = [this, top](Qt::ArrowType type, const QString& tip, Qt::Key key, void (THistoryWindow::*step)()) {
        auto* button = new QToolButton(this);
        button->setArrowType(type);
        button->setToolTip(tip);
        button->setShortcut(QKeySequence(Qt::ALT | key));
        connect(button, &QToolButton::clicked, this, step);
        top->addWidget(button);
        return button;
    };
    previous_ = arrow(Qt::LeftArrow, QStringLiteral("Previous (Alt+Left)"), Qt::Key_Left, &THistoryWindow::Previous);
    title_ = new QLabel(this);
    title_->setObjectName(QStringLiteral("Title"));
    title_->setAlignment(Qt::AlignCenter);
    QFont titleFont = title_->font();
    titleFont.setBold(true);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.2);
    title_->setFont(titleFont);
    title_->setMinimumWidth(QFontMetrics(titleFont).horizontalAdvance(QStringLiteral("00.00.0000 \u2013 00.00.0000")) + 8);
    top->addWidget(title_);

    next_ = arrow(Qt::RightArrow, QStringLiteral("Next (Alt+Right)"), Qt::Key_Right, &THistoryWindow::Next);
    top->addSpacing(12);

    const auto dateField = [this, top](const QString& name) {
        auto* field = new QDateEdit(this);
        field->setObjectName(name);
        field->setCalendarPopup(true);
        field->setDateRange(QDate(1, 1, 1), QDate(9999, 12, 31));
        connect(field, &QDateEdit::dateChanged, this, [this] { DateEdited(); });
        top->addWidget(field);
        return field;
    };
    fromDate_ = dateField(QStringLiteral("FromDate"));
    toLabel_ = new QLabel(QStringLiteral("to"), this);
    top->addWidget(toLabel_);
    toDate_ = dateField(QStringLiteral("ToDate"));

    auto* today = new QPushButton(QStringLiteral("Today"), this);
    today->setToolTip(QStringLiteral("The period of today"));
    connect(today, &QPushButton::clicked, this, [this] {
        const QDate now = desktop_.Now().date();
        if (view_.Kind == hvRange) {
            const qint64 length = view_.From.daysTo(view_.To);
            ShowView(RangeView(now.addDays(-length), now));
        } else {
            ShowView(SwitchView(DayView(now), view_.Kind));
        }
    });
    top->addWidget(today);
    top->addStretch(1);

    chart_ = new THistoryChart(this);
    chart_->setObjectName(QStringLiteral("HistoryChart"));
    chart_->SetRegional(regional_);
    chart_->setMinimumSize(300, 200);
    connect(chart_, &TZoomPanPlot::Clicked, this, &THistoryWindow::ChartClicked);

    menu_ = new QMenu(this);
    menu_->addAction(QStringLiteral("Reset zoom"), chart_, [this] { chart_->UndoZoom(); });
    menu_->addSeparator();
    menu_->addAction(QStringLiteral("Export CSV..."), this, &THistoryWindow::ExportCsv);
    menu_->addAction(QStringLiteral("Export PNG..."), this, &THistoryWindow::ExportPng);
    connect(chart_, &TZoomPanPlot::ContextMenuRequested, this, [this](const QPoint& at) {
        if (stack_->currentWidget() == chart_)
            menu_->popup(at);
    });

    auto* errorPage = new QWidget(this);
    auto* errorLayout = new QVBoxLayout(errorPage);
    error_ = new QLabel(errorPage);
    error_->setObjectName(QStringLiteral("ErrorText"));
    error_->setWordWrap(true);
    error_->setAlignment(Qt::AlignCenter);
    error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    retry_ = new QPushButton(QStringLiteral("Try again"), errorPage);
    connect(retry_, &QPushButton::clicked, this, &THistoryWindow::Refresh);
    errorLayout->addStretch(1);
    errorLayout->addWidget(error_);
    errorLayout->addWidget(retry_, 0, Qt::AlignHCenter);
    errorLayout->addStretch(1);

    stack_ = new QStackedWidget(this);
    stack_->addWidget(chart_);
    stack_->addWidget(errorPage);

    totals_ = new QLabel(this);
    totals_->setObjectName(QStringLiteral("Totals"));
    totals_->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* bottom = new QHBoxLayout;
    exportCsv_ = new QPushButton(QStringLiteral("Export CSV..."), this);
    exportCsv_->setToolTip(QStringLiteral("The daily values of the shown range, or the day's live values, as CSV"));
    connect(exportCsv_, &QPushButton::clicked, this, &THistoryWindow::ExportCsv);
    exportPng_ = new QPushButton(QStringLiteral("Export PNG..."), this);
    exportPng_->setToolTip(QStringLiteral("The chart as an image"));
    connect(exportPng_, &QPushButton::clicked, this, &THistoryWindow::ExportPng);
    import_ = new QPushButton(QStringLiteral("Import..."), this);
    import_->setToolTip(writer_ ? QStringLiteral("Import an energy log file (or drop files onto this window)")
                                : QStringLiteral("The archive cannot be written"));
    import_->setEnabled(writer_ != nullptr);
    connect(import_, &QPushButton::clicked, this, &THistoryWindow::ImportFile);
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("Status"));
    archiveState_ = new QLabel(this);
    archiveState_->setObjectName(QStringLiteral("ArchiveState"));
    archiveState_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    archiveState_->hide();
    bottom->addWidget(exportCsv_);
    bottom->addWidget(exportPng_);
    bottom->addWidget(import_);
    bottom->addSpacing(12);
    bottom->addWidget(status_, 1);
    bottom->addWidget(archiveState_);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(stack_, 1);
    layout->addWidget(totals_);
    layout->addLayout(bottom);

    auto* refresh = new QShortcut(QKeySequence(Qt::Key_F5), this);
    connect(refresh, &QShortcut::activated, this, &THistoryWindow::Refresh);
}

void THistoryWindow::UpdateControls()
{
    updatingControls_ = true;
    if (QAbstractButton* button = viewButtons_->button(view_.Kind))
        button->setChecked(true);
    title_->setText(ViewTitle(view_, regional_));
    const bool steps = view_.Kind != hvTotal;
    previous_->setEnabled(steps);
    next_->setEnabled(steps);

    const QString format = DateFieldFormat(view_.Kind, regional_);
    fromDate_->setDisplayFormat(format);
    toDate_->setDisplayFormat(format);
    fromDate_->setVisible(view_.Kind != hvTotal);
    fromDate_->setDate(view_.Kind == hvRange ? view_.From : view_.Anchor);
    fromDate_->setToolTip(view_.Kind == hvRange ? QStringLiteral("First day") : QStringLiteral("Go to"));
    const bool range = view_.Kind == hvRange;
    toLabel_->setVisible(range);
    toDate_->setVisible(range);
    toDate_->setDate(view_.To);
    updatingControls_ = false;
}

void THistoryWindow::DateEdited()
{
    if (updatingControls_)
        return;
    const QDate from = fromDate_->date();
    switch (view_.Kind) {
    case hvRange:
        ShowView(RangeView(from, toDate_->date()));
        break;
    case hvTotal:
        break;
    case hvDay:
    case hvMonth:
    case hvYear:
        ShowView(SwitchView(DayView(from), view_.Kind));
        break;
    }
}

// --- Views ---------------------------------------------------------------------

void THistoryWindow::ShowView(const THistoryView& view)
{
    view_ = view;
    UpdateControls();
    PinDay();
    Load();
}

void THistoryWindow::Previous()
{
    ShowView(StepView(view_, -1));
}

void THistoryWindow::Next()
{
    ShowView(StepView(view_, 1));
}

void THistoryWindow::Refresh()
{
    // A total view looks again for the years with values.
    if (view_.Kind == hvTotal)
        view_ = TotalView(view_.Anchor);
    ShowView(view_);
}

void THistoryWindow::PinDay()
{
    // The samples of the day shown are not folded while it shows.
    if (view_.Kind == hvDay && writer_ && !closed_) {
        const TTimeRange day = LocalDay(view_.From);
        writer_->PinSamples(QDateTime::fromMSecsSinceEpoch(day.From), QDateTime::fromMSecsSinceEpoch(day.To));
        pinned_ = true;
    } else {
        Unpin();
    }
}

void THistoryWindow::Unpin()
{
    if (pinned_ && writer_)
        writer_->UnpinSamples();
    pinned_ = false;
}

void THistoryWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Opened again after it was closed: read anew (the archive may have
    // grown meanwhile), which pins its day again.
    if (!event->spontaneous() && closed_) {
        closed_ = false;
        Refresh();
    }
}

void THistoryWindow::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Closed (not minimized): the day it showed may be folded again.
    if (!event->spontaneous()) {
        closed_ = true;
        Unpin();
    }
}

void THistoryWindow::NewReader()
{
    reader_ = new THistoryReader(config_, this);
    connect(reader_, &THistoryReader::Read, this, &THistoryWindow::DataRead);
}

void THistoryWindow::Load()
{
    loading_ = true;
    exportCsv_->setEnabled(false);
    exportPng_->setEnabled(false);
    // Never the chart of another view under this one's title: the page
    // stays empty while the database is read, and says so when that takes
    // a moment.
    error_->clear();
    retry_->hide();
    stack_->setCurrentIndex(1);
    waitTimer_->start(kWaitingShownMs);
    limitTimer_->start(readLimitMs_);
    ticket_ = reader_->Request(view_.From, view_.To, view_.Kind == hvDay ? view_.From : QDate());
}

void THistoryWindow::ShowWaiting()
{
    if (loading_)
        error_->setText(QStringLiteral("Waiting for the database %1 ...").arg(reader_->DatabaseName()));
}

void THistoryWindow::ReadTooLong()
{
    if (!loading_)
        return;
    // The call is ended, and the reader with it; the next read has a
    // reader (and a connection) of its own.
    const QString database = reader_->DatabaseName();
    THistoryReader::Abandon(reader_);
    NewReader();
    loading_ = false;
    waitTimer_->stop();
    ShowError(QStringLiteral("The archive cannot be read.\n\nThe database did not answer within %1 s.\n\nDatabase: %2")
                  .arg(QString::number((readLimitMs_ + 999) / 1000), database));
    emit ViewLoaded();
}

void THistoryWindow::ShowArchiveState()
{
    if (!writer_)
        return;
    const TArchiveWriter::TState state = writer_->State();
    const QString at = state.Since.time().toString(QStringLiteral("HH:mm:ss"));
    QString line, tip;
    if (state.Failing) {
        line = QStringLiteral("The archive cannot be written since %1.").arg(at);
        const qint64 waiting = writer_->Unwritten();
        tip = QStringLiteral("%1: %2\n%3 in the journal %4.")
                  .arg(config_.DisplayName(), state.Reason,
                       waiting == 1 ? QStringLiteral("1 value waits") : QStringLiteral("%1 values wait").arg(waiting),
                       writer_->JournalPath());
    } else if (state.Recovered) {
        line = QStringLiteral("The archive is written again since %1.").arg(at);
        tip = QStringLiteral("%1: written again since %2; nothing was lost.").arg(config_.DisplayName(), at);
    }
    archiveState_->setText(line);
    archiveState_->setToolTip(tip);
    archiveState_->setVisible(!line.isEmpty());
}

QString THistoryWindow::ArchiveLine() const
{
    return archiveState_->text();
}

void THistoryWindow::DataRead(const THistoryData& data)
{
    if (data.Ticket != ticket_)
        return;
    loading_ = false;
    waitTimer_->stop();
    limitTimer_->stop();
    if (!data.Error.isEmpty()) {
        ShowError((data.Absent         ? QStringLiteral("Nothing to show.")
                   : data.OpenFailed ? QStringLiteral("The archive cannot be opened.")
                                     : QStringLiteral("The archive cannot be read."))
                  + QStringLiteral("\n\n") + data.Error + QStringLiteral("\n\nDatabase: ") + reader_->DatabaseName());
        emit ViewLoaded();
        return;
    }
    stack_->setCurrentWidget(chart_);
    days_ = data.Days;
    if (!IsResolved(view_)) {
        view_ = ResolveTotalView(view_, days_);
        UpdateControls();
    }
    if (view_.Kind == hvDay) {
        samples_ = data.Samples;
        ShowCurve();
    } else {
        samples_ = {};
        ShowBars();
    }
    exportCsv_->setEnabled(true);
    exportPng_->setEnabled(true);
    emit ViewLoaded();
}

void THistoryWindow::ShowBars()
{
    const TPeriodKind period = BarPeriod(view_.Kind);
    bars_ = AggregateDays(days_, period);
    curve_ = {};
    QVector<double> keys, values;
    keys.reserve(static_cast<qsizetype>(bars_.size()));
    values.reserve(static_cast<qsizetype>(bars_.size()));
    for (const TEnergyBar& bar : bars_) {
        keys.append(bar.Key);
        values.append(static_cast<double>(bar.Wh));
    }

    THistoryChart::TKeyAxis axis;
    const TRegionalSettings regional = regional_;
    const bool withYear = view_.From.year() != view_.To.year();
    switch (period) {
    case pkDay:
        axis.Origin = 2; // a Monday: weekly steps fall on Mondays
        axis.Step = DayTickStep;
        axis.Label = [regional](double key) { return FormatAxisDate(key, regional); };
        break;
    case pkMonth:
    case pkYear:
        axis.Step = [period](double range, int maxTicks) { return PeriodTickStep(period, range, maxTicks); };
        axis.Label = [period, withYear](double key) { return PeriodAxisLabel(period, key, withYear); };
        axis.WidestLabel = period == pkYear ? QStringLiteral("0000") : withYear ? QStringLiteral("Sep 0000")
                                                                                : QStringLiteral("Sep");
        break;
    }
    const TKeySpan span = ViewKeySpan(view_);
    chart_->ShowBars(keys, values, QCPRange(span.Lower, span.Upper), axis, QString::fromLatin1(kEnergyTitle),
                     [this, period](int i) {
                         return i >= 0 && i < static_cast<int>(bars_.size()) ? BarToolTip(bars_[i], period, regional_)
                                                                             : QString();
                     });
    chart_->SetMessage(bars_.empty() ? QStringLiteral("No values in this range") : QString());
    totals_->setText(TotalsText(TotalsOf(days_, view_.From, view_.To), regional_));
    chart_->replot(QCustomPlot::rpQueuedRefresh);
}

void THistoryWindow::ShowCurve()
{
    bars_.clear();
    curve_ = PowerCurve(samples_, view_.From);
    QVector<double> keys, values;
    keys.reserve(static_cast<qsizetype>(curve_.Points.size()));
    values.reserve(static_cast<qsizetype>(curve_.Points.size()));
    for (const TCurvePoint& p : curve_.Points) {
        keys.append(p.Hours);
        values.append(p.Watts);
    }

    THistoryChart::TKeyAxis axis;
    TPowerCurve frame; // the day without its points, for the labels
    frame.Day = curve_.Day;
    frame.DayStart = curve_.DayStart;
    frame.DayHours = curve_.DayHours;
    const TRegionalSettings regional = regional_;
    axis.Step = CurveTickStep;
    axis.Label = [frame, regional](double hours) { return CurveAxisLabel(frame, hours, regional); };
    chart_->ShowCurve(keys, values, QCPRange(0, curve_.DayHours), axis, QString::fromLatin1(kPowerTitle),
                      [this](int i) {
                          return i >= 0 && i < static_cast<int>(curve_.Points.size())
                              ? CurvePointText(curve_.Points[i], regional_)
                              : QString();
                      });
    chart_->SetMessage(curve_.Points.empty() ? QStringLiteral("No live values on this day") : QString());
    totals_->setText(CurveSummary(curve_, days_, regional_));
    chart_->replot(QCustomPlot::rpQueuedRefresh);
}

void THistoryWindow::ShowError(const QString& text)
{
    days_.clear();
    bars_.clear();
    samples_ = {};
    curve_ = {};
    error_->setText(text);
    retry_->show();
    stack_->setCurrentIndex(1);
    totals_->clear();
}

void THistoryWindow::ChartClicked(const QPoint& pos)
{
    const int index = chart_->BarAt(pos);
    if (index < 0 || index >= static_cast<int>(bars_.size()))
        return;
    const TEnergyBar& bar = bars_[static_cast<size_t>(index)];
    switch (view_.Kind) {
    case hvTotal:
        ShowView(YearView(bar.From));
        break;
    case hvYear:
        ShowView(MonthView(bar.From));
        break;
    case hvMonth:
    case hvRange:
        ShowView(DayView(bar.From));
        break;
    case hvDay:
        break;
    }
}

QString THistoryWindow::TotalsLine() const
{
    return totals_->text();
}

QString THistoryWindow::StatusLine() const
{
    return status_->text();
}

QString THistoryWindow::ErrorText() const
{
    return stack_->currentIndex() == 1 ? error_->text() : QString();
}

// --- Exports -------------------------------------------------------------------

std::optional<QString> THistoryWindow::AskSavePath(const QString& extension)
{
    TFileDialogRequest request;
    request.FileName = ExportFileName(view_, extension);
    request.DefaultExt = extension;
    return desktop_.SaveFileName(this, request);
}

bool THistoryWindow::SaveBytes(const QString& path, const QByteArray& bytes)
{
    // Written beside the target and renamed over it only once complete.
    const QString error = WriteWholeFile(path, bytes);
    if (!error.isEmpty()) {
        desktop_.MessageBox(this, QStringLiteral("%1 could not be written: %2").arg(QDir::toNativeSeparators(path), error),
                            QStringLiteral("Export"), mbOK, miStop);
        return false;
    }
    status_->setText(QStringLiteral("Saved %1").arg(QDir::toNativeSeparators(path)));
    return true;
}

void THistoryWindow::ExportCsv()
{
    if (loading_ || stack_->currentWidget() != chart_)
        return;
    // The data of the view as shown, also if the dialog takes long.
    const QByteArray bytes = view_.Kind == hvDay ? SamplesCsv(samples_) : DailyCsv(days_);
    if (const std::optional<QString> path = AskSavePath(QStringLiteral("csv")))
        SaveBytes(*path, bytes);
}

void THistoryWindow::ExportPng()
{
    if (loading_ || stack_->currentWidget() != chart_)
        return;
    // Drawn before the dialog opens, as the view is now.
    const QByteArray bytes = chart_->PngBytes();
    if (bytes.isEmpty()) {
        desktop_.MessageBox(this, QStringLiteral("The chart could not be drawn as a PNG image"), QStringLiteral("Export"),
                            mbOK, miStop);
        return;
    }
    if (const std::optional<QString> path = AskSavePath(QStringLiteral("png")))
        SaveBytes(*path, bytes);
}

// --- Imports -------------------------------------------------------------------

void THistoryWindow::ImportFile()
{
    if (!writer_)
        return;
    if (const std::optional<QString> path = desktop_.OpenFileName(this, TFileDialogRequest()))
        Import({*path});
}

void THistoryWindow::Import(const QStringList& paths)
{
    if (!writer_ || paths.isEmpty())
        return;
    writer_->ImportFiles(paths);
    status_->setText(paths.size() == 1 ? QStringLiteral("Importing %1 ...").arg(QFileInfo(paths.first()).fileName())
                                       : QStringLiteral("Importing %1 files ...").arg(paths.size()));
}

void THistoryWindow::FileImported(const QString& path, bool added, const QString& error)
{
    const QString name = QFileInfo(path).fileName();
    if (!error.isEmpty())
        status_->setText(QStringLiteral("%1 not imported: %2").arg(name, error));
    else if (added)
        status_->setText(QStringLiteral("Imported %1").arg(name));
    else
        status_->setText(QStringLiteral("%1 was in the archive already").arg(name));
    if (added)
        Refresh();
}

void THistoryWindow::dragEnterEvent(QDragEnterEvent* event)
{
    if (writer_ && !LocalFiles(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void THistoryWindow::dropEvent(QDropEvent* event)
{
    const QStringList paths = LocalFiles(event->mimeData());
    if (!writer_ || paths.isEmpty())
        return;
    event->acceptProposedAction();
    Import(paths);
}
