#pragma once

#include "history/Regional.h"

#include <QDateTime>
#include <QString>

#include <optional>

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
};

// The real desktop: Qt's message boxes and file dialogs, the system clock and
// locale, and the settings file beside the program file.
class TQtDesktop : public TDesktop {
public:
    TMsgResult MessageBox(QWidget* parent, const QString& text, const QString& caption,
                          TMsgButtons buttons, TMsgIcon icon) override;
    std::optional<QString> SaveFileName(QWidget* parent, const TFileDialogRequest& request) override;
    std::optional<QString> OpenFileName(QWidget* parent, const TFileDialogRequest& request) override;
    QDateTime Now() override;
    TRegionalSettings Regional() override;
    QString SettingsFilePath() override;
};
