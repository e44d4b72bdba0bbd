#pragma once

#include "shell/Desktop.h"

#include <QList>
#include <QMap>

#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <optional>

// The desktop wherever a person is not at the screen: tests, benchmarks,
// fuzz targets and the snapshot tool control its boxes, dialogs, clock,
// regional settings and settings file path. Boxes are recorded and answered
// from a queue (No for Yes/No boxes when it is empty); a hook can run while
// a box is "open" (as a modal box would let the event loop run). Dialogs
// return what was set (nothing = cancel).
class TTestDesktop : public TDesktop {
public:
    struct TBox {
        QString Text;
        QString Caption;
        TMsgButtons Buttons;
        TMsgIcon Icon;
    };

    TTestDesktop();

    TMsgResult MessageBox(QWidget* parent, const QString& text, const QString& caption, TMsgButtons buttons,
                          TMsgIcon icon) override;
    void ShowNotice(QWidget* parent, const QString& key, const QString& text, const QString& caption,
                    TMsgIcon icon) override;
    bool NoticeOpen(const QString& key) override;
    bool OrphanNoticeOpen() override;
    std::optional<QString> SaveFileName(QWidget* parent, const TFileDialogRequest& request) override;
    std::optional<QString> OpenFileName(QWidget* parent, const TFileDialogRequest& request) override;
    QDateTime Now() override;
    TRegionalSettings Regional() override;
    QString SettingsFilePath() override;
    bool OpenFolder(const QString& path) override;

    // Boxes shown so far, oldest first.
    QList<TBox> Boxes;
    // Boxes that do not wait (ShowNotice), each time one was shown or
    // changed, oldest first, with their key; and the keys of those open (a
    // test closes them by taking the key out, as the box's OK does).
    struct TNotice {
        QString Key;
        TBox Box;
        bool Orphan = false; // without a parent
    };
    QList<TNotice> Notices;
    QMap<QString, bool> OpenNotices; // key: without a parent
    // Answers to Yes/No boxes, taken in order; No when none is left.
    QList<TMsgResult> Answers;
    // Runs while a box is open, before it is answered.
    std::function<void(const TBox&)> WhileBoxOpen;

    // What the file dialogs return (nothing = cancel), and what they were
    // asked with; the hook runs while a dialog is open.
    std::optional<QString> SaveAnswer;
    std::optional<QString> OpenAnswer;
    QList<TFileDialogRequest> SaveRequests;
    QList<TFileDialogRequest> OpenRequests;
    std::function<void()> WhileDialogOpen;

    // The local clock: Clock, or the PC's own with RealClock.
    QDateTime Clock;
    bool RealClock = false;
    int ClockReads = 0;
    TRegionalSettings RegionalSettings;
    QString SettingsPath;
    // Folders shown in the file manager, in order; what OpenFolder answers.
    QStringList OpenedFolders;
    bool OpenFolderWorks = true;

    // Texts of the boxes shown, for quick comparisons; the last one's.
    QStringList BoxTexts() const;
    QString LastBoxText() const;

    // A settings file in a temporary folder of the desktop's own.
    void UseTemporarySettings();
    // Writes the settings file so that the window opens "COM2" on the given
    // device at start-up.
    void UsePort(const QString& device);

private:
    std::unique_ptr<QTemporaryDir> dir_;
};

// Regional settings of a German PC (dd.MM.yyyy, "." thousands), a US PC
// (M/d/yyyy, "," thousands) and an ISO PC (yyyy-MM-dd, blank thousands).
TRegionalSettings GermanRegional();
TRegionalSettings UsRegional();
TRegionalSettings IsoRegional();
