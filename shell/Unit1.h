#pragma once

#include "archive/ArchiveConfig.h"
#include "base/DateTime.h"
#include "core/ArchiveNotices.h"
#include "link/CommandFrames.h"
#include "link/Framing.h"
#include "schedule/Scheduler.h"
#include "shell/Desktop.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QAction;
class QCheckBox;
class QMenu;
class QPushButton;
class TArchiveWriter;
class TBarSeries;
class TChart;
class TCSpinEdit;
class TCustomComm;
class THistoryWindow;
class TLabel;
class TLoggerPipeline;
class TWindowSchedule;
class TMemo;
class TRadioGroup;

// The window's clocks for the automatic read-outs: the desktop's (which
// tests control), a monotonic one, and the system's word on its clock.
class TDesktopScheduleClock final : public TScheduleClock {
public:
    explicit TDesktopScheduleClock(TDesktop& desktop);
    QDateTime LocalNow() const override;
    qint64 MonotonicMs() const override;
    TClockSync Sync() const override;

private:
    TDesktop& desktop_;
    QElapsedTimer monotonic_;
};

// A file dialog of the window: its extension, the name it proposes (for
// the open dialog, the name chosen last time) and the folder it starts in
// when that name names none. The window's dialogs share that folder: the
// one of the last file written or read through any of them. A file that
// could not be written or read leaves it as it was.
class TFileDialog : public QObject {
    Q_OBJECT
public:
    TFileDialog(TDesktop& desktop, bool save, QString& sharedFolder, QObject* parent);

    QString DefaultExt = QStringLiteral("txt");
    QString FileName;

    // Shows the dialog; true when the user chose a file, whose full name is
    // then in FileName.
    bool Execute(QWidget* parent);
    // The file in FileName was written (or read): its folder becomes the
    // shared folder.
    void FileUsed();

private:
    TDesktop& desktop_;
    bool save_;
    QString& folder_;
};

// The main window: every control, the serial link, the receive state and
// every event handler of the tool.
class TForm1 : public QWidget {
    Q_OBJECT
public:
    // Builds the window from its layout and runs FormCreate. Without a comm,
    // the window makes its own serial link on Qt Serial Port. The desktop
    // must outlive the window.
    explicit TForm1(TDesktop& desktop, TCustomComm* comm = nullptr, QWidget* parent = nullptr);
    // Runs Shutdown if nothing did.
    ~TForm1() override;

    // Ends the window's life as closing it does, while every control and
    // the serial link still exist: data events stop, the window and the
    // history window are hidden, FormDestroy writes the settings and closes
    // the port, then the archive writes what it holds (waiting a few seconds
    // at most). Runs once.
    void Shutdown();

    // Outer size of the window, frame included.
    static constexpr int kOuterWidth = 672;
    static constexpr int kOuterHeight = 516;

    // Components, in the order of the layout.
    TCustomComm* XComm1 = nullptr;
    TMemo* Memo1 = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* Button2 = nullptr;
    QPushButton* Button3 = nullptr;
    TCSpinEdit* hour = nullptr;
    TCSpinEdit* minute = nullptr;
    TLabel* Label1 = nullptr;
    TLabel* RBytes = nullptr;
    TRadioGroup* ComPort = nullptr;
    TMemo* Memo2 = nullptr;
    TLabel* Label2 = nullptr;
    TLabel* Label3 = nullptr;
    TLabel* Label4 = nullptr;
    TLabel* Label5 = nullptr;
    TLabel* Leistung = nullptr;
    TLabel* SolarU = nullptr;
    TLabel* NetzU = nullptr;
    TLabel* Temperatur = nullptr;
    QPushButton* Button4 = nullptr;
    QCheckBox* CheckBox1 = nullptr;
    TLabel* Label6 = nullptr;
    TLabel* Tage = nullptr;
    TLabel* Label7 = nullptr;
    TLabel* Datum = nullptr;
    QPushButton* Button5 = nullptr;
    TMemo* Memo3 = nullptr;
    TFileDialog* SaveDialog1 = nullptr;
    QPushButton* Button8 = nullptr;
    TChart* Chart1 = nullptr;
    TBarSeries* Series1 = nullptr;
    QPushButton* Button6 = nullptr;
    TFileDialog* OpenDialog1 = nullptr;

    // The chart's context menu (a right click on the chart that does not
    // drag) and its actions; HistoryAction also answers Ctrl+H.
    QMenu* ChartMenu = nullptr;
    QAction* ResetZoomAction = nullptr;
    QAction* ExportCsvAction = nullptr;
    QAction* ExportPngAction = nullptr;
    QAction* HistoryAction = nullptr;
    // "Read out now", and what the archive holds of the read-outs.
    QAction* ReadoutAction = nullptr;
    QAction* ReadoutStateAction = nullptr;

