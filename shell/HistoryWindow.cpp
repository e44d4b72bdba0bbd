/*
 * Shows an energy archive as a day's power curve or as bars over a month, a year, a range or all
 * years, with totals, a table, exports, and imports handed to the archive writer. ShowView stores
 * the view, sets the controls, pins the day and calls Load, which asks the reader and keeps its
 * ticket. The answer comes back in DataRead, which drops stale tickets and draws through ShowBars
 * or ShowCurve. Those leave bars, table and curve in members, from which tool tips, clicks and
 * exports work. While loading_ is set or page 1 of the stack shows, exports and redraws return
 * early.
 */
#include "shell/HistoryWindow.h"

#include "schedule/Schedule.h"

#include "archive/ArchiveWriter.h"
#include "base/FileAccess.h"
#include "archive/Export.h"
#include "logfile/EnergyFormat.h"
#include "archive/Readout.h"
#include "shell/Desktop.h"
#include "settings/SettingsFile.h"
#include "widgets/HistoryChart.h"

#include <QApplication>
#include <QBuffer>
#include <QButtonGroup>
#include <QCheckBox>
#include <QClipboard>
#include <QDateEdit>
#include <QHeaderView>
#include <QPainter>
#include <QPdfWriter>
#include <QTableWidget>
#include <QTextDocument>
#include <QTimer>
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

// One row for each view button. Kind doubles as the button's id in the group, so a click's id
// casts straight back to a view kind; Name is untranslated and makes the object name, "View" +
// "Day" giving "ViewDay".
struct TViewButton {
    THistoryViewKind Kind;
    const char* Name;
    const char* Text;
    const char* ToolTip;
};

// The texts are only marked for translation here, in the context THistoryWindow; BuildControls
// passes them through tr() at run time, so the context must stay the class's name or the
// translations are not found.
const TViewButton kViewButtons[] = {
    {hvDay, "Day", QT_TRANSLATE_NOOP("THistoryWindow", "Day"), QT_TRANSLATE_NOOP("THistoryWindow", "A day's live power")},
    {hvMonth, "Month", QT_TRANSLATE_NOOP("THistoryWindow", "Month"),
     QT_TRANSLATE_NOOP("THistoryWindow", "The days of a month")},
    {hvYear, "Year", QT_TRANSLATE_NOOP("THistoryWindow", "Year"),
     QT_TRANSLATE_NOOP("THistoryWindow", "The months of a year")},
    {hvTotal, "Total", QT_TRANSLATE_NOOP("THistoryWindow", "Total"),
     QT_TRANSLATE_NOOP("THistoryWindow", "Every year of the archive")},
    {hvRange, "Range", QT_TRANSLATE_NOOP("THistoryWindow", "Range"),
     QT_TRANSLATE_NOOP("THistoryWindow", "The days from one date to another")},
};

// How often the day view of today reads the samples that came meanwhile.
constexpr int kFollowMs = 5000;

// Colours of the earlier years' lines, newest first: the year before
// strong, older years paler.
QColor EarlierColor(int index)
{
    // Function-local statics are built at the first call and shared by later ones; index 0 is the
    // newest earlier year, matching the order in which ShowBars walks earlier_.
    static const QColor colors[] = {QColor(0, 70, 160), QColor(0, 140, 120), QColor(200, 120, 0),
                                    QColor(120, 60, 160), QColor(90, 90, 90)};
    // Indexes past the table's end share its last colour, the grey, and are told apart by
    // lightness. With five colours, index 4 gets lighter(112), index 5 lighter(124) and index 6
    // lighter(136).
    QColor c = colors[std::min<size_t>(static_cast<size_t>(index), std::size(colors) - 1)];
    if (index >= static_cast<int>(std::size(colors)) - 1)
        c = c.lighter(100 + 12 * (index - static_cast<int>(std::size(colors)) + 2));
    return c;
}

// The twelve months' colours of a year's split: one hue each around the
// colour circle, so that no two months look alike.
QColor MonthColor(int month)
{
    // In calendar order: month 1 takes the first entry. The index is clamped to 1..12 before 1 is
    // taken off, so an out-of-range month gets the nearest end's colour instead of reading outside
    // the array.
    static const QColor colors[] = {QColor(31, 119, 180), QColor(174, 199, 232), QColor(44, 160, 44),
                                    QColor(152, 223, 138), QColor(188, 189, 34), QColor(255, 187, 120),
                                    QColor(255, 127, 14), QColor(214, 39, 40), QColor(255, 152, 150),
                                    QColor(148, 103, 189), QColor(140, 86, 75), QColor(127, 127, 127)};
    return colors[std::clamp(month, 1, 12) - 1];
}

// The name of the database in the title: the SQLite file's name, or host
// and database of PostgreSQL.
QString DatabaseShortName(const TArchiveConfig& config)
{
    // Only the file's name goes into the title for SQLite; the full folder is told by the tool tip
    // of the archive folder button. For the other driver an empty host is shown as localhost, for
    // example "localhost/energy".
    if (config.Driver == adSqlite)
        return QFileInfo(config.SqliteFile).fileName();
    const QString host = config.Host.isEmpty() ? QStringLiteral("localhost") : config.Host;
    return host + QLatin1Char('/') + config.DatabaseName;
}

QString Escaped(const QString& text)
{
    // Escaping comes first and the line breaks second: the other way round the inserted <br> would
    // itself be escaped and show up as text in the report.
    return text.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>"));
}

// The local files among dropped URLs.
QStringList LocalFiles(const QMimeData* mime)
{
    // An empty list stands for "nothing to import here": dragEnterEvent then leaves the drag
    // unaccepted and dropEvent returns. Links that point to something other than a local file are
    // left out one by one, so a mixed drop still gives its files.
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

// Builds the window and at once asks for the year of today. A null writer makes it a window for
// reading only: no import, no pinning, no archive state. Writer and desktop are not owned and must
// outlive the window, since even the destructor may still call the writer to unpin.
THistoryWindow::THistoryWindow(const TArchiveConfig& config, TArchiveWriter* writer, TDesktop& desktop,
                               QWidget* parent)
    : QWidget(parent, Qt::Window), writer_(writer), desktop_(desktop)
{
    setObjectName(QStringLiteral("HistoryWindow"));
    plantName_ = config.Plant;
    // Whose plant, in which database.
    setWindowTitle(tr("Ombrix_Evaluation history: %1 \u00b7 %2").arg(config.Plant, DatabaseShortName(config)));
    resize(900, 600);
    setAcceptDrops(true);
    regional_ = desktop_.Regional();
    ReadPlant();

    // Must be set before NewReader and BuildControls: the reader is made from config_, and the
    // controls take the archive folder and the database's display name from it.
    config_ = config;
    // Both timers fire once for each start. Load starts them and DataRead stops them: the first
    // puts a waiting text on the empty page, the second gives the read up.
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
        // Called once by hand, as the writer may have been failing before this window existed and
        // its signals tell only of later changes.
        ShowArchiveState();
    }

    ShowView(YearView(desktop_.Now().date()));
}

