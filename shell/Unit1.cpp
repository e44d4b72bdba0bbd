#include "shell/Unit1.h"
#include "base/FileAccess.h"

#include "archive/ArchiveWriter.h"
#include "archive/Export.h"
#include "core/ArchiveFeed.h"
#include "core/ArchiveNotices.h"
#include "core/LoggerPipeline.h"
#include "widgets/Chart.h"
#include "logfile/LogFile.h"
#include "logfile/TextReaders.h"
#include "link/CommandFrames.h"
#include "link/EnergyDump.h"
#include "link/LiveValues.h"
#include "link/PortNames.h"
#include "serial/XComm.h"
#include "widgets/Controls.h"
#include "shell/ErrorDisplay.h"
#include "shell/HistoryWindow.h"
#include "shell/WindowSchedule.h"
#include "schedule/ClockSync.h"
#include "schedule/ScheduleSettings.h"
#include "settings/SettingsFile.h"

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QMenu>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionButton>
#include <QSysInfo>
#include <QTime>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <cstdio>

// ---------------------------------------------------------------- TFileDialog

namespace {

// What a file dialog proposes: a name without a folder lies in the initial
// folder; without a name, or with a name in another folder, the dialog
// starts in the initial folder with no name. A folder that is gone is not
// proposed.
QString DialogProposal(const QString& initialDir, const QString& fileName)
{
    if (initialDir.isEmpty() || !QFileInfo(initialDir).isDir())
        return fileName;
    const QFileInfo file(fileName);
    if (!fileName.isEmpty() && file.isRelative())
        return QDir(initialDir).filePath(fileName);
    if (!fileName.isEmpty() && QDir(file.absolutePath()) == QDir(initialDir))
        return fileName;
    const QString folder = QDir::cleanPath(initialDir);
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

} // namespace

TFileDialog::TFileDialog(TDesktop& desktop, bool save, QString& sharedFolder, QObject* parent)
    : QObject(parent), desktop_(desktop), save_(save), folder_(sharedFolder)
{
}

bool TFileDialog::Execute(QWidget* parent)
{
    const TFileDialogRequest request{DialogProposal(folder_, FileName), DefaultExt};
    const std::optional<QString> chosen =
        save_ ? desktop_.SaveFileName(parent, request) : desktop_.OpenFileName(parent, request);
    if (!chosen)
        return false;
    FileName = *chosen;
    return true;
}

void TFileDialog::FileUsed()
{
    folder_ = QFileInfo(FileName).absolutePath();
}

// ---------------------------------------------------------------- TForm1

namespace {

QFont WindowFont()
{
    // 8 points at 96 pixels per inch: characters 11 pixels high. The face
    // the layout was made for, MS Sans Serif, is a bitmap face on Windows
    // (sserife.fon, in a few sizes only): it neither follows the display's
    // scaling nor can be drawn a pixel smaller where a caption needs it, so
    // it is taken only where it scales. Otherwise a scalable sans serif
    // stands in: Microsoft Sans Serif (MS Sans Serif's outline face, on
    // every Windows PC), a metric-compatible one on Linux, Tahoma (Windows'
    // dialog face; Wine's own).
    const QStringList known = QFontDatabase::families();
    QStringList families;
    for (const char* name : {"MS Sans Serif", "Microsoft Sans Serif", "Liberation Sans", "Arial", "Tahoma",
                             "DejaVu Sans"}) {
        const QString family = QLatin1String(name);
        if (!known.contains(family) || QFontDatabase::isSmoothlyScalable(family))
            families << family;
    }
    QFont font;
    font.setFamilies(families);
    font.setPixelSize(11);
#ifdef Q_OS_WIN
    font.setHintingPreference(QFont::PreferFullHinting);
#endif
    return font;
}

template <typename T>
T* Place(T* widget, const char* name, int left, int top, int width, int height)
{
    widget->setObjectName(QLatin1String(name));
    widget->setGeometry(left, top, width, height);
    return widget;
}

// The layout's sizes are those of the 8-point face it was made for. Where
// the PC's face is wider (another sans serif stands in, or the style's
// margins are wider), a caption that would be cut is made to fit: first
// condensed a little, to 85 % (its letters keep their height: at 8 points
// a face a pixel smaller loses more of its legibility, and Wine draws
// Tahoma at 10 pixels with strokes missing), then a pixel smaller at a
// time down to 8, then condensed down to 70 %. The control keeps its place
// and size, and its whole caption shows.
QFont FittedFont(QFont font, const std::function<bool(const QFont&)>& fits)
{
    if (fits(font))
        return font;
    for (int stretch = 95; stretch >= 85 && !fits(font); stretch -= 5)
        font.setStretch(stretch);
    while (font.pixelSize() > 8 && !fits(font))
        font.setPixelSize(font.pixelSize() - 1);
    for (int stretch = font.stretch() - 5; stretch >= 70 && !fits(font); stretch -= 5)
        font.setStretch(stretch);
    return font;
}

void FitCaption(QAbstractButton* control, QStyle::SubElement contents)
{
    const auto fits = [control, contents](const QFont& font) {
        QStyleOptionButton option;
        option.initFrom(control);
        option.text = control->text();
        option.fontMetrics = QFontMetrics(font);
        const int room = control->style()->subElementRect(contents, &option, control).width();
        return QFontMetrics(font).horizontalAdvance(control->text()) <= room;
    };
    const QFont font = FittedFont(control->font(), fits);
    if (font != control->font())
        control->setFont(font);
}

// Labels sit at their place; their width follows the caption, so the width
// given is only that of the first layout.
TLabel* MakeLabel(QWidget* parent, const char* name, const QString& caption, int left, int top,
                  int width)
{
    auto* label = Place(new TLabel(QString(), parent), name, left, top, width, 13);
    label->SetCaption(caption);
    return label;
}

// Labels keep their places, and their width follows their caption. Where
// the PC's face is wider or taller than the one the layout was made for, a
// caption would run into the value beside it and lose its lower part. So
// the labels of a kind (the captions, the values) are fitted together, as
// FitCaption fits a button, until each label's text is no higher than the
// label and ends a space before whatever stands to its right (the window's
// edge where nothing does). A value is measured by the widest text it can
// show: its patterns, '#' standing for the face's widest digit.
struct TLabelFit {
    TLabel* Label;
    QStringList Texts;
    int Right; // where the room ends, in the parent's coordinates
};

void FitLabels(const std::vector<TLabelFit>& labels)
{
    if (labels.empty())
        return;
    const auto fits = [&labels](const QFont& font) {
        const QFontMetrics m(font, labels.front().Label);
        QChar widest = QLatin1Char('0');
        for (char d = '1'; d <= '9'; ++d)
            if (m.horizontalAdvance(QLatin1Char(d)) > m.horizontalAdvance(widest))
                widest = QLatin1Char(d);
        const int space = m.horizontalAdvance(QLatin1Char(' '));
        for (const TLabelFit& fit : labels) {
            if (m.height() > fit.Label->height())
                return false;
            for (QString text : fit.Texts) {
                text.replace(QLatin1Char('#'), widest);
                if (fit.Label->x() + m.horizontalAdvance(text) + space > fit.Right)
                    return false;
            }
        }
        return true;
    };
    const QFont font = FittedFont(labels.front().Label->font(), fits);
    if (font == labels.front().Label->font())
        return;
    for (const TLabelFit& fit : labels)
        fit.Label->setFont(font);
}

// Where the room of a control on the form ends: the left of the nearest
// control to its right that shares some of its rows, else the form's
// right edge.
int RoomEnd(const QWidget* form, const QWidget* control)
{
    const QRect at = control->geometry();
    int end = form->width();
    for (const QObject* o : form->children()) {
        const auto* w = qobject_cast<const QWidget*>(o);
        if (!w || w == control || w->isWindow())
            continue;
        const QRect other = w->geometry();
        if (other.left() > at.left() && other.top() <= at.bottom() && other.bottom() >= at.top())
            end = std::min(end, other.left());
    }
    return end;
}

// A text as a pattern of its width: each digit a '#'.
QString DigitPattern(QString text)
{
    for (QChar& c : text)
        if (c.isDigit())
            c = QLatin1Char('#');
    return text;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& caption, int left, int top,
                        int width)
{
    auto* button = new QPushButton(caption, parent);
    button->setAutoDefault(false);
    return Place(button, name, left, top, width, 25);
}

// Where the dialogs' folder is kept in the settings file: a section of its
// own, beside the port's.
const QString kDialogsSection = QStringLiteral("Dialogs");
const QString kLastFolderKey = QStringLiteral("LastFolder");

// The settings file holds 8-bit text; a folder is kept as the bytes of its
// name in the file system (UTF-8 here), so that any name comes back as it was.
// Windows names files in UTF-16: there the folder is kept as text in the
// ANSI code page, one with a character outside it by its short name (8.3).
// Where it has none, it is not found again (a "?" stands for the
// character), and the dialogs start in their default folder.
QString FolderToSetting(const QString& folder)
{
#ifdef Q_OS_WIN
    return PathInShortForm(folder);
#else
    return QString::fromLatin1(QFile::encodeName(folder));
#endif
}

QString FolderFromSetting(const QString& value)
{
#ifdef Q_OS_WIN
    return PathFromShortForm(value);
#else
    return QFile::decodeName(value.toLatin1());
#endif
}

} // namespace

TForm1::TForm1(TDesktop& desktop, TCustomComm* comm, QWidget* parent)
    : QWidget(parent), desktop_(desktop)
{
    setObjectName(QStringLiteral("Form1"));
    XComm1 = comm ? comm : new TXComm(this);
    XComm1->setParent(this);
    XComm1->setObjectName(QStringLiteral("XComm1"));
    CreateLayout();
    ConnectEvents();
    CreateChartMenu();
    CreateShortcuts();
    Guard([this] { FormCreate(this); });
    ApplyStartSettings();
}

TForm1::~TForm1()
{
    Shutdown();
}

void TForm1::Shutdown()
{
    if (shutDown_)
        return;
    shutDown_ = true;
    // No data event from here on, also not inside a box of FormDestroy, and
    // a device that went away is no longer looked for.
    XComm1->OnData = nullptr;
    XComm1->ReopenLostDevice = false;
    // The history window goes first: it reads the archive and pins
    // through the writer, which ends below.
    delete history_;
    hide();
    Guard([this] { FormDestroy(this); });
    // The archive has taken what came until the port closed; what its
    // framing still holds is decided now, as at a quiet line.
    pipeline_->Detach();
    archiveClosed_ = true;
    // What the archive still holds is written now; a database that does not
    // answer holds up the end for a few seconds at most. A failure from now
    // on is no longer shown; what is left waits in the journal, and the box
    // that says so does not hold up the end (nor a logout).
    if (archive_) {
        disconnect(notices_, nullptr, this, nullptr);
        archive_->Shutdown();
        // What waits for the next start, or is lost: also where no box can
        // be seen (a logout, a signal), on the error output. The box has no
        // parent: it outlives the window, and the tool ends once it is
        // closed (or at once at a logout or a termination signal).
        const QString text = notices_->EndText();
        if (!text.isEmpty()) {
            std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
            std::fflush(stderr);
            desktop_.ShowNotice(nullptr, QStringLiteral("archive at exit"), text, kApplicationTitle, miStop);
        }
    }
}

void TForm1::CreateLayout()
{
    setWindowTitle(kApplicationTitle);
    setFont(WindowFont());
    resize(kOuterWidth, kOuterHeight);

    Memo1 = Place(new TMemo(this), "Memo1", 72, 8, 97, 73);
    // What a screen reader calls the memos; nothing of it shows.
    Memo1->setAccessibleName(QStringLiteral("Live values received, in hex"));
    Memo1->SetText(QStringLiteral("\n"));
    Button1 = MakeButton(this, "Button1", QStringLiteral("Set Time"), 504, 8, 75);
    Button2 = MakeButton(this, "Button2", QStringLiteral("Get Data"), 504, 40, 75);
    Button3 = MakeButton(this, "Button3", QStringLiteral("ClearEE-Prom"), 584, 8, 75);
    Button3->setEnabled(false);
    hour = Place(new TCSpinEdit(0, 23, this), "hour", 368, 8, 57, 22);
    hour->setEnabled(false);
    minute = Place(new TCSpinEdit(0, 59, this), "minute", 432, 8, 57, 22);
    minute->setEnabled(false);
    Label1 = MakeLabel(this, "Label1", QStringLiteral("Received Bytes:"), 304, 64, 78);
    RBytes = MakeLabel(this, "RBytes", QString(11, QLatin1Char(' ')), 392, 64, 33);
    QStringList ports;
    for (int i = 0; i < kPortCount; ++i)
        ports << PortName(i);
    ComPort = Place(new TRadioGroup(QStringLiteral("ComPort"), ports, 2, this), "ComPort", 304, 88, 161, 81);
    ComPort->InitItemIndex(0);
    Memo2 = Place(new TMemo(this), "Memo2", 184, 8, 105, 73);
    Memo2->setAccessibleName(QStringLiteral("Energy dump received, in hex"));
    Label2 = MakeLabel(this, "Label2", QStringLiteral("P:"), 480, 80, 10);
    Label3 = MakeLabel(this, "Label3", QStringLiteral("Us:"), 480, 96, 16);
    Label4 = MakeLabel(this, "Label4", QStringLiteral("Un:"), 480, 112, 17);
    Label5 = MakeLabel(this, "Label5", QStringLiteral("Temperatur:"), 480, 128, 57);
    Leistung = MakeLabel(this, "Leistung", QStringLiteral("Leistung"), 544, 80, 40);
    SolarU = MakeLabel(this, "SolarU", QStringLiteral("SolarU"), 544, 96, 32);
    NetzU = MakeLabel(this, "NetzU", QStringLiteral("NetzU"), 544, 112, 30);
    Temperatur = MakeLabel(this, "Temperatur", QStringLiteral("Temperatur"), 544, 128, 54);
    Button4 = MakeButton(this, "Button4", QStringLiteral("RESTART"), 584, 40, 75);
    CheckBox1 = Place(new QCheckBox(QStringLiteral("Test Time"), this), "CheckBox1", 368, 40, 97, 17);
    Label6 = MakeLabel(this, "Label6", QStringLiteral("Aufgezeichnete Tage:"), 480, 144, 105);
    Tage = MakeLabel(this, "Tage", QStringLiteral("Tage"), 608, 144, 25);
    Label7 = MakeLabel(this, "Label7", QStringLiteral("Start Datum:"), 480, 160, 59);
    Datum = MakeLabel(this, "Datum", QStringLiteral("Datum"), 608, 160, 31);
    Button5 = MakeButton(this, "Button5", QStringLiteral("Clear"), 8, 8, 57);
    Memo3 = Place(new TMemo(this), "Memo3", 72, 88, 217, 81);
    Memo3->setAccessibleName(QStringLiteral("Energy log"));
    SaveDialog1 = new TFileDialog(desktop_, true, lastFolder_, this);
    SaveDialog1->setObjectName(QStringLiteral("SaveDialog1"));
    Button8 = MakeButton(this, "Button8", QStringLiteral("Save Data"), 8, 96, 57);
    Chart1 = Place(new TChart(this), "Chart1", 8, 192, 649, 281);
    Chart1->setFocusPolicy(Qt::StrongFocus);
    Chart1->SetRegional(desktop_.Regional());
    Series1 = Chart1->Series1();
    Series1->setObjectName(QStringLiteral("Series1"));
    Button6 = MakeButton(this, "Button6", QStringLiteral("Load Data"), 8, 136, 57);
    OpenDialog1 = new TFileDialog(desktop_, false, lastFolder_, this);
    OpenDialog1->setObjectName(QStringLiteral("OpenDialog1"));

    // Keyboard order: Memo1, Set Time, Get Data, ClearEE-Prom, hour, minute,
    // ComPort, Memo2, RESTART, Test Time, Clear, Memo3, Save Data, chart,
    // Load Data.
    const QList<QWidget*> order = {Memo1, Button1, Button2, Button3, hour, minute,
                                   ComPort->Button(0), ComPort->Button(1), ComPort->Button(2),
                                   ComPort->Button(3), Memo2, Button4, CheckBox1, Button5,
                                   Memo3, Button8, Chart1, Button6};
    for (qsizetype i = 0; i + 1 < order.size(); ++i)
        setTabOrder(order[i], order[i + 1]);
}

void TForm1::ConnectEvents()
{
    connect(Button1, &QPushButton::clicked, this, [this] { Guard([this] { Button1Click(Button1); }); });
    connect(Button2, &QPushButton::clicked, this, [this] { Guard([this] { Button2Click(Button2); }); });
    connect(Button3, &QPushButton::clicked, this, [this] { Guard([this] { Button3Click(Button3); }); });
    connect(Button4, &QPushButton::clicked, this, [this] { Guard([this] { Button4Click(Button4); }); });
    connect(Button5, &QPushButton::clicked, this, [this] { Guard([this] { Button5Click(Button5); }); });
    connect(Button8, &QPushButton::clicked, this, [this] { Guard([this] { Button8Click(Button8); }); });
    connect(Button6, &QPushButton::clicked, this, [this] { Guard([this] { Button6Click(Button6); }); });
    connect(CheckBox1, &QCheckBox::toggled, this, [this] { Guard([this] { CheckBox1Click(CheckBox1); }); });
    ComPort->OnClick = [this](QObject* sender) { ComPortClick(sender); };
    ComPort->EventGuard = [this](const std::function<void()>& handler) { Guard(handler); };
    XComm1->OnData = [this](QObject* sender, quint32 received) {
        Guard([&] { XComm1Data(sender, received); });
    };
    // The archive frames every piece the link reads as it arrives, with the
    // time it came, whatever box the window has open: a read-out reaches it
    // before its decoding can show one.
    pipeline_ = std::make_unique<TLoggerPipeline>(*XComm1, [this] { return desktop_.Now(); });
    pipeline_->AddConsumer(TArchiveFeed([this] { return archiveConfig_ ? Archive() : nullptr; },
                                        [this] { return XComm1->DeviceName(); }));
    pipeline_->AddConsumer([this](const TLoggerMessage& message) {
        if (schedule_)
            schedule_->Message(message, archiveConfig_ ? archiveConfig_->PeakPowerKWp : std::nullopt);
    });
    pipeline_->OnPiece([this](qsizetype held) {
        if (schedule_)
            schedule_->DumpHeld(held);
    });
    pipeline_->OnNoise([this](qint64 noise) {
        if (notices_)
            notices_->Noise(noise, XComm1->DeviceName());
    });
    XComm1->OnHeldDropped = [this](qint64 dropped) { LinkHeldDropped(dropped); };
}

// What the link could not keep for the data handler while it was held up
// (a box left open for long): said in a box that does not wait, as it
// begins and once it ends, with the count.
void TForm1::LinkHeldDropped(qint64 dropped)
{
    if (shutDown_ || dropped <= 0)
        return;
    const bool ongoing = dropped > heldDroppedSaid_ && !heldDroppingSaid_;
    heldDroppingSaid_ = ongoing;
    heldDroppedSaid_ = dropped;
    QString text = ongoing
        ? QStringLiteral("The window has been held up so long (a box open) that it cannot keep for showing what the "
                         "logger sends meanwhile: from now on it is not shown.")
        : QStringLiteral("While the window was held up (a box open), %1 bytes came from the logger that it could not "
                         "keep for showing: they are not in its lists or its chart.")
              .arg(dropped);
    if (archiveConfig_)
        text += QStringLiteral(" The archive has every message among them.");
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
    desktop_.ShowNotice(this, QStringLiteral("link"), text, kApplicationTitle, miStop);
}

// The chart's context menu. It pops up beside the pointer and returns at
// once; its actions run through Guard as every event does.
void TForm1::CreateChartMenu()
{
    ChartMenu = new QMenu(this);
    ChartMenu->setObjectName(QStringLiteral("ChartMenu"));
    const auto add = [this](const QString& text, const char* name, std::function<void()> handler) {
        QAction* action = ChartMenu->addAction(text);
        action->setObjectName(QLatin1String(name));
        connect(action, &QAction::triggered, this, [this, handler] { Guard(handler); });
        return action;
    };
    ResetZoomAction = add(QStringLiteral("Reset zoom"), "ResetZoomAction", [this] { Chart1->UndoZoom(); });
    ChartMenu->addSeparator();
    ExportCsvAction = add(QStringLiteral("Export CSV..."), "ExportCsvAction", [this] { ExportChartCsv(); });
    ExportPngAction = add(QStringLiteral("Export PNG..."), "ExportPngAction", [this] { ExportChartPng(); });
    ChartMenu->addSeparator();
    HistoryAction = add(QStringLiteral("History..."), "HistoryAction", [this] { ShowHistory(); });
    // The logger read out now (the automatic read-outs' own when they are
    // on), and what the archive holds of its read-outs (shown, not chosen).
    ReadoutAction = add(QStringLiteral("Read out now"), "ReadoutAction", [this] {
        if (schedule_)
            schedule_->Demand();
    });
    ReadoutStateAction = ChartMenu->addAction(QString());
    ReadoutStateAction->setObjectName(QStringLiteral("ReadoutStateAction"));
    ReadoutStateAction->setEnabled(false);
    connect(ChartMenu, &QMenu::aboutToShow, this, &TForm1::ShowReadoutState);
    // Ctrl+H opens the history window without the menu too.
    HistoryAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_H));
    HistoryAction->setShortcutContext(Qt::WindowShortcut);
    addAction(HistoryAction);
    connect(Chart1, &TChart::ContextMenuRequested, ChartMenu, [this](const QPoint& at) { ChartMenu->popup(at); });

    exportDialog_ = new TFileDialog(desktop_, true, lastFolder_, this);
    exportDialog_->setObjectName(QStringLiteral("ExportDialog"));
}