    // Event handlers. Events reach them through Guard; called directly, their
    // errors reach the caller.
    void FormCreate(QObject* Sender);
    void FormDestroy(QObject* Sender);
    void XComm1Data(QObject* Sender, quint32 Received);
    void Button1Click(QObject* Sender);
    void Button2Click(QObject* Sender);
    void Button3Click(QObject* Sender);
    void ComPortClick(QObject* Sender);
    void Button4Click(QObject* Sender);
    void CheckBox1Click(QObject* Sender);
    void Button5Click(QObject* Sender);
    void Button8Click(QObject* Sender);
    void Button6Click(QObject* Sender);

    // The archive: every decoded live-values message and energy dump goes
    // to it. Its settings come from the section [Archive] of the settings
    // file read at start-up; nothing when they cannot be used (a box said
    // why). The writer is made when the first message comes or the history
    // window opens; null before, and when there are no settings.
    const std::optional<TArchiveConfig>& ArchiveSettings() const { return archiveConfig_; }
    TArchiveWriter* ArchiveWriter() const { return archive_; }

    // Opens the history window, or shows and raises the one that is open.
    void ShowHistory();
    THistoryWindow* HistoryWindow() const;

    // The folder of the file chosen last in one of the window's file
    // dialogs; the dialogs start there. Kept in the settings file.
    const QString& LastFolder() const { return lastFolder_; }

    // Runs one event's handler; an error that escapes it is shown with the
    // default error display and the tool goes on.
    void Guard(const std::function<void()>& handler) noexcept;

    // The default error display: a modal box with the message (see
    // ErrorDisplayText), the application title, the stop icon and OK.
    void ShowDefaultError(const QString& message) noexcept;

    // Receive state, used by the data handler alone.
    QString RxHexText;
    std::int32_t RxCount = 0;
    std::uint8_t RxBuffer[kRxBufferSize] = {};

protected:
    void showEvent(QShowEvent* event) override;

private:
    // The labels' faces fitted to their room (see FitLabels).
    void FitLabelFonts();
    void CreateLayout();
    void ConnectEvents();
    void CreateChartMenu();
    void CreateShortcuts();
    void ApplyStartSettings();
    TArchiveWriter* Archive();
    // What the archive reports, in one box that does not wait (a box of the
    // window must not stop what the window receives).
    void ArchiveNotice(TArchiveNotices::TKind kind, const QString& text);
    void ArchiveNote(const QString& note);
    void ShowReadoutState();
    void AutomaticReadout(const QString& reason);
    void AutomaticClock(const QString& reason);
    void OperatorCommand();
    void LinkHeldDropped(qint64 dropped);
    bool SaveFile(const QString& fileName, const QByteArray& bytes);
    void ExportChartCsv();
    void ExportChartPng();
    void SaveExport(const QString& prefix, const QString& extension, const QByteArray& bytes);
    void ShowPortDevices();
    void HexEcho(TMemo* memo, const std::uint8_t* bytes, int count);
    void DecodeLiveValuesMessage();
    void DecodeEnergyDumpMessage();
    void SendCommand(TLoggerCommand code);
    void SendClockCommand(TLoggerCommand code);
    void SendFrame(const QByteArray& frame);
    void SendFrameByte(std::uint8_t value, int position);
    QWidget* DialogParent();

    TDesktop& desktop_;
    // Whether a change of port or a quiet line has made the collection
    // stale; read by the data handler, which alone changes RxCount.
    bool rxStale_ = false;
    // What the logger sends, framed for the archive as it arrives (the
    // window's own framing is the data handler's); it takes the link's
    // pieces until the port is closed at the end.
    std::unique_ptr<TLoggerPipeline> pipeline_;
    bool archiveClosed_ = false;
    // What of the link's pieces that were not kept for the data handler has
    // been said.
    qint64 heldDroppedSaid_ = 0;
    bool heldDroppingSaid_ = false;
    // Why the settings file was not read at start-up (a folder, a pipe, an
    // outsized file); such a file is not overwritten at exit either.
    QString settingsNotUsed_;
    // The settings file's bytes as read at start-up (empty when it was not
    // read), for what is set up after FormCreate; released after that.
    QByteArray settingsAtStart_;
    std::optional<TArchiveConfig> archiveConfig_;
    QString archiveConfigError_;
    TArchiveWriter* archive_ = nullptr;
    TArchiveNotices* notices_ = nullptr; // with the archive's settings
    // The automatic read-outs and what is said of the archive's read-outs.
    std::unique_ptr<TScheduleClock> scheduleClock_;
    TWindowSchedule* schedule_ = nullptr;
    // The newest notes the archive's box shows while it is open, and how
    // many earlier ones it no longer shows.
    QStringList archiveNotes_;
    qint64 archiveNotesHidden_ = 0;
    QPointer<THistoryWindow> history_;
    QString lastFolder_;
    TFileDialog* exportDialog_ = nullptr;
    bool shutDown_ = false;
    bool placed_ = false;
};