// Releases the pinned day first, so that the writer does not go on holding back the samples of a
// window that is gone. The reader is deleted by hand because, as a child, it would otherwise go in
// the base class's destructor, after this class's members are destroyed.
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
    // Widgets are made in the order in which they stand in the row, as each helper adds its widget
    // to the layout at once: view buttons, left arrow, title, right arrow, date fields, Today.
    auto* top = new QHBoxLayout;
    viewButtons_ = new QButtonGroup(this);
    viewButtons_->setExclusive(true);
    for (const TViewButton& b : kViewButtons) {
        auto* button = new QToolButton(this);
        button->setText(tr(b.Text));
        button->setToolTip(tr(b.ToolTip));
        button->setCheckable(true);
        button->setObjectName(QStringLiteral("View") + QString::fromLatin1(b.Name));
        viewButtons_->addButton(button, b.Kind);
        top->addWidget(button);
    }
    // idClicked comes from a user's click only, not from setChecked, so UpdateControls can check a
    // button without starting another ShowView.
    connect(viewButtons_, &QButtonGroup::idClicked, this,
            [this](int id) { ShowView(SwitchView(view_, static_cast<THistoryViewKind>(id))); });
    top->addSpacing(12);

    // Makes one arrow button, adds it to the top row and returns it; the step to take is given as
    // a member function. The shortcut belongs to the button, so it does nothing while
    // UpdateControls has disabled the button for the total view.
    const auto arrow = [this, top](Qt::ArrowType type, const QString& tip, Qt::Key key, void (THistoryWindow::*step)()) {
        auto* button = new QToolButton(this);
        button->setArrowType(type);
        button->setToolTip(tip);
        button->setShortcut(QKeySequence(Qt::ALT | key));
        connect(button, &QToolButton::clicked, this, step);
        top->addWidget(button);
        return button;
    };
    previous_ = arrow(Qt::LeftArrow, tr("Previous (Alt+Left)"), Qt::Key_Left, &THistoryWindow::Previous);
    title_ = new QLabel(this);
    title_->setObjectName(QStringLiteral("Title"));
    title_->setAlignment(Qt::AlignCenter);
    QFont titleFont = title_->font();
    titleFont.setBold(true);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.2);
    title_->setFont(titleFont);
    // Reserves the width of the longest numeric title, a range of two full dates, so that the
    // right arrow and the date fields do not move under the mouse while one steps through shorter
    // titles.
    title_->setMinimumWidth(QFontMetrics(titleFont).horizontalAdvance(QStringLiteral("00.00.0000 \u2013 00.00.0000")) + 8);
    top->addWidget(title_);

    next_ = arrow(Qt::RightArrow, tr("Next (Alt+Right)"), Qt::Key_Right, &THistoryWindow::Next);
    top->addSpacing(12);

    const auto dateField = [this, top](const QString& name) {
        auto* field = new QDateEdit(this);
        field->setObjectName(name);
        field->setCalendarPopup(true);
        // The range is set before dateChanged is connected, so that making the field cannot reach
        // DateEdited, which works with view_ and the other field.
        field->setDateRange(QDate(1, 1, 1), QDate(9999, 12, 31));
        connect(field, &QDateEdit::dateChanged, this, [this] { DateEdited(); });
        top->addWidget(field);
        return field;
    };
    fromDate_ = dateField(QStringLiteral("FromDate"));
    toLabel_ = new QLabel(tr("to"), this);
    top->addWidget(toLabel_);
    toDate_ = dateField(QStringLiteral("ToDate"));

    auto* today = new QPushButton(tr("Today"), this);
    today->setObjectName(QStringLiteral("Today"));
    today->setToolTip(tr("The period of today"));
    connect(today, &QPushButton::clicked, this, [this] {
        const QDate now = desktop_.Now().date();
        if (view_.Kind == hvRange) {
            // Keeps the length of the range and moves its end to today. A range from the 1st to
            // the 7th gives a length of 6; on the 20th it becomes the 14th to the 20th, again
            // seven days.
            const qint64 length = view_.From.daysTo(view_.To);
            ShowView(RangeView(now.addDays(-length), now));
        } else {
            ShowView(SwitchView(DayView(now), view_.Kind));
        }
    });
    top->addWidget(today);
    top->addStretch(1);

    // What is drawn beside the period's own values.
    auto* options = new QHBoxLayout;
    compareBox_ = new QCheckBox(tr("Compare with earlier years"), this);
    compareBox_->setObjectName(QStringLiteral("Compare"));
    compareBox_->setToolTip(tr("A month's days and a year's months beside the same period of earlier years"));
    // Checked before the signal is connected: SetCompare looks at stack_, which is made only
    // further down in this method.
    compareBox_->setChecked(compare_);
    connect(compareBox_, &QCheckBox::toggled, this, [this](bool on) { SetCompare(on); });
    options->addWidget(compareBox_);
    sideBoxes_ = new QWidget(this);
    auto* sideLayout = new QHBoxLayout(sideBoxes_);
    sideLayout->setContentsMargins(0, 0, 0, 0);
    const struct {
        int Flag;
        const char* Name;
        const char* Text;
    } sides[] = {{csSolarU, "SolarVoltage", QT_TR_NOOP("Solar voltage")},
                 {csNetzU, "GridVoltage", QT_TR_NOOP("Grid voltage")},
                 {csTemperature, "Temperature", QT_TR_NOOP("Temperature")}};
    for (const auto& side : sides) {
        auto* box = new QCheckBox(tr(side.Text), sideBoxes_);
        box->setObjectName(QString::fromLatin1(side.Name));
        const int flag = side.Flag;
        // The flag is copied into the lambda, because the loop's variable is gone when the box is
        // clicked. Each box changes its own bit of sides_ and leaves the others as they are.
        connect(box, &QCheckBox::toggled, this, [this, flag](bool on) { SetSideCurves(on ? sides_ | flag : sides_ & ~flag); });
        sideLayout->addWidget(box);
    }
    options->addWidget(sideBoxes_);
    options->addStretch(1);
    tableButton_ = new QToolButton(this);
    tableButton_->setObjectName(QStringLiteral("TableToggle"));
    tableButton_->setText(tr("Table"));
    tableButton_->setToolTip(tr("The values as a table instead of the chart (Ctrl+T)"));
    tableButton_->setCheckable(true);
    tableButton_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
    connect(tableButton_, &QToolButton::toggled, this, [this](bool on) { ShowTable(on); });
    options->addWidget(tableButton_);

    chart_ = new THistoryChart(this);
    chart_->setObjectName(QStringLiteral("HistoryChart"));
    chart_->SetRegional(regional_);
    chart_->setMinimumSize(300, 200);
    connect(chart_, &TZoomPanPlot::Clicked, this, &THistoryWindow::ChartClicked);

    menu_ = new QMenu(this);
    menu_->addAction(tr("Reset zoom"), chart_, [this] { chart_->UndoZoom(); });
    menu_->addSeparator();
    menu_->addAction(tr("Export CSV..."), this, &THistoryWindow::ExportCsv);
    menu_->addAction(tr("Export PNG..."), this, &THistoryWindow::ExportPng);
    menu_->addAction(tr("Export PDF report..."), this, &THistoryWindow::ExportPdf);
    connect(chart_, &TZoomPanPlot::ContextMenuRequested, this, [this](const QPoint& at) {
        // The stack is looked up when the menu is asked for, not here, where it does not exist
        // yet. The menu's entries concern the chart, so it opens only while the chart is the page
        // shown.
        if (stack_->currentWidget() == chart_)
            menu_->popup(at);
    });

    // This page serves twice: Load shows it empty, with the button hidden, while the database is
    // read, and ShowError shows it with a text and the button.
    auto* errorPage = new QWidget(this);
    auto* errorLayout = new QVBoxLayout(errorPage);
    error_ = new QLabel(errorPage);
    error_->setObjectName(QStringLiteral("ErrorText"));
    error_->setWordWrap(true);
    error_->setAlignment(Qt::AlignCenter);
    error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    retry_ = new QPushButton(tr("Try again"), errorPage);
    retry_->setObjectName(QStringLiteral("TryAgain"));
    connect(retry_, &QPushButton::clicked, this, &THistoryWindow::Refresh);
    errorLayout->addStretch(1);
    errorLayout->addWidget(error_);
    errorLayout->addWidget(retry_, 0, Qt::AlignHCenter);
    errorLayout->addStretch(1);

    // The table with a line under it that says what its comparisons mean.
    tablePage_ = new QWidget(this);
    auto* tableLayout = new QVBoxLayout(tablePage_);
    tableLayout->setContentsMargins(0, 0, 0, 0);
    table_ = new QTableWidget(tablePage_);
    table_->setObjectName(QStringLiteral("HistoryTable"));
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->verticalHeader()->setVisible(false);
    table_->setAlternatingRowColors(true);
    // Headers in lines of their own, so that the columns stay narrow and
    // the table fits the window's width.
    table_->horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
    table_->setWordWrap(false);
    tableNote_ = new QLabel(tablePage_);
    tableNote_->setObjectName(QStringLiteral("TableNote"));
    tableNote_->setWordWrap(true);
    tableNote_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    tableLayout->addWidget(table_, 1);
    tableLayout->addWidget(tableNote_);
    // Tied to the table alone (WidgetShortcut): with a window-wide shortcut, Ctrl+C on text
    // selected in the totals or an error message would copy the table instead.
    auto* copy = new QShortcut(QKeySequence::Copy, table_, nullptr, nullptr, Qt::WidgetShortcut);
    connect(copy, &QShortcut::activated, this, &THistoryWindow::CopyTable);

    // The order of the pages matters: the error and waiting page must stay at index 1, which many
    // methods compare with as a bare number. The chart is index 0 and therefore the first page
    // shown.
    stack_ = new QStackedWidget(this);
    stack_->addWidget(chart_);
    stack_->addWidget(errorPage);
    stack_->addWidget(tablePage_);

    totals_ = new QLabel(this);
    totals_->setObjectName(QStringLiteral("Totals"));
    totals_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    totals_->setWordWrap(true);
    plantLine_ = new QLabel(this);
    plantLine_->setObjectName(QStringLiteral("PlantLine"));
    plantLine_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    plantLine_->setWordWrap(true);
    QPalette dim = plantLine_->palette();
    dim.setColor(QPalette::WindowText, dim.color(QPalette::PlaceholderText));
    plantLine_->setPalette(dim);

    auto* bottom = new QHBoxLayout;
    exportCsv_ = new QPushButton(tr("Export CSV..."), this);
    exportCsv_->setObjectName(QStringLiteral("ExportCsv"));
    exportCsv_->setToolTip(tr("The daily values of the shown range, or the day's live values, as CSV; with the table "
                              "shown, the table"));
    connect(exportCsv_, &QPushButton::clicked, this, &THistoryWindow::ExportCsv);
    exportPng_ = new QPushButton(tr("Export PNG..."), this);
    exportPng_->setObjectName(QStringLiteral("ExportPng"));
    exportPng_->setToolTip(tr("The chart as an image, with a title"));
    connect(exportPng_, &QPushButton::clicked, this, &THistoryWindow::ExportPng);
    exportPdf_ = new QPushButton(tr("Report PDF..."), this);
    exportPdf_->setObjectName(QStringLiteral("ExportPdf"));
    exportPdf_->setToolTip(tr("A report of the shown period: chart, table, totals and the plant's figures"));
    connect(exportPdf_, &QPushButton::clicked, this, &THistoryWindow::ExportPdf);
    copyTable_ = new QPushButton(tr("Copy table"), this);
    copyTable_->setObjectName(QStringLiteral("CopyTable"));
    copyTable_->setToolTip(tr("The table onto the clipboard, for a spreadsheet"));
    connect(copyTable_, &QPushButton::clicked, this, &THistoryWindow::CopyTable);
    import_ = new QPushButton(tr("Import..."), this);
    import_->setObjectName(QStringLiteral("Import"));
    import_->setToolTip(writer_ ? tr("Import an energy log file (or drop files onto this window)")
                                : tr("The archive cannot be written"));
    import_->setEnabled(writer_ != nullptr);
    connect(import_, &QPushButton::clicked, this, &THistoryWindow::ImportFile);
    openFolder_ = new QPushButton(tr("Archive folder"), this);
    openFolder_->setObjectName(QStringLiteral("OpenArchiveFolder"));
    // An empty folder means that the archive is no SQLite file. There is no folder to open then,
    // so the button is off and its tool tip names the database instead.
    if (ArchiveFolder().isEmpty()) {
        openFolder_->setEnabled(false);
        openFolder_->setToolTip(tr("The archive is the PostgreSQL database %1").arg(config_.DisplayName()));
    } else {
        openFolder_->setToolTip(tr("Open the archive's folder: %1").arg(QDir::toNativeSeparators(ArchiveFolder())));
    }
    connect(openFolder_, &QPushButton::clicked, this, &THistoryWindow::OpenArchiveFolder);
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("Status"));
    archiveState_ = new QLabel(this);
    archiveState_->setObjectName(QStringLiteral("ArchiveState"));
    archiveState_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    archiveState_->hide();
    readouts_ = new QLabel(this);
    readouts_->setObjectName(QStringLiteral("Readouts"));
    readouts_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    readouts_->hide();
    status_->setWordWrap(true);
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    bottom->addWidget(exportCsv_);
    bottom->addWidget(exportPng_);
    bottom->addWidget(exportPdf_);
    bottom->addWidget(copyTable_);
    bottom->addWidget(import_);
    bottom->addWidget(openFolder_);
    bottom->addSpacing(12);
    bottom->addWidget(status_, 1);
    bottom->addWidget(archiveState_);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(options);
    layout->addWidget(stack_, 1);
    layout->addWidget(totals_);
    layout->addWidget(plantLine_);
    layout->addWidget(readouts_);
    layout->addLayout(bottom);

    auto* refresh = new QShortcut(QKeySequence(Qt::Key_F5), this);
    connect(refresh, &QShortcut::activated, this, &THistoryWindow::Refresh);

    // Only prepared here. showEvent starts the timer and hideEvent stops it when the window is
    // closed, so a closed window does not go on asking for samples.
    followTimer_ = new QTimer(this);
    followTimer_->setInterval(kFollowMs);
    connect(followTimer_, &QTimer::timeout, this, &THistoryWindow::Follow);
}