// Keys for the buttons used most. A key clicks its button, so it runs the
// button's handler through Guard, and only while the button can be
// clicked; the focus stays where it is.
void TForm1::CreateShortcuts()
{
    const auto shortcut = [this](QPushButton* button, const QKeySequence& keys) {
        auto* action = new QAction(this);
        action->setObjectName(button->objectName() + QStringLiteral("Shortcut"));
        action->setShortcut(keys);
        action->setShortcutContext(Qt::WindowShortcut);
        addAction(action);
        connect(action, &QAction::triggered, button, &QPushButton::click);
        button->setToolTip(keys.toString(QKeySequence::NativeText));
    };
    shortcut(Button8, QKeySequence(Qt::CTRL | Qt::Key_S));
    shortcut(Button6, QKeySequence(Qt::CTRL | Qt::Key_O));
    shortcut(Button2, QKeySequence(Qt::Key_F5));
}

void TForm1::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (placed_)
        return;
    placed_ = true;
    // Measured as shown, in the style's own margins.
    for (QPushButton* button : findChildren<QPushButton*>())
        FitCaption(button, QStyle::SE_PushButtonContents);
    FitCaption(CheckBox1, QStyle::SE_CheckBoxContents);
    for (int i = 0; i < kPortCount; ++i)
        FitCaption(ComPort->Button(i), QStyle::SE_RadioButtonContents);
    // The outer size counts the frame; centre the whole window on the screen.
    const QRect frame = frameGeometry();
    const QRect client = geometry();
    const int frameWidth = frame.width() - client.width();
    const int frameHeight = frame.height() - client.height();
    if (frameWidth > 0 || frameHeight > 0)
        resize(kOuterWidth - frameWidth, kOuterHeight - frameHeight);
    FitLabelFonts();
    if (const QScreen* s = screen()) {
        const QRect area = s->availableGeometry();
        move(area.left() + (area.width() - kOuterWidth) / 2, area.top() + (area.height() - kOuterHeight) / 2);
    }
}

