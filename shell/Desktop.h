#pragma once

#include "logfile/Regional.h"

#include <QDateTime>
#include <QMap>
#include <QPointer>
#include <QString>

#include <optional>

#ifdef Q_OS_WIN
// <windows.h>, which Qt's OpenGL header brings in (through QCustomPlot's
// <QtGui>), makes MessageBox a macro for MessageBoxW. Included once here
// with the macros dropped, later includes leave TDesktop::MessageBox and
// the settings file's WriteProfileString alone.
#include <qt_windows.h>
#undef MessageBox
#undef WriteProfileString
#endif

class QMessageBox;
class QWidget;

enum TMsgButtons { mbOK, mbYesNo };
enum TMsgIcon { miNone, miStop };
enum TMsgResult { mrOk, mrYes, mrNo };

// A file dialog's request: the name it proposes (a path ending in "/" is
// a folder to start in, with no name), the extension it adds to a chosen
// name that has none, and the file types it offers ("CSV files (*.csv);;All
// files (*)"; empty: no filter).
struct TFileDialogRequest {
    QString FileName;
    QString DefaultExt;
    QString Filter{};
};

// Everything of the desktop that the window needs and that tests must
// control: message boxes, file dialogs, the clock, the regional settings and
// where the settings file lies. TQtDesktop is the real one.
class TDesktop {
public:
    virtual ~TDesktop() = default;

    // A modal message box; returns the button chosen.
    virtual TMsgResult MessageBox(QWidget* parent, const QString& text, const QString& caption,
                                  TMsgButtons buttons, TMsgIcon icon) = 0;

    // A message box that does not wait for an answer: it shows text with OK
    // and returns at once, so that nothing the window does stops while it is
    // open. One box a key: shown again, the open box of that key shows the
    // new text. A box without a parent outlives the window.
    virtual void ShowNotice(QWidget* parent, const QString& key, const QString& text, const QString& caption,
                            TMsgIcon icon) = 0;
    // Whether the box of key is open (not yet closed by its OK).
    virtual bool NoticeOpen(const QString& key) = 0;
    // Whether any such box without a parent is open.
    virtual bool OrphanNoticeOpen() = 0;

    // Modal file dialogs; the full name of the chosen file, or nothing when
    // the user cancels.
    virtual std::optional<QString> SaveFileName(QWidget* parent, const TFileDialogRequest& request) = 0;
    virtual std::optional<QString> OpenFileName(QWidget* parent, const TFileDialogRequest& request) = 0;

    // The local clock.
    virtual QDateTime Now() = 0;

    // The PC's regional settings.
    virtual TRegionalSettings Regional() = 0;

    // Full path of the settings file.
    virtual QString SettingsFilePath() = 0;

    // The folder of the archive when the settings name no database of their
    // own (see DefaultArchiveFolder): here the settings file's folder.
    virtual QString ArchiveFolder();

    // Shows a folder in the desktop's file manager; false when that cannot
    // be done.
    virtual bool OpenFolder(const QString& path) = 0;
};

// The real desktop: Qt's message boxes and file dialogs, the system clock and
// locale, and the settings file beside the program file.
class TQtDesktop : public TDesktop {
public:
    TMsgResult MessageBox(QWidget* parent, const QString& text, const QString& caption,
                          TMsgButtons buttons, TMsgIcon icon) override;
    void ShowNotice(QWidget* parent, const QString& key, const QString& text, const QString& caption,
                    TMsgIcon icon) override;
    bool NoticeOpen(const QString& key) override;
    bool OrphanNoticeOpen() override;
    std::optional<QString> SaveFileName(QWidget* parent, const TFileDialogRequest& request) override;
    std::optional<QString> OpenFileName(QWidget* parent, const TFileDialogRequest& request) override;
    QDateTime Now() override;
    TRegionalSettings Regional() override;
    QString SettingsFilePath() override;
    // Installed into a folder "bin": a data folder of its own (Linux).
    QString ArchiveFolder() override;
    bool OpenFolder(const QString& path) override;

private:
    QMap<QString, QPointer<QMessageBox>> notices_;
};