// Brings buttons, title, date fields and options into line with view_. It starts no read itself;
// ShowView calls it before Load, and DataRead calls it again once a total view has got its years.
void THistoryWindow::UpdateControls()
{
    // setDate emits dateChanged, which leads to DateEdited and from there to ShowView. The flag
    // makes DateEdited return while the fields are set from code; without it, showing a view would
    // start another one from half-updated fields.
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
    FitDateField(fromDate_);
    FitDateField(toDate_);
    fromDate_->setVisible(view_.Kind != hvTotal);
    // In a range the first field is the range's start; in the other views it holds the anchor, the
    // date from which the view of the same kind is built again when the user edits it.
    fromDate_->setDate(view_.Kind == hvRange ? view_.From : view_.Anchor);
    fromDate_->setToolTip(view_.Kind == hvRange ? tr("First day") : tr("Go to"));
    const bool range = view_.Kind == hvRange;
    toLabel_->setVisible(range);
    toDate_->setVisible(range);
    toDate_->setDate(view_.To);
    compareBox_->setVisible(ComparesYears(view_.Kind));
    sideBoxes_->setVisible(view_.Kind == hvDay);
    tableButton_->setEnabled(view_.Kind != hvDay);
    updatingControls_ = false;
}

void THistoryWindow::FitDateField(QDateEdit* field)
{
    // Wide enough for the widest date of its format, with its button, in
    // any style and font (a style's own size hint once cut "2026" to "202").
    QString sample = field->displayFormat();
    // Turns the format into a sample of digits: "dd.MM.yyyy" becomes "00.00.0000", and the two
    // further zeros added below leave some room. The quotes that mark literal text in a format are
    // not displayed, so they are taken out before measuring.
    for (const QChar letter : {QLatin1Char('d'), QLatin1Char('M'), QLatin1Char('y')})
        sample.replace(letter, QLatin1Char('0'));
    sample.remove(QLatin1Char('\''));
    const QFontMetrics metrics(field->font());
    const int text = metrics.horizontalAdvance(sample + QStringLiteral("00"));
    const int button = field->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, field) + 8;
    const int frame = 2 * field->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, field) + 4;
    // The style's own size hint stays the lower bound; the measured width only ever makes the
    // field wider. As a minimum width it also keeps the layout from squeezing the field in a
    // narrow window.
    field->setMinimumWidth(std::max(field->sizeHint().width(), text + button + frame));
    field->updateGeometry();
}

// Turns an edited date into a view of the same kind: the 15th of March typed in a month view shows
// March. A range takes both fields; the total view has no date to go to.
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

// --- Settings --------------------------------------------------------------------

void THistoryWindow::ReadPlant()
{
    // Set by a test or a tool: kept.
    if (plantSet_)
        return;
    // A settings file that cannot be read counts as empty bytes, so the window still opens and
    // ReadPlantSettings decides what the plant's figures are in that case.
    const TFileRead settings = ReadSettingsText(desktop_.SettingsFilePath());
    plant_ = ReadPlantSettings(settings.Status == TFileRead::frOk ? settings.Bytes : QByteArray());
}

// Sets the figures from code and keeps them: plantSet_ makes later ReadPlant calls, such as the
// one on reopening, leave them alone. The redraw is skipped while a read is under way, since its
// answer draws with the new figures anyway, and on the error page, where there is nothing to draw.
void THistoryWindow::SetPlant(const TPlantSettings& plant)
{
    plant_ = plant;
    plantSet_ = true;
    if (!loading_ && stack_->currentIndex() != 1)
        DataRead({}); // nothing read anew: redrawn with the figures
}

void THistoryWindow::SetCompare(bool compare)
{
    // Stored before the box is touched: setChecked comes back into this method through toggled,
    // finds the box already in agreement and so goes no deeper. The days read before suffice for
    // the comparison, so no new read is needed.
    compare_ = compare;
    if (compareBox_->isChecked() != compare)
        compareBox_->setChecked(compare);
    if (!loading_ && stack_->currentIndex() != 1 && view_.Kind != hvDay)
        ShowBars();
}

void THistoryWindow::SetSideCurves(int sides)
{
    // Must be set before the boxes: each setChecked calls back with sides_ plus or minus its own
    // flag. As sides_ already holds the wanted set, that gives the same set again; with the old
    // value still in place, the first box would undo the choice for the others.
    sides_ = sides;
    const struct {
        int Flag;
        const char* Name;
    } boxes[] = {{csSolarU, "SolarVoltage"}, {csNetzU, "GridVoltage"}, {csTemperature, "Temperature"}};
    for (const auto& b : boxes) {
        if (auto* box = sideBoxes_->findChild<QCheckBox*>(QString::fromLatin1(b.Name)); box && box->isChecked() != bool(sides & b.Flag))
            box->setChecked(sides & b.Flag);
    }
    if (!loading_ && stack_->currentIndex() != 1 && view_.Kind == hvDay) {
        // The curve is the same day with other lines beside it, so the user's zoom is kept over
        // this one redraw.
        chart_->KeepZoomOnce();
        ShowCurve();
    }
}