void TForm1::FitLabelFonts()
{
    const auto fit = [this](TLabel* label, const QStringList& texts) {
        return TLabelFit{label, texts.isEmpty() ? QStringList{label->text()} : texts, RoomEnd(this, label)};
    };
    // The captions, as they stand.
    FitLabels({fit(Label1, {}), fit(Label2, {}), fit(Label3, {}), fit(Label4, {}), fit(Label5, {}),
               fit(Label6, {}), fit(Label7, {})});
    // The values, as wide as they can be: the count of a whole receive
    // buffer, the live values of the lowest and the highest bytes, a
    // read-out's most days and its date.
    const std::uint8_t lowest[kLiveValuesSize] = {0x11, 0x00, 0x00, 0x00, 0x00, 0x00};
    const std::uint8_t highest[kLiveValuesSize] = {0x11, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const TLiveValues low = DecodeLiveValues(lowest);
    const TLiveValues high = DecodeLiveValues(highest);
    const auto both = [](int a, int b) {
        return QStringList{DigitPattern(QString::number(a)), DigitPattern(QString::number(b))};
    };
    FitLabels({fit(RBytes, {DigitPattern(QString::number(kRxBufferSize))}), fit(Leistung, both(low.Leistung, high.Leistung)),
               fit(SolarU, both(low.SolarU, high.SolarU)), fit(NetzU, both(low.NetzU, high.NetzU)),
               fit(Temperatur, both(low.Temperatur, high.Temperatur)), fit(Tage, {DigitPattern(QString::number(kMaxDumpDays))}),
               fit(Datum, {DigitPattern(FormatDumpDate(28, 12, 2026))})});
}

QWidget* TForm1::DialogParent()
{
    return isVisible() ? this : nullptr;
}

void TForm1::Guard(const std::function<void()>& handler) noexcept
{
    try {
        handler();
    } catch (const std::exception& e) {
        ShowDefaultError(ExceptionMessage(e));
    } catch (...) {
        ShowDefaultError(QStringLiteral("Unknown error"));
    }
}

void TForm1::ShowDefaultError(const QString& message) noexcept
{
    try {
        desktop_.MessageBox(DialogParent(), ErrorDisplayText(message), kApplicationTitle, mbOK, miStop);
    } catch (...) {
        // Nothing is left to report an error of the error display with.
    }
}

// ---------------------------------------------------------------- settings

void TForm1::FormCreate(QObject* /*Sender*/)
{
    const QString path = desktop_.SettingsFilePath();
    // Read once. A folder, a pipe, a device or an outsized file at that
    // path is not read, and not overwritten at exit either.
    const TFileRead settings = ReadSettingsText(path);
    if (settings.Status == TFileRead::frNotRegular || settings.Status == TFileRead::frTooLarge)
        settingsNotUsed_ = settings.Reason;
    const QByteArray content = settings.Status == TFileRead::frOk ? settings.Bytes : QByteArray();
    settingsAtStart_ = content;
    XComm1->PortDevices = ReadPortDevices(content);
    ShowPortDevices();
    XComm1->SetDeviceName(ReadProfileString(content, QStringLiteral("Comport"), QStringLiteral("DeviceName"),
                                            QStringLiteral("COM1")));
    const QString name = XComm1->DeviceName();
    if (name.size() < 4)
        throw ERangeError(QStringLiteral("Port name \"%1\" in %2 is too short: its fourth character is "
                                         "out of range")
                              .arg(name, QDir::toNativeSeparators(path)));
    // The fourth character, read as a signed 8-bit code, selects the item.
    const auto code = static_cast<std::int8_t>(static_cast<std::uint8_t>(name.at(3).unicode() & 0xFF));
    ComPort->SetItemIndex(code - 49);
}

// What the settings file read at start-up holds beyond the port: the
// dialogs' folder and the archive. Set up after FormCreate, so that an error
// that ends it (a port name too short) keeps neither from working.
void TForm1::ApplyStartSettings()
{
    const QString folder = ReadProfileString(settingsAtStart_, kDialogsSection, kLastFolderKey, QString());
    if (!folder.isEmpty())
        lastFolder_ = FolderFromSetting(folder);
    const QString path = desktop_.SettingsFilePath();
    // Beside the settings file, or for an installed program a data folder
    // of its own, made here when the archive is first set up.
    const QString archiveFolder = desktop_.ArchiveFolder();
    try {
        const TArchiveConfig config =
            ReadArchiveConfig(settingsAtStart_, path, QSysInfo::machineHostName(), archiveFolder);
        if (config.Enabled) {
            if (QFileInfo(archiveFolder) != QFileInfo(QFileInfo(path).absolutePath()))
                QDir().mkpath(archiveFolder); // a folder that cannot be made is said when the archive is opened
            archiveConfig_ = config;
            notices_ = new TArchiveNotices(config, path, this);
            connect(notices_, &TArchiveNotices::Note, this, &TForm1::ArchiveNotice);
            // What an earlier run left unwritten goes into the archive now,
            // before anything new.
            if (!TArchiveWriter::WaitingJournals(config).isEmpty())
                Archive();
        }
        else
            archiveConfigError_ = QStringLiteral("The archive is turned off: the section [Archive] of %1 says "
                                                 "Enabled=0.")
                                      .arg(QDir::toNativeSeparators(path));
    } catch (const std::exception& e) {
        archiveConfigError_ = QStringLiteral("The archive cannot be used: the section [Archive] of %1 has a value "
                                             "that cannot be used.\n\nDatabase: %2\nReason: %3\n\nThe tool works "
                                             "on as before, without the archive.")
                                  .arg(QDir::toNativeSeparators(path),
                                       ArchiveDatabaseForDisplay(settingsAtStart_, path, archiveFolder),
                                       ExceptionMessage(e));
        ShowDefaultError(archiveConfigError_);
    }
    // The automatic read-outs, and what the window says of the read-outs
    // the archive holds.
    TScheduleSettings schedule;
    try {
        schedule = ReadScheduleSettings(settingsAtStart_, path);
    } catch (const std::exception& e) {
        ShowDefaultError(QStringLiteral("%1 The tool works on without automatic read-outs.")
                             .arg(ErrorDisplayText(ExceptionMessage(e))));
        schedule.InWindow = false;
    }
    TWindowSchedule::TActions actions;
    actions.Readout = [this](const QString& reason) { AutomaticReadout(reason); };
    actions.SetClock = [this](const QString& reason) { AutomaticClock(reason); };
    actions.Say = [this](const QString& text) {
        if (!shutDown_)
            desktop_.ShowNotice(this, QStringLiteral("schedule"), text, kApplicationTitle, miNone);
    };
    actions.Changed = [this] { ShowReadoutState(); };
    scheduleClock_ = std::make_unique<TDesktopScheduleClock>(desktop_);
    schedule_ = new TWindowSchedule(schedule, archiveConfig_, *scheduleClock_, actions, this);
    ShowReadoutState();
    settingsAtStart_ = QByteArray(); // needed no longer
}

TDesktopScheduleClock::TDesktopScheduleClock(TDesktop& desktop) : desktop_(desktop)
{
    monotonic_.start();
}

QDateTime TDesktopScheduleClock::LocalNow() const
{
    return desktop_.Now();
}

qint64 TDesktopScheduleClock::MonotonicMs() const
{
    return monotonic_.elapsed();
}

TClockSync TDesktopScheduleClock::Sync() const
{
    return SystemClockSynchronised();
}

// What the archive holds of the read-outs: in the chart's menu and the
// history window.
void TForm1::ShowReadoutState()
{
    if (!schedule_ || !ReadoutStateAction)
        return;
    const QDateTime newest = schedule_->NewestReadoutAt();
    const std::optional<int> left = schedule_->DaysLeft();
    QString text = newest.isValid()
        ? QStringLiteral("Newest read-out: %1").arg(newest.toString(QStringLiteral("dd.MM.yyyy HH:mm")))
        : QStringLiteral("No read-out in the archive yet");
    if (left)
        text += *left >= 0 ? QStringLiteral(", %1 days before unread days are overwritten").arg(*left)
                           : QStringLiteral(", %1 days lost already").arg(-*left);
    ReadoutStateAction->setText(text);
    ReadoutAction->setText(schedule_->Automatic() ? QStringLiteral("Read out now (automatic read-outs on)")
                                                  : QStringLiteral("Read out now"));
    if (history_)
        history_->ShowReadouts(newest, left);
}

// A read-out the automatic read-outs ask for: as Get Data, but a failure is
// theirs to try again, without a box that waits.
void TForm1::AutomaticReadout(const QString& /*reason*/)
{
    if (shutDown_)
        return;
    if (!XComm1->GetOpened()) {
        schedule_->Failed(QStringLiteral("no port is open"));
        return;
    }
    Memo2->ClearLines();
    Memo3->ClearLines();
    pipeline_->ReadoutRequested();
    try {
        SendCommand(lcGetData);
    } catch (const std::exception& e) {
        schedule_->Failed(ExceptionMessage(e));
    }
}

// The PC's time to the logger, whatever the test hour and minute say.
void TForm1::AutomaticClock(const QString& /*reason*/)
{
    if (shutDown_ || !XComm1->GetOpened())
        return;
    try {
        SendFrame(BuildFrame(lcSetTime, ClockPayload(desktop_.Now())));
    } catch (const std::exception&) {
        // Tried again when it is due again.
    }
}

TArchiveWriter* TForm1::Archive()
{
    if (archive_ || !archiveConfig_ || archiveClosed_)
        return archive_;
    // Made at first need, so that a window that never receives anything
    // starts no thread and touches no database.
    archive_ = new TArchiveWriter(*archiveConfig_, this);
    notices_->Watch(archive_);
    connect(archive_, &TArchiveWriter::ReadoutStored, this, [this] {
        if (schedule_)
            schedule_->ReadoutStored();
    });
    return archive_;
}

namespace {

const QString kArchiveNotice = QStringLiteral("archive");
// The archive's box shows this many notes at most, the newest, and how many
// earlier ones it no longer shows: however many come, it stays as cheap to
// show and as small as a few notes (and its OK button on the screen).
constexpr int kNotesShown = 4;
// A note longer than this is cut (a database's reason can be long).
constexpr int kLongestNote = 800;

} // namespace

// What the archive reports: in its box, a mending only while the box is
// open (no box of its own); values kept outside the archive also on the
// error output, where no box may be seen.
void TForm1::ArchiveNotice(TArchiveNotices::TKind kind, const QString& text)
{
    if (kind == TArchiveNotices::nkMended && !desktop_.NoticeOpen(kArchiveNotice))
        return;
    if (kind == TArchiveNotices::nkStranded) {
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
        std::fflush(stderr);
    }
    ArchiveNote(text);
}

// The archive's box: its notes, the newest last, for as long as it is open;
// a note after it was closed opens it anew. It never waits for an answer.
void TForm1::ArchiveNote(const QString& note)
{
    if (shutDown_)
        return;
    if (!desktop_.NoticeOpen(kArchiveNotice)) {
        archiveNotes_.clear();
        archiveNotesHidden_ = 0;
    }
    archiveNotes_ << (note.size() > kLongestNote ? note.left(kLongestNote - 3) + QStringLiteral("...") : note);
    while (archiveNotes_.size() > kNotesShown) {
        archiveNotes_.removeFirst();
        ++archiveNotesHidden_;
    }
    QString text = archiveNotes_.join(QLatin1String("\n\n"));
    if (archiveNotesHidden_ > 0)
        text = (archiveNotesHidden_ == 1 ? QStringLiteral("(1 earlier note is not shown.)")
                                         : QStringLiteral("(%1 earlier notes are not shown.)").arg(archiveNotesHidden_))
               + QStringLiteral("\n\n") + text;
    // The window's child: it goes with the window.
    desktop_.ShowNotice(this, kArchiveNotice, text, kApplicationTitle, miStop);
}

void TForm1::ShowPortDevices()
{
    for (int i = 0; i < kPortCount; ++i)
        ComPort->Button(i)->setToolTip(DevicePathFor(PortName(i), XComm1->PortDevices));
}

void TForm1::FormDestroy(QObject* /*Sender*/)
{
    const QString path = desktop_.SettingsFilePath();
    // Read once more, so that lines changed meanwhile by hand are kept; a
    // file that cannot be read is not overwritten.
    const TFileRead existing = ReadSettingsText(path);
    if (!settingsNotUsed_.isEmpty() || existing.Status == TFileRead::frNotRegular
        || existing.Status == TFileRead::frTooLarge) {
        const QString reason = settingsNotUsed_.isEmpty() ? existing.Reason : settingsNotUsed_;
        throw EFileError(QStringLiteral("nach %1 kann nicht geschrieben werden (%2; the file was not read at "
                                        "start-up and is left as it is)")
                             .arg(QDir::toNativeSeparators(path), reason));
    }
    if (existing.Status == TFileRead::frFailed)
        throw EFileError(QStringLiteral("nach %1 kann nicht geschrieben werden").arg(QDir::toNativeSeparators(path)));
    QByteArray content = existing.Status == TFileRead::frOk ? existing.Bytes : QByteArray();
    content = WriteProfileString(content, QStringLiteral("Comport"), QStringLiteral("DeviceName"),
                                 XComm1->DeviceName());
    // The dialogs' folder in the same write; a run that never had one
    // writes none.
    if (!lastFolder_.isEmpty())
        content = WriteProfileString(content, kDialogsSection, kLastFolderKey, FolderToSetting(lastFolder_));
    WriteSettingsFile(path, content);
    if (XComm1->GetOpened())
        XComm1->CloseDevice();
}

// ---------------------------------------------------------------- port

void TForm1::ComPortClick(QObject* /*Sender*/)
{
    // Bytes of the old port never join bytes of the new one.
    rxStale_ = true;
    pipeline_->Flush();
    if (XComm1->GetOpened())
        XComm1->CloseDevice();
    XComm1->SetDeviceName(ComPort->Items().at(ComPort->ItemIndex()));
    try {
        XComm1->OpenDevice();
    } catch (...) {
        desktop_.MessageBox(DialogParent(), QStringLiteral("Could not open device"), QString(), mbOK, miNone);
    }
}

// ---------------------------------------------------------------- commands

void TForm1::SendFrameByte(std::uint8_t value, int position)
{
    // A byte that the device does not take ends the frame: the logger must
    // not get a frame with a byte missing.
    if (!XComm1->SendByte(value))
        throw EDeviceError(QStringLiteral("The port did not take byte %1 of the command frame in time; "
                                          "the rest of the frame was not sent")
                               .arg(position + 1));
}

void TForm1::SendFrame(const QByteArray& frame)
{
    for (qsizetype i = 0; i < frame.size(); ++i)
        SendFrameByte(static_cast<std::uint8_t>(frame[i]), static_cast<int>(i));
}

void TForm1::SendCommand(TLoggerCommand code)
{
    SendFrame(BuildFrame(code));
}

void TForm1::SendClockCommand(TLoggerCommand code)
{
    // One reading of the clock serves the whole frame.
    TClockPayload payload = ClockPayload(desktop_.Now());
    if (CheckBox1->isChecked()) {
        // Leaving a field brings its value into range; a frame sent while a
        // field still has the focus (a shortcut key) must not carry a value
        // out of range either.
        hour->SetValue(hour->Value());
        minute->SetValue(minute->Value());
        payload.Hour = static_cast<std::uint8_t>(hour->Value());
        payload.Minute = static_cast<std::uint8_t>(minute->Value());
    }
    SendFrame(BuildFrame(code, payload));
}

// The operator's own command: the automatic read-outs leave the line to it.
void TForm1::OperatorCommand()
{
    if (schedule_)
        schedule_->OperatorCommand();
}

// "Set Time": sends the PC's clock, or the test time, to the logger.
void TForm1::Button1Click(QObject* /*Sender*/)
{
    OperatorCommand();
    SendClockCommand(lcSetTime);
}

// "Get Data": asks the logger for its energy dump.
void TForm1::Button2Click(QObject* /*Sender*/)
{
    Memo2->ClearLines();
    Memo3->ClearLines();
    // The read-out that answers is one asked for.
    pipeline_->ReadoutRequested();
    OperatorCommand();
    SendCommand(lcGetData);
}

// "ClearEE-Prom": erases what the logger recorded, once the box is answered Yes.
void TForm1::Button3Click(QObject* /*Sender*/)
{
    if (desktop_.MessageBox(DialogParent(), QStringLiteral("Daten wirklich löschen?"), QStringLiteral("Achtung!!"),
                            mbYesNo, miNone)
        == mrYes) {
        OperatorCommand();
        SendCommand(lcClearEEProm);
    }
}

// "RESTART": restarts the logger with the clock, once the box is answered Yes.
void TForm1::Button4Click(QObject* /*Sender*/)
{
    if (desktop_.MessageBox(DialogParent(), QStringLiteral("Wollen Sie wirklich einen RESTART?"),
                            QStringLiteral("Achtung!!"), mbYesNo, miNone)
        == mrYes) {
        OperatorCommand();
        SendClockCommand(lcRestart);
    }
}

// "Test Time": the hour and minute fields take part in Set Time and RESTART.
void TForm1::CheckBox1Click(QObject* /*Sender*/)
{
    hour->setEnabled(CheckBox1->isChecked());
    minute->setEnabled(CheckBox1->isChecked());
}

// "Clear": empties Memo1.
void TForm1::Button5Click(QObject* /*Sender*/)
{
    Memo1->ClearLines();
}

// ---------------------------------------------------------------- receiving

void TForm1::HexEcho(TMemo* memo, const std::uint8_t* bytes, int count)
{
    // The lines go into the memo in one insertion; RxHexText, the line being
    // written, is empty before and after.
    memo->AddLines(HexEchoBlock(bytes, static_cast<std::size_t>(count)));
}

void TForm1::XComm1Data(QObject* /*Sender*/, quint32 Received)
{
    RxHexText.truncate(0);
    // A collection left over from another port, or cut off by a line quiet
    // for longer than a message ever pauses, is given up before the new
    // bytes are counted.
    if (XComm1->QuietBefore())
        rxStale_ = true;
    if (Received == 0)
        return;
    if (rxStale_)
        RxCount = 0;
    rxStale_ = false;
    const quint32 room = static_cast<quint32>(kRxBufferSize - RxCount);
    const quint32 wanted = std::min(Received, room);
    const quint32 read = std::min(XComm1->ReadData(RxBuffer + RxCount, wanted), wanted);
    RxCount += static_cast<std::int32_t>(read);
    RBytes->SetCaption(QString::number(RxCount));
    switch (ClassifyCollection(RxCount, RxBuffer[0])) {
    case coLiveValues:
        DecodeLiveValuesMessage();
        RxCount = 0;
        break;
    case coEnergyDump:
        DecodeEnergyDumpMessage();
        break;
    case coOverlong:
        RxCount = 0;
        break;
    case coCollecting:
        break;
    }
}

void TForm1::DecodeLiveValuesMessage()
{
    HexEcho(Memo1, RxBuffer, kLiveValuesSize);
    const TLiveValues values = DecodeLiveValues(RxBuffer);
    Leistung->SetCaption(QString::number(values.Leistung));
    SolarU->SetCaption(QString::number(values.SolarU));
    NetzU->SetCaption(QString::number(values.NetzU));
    Temperatur->SetCaption(QString::number(values.Temperatur));
}

void TForm1::DecodeEnergyDumpMessage()
{
    HexEcho(Memo2, RxBuffer, kEnergyDumpSize);
    RxCount = 0;
    Tage->SetCaption(QString::number(DumpDays(RxBuffer[0])));
    if (RxBuffer[1] == 0 || RxBuffer[2] == 0) {
        RxBuffer[1] = 1;
        RxBuffer[2] = 1;
        desktop_.MessageBox(DialogParent(), QStringLiteral("Datum ist nicht OK!!!"), QStringLiteral("Achtung!!"),
                            mbOK, miNone);
    }
    // The clock is read once the box is answered.
    const QDateTime now = desktop_.Now();
    const TEnergyDump dump = DecodeEnergyDump(RxBuffer, now.date());
    Datum->SetCaption(dump.DateText);
    Memo3->AddLine(dump.DateText);
    Series1->ClearPoints();
    if (!dump.StartExists)
        throw EConvertError(QStringLiteral("The read-out starts on %1, a date that does not exist; "
                                           "its daily values are not shown")
                                .arg(dump.DateText));
    QString lines;
    for (std::size_t i = 0; i < dump.Values.size(); ++i) {
        lines += QString::number(dump.Values[i]);
        lines += QLatin1Char('\n');
        Series1->AddPoint(dump.Start + static_cast<double>(i), dump.Values[i], QString(), clTeeColor);
    }
    Memo3->AddLines(lines);
}

// ---------------------------------------------------------------- log file

// "Save Data": writes Memo3, the energy log, to a file.
void TForm1::Button8Click(QObject* /*Sender*/)
{
    SaveDialog1->FileName = QStringLiteral("OB-Logfile_") + Datum->text();
    if (!SaveDialog1->Execute(DialogParent()))
        return;
    // The file is replaced only once the whole text is written, so a failed
    // save never leaves an existing file half-written.
    const TEncodedLogFile file = EncodeLogFile(Memo3->Text());
    if (!SaveFile(SaveDialog1->FileName, file.Bytes))
        return;
    SaveDialog1->FileUsed();
    if (file.Unmapped == 0)
        return;
    // The file keeps its 8-bit form; what did not fit is said, not lost
    // without a word.
    desktop_.MessageBox(DialogParent(), UnmappedCharactersText(SaveDialog1->FileName, file), kApplicationTitle,
                        mbOK, miNone);
}

bool TForm1::SaveFile(const QString& fileName, const QByteArray& bytes)
{
    const QString problem = WriteWholeFile(fileName, bytes);
    if (problem.isEmpty())
        return true;
    desktop_.MessageBox(DialogParent(), QStringLiteral("%1 could not be saved: %2").arg(QDir::toNativeSeparators(fileName), problem),
                        kApplicationTitle, mbOK, miStop);
    return false;
}

// "Load Data": reads an energy log file into Memo3 and the chart.
void TForm1::Button6Click(QObject* /*Sender*/)
{
    // Nothing is cleared unless a file was chosen and read: cancelling, or a
    // file that cannot be read, keeps an unsaved read-out.
    if (!OpenDialog1->Execute(DialogParent()))
        return;
    const QString fileName = OpenDialog1->FileName;
    const TLogFileRead file = ReadLogFile(fileName);
    if (!file.Problem.isEmpty()) {
        desktop_.MessageBox(DialogParent(), QStringLiteral("%1 could not be loaded: %2")
                                                      .arg(QDir::toNativeSeparators(fileName), file.Problem),
                            kApplicationTitle, mbOK, miStop);
        return;
    }
    OpenDialog1->FileUsed();
    Memo3->ClearLines();
    Series1->ClearPoints();
    try {
        // The memo shows the file's lines as they are; the chart gets one bar
        // a day from the start date on, up to the first line that is no value.
        Memo3->SetText(file.Text);
        const QStringList lines = LogFileLines(file.Text);
        const TDateTime start = StrToDateTime(lines.value(0), desktop_.Regional(), desktop_.Now().date());
        const std::vector<qint32> values = LogFileValues(lines);
        for (size_t i = 1; i <= values.size(); ++i)
            Series1->AddPoint((start + static_cast<int>(i)) - 1, values[i - 1], QString(), clTeeColor);
    } catch (const Exception&) {
        // A first line that is no date ends the load with the text shown.
    }
}

// ---------------------------------------------------------------- chart menu

void TForm1::ExportChartCsv()
{
    // The bars as they stand: a loaded file's bars too, each on its day.
    std::vector<TDayValue> days;
    days.reserve(static_cast<size_t>(Series1->Count()));
    for (int i = 0; i < Series1->Count(); ++i) {
        const QDate day = QDateFromDateTime(Series1->XValue(i));
        if (day.isValid())
            days.push_back({day, static_cast<qint64>(Series1->YValue(i)), 0});
    }
    SaveExport(QStringLiteral("OB-Energy_"), QStringLiteral("csv"), DailyCsv(days));
}

void TForm1::ExportChartPng()
{
    // The chart as it is shown (its zoom, its marks), drawn before the
    // dialog opens, so that a read-out arriving meanwhile does not change it.
    const QByteArray png = Chart1->PngBytes();
    if (png.isEmpty())
        throw EFileError(QStringLiteral("The chart could not be drawn as a PNG image"));
    SaveExport(QStringLiteral("OB-Chart_"), QStringLiteral("png"), png);
}

void TForm1::SaveExport(const QString& prefix, const QString& extension, const QByteArray& bytes)
{
    exportDialog_->DefaultExt = extension;
    exportDialog_->FileName = prefix + Datum->text() + QLatin1Char('.') + extension;
    if (!exportDialog_->Execute(DialogParent()))
        return;
    if (SaveFile(exportDialog_->FileName, bytes))
        exportDialog_->FileUsed();
}

THistoryWindow* TForm1::HistoryWindow() const
{
    return history_;
}

void TForm1::ShowHistory()
{
    if (shutDown_)
        return;
    if (!archiveConfig_) {
        ShowDefaultError(archiveConfigError_);
        return;
    }
    if (!history_) {
        // Closing it ends it: its database connection, and the day it kept
        // from folding, are let go.
        history_ = new THistoryWindow(*archiveConfig_, Archive(), desktop_, this);
        history_->setAttribute(Qt::WA_DeleteOnClose);
        ShowReadoutState();
    }
    history_->show();
    history_->raise();
    history_->activateWindow();
}