void THistoryWindow::SetFollowInterval(int ms)
{
    // At least 1 ms: a QTimer with interval 0 fires on every pass of the event loop.
    followTimer_->setInterval(std::max(1, ms));
}

// --- Views ---------------------------------------------------------------------

void THistoryWindow::ShowView(const THistoryView& view)
{
    // The order counts: UpdateControls, PinDay and Load all read view_, and the day is pinned
    // before its samples are asked for, so that they are not folded between the request and the
    // answer.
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

// Reads today's curve again on each tick of the timer. Nothing is asked for while another read
// runs, while the window is hidden or while the error page shows; following_ then tells Load and
// DataRead to treat the read as a quiet update.
void THistoryWindow::Follow()
{
    // Only the day of today gets new samples; one request at a time.
    if (view_.Kind != hvDay || view_.From != desktop_.Now().date() || loading_ || !isVisible()
        || stack_->currentWidget() != chart_)
        return;
    following_ = true;
    Load();
}

// Called for each view shown. A day view pins the span of that local day in the writer; any other
// view, a missing writer or a closed window releases what was pinned before.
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

// May be called at any time and more than once: only a pin that was really set is taken back, and
// the flag is cleared in any case.
void THistoryWindow::Unpin()
{
    if (pinned_ && writer_)
        writer_->UnpinSamples();
    pinned_ = false;
}

void THistoryWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    followTimer_->start();
    // Opened again after it was closed: read anew (the archive may have
    // grown meanwhile, the plant's figures changed), which pins its day
    // again.
    if (!event->spontaneous() && closed_) {
        // Cleared before Refresh, because PinDay pins nothing while the window counts as closed.
        closed_ = false;
        ReadPlant();
        Refresh();
    }
}

void THistoryWindow::hideEvent(QHideEvent* event)
{
    // A spontaneous hide comes from the window system, as when the window is minimized; the pin
    // and the timer stay then, and Follow itself skips its ticks while the window is not visible.
    // Any other hide counts as closing.
    QWidget::hideEvent(event);
    // Closed (not minimized): the day it showed may be folded again.
    if (!event->spontaneous()) {
        closed_ = true;
        followTimer_->stop();
        Unpin();
    }
}

// Makes a reader with this window as its parent and connects its answer. Besides the constructor,
// ReadTooLong calls it after giving up a reader, so the connection must be made here and not once
// in the constructor.
void THistoryWindow::NewReader()
{
    reader_ = new THistoryReader(config_, this);
    connect(reader_, &THistoryReader::Read, this, &THistoryWindow::DataRead);
}

// Asks the reader for the data of view_; the answer arrives later in DataRead. Unless it only
// follows today's samples, it switches the exports off and shows the empty page, since the chart
// still holds what was drawn before.
void THistoryWindow::Load()
{
    loading_ = true;
    if (!following_) {
        for (QPushButton* b : {exportCsv_, exportPng_, exportPdf_, copyTable_})
            b->setEnabled(false);
        // Never the chart of another view under this one's title: the page
        // stays empty while the database is read, and says so when that
        // takes a moment. (Following the day's new samples keeps the chart.)
        error_->clear();
        retry_->hide();
        stack_->setCurrentIndex(1);
        waitTimer_->start(kWaitingShownMs);
    }
    limitTimer_->start(readLimitMs_);
    // Asks for days from ReadFrom(view_), not from the view's own start: DataRead keeps the whole
    // answer in allDays_ for comparisons with earlier years and cuts the view's days out of it. A
    // day is named only in the day view; elsewhere the null date stands for no samples.
    ticket_ = reader_->Request(ReadFrom(view_), view_.To, view_.Kind == hvDay ? view_.From : QDate());
}

// Runs when the waiting timer fires, and writes only while the read is still open, so a late tick
// cannot overwrite an error text.
void THistoryWindow::ShowWaiting()
{
    if (loading_)
        error_->setText(tr("Waiting for the database %1 ...").arg(reader_->DatabaseName()));
}

// Ends a read that got no answer within readLimitMs_: abandons the reader, makes a new one and
// shows the error page, from which the user can try again. The window stays usable, because the
// waiting is the reader's and not this thread's.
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
    ShowError(tr("The archive cannot be read.") + QStringLiteral("\n\n")
              + tr("The database did not answer within %1 s.").arg(QString::number((readLimitMs_ + 999) / 1000))
              + QStringLiteral("\n\n") + tr("Database: %1").arg(database));
    emit ViewLoaded();
}

// Writes the line from the writer's present state, not from the signal that led here. Failing goes
// before Recovered; when neither holds, line stays empty and the label is hidden. The number of
// waiting values is as of this call.
void THistoryWindow::ShowArchiveState()
{
    if (!writer_)
        return;
    const TArchiveWriter::TState state = writer_->State();
    const QString at = state.Since.time().toString(QStringLiteral("HH:mm:ss"));
    QString line, tip;
    if (state.Failing) {
        line = tr("The archive cannot be written since %1.").arg(at);
        const qint64 waiting = writer_->Unwritten();
        tip = QStringLiteral("%1: %2\n").arg(config_.DisplayName(), state.Reason)
              + (waiting == 1 ? tr("1 value waits in the journal %1.").arg(QDir::toNativeSeparators(writer_->JournalPath()))
                              : tr("%1 values wait in the journal %2.")
                                    .arg(waiting)
                                    .arg(QDir::toNativeSeparators(writer_->JournalPath())));
    } else if (state.Recovered) {
        line = tr("The archive is written again since %1.").arg(at);
        tip = tr("%1: written again since %2; nothing was lost.").arg(config_.DisplayName(), at);
    }
    archiveState_->setText(line);
    archiveState_->setToolTip(tip);
    archiveState_->setVisible(!line.isEmpty());
}

// Puts the newest read-out and, when daysLeft is given, a warning into one line. An invalid date
// means that the archive has no read-out; without daysLeft the line ends after its first sentence.
void THistoryWindow::ShowReadouts(const QDateTime& newest, std::optional<int> daysLeft)
{
    QString line = newest.isValid()
        ? tr("Newest read-out %1.").arg(QLocale().toString(newest, QLocale::ShortFormat))
        : tr("No read-out in the archive yet.");
    if (daysLeft) {
        // A negative count means days already lost, so its sign picks the sentence and its size
        // the number: -3 gives "3 days the logger held are lost already", and -1 gives the
        // singular.
        const int n = *daysLeft < 0 ? -*daysLeft : *daysLeft;
        QString text;
        if (*daysLeft < 0)
            text = n == 1 ? tr("1 day the logger held is lost already: read it out now.")
                          : tr("%1 days the logger held are lost already: read it out now.").arg(n);
        else if (*daysLeft <= kLoggerDays - 100)
            text = n == 1 ? tr("Read the logger out soon: tomorrow it overwrites days not read yet.")
                          : tr("Read the logger out soon: in %1 days it overwrites days not read yet.").arg(n);
        else
            text = n == 1 ? tr("1 day before the logger overwrites days not read yet.")
                          : tr("%1 days before the logger overwrites days not read yet.").arg(n);
        line += QLatin1Char(' ') + text;
    }
    readouts_->setText(line);
    readouts_->setVisible(true);
}

QString THistoryWindow::ReadoutsLine() const
{
    return readouts_->text();
}

QString THistoryWindow::ArchiveLine() const
{
    return archiveState_->text();
}

// Takes the reader's answer, or a call with a default THistoryData (ticket 0) that draws again
// what is in the members. It ends the wait, then shows an error or stores the data and draws.
// ViewLoaded is emitted on both ways out, but not for an answer that is dropped.
void THistoryWindow::DataRead(const THistoryData& data)
{
    // An empty ticket: shown again from what was read (new figures).
    const bool again = data.Ticket == 0;
    // Each Load stores a new ticket, so after quick steps through several views only the answer to
    // the latest request counts. An older one leaves the timers and loading_ alone, as the latest
    // request is still open.
    if (!again && data.Ticket != ticket_)
        return;
    loading_ = false;
    waitTimer_->stop();
    limitTimer_->stop();
    const bool follow = following_;
    // Cleared before the error check, so that after a failed follow-up the next Load is an
    // ordinary one, which empties the page and shows the waiting text.
    following_ = false;
    if (!again && !data.Error.isEmpty()) {
        // An archive or a plant that is not there is said plainly.
        ShowError((data.Absent         ? tr("Nothing to show.")
                   : data.OpenFailed ? tr("The archive cannot be opened.")
                                     : tr("The archive cannot be read."))
                  + QStringLiteral("\n\n") + data.Error + QStringLiteral("\n\n")
                  + tr("Database: %1").arg(reader_->DatabaseName()));
        emit ViewLoaded();
        return;
    }
    if (!again) {
        allDays_ = data.Days;
        // A total view does not know its years until the days are read. Its span is set first,
        // since DaysOfView cuts by it, and the controls are set again to match the resolved view.
        if (!IsResolved(view_)) {
            view_ = ResolveTotalView(view_, allDays_);
            UpdateControls();
        }
        days_ = DaysOfView(allDays_, view_);
        samples_ = view_.Kind == hvDay ? data.Samples : TDaySamples();
    }
    // Leaves the waiting or error page for the table or the chart, as the table button says; a day
    // goes to the chart whatever the button says. If another page is in front, as when following,
    // it stays.
    if (stack_->currentIndex() == 1)
        stack_->setCurrentWidget(tableButton_->isChecked() && view_.Kind != hvDay ? tablePage_ : static_cast<QWidget*>(chart_));
    if (view_.Kind == hvDay) {
        if (follow)
            chart_->KeepZoomOnce();
        ShowCurve();
    } else {
        ShowBars();
    }
    for (QPushButton* b : {exportCsv_, exportPng_, exportPdf_})
        b->setEnabled(true);
    copyTable_->setEnabled(view_.Kind != hvDay);
    emit ViewLoaded();
}

// Draws month, year, total and range views from days_ and allDays_. It fills bars_, earlier_ and
// scale_ first, because the tool tips, the totals and the table below use them, and clears the
// day's curve.
void THistoryWindow::ShowBars()
{
    const TPeriodKind period = BarPeriod(view_.Kind);
    bars_ = AggregateDays(days_, period);
    earlier_ = compare_ ? ::EarlierYears(allDays_, view_) : std::vector<TYearSeries>();
    // A month's days beside the newest earlier year only: the days of ten
    // years would be a tangle of weather. A year's months compare with
    // every year.
    if (view_.Kind == hvMonth && earlier_.size() > 1)
        earlier_.resize(1);
    curve_ = {};

    // One unit for the whole view: bars, earlier years, expected values.
    double largest = LargestWh(bars_);
    for (const TYearSeries& year : earlier_)
        largest = std::max(largest, LargestWh(year.Bars));
    scale_ = EnergyScaleFor(largest);
    const double divisor = scale_.Divisor();

    QVector<double> keys, values;
    keys.reserve(static_cast<qsizetype>(bars_.size()));
    values.reserve(static_cast<qsizetype>(bars_.size()));
    THistoryChart::TBarExtras extras;
    for (const TEnergyBar& bar : bars_) {
        keys.append(bar.Key);
        values.append(static_cast<double>(bar.Wh) / divisor);
        if (IsPartial(bar))
            extras.PartialKeys.append(bar.Key);
        // A value of zero is marked apart from a missing one: both would look like an empty place
        // on the axis, yet one was measured and the other was not.
        if (bar.Wh == 0)
            extras.ZeroKeys.append(bar.Key);
    }
    for (const double key : MissingKeys(view_, bars_, desktop_.Now().date()))
        extras.MissingKeys.append(key);
    extras.BarsName = ViewTitle(view_, regional_);

    // Earlier years: the newest few as lines over the shown period's keys,
    // broken where a year has no value; the older ones as a band from
    // their lowest to their highest month, with their mean.
    const double firstKey = PeriodKey(period, view_.From);
    double spanUpper = PeriodKey(period, view_.To);
    const size_t lines = EarlierLineCount(earlier_.size());
    // Where a shown month lacks days, the earlier years stand there for the
    // same days: like with like.
    const std::vector<TYearSeries> like = EarlierOnShownDays(earlier_, bars_, allDays_);
    for (size_t i = 0; i < lines; ++i) {
        THistoryChart::TLine line;
        line.Name = QString::number(earlier_[i].Year);
        line.Color = EarlierColor(static_cast<int>(i));
        line.Width = i == 0 ? 2 : 1;
        // expect is the next key if nothing is missing. With keys 1, 2 and 5, expect is 3 when 5
        // comes, so a NaN goes in at 4, the middle of 3 and 5, and the chart breaks the line there
        // instead of drawing it across the gap.
        double expect = firstKey;
        for (const TEnergyBar& bar : like[i].Bars) {
            if (bar.Key > expect) {
                line.Keys.append((expect + bar.Key) / 2);
                line.Values.append(std::numeric_limits<double>::quiet_NaN());
            }
            line.Keys.append(bar.Key);
            line.Values.append(static_cast<double>(bar.Wh) / divisor);
            expect = bar.Key + 1;
            // An earlier year may reach past the last key of the shown period; the key axis is
            // widened further down so that its last point is not cut off.
            spanUpper = std::max(spanUpper, bar.Key);
        }
        extras.Lines.push_back(line);
    }
    if (lines < earlier_.size()) {
        // The first lines entries are drawn as lines, the rest go into the band, so each earlier
        // year appears exactly once. EarlierBand gets copies cut down to the shown days, as the
        // lines did.
        const TYearBand band = ::EarlierBand(std::vector<TYearSeries>(like.begin() + static_cast<std::ptrdiff_t>(lines), like.end()));
        const QString years = QStringLiteral("%1\u2013%2").arg(band.FirstYear).arg(band.LastYear);
        THistoryChart::TBand range;
        range.Name = tr("%1: lowest to highest").arg(years);
        range.MeanName = tr("%1: mean").arg(years);
        range.Color = QColor(110, 110, 110);
        const double nan = std::numeric_limits<double>::quiet_NaN();
        for (size_t i = 0; i < band.Keys.size(); ++i) {
            // A break where a month has no whole value in those years.
            if (i > 0 && band.Keys[i] > band.Keys[i - 1] + 1) {
                range.Keys.append((band.Keys[i - 1] + band.Keys[i]) / 2);
                range.Low.append(nan);
                range.High.append(nan);
                range.Mean.append(nan);
            }
            range.Keys.append(band.Keys[i]);
            range.Low.append(static_cast<double>(band.LowWh[i]) / divisor);
            range.High.append(static_cast<double>(band.HighWh[i]) / divisor);
            range.Mean.append(band.MeanWh[i] / divisor);
        }
        extras.Bands.push_back(range);
    }

    // What the plant should yield: a mark on each month (year view) and on
    // each year (total view).
    if (plant_.PeakPowerKWp && (period == pkMonth || period == pkYear)) {
        // Walks from period start to period start until past the view's end, whether or not a
        // period has a bar, so months still to come get their mark too. isValid ends the loop
        // should the date run out of its range.
        for (QDate at = PeriodStart(period, firstKey); at.isValid() && at <= view_.To;
             at = period == pkMonth ? at.addMonths(1) : at.addYears(1)) {
            // Of the days with a value, where a period has some (so that
            // the dash and the share over the bar agree); else the whole
            // period's.
            const QDate end = PeriodEnd(period, at);
            // Decides which days the expectation covers. A month with values on 10 of its 30 days
            // is held against those 10 days, a month without a bar against all 30.
            const bool valued = BarAtKey(bars_, PeriodKey(period, at)) != nullptr;
            if (const std::optional<double> expected = valued ? ExpectedWhForDays(plant_, days_, at, end)
                                                              : ExpectedWhForPeriod(plant_, at, end)) {
                extras.ExpectedKeys.append(PeriodKey(period, at));
                extras.ExpectedValues.append(*expected / divisor);
            }
        }
    }

    // Above each month's or year's bar: the share of the expected yield
    // (of its days with a value), and for a partial one how many days have
    // a value.
    if (period == pkMonth || period == pkYear) {
        for (const TEnergyBar& bar : bars_) {
            QStringList parts;
            const std::optional<double> expected = ExpectedWhForDays(plant_, days_, bar.From, bar.To);
            // The share is left out without an expectation and when it is zero, which would divide
            // by zero. For 450000 Wh of an expected 500000 Wh the label says "90 %"; a partial
            // month with 12 of 30 days gets "12/30 d" on a second line.
            if (expected && *expected > 0)
                parts << tr("%1 %").arg(FormatFixed(100.0 * static_cast<double>(bar.Wh) / *expected, 0, regional_));
            if (IsPartial(bar))
                parts << tr("%1/%2 d").arg(bar.DaysCovered).arg(bar.Days);
            if (!parts.isEmpty()) {
                extras.LabelKeys.append(bar.Key);
                extras.LabelTexts << parts.join(QLatin1Char('\n'));
            }
        }
    }

    // The total view splits each year into its months.
    if (view_.Kind == hvTotal) {
        // Sorts the months of all years into twelve parts, one for each calendar month, so that a
        // month has the same colour in every bar. The keys are the years, so that the parts lie
        // over the year bars; a month without a value adds no entry.
        const std::vector<TEnergyBar> months = AggregateDays(days_, pkMonth);
        for (int m = 1; m <= 12; ++m) {
            THistoryChart::TStackPart part;
            // The year 2000 only serves to make a date. The name is cut to its first word and to
            // three letters, short enough for a legend of twelve entries.
            part.Name = PeriodName(pkMonth, QDate(2000, m, 1), regional_).section(QLatin1Char(' '), 0, 0).left(3);
            part.Color = MonthColor(m);
            for (const TEnergyBar& month : months) {
                if (month.From.month() == m) {
                    part.Keys.append(month.From.year());
                    part.Values.append(static_cast<double>(month.Wh) / divisor);
                }
            }
            extras.Stack.push_back(part);
        }
    }

    const TPlantSettings* plant = &plant_;
    // Called later, when the mouse rests on a key, so it reads the window's members as they are
    // then. lines is a local variable and is captured by value; the pointer leads to the member
    // plant_, which lives as long as the window.
    extras.KeyToolTip = [this, plant, lines](double key) {
        return CompareToolTip(BarAtKey(bars_, key), key, view_, earlier_, lines, allDays_, plant, scale_, regional_);
    };

    THistoryChart::TKeyAxis axis;
    const TRegionalSettings regional = regional_;
    const bool withYear = view_.From.year() != view_.To.year();
    switch (period) {
    case pkDay:
        // Labels from the view's first day on, so that the 1st is labelled;
        // over months and years the first days of months or years.
        axis.Ticks = [regional, withYear, firstKey](double lower, double upper, int maxTicks) {
            const TDayTicks ticks = DayAxisTicks(lower, upper, maxTicks, firstKey);
            std::vector<std::pair<double, QString>> labelled;
            for (const double key : ticks.Keys)
                labelled.emplace_back(key, DayTickLabel(key, ticks.Unit, withYear, regional));
            return labelled;
        };
        axis.WidestLabel = withYear ? QStringLiteral("Sep 0000") : QStringLiteral("00.00");
        break;
    case pkMonth:
    case pkYear:
        axis.Step = [period](double range, int maxTicks) { return PeriodTickStep(period, range, maxTicks); };
        axis.Label = [period, withYear](double key) { return PeriodAxisLabel(period, key, withYear); };
        axis.WidestLabel = period == pkYear ? QStringLiteral("0000") : withYear ? QStringLiteral("Sep 0000")
                                                                                : QStringLiteral("Sep");
        break;
    }
    TKeySpan span = ViewKeySpan(view_);
    span.Upper = std::max(span.Upper, spanUpper + kKeyPad);
    // The tool tip gets a bar's index and looks it up in bars_ at that moment. The bounds check
    // matters because bars_ may have been refilled or cleared since the chart was drawn.
    chart_->ShowBars(keys, values, QCPRange(span.Lower, span.Upper), axis, tr("Energy fed in [%1]").arg(scale_.Symbol()),
                     [this, period](int i) {
                         return i >= 0 && i < static_cast<int>(bars_.size())
                             ? BarToolTip(bars_[static_cast<size_t>(i)], period, scale_, regional_)
                             : QString();
                     },
                     extras);
    chart_->SetMessage(bars_.empty() && earlier_.empty() ? tr("No values in this range") : QString());
    ShowTotals();
    FillTable();
    // Queued, so that several redraws asked for in one pass of the event loop end in a single one.
    chart_->replot(QCustomPlot::rpQueuedRefresh);
}

void THistoryWindow::ShowTotals()
{
    const TEnergyTotals totals = TotalsOf(days_, view_.From, view_.To);
    // The unit of the view; a total far beyond its bars keeps their unit.
    totals_->setText(TotalsText(totals, scale_, regional_, &plant_,
                                ExpectedWhForDays(plant_, days_, view_.From, view_.To), YearBeforeOf(view_, allDays_)));
    // The :: picks the free function; inside the class the plain name means the member
    // PlantLine(), which returns the label's text.
    plantLine_->setText(::PlantLine(plant_, regional_));
}

// Builds tableData_ and the visible table from it. tableData_ is filled whether or not the table
// is the page shown, since the PDF report and the clipboard text are made from it.
void THistoryWindow::FillTable()
{
    tableData_ = BuildTable(view_, allDays_, plant_);
    const std::vector<QStringList> cells = TableCells(tableData_, scale_, regional_);
    table_->clear();
    tableNote_->setText(TableNote(tableData_));
    if (cells.empty())
        return;
    table_->setColumnCount(static_cast<int>(cells.front().size()));
    table_->setHorizontalHeaderLabels(cells.front());
    // The first line of cells holds the headers, so it is no row of the table: a header, twelve
    // months and a total are 14 lines and give 13 rows. For the same reason line r goes to row r -
    // 1 below.
    table_->setRowCount(static_cast<int>(cells.size()) - 1);
    QFont bold = table_->font();
    bold.setBold(true);
    const QString fewer = tr("compared on fewer days than this period has a value: only the days both years have");
    for (size_t r = 1; r < cells.size(); ++r) {
        for (int c = 0; c < cells[r].size(); ++c) {
            auto* item = new QTableWidgetItem(cells[r][c]);
            item->setTextAlignment(c == 0 ? Qt::AlignLeft | Qt::AlignVCenter : Qt::AlignRight | Qt::AlignVCenter);
            // The last line, the one that sums up, is set in bold.
            if (r + 1 == cells.size())
                item->setFont(bold);
            if (cells[r][c].endsWith(QLatin1Char('*')))
                item->setToolTip(fewer);
            // The table takes ownership of the item, and deletes it when the table is cleared for
            // the next view.
            table_->setItem(static_cast<int>(r) - 1, c, item);
        }
    }
    table_->resizeColumnsToContents();
}

void THistoryWindow::ShowTable(bool table)
{
    // Keeps the button in step when the call comes from code. setChecked leads back here through
    // toggled, where the button already agrees, so the call does not repeat itself.
    if (tableButton_->isChecked() != table)
        tableButton_->setChecked(table);
    if (stack_->currentIndex() == 1)
        return; // the error stays; the choice holds once the archive reads
    stack_->setCurrentWidget(table && view_.Kind != hvDay ? tablePage_ : static_cast<QWidget*>(chart_));
}

bool THistoryWindow::ShowsTable() const
{
    return stack_->currentWidget() == tablePage_;
}

QString THistoryWindow::TableText() const
{
    return TableClipboardText(tableData_, scale_, regional_);
}

void THistoryWindow::CopyTable()
{
    if (loading_ || view_.Kind == hvDay || stack_->currentIndex() == 1)
        return;
    // Uses the same text as TableText(), built from tableData_ and the view's unit, and not the
    // cells of the widget.
    QGuiApplication::clipboard()->setText(TableText());
    status_->setText(tr("The table is on the clipboard"));
}

// Draws the day view from samples_. Bars, earlier years and table data are cleared first, so that
// no click, tool tip or report takes up those of the view before; days_ stays, as the summary line
// needs the day's own value.
void THistoryWindow::ShowCurve()
{
    bars_.clear();
    earlier_.clear();
    tableData_ = {};
    curve_ = PowerCurve(samples_, view_.From);
    QVector<double> keys, values, solar, grid, temperature;
    keys.reserve(static_cast<qsizetype>(curve_.Points.size()));
    values.reserve(static_cast<qsizetype>(curve_.Points.size()));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const TCurvePoint& p : curve_.Points) {
        keys.append(p.Hours);
        values.append(p.Watts);
        if (sides_ & csSolarU)
            solar.append(p.Count ? p.SolarU : nan);
        if (sides_ & csNetzU)
            grid.append(p.Count ? p.NetzU : nan);
        if (sides_ & csTemperature)
            temperature.append(p.Count ? p.Temperature : nan);
    }
    std::vector<THistoryChart::TSideCurve> side;
    if (sides_ & csSolarU)
        side.push_back({tr("Solar voltage"), solar, QColor(200, 120, 0), THistoryChart::saVolts});
    if (sides_ & csNetzU)
        side.push_back({tr("Grid voltage"), grid, QColor(0, 140, 60), THistoryChart::saVolts});
    if (sides_ & csTemperature)
        side.push_back({tr("Temperature"), temperature, QColor(190, 0, 120), THistoryChart::saDegrees});

    THistoryChart::TKeyAxis axis;
    TPowerCurve frame; // the day without its points, for the labels
    frame.Day = curve_.Day;
    frame.DayStart = curve_.DayStart;
    frame.DayHours = curve_.DayHours;
    const TRegionalSettings regional = regional_;
    axis.Step = CurveTickStep;
    axis.Label = [frame, regional](double hours) { return CurveAxisLabel(frame, hours, regional); };
    // The axis runs to the curve's own DayHours instead of a fixed 24: a local day on which the
    // clocks change lasts 23 or 25 hours.
    chart_->ShowCurve(keys, values, QCPRange(0, curve_.DayHours), axis, tr("Power [W]"),
                      [this](int i) {
                          return i >= 0 && i < static_cast<int>(curve_.Points.size())
                              ? CurvePointText(curve_.Points[static_cast<size_t>(i)], regional_, sides_)
                              : QString();
                      },
                      side);
    chart_->SetMessage(curve_.Points.empty() ? tr("No live values on this day") : QString());
    totals_->setText(CurveSummary(curve_, days_, regional_, view_.From == desktop_.Now().date()));
    plantLine_->clear();
    // A day has no table, so a table still in front gives way to the chart. The button stays as
    // the user set it, and the next view with bars can go back to the table.
    if (ShowsTable())
        stack_->setCurrentWidget(chart_);
    chart_->replot(QCustomPlot::rpQueuedRefresh);
}

// Empties all data of the last view before it shows the text, so that totals, tool tips and the
// title line cannot speak of values that no longer belong to the view. The chart keeps its
// drawing, which is hidden behind page 1.
void THistoryWindow::ShowError(const QString& text)
{
    days_.clear();
    allDays_.clear();
    bars_.clear();
    earlier_.clear();
    tableData_ = {};
    samples_ = {};
    curve_ = {};
    error_->setText(text);
    retry_->show();
    stack_->setCurrentIndex(1);
    totals_->clear();
    plantLine_->clear();
}

// Goes one step into the period clicked: from all years to a year, from a year to a month, from a
// month or range to a day. The day view has no bars, so bars_ is empty and the index check already
// returns.
void THistoryWindow::ChartClicked(const QPoint& pos)
{
    const int index = chart_->BarAt(pos);
    if (index < 0 || index >= static_cast<int>(bars_.size()))
        return;
    const TEnergyBar& bar = bars_[static_cast<size_t>(index)];
    switch (view_.Kind) {
    case hvTotal:
        // The new view is made from the bar's date before ShowView runs, so it does not matter if
        // bars_ changes while the view is loaded.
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

QString THistoryWindow::PlantLine() const
{
    return plantLine_->text();
}

QString THistoryWindow::StatusLine() const
{
    return status_->text();
}

QString THistoryWindow::ErrorText() const
{
    // The page is also used for waiting, so the text may be empty or the waiting message; while
    // the chart or the table shows, the label's old text is not reported.
    return stack_->currentIndex() == 1 ? error_->text() : QString();
}

// --- Exports -------------------------------------------------------------------

std::optional<QString> THistoryWindow::AskSavePath(const QString& what, const QString& extension,
                                                   const QString& filter)
{
    TFileDialogRequest request;
    request.FileName = ExportFileName(what, view_, extension);
    request.DefaultExt = extension;
    request.Filter = filter + QStringLiteral(";;") + tr("All files (*)");
    return desktop_.SaveFileName(this, request);
}

// Writes the bytes and tells the outcome: a message box on failure, the status line on success.
// The result is false only when the file could not be written.
bool THistoryWindow::SaveBytes(const QString& path, const QByteArray& bytes)
{
    // Written beside the target and renamed over it only once complete.
    const QString error = WriteWholeFile(path, bytes);
    if (!error.isEmpty()) {
        desktop_.MessageBox(this, tr("%1 could not be written: %2").arg(QDir::toNativeSeparators(path), error),
                            tr("Export"), mbOK, miStop);
        return false;
    }
    status_->setText(tr("Saved %1").arg(QDir::toNativeSeparators(path)));
    return true;
}

void THistoryWindow::ExportCsv()
{
    if (loading_ || stack_->currentIndex() == 1)
        return;
    // The data of the view as shown, also if the dialog takes long.
    const QString filter = tr("CSV files (*.csv)");
    if (ShowsTable()) {
        // Made before the dialog opens: a modal dialog lets timers and signals go on, so the
        // view's data could be replaced while the user picks a name.
        const QByteArray bytes = TableCsv(tableData_, scale_);
        if (const std::optional<QString> path = AskSavePath(QStringLiteral("Table"), QStringLiteral("csv"), filter))
            SaveBytes(*path, bytes);
        return;
    }
    const bool day = view_.Kind == hvDay;
    const QByteArray bytes = day ? SamplesCsv(samples_) : DailyCsv(days_);
    if (const std::optional<QString> path =
            AskSavePath(day ? QStringLiteral("Samples") : QStringLiteral("Energy"), QStringLiteral("csv"), filter))
        SaveBytes(*path, bytes);
}

QString THistoryWindow::TitleLine() const
{
    if (view_.Kind == hvDay) {
        const auto value = std::find_if(days_.begin(), days_.end(), [&](const TDayValue& d) { return d.Day == view_.From; });
        // A day without a value in the archive is passed on as no value, not as 0 Wh, so the text
        // can tell the two apart.
        const std::optional<qint64> readout = value != days_.end() ? std::optional<qint64>(value->Wh) : std::nullopt;
        const QString dot = QStringLiteral(" \u00b7 ");
        return plantName_ + dot + ViewTitle(view_, regional_) + dot
            + DayEnergyText(curve_, readout, view_.From == desktop_.Now().date(), regional_);
    }
    return PeriodHeadline(plantName_, view_, TotalsOf(days_, view_.From, view_.To), YearBeforeOf(view_, allDays_),
                          ExpectedWhForDays(plant_, days_, view_.From, view_.To), scale_, regional_);
}

QString THistoryWindow::TableNoteLine() const
{
    return tableNote_->text();
}

QString THistoryWindow::ArchiveFolder() const
{
    // The empty result is a sign to the callers that there is no folder: BuildControls switches
    // the button off and OpenArchiveFolder returns.
    return config_.Driver == adSqlite ? QFileInfo(config_.SqliteFile).absolutePath() : QString();
}

void THistoryWindow::OpenArchiveFolder()
{
    const QString folder = ArchiveFolder();
    if (folder.isEmpty())
        return;
    // The folder may be missing as long as nothing has been archived; this is said in the status
    // line instead of asking the file manager for a folder that is not there.
    if (!QFileInfo(folder).isDir()) {
        status_->setText(tr("The archive's folder %1 does not exist yet: the main window makes it with the first "
                            "value it keeps").arg(QDir::toNativeSeparators(folder)));
        return;
    }
    if (!desktop_.OpenFolder(folder))
        status_->setText(tr("The archive's folder %1 could not be shown").arg(QDir::toNativeSeparators(folder)));
    else
        status_->setText(tr("The archive's folder: %1").arg(QDir::toNativeSeparators(folder)));
}

QImage THistoryWindow::TitledChart()
{
    // The chart as shown (zoom included), under a line naming the plant,
    // the period and its total.
    const QPixmap chart = chart_->toPixmap();
    // A chart without a size gives a null image. ExportPng turns that into empty bytes, which
    // ExportBytes reports as a failure.
    if (chart.isNull() || chart.width() <= 0 || chart.height() <= 0)
        return {};
    QFont font = chart_->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.15);
    // The line wraps where the chart is narrower than it.
    const QString title = TitleLine();
    const QFontMetrics metrics(font);
    // Measures the wrapped title in a box as wide as the chart less 8 pixels on each side; the
    // height of 10000 is only there so as not to limit the wrapping.
    const QRect needed = metrics.boundingRect(QRect(0, 0, chart.width() - 16, 10000), Qt::TextWordWrap, title);
    // Leaves half a line above and below the text, and never less than two line heights. At 20
    // pixels a line, one line gives a band of 40 and two lines give 60.
    const int band = std::max(metrics.height() * 2, needed.height() + metrics.height());
    QImage image(chart.width(), chart.height() + band, QImage::Format_RGB32);
    image.fill(chart_->palette().color(QPalette::Window));
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(chart_->palette().color(QPalette::WindowText));
    painter.drawText(QRect(8, 0, chart.width() - 16, band), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, title);
    painter.drawPixmap(0, band, chart);
    return image;
}

void THistoryWindow::ExportPng()
{
    if (loading_ || stack_->currentIndex() == 1)
        return;
    // Drawn before the dialog opens, as the view is now.
    const QImage image = TitledChart();
    // Empty bytes are the one sign of failure here: a null image, a buffer that will not open and
    // a failed save all end in it, and part of an image is thrown away.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (image.isNull() || !buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG"))
        bytes.clear();
    ExportBytes(bytes, tr("The chart could not be drawn as a PNG image"), QStringLiteral("Chart"),
                QStringLiteral("png"), tr("PNG images (*.png)"));
}

// The last steps shared by the PNG and the PDF export. The bytes are finished before the call, so
// what is saved is the view as it was when the user chose the export.
void THistoryWindow::ExportBytes(const QByteArray& bytes, const QString& failure, const QString& what,
                                 const QString& extension, const QString& filter)
{
    // Nothing made: said before any dialog.
    if (bytes.isEmpty()) {
        desktop_.MessageBox(this, failure, tr("Export"), mbOK, miStop);
        return;
    }
    if (const std::optional<QString> path = AskSavePath(what, extension, filter))
        SaveBytes(*path, bytes);
}

// Builds the report as HTML and prints it into memory. The texts come from the labels and
// tableData_, so the report says the same as the window. Empty bytes mean that it could not be
// made, which ExportPdf reports.
QByteArray THistoryWindow::ReportPdf()
{
    // The chart drawn for the page, at a size of its own, whatever the
    // window's size and zoom.
    const QPixmap chart = chart_->toPixmap(1100, 560, 1.0);
    QTextDocument document;
    document.setDefaultFont(QFont(chart_->font().family(), 9));
    // Lines break between words only: a narrow column grows rather than
    // cut a word of its header in two.
    QTextOption option = document.defaultTextOption();
    option.setWrapMode(QTextOption::WordWrap);
    document.setDefaultTextOption(option);
    // The name must be the same as in the img tag below, by which the document finds the picture.
    // It is added before setHtml, so that the picture is there when the text is laid out.
    document.addResource(QTextDocument::ImageResource, QUrl(QStringLiteral("chart.png")), chart.toImage());
    QString html = QStringLiteral("<h2>%1</h2>").arg(Escaped(TitleLine()));
    html += QStringLiteral("<p><img src=\"chart.png\" width=\"640\"></p>");
    html += QStringLiteral("<p>%1</p>").arg(Escaped(totals_->text()));
    if (!plantLine_->text().isEmpty())
        html += QStringLiteral("<p><small>%1</small></p>").arg(Escaped(plantLine_->text()));
    // The table of a month, a year, a range or the years; a day has none.
    if (!tableData_.Rows.empty()) {
        const std::vector<QStringList> cells = TableCells(tableData_, scale_, regional_);
        html += QStringLiteral("<table border=\"1\" cellspacing=\"0\" cellpadding=\"2\" width=\"100%\" "
                               "style=\"font-size: 7pt\">");
        for (size_t r = 0; r < cells.size(); ++r) {
            // The header line and the last line, which sums up, are both set as header cells.
            const bool head = r == 0 || r + 1 == cells.size();
            html += QStringLiteral("<tr>");
            // The three values go in with one arg call, which replaces all places in a single
            // pass: %1 serves the opening and the closing tag, and a percent sign within a cell's
            // text is not taken for a place to fill.
            for (int c = 0; c < cells[r].size(); ++c)
                html += QStringLiteral("<%1 align=\"%2\">%3</%1>")
                            .arg(head ? QStringLiteral("th") : QStringLiteral("td"),
                                 r == 0 ? QStringLiteral("center") : c == 0 ? QStringLiteral("left") : QStringLiteral("right"),
                                 Escaped(cells[r][c]));
            html += QStringLiteral("</tr>");
        }
        html += QStringLiteral("</table>");
        html += QStringLiteral("<p><small>%1</small></p>").arg(Escaped(TableNote(tableData_)));
    }
    html += QStringLiteral("<p><small>%1</small></p>")
                .arg(Escaped(tr("Made %1 from %2").arg(FormatShortDate(desktop_.Now().date(), regional_), reader_->DatabaseName())));
    document.setHtml(html);

    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly))
        return {};
    {
        // The block ends the writer while the buffer and its bytes still exist, so that the PDF is
        // complete before the bytes are returned.
        QPdfWriter writer(&buffer);
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setPageMargins(QMarginsF(12, 12, 12, 12), QPageLayout::Millimeter);
        writer.setResolution(300);
        writer.setTitle(TitleLine());
        writer.setCreator(QStringLiteral("Ombrix_Evaluation"));
        document.print(&writer);
    }
    return bytes;
}

void THistoryWindow::ExportPdf()
{
    if (loading_ || stack_->currentIndex() == 1)
        return;
    ExportBytes(ReportPdf(), tr("The report could not be made"), QStringLiteral("Report"), QStringLiteral("pdf"),
                tr("PDF documents (*.pdf)"));
}

// --- Imports -------------------------------------------------------------------

void THistoryWindow::ImportFile()
{
    if (!writer_)
        return;
    TFileDialogRequest request;
    // What Save Data writes: "OB-Logfile_" and the start date, which the
    // dialog would take for an extension (".2026"); files named otherwise
    // by hand most often end in .txt.
    request.Filter = tr("Energy log files") + QStringLiteral(" (OB-Logfile_* *.txt);;") + tr("All files (*)");
    if (const std::optional<QString> path = desktop_.OpenFileName(this, request))
        Import({*path});
}

// Starts an import for the file dialog and for dropped files alike. The list replaces the one
// before and is set before the writer begins, so that each result coming back through FileImported
// finds its file in it.
void THistoryWindow::Import(const QStringList& paths)
{
    if (!writer_ || paths.isEmpty())
        return;
    importFiles_ = paths;
    importResults_.clear();
    writer_->ImportFiles(paths);
    ShowImports();
}

// Builds the status line anew from the whole list on each call. With one of three files done it
// reads "Imported a.txt; Importing 2 of 3 files ...". Results are looked up by path, so the order
// in which they arrive does not matter.
void THistoryWindow::ShowImports()
{
    // What became of each file, in the order given; those under way last.
    QStringList done;
    int waiting = 0;
    for (const QString& path : importFiles_) {
        const auto it = importResults_.constFind(path);
        if (it == importResults_.constEnd())
            ++waiting;
        else
            done << *it;
    }
    QString text = done.join(QStringLiteral("; "));
    if (waiting > 0) {
        const QString under = importFiles_.size() == 1
            ? tr("Importing %1 ...").arg(QFileInfo(importFiles_.first()).fileName())
            : tr("Importing %1 of %2 files ...").arg(waiting).arg(importFiles_.size());
        text = text.isEmpty() ? under : text + QStringLiteral("; ") + under;
    }
    status_->setText(text);
}

// Takes the writer's result for one file: an error, newly added, or in the archive already. For an
// added file it reads the file again to name its days; this serves the message only and changes
// nothing in the archive.
void THistoryWindow::FileImported(const QString& path, bool added, const QString& error)
{
    const QString name = QFileInfo(path).fileName();
    QString result;
    if (!error.isEmpty()) {
        result = tr("%1 not imported: %2").arg(name, error);
    } else if (added) {
        // Which days the file holds.
        QString days;
        try {
            const TLogFileBytes file = ReadLogFileForImport(path);
            const TReadout readout = FileReadout(file.Bytes, file.Modified, path, desktop_.Now().date());
            // The last day is the start plus count - 1, as the first value belongs to the start
            // itself: 3 values from the 1st reach to the 3rd. Without a valid start or without
            // values, nothing is said about days.
            const qint64 count = static_cast<qint64>(readout.Values.size());
            if (readout.Start.isValid() && count == 1)
                days = tr(" (1 day, %1)").arg(FormatShortDate(readout.Start, regional_));
            else if (readout.Start.isValid() && count > 1)
                days = tr(" (%1 days, %2 \u2013 %3)")
                           .arg(count)
                           .arg(FormatShortDate(readout.Start, regional_),
                                FormatShortDate(readout.Start.addDays(count - 1), regional_));
        } catch (...) {
            // The file changed since: the import stands, its days are not told.
        }
        result = tr("Imported %1").arg(name) + days;
    } else {
        result = tr("%1 was in the archive already").arg(name);
    }
    // The writer may report a file that this window did not ask for; it joins the list, so that
    // its result is shown as well.
    if (!importFiles_.contains(path))
        importFiles_ << path;
    importResults_[path] = result;
    ShowImports();
    // Only a file that brought something new makes the view be read again; errors and files
    // already known leave the chart and its zoom alone.
    if (added)
        Refresh();
}

void THistoryWindow::dragEnterEvent(QDragEnterEvent* event)
{
    // Qt sends the drop only to a window that accepted the drag, so refusing here already shows
    // the user that nothing can be dropped, be it for want of a writer or of local files.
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
