/*
 * Answers the desktop's questions from fields that the caller sets, and records the boxes, notices
 * and dialogs it is asked for. MessageBox and the two file dialogs work in the same order: record
 * the request, run the hook, then read the answer, so a hook can look at the request and still
 * choose the answer. Notices return at once and stay open until their key is taken out of
 * OpenNotices. UsePort writes to SettingsPath, so UseTemporarySettings has to come before it.
 */
#include "testing/TestDesktop.h"

#include <QFile>

// The clock stands still at this moment until Clock is changed or RealClock is set.
TTestDesktop::TTestDesktop()
    : Clock(QDate(2026, 12, 15), QTime(10, 15, 42)), RegionalSettings(GermanRegional())
{
}

TMsgResult TTestDesktop::MessageBox(QWidget*, const QString& text, const QString& caption, TMsgButtons buttons,
                                    TMsgIcon icon)
{
    const TBox box{text, caption, buttons, icon};
    // The hook gets the local box, not the list's element: a box opened from within the hook
    // appends to Boxes and may move its elements.
    Boxes.append(box);
    if (WhileBoxOpen)
        WhileBoxOpen(box);
    // A box with only OK takes nothing from the queue. With Answers holding one mrYes, an OK box
    // gives mrOk, the next Yes/No box mrYes and the one after it mrNo.
    if (buttons == mbOK)
        return mrOk;
    return Answers.isEmpty() ? mrNo : Answers.takeFirst();
}

void TTestDesktop::ShowNotice(QWidget* parent, const QString& key, const QString& text, const QString& caption,
                              TMsgIcon icon)
{
    Notices.append({key, {text, caption, mbOK, icon}, parent == nullptr});
    // Showing a key again adds another entry to Notices but replaces the one here, so the latest
    // call decides whether the notice counts as an orphan.
    OpenNotices[key] = parent == nullptr;
}

bool TTestDesktop::NoticeOpen(const QString& key)
{
    return OpenNotices.contains(key);
}

bool TTestDesktop::OrphanNoticeOpen()
{
    for (auto it = OpenNotices.cbegin(); it != OpenNotices.cend(); ++it)
        if (it.value())
            return true;
    return false;
}

std::optional<QString> TTestDesktop::SaveFileName(QWidget*, const TFileDialogRequest& request)
{
    SaveRequests.append(request);
    if (WhileDialogOpen)
        WhileDialogOpen();
    // Unlike a box's answer, this one is not used up: later dialogs get it too until it is
    // changed.
    return SaveAnswer;
}

std::optional<QString> TTestDesktop::OpenFileName(QWidget*, const TFileDialogRequest& request)
{
    OpenRequests.append(request);
    if (WhileDialogOpen)
        WhileDialogOpen();
    return OpenAnswer;
}

QDateTime TTestDesktop::Now()
{
    ++ClockReads;
    return RealClock ? QDateTime::currentDateTime() : Clock;
}

TRegionalSettings TTestDesktop::Regional()
{
    return RegionalSettings;
}

QString TTestDesktop::SettingsFilePath()
{
    return SettingsPath;
}

bool TTestDesktop::OpenFolder(const QString& path)
{
    OpenedFolders << path;
    return OpenFolderWorks;
}

QStringList TTestDesktop::BoxTexts() const
{
    QStringList texts;
    for (const TBox& box : Boxes)
        texts << box.Text;
    return texts;
}

QString TTestDesktop::LastBoxText() const
{
    return Boxes.isEmpty() ? QString() : Boxes.constLast().Text;
}

void TTestDesktop::UseTemporarySettings()
{
    // An earlier temporary folder is deleted with its contents here. The settings file itself is
    // not created yet.
    dir_ = std::make_unique<QTemporaryDir>();
    SettingsPath = dir_->filePath(QStringLiteral("ombrix-evaluation.INI"));
}

void TTestDesktop::UsePort(const QString& device)
{
    QFile f(SettingsPath);
    // Opening with WriteOnly empties the file, so settings written before are lost.
    if (f.open(QIODevice::WriteOnly))
        f.write(QStringLiteral("[Ports]\r\nCOM2=%1\r\n[Comport]\r\nDeviceName=COM2\r\n").arg(device).toUtf8());
}

TRegionalSettings GermanRegional()
{
    TRegionalSettings r;
    r.DateSeparator = QStringLiteral(".");
    r.ShortDateOrder = doDMY;
    r.TimeSeparator = QStringLiteral(":");
    r.ThousandSeparator = QStringLiteral(".");
    r.DecimalSeparator = QStringLiteral(",");
    return r;
}

// Thousands and decimal separators are the German ones swapped: 1.234,5 there is 1,234.5 here.
TRegionalSettings UsRegional()
{
    TRegionalSettings r;
    r.DateSeparator = QStringLiteral("/");
    r.ShortDateOrder = doMDY;
    r.TimeSeparator = QStringLiteral(":");
    r.ThousandSeparator = QStringLiteral(",");
    r.DecimalSeparator = QStringLiteral(".");
    return r;
}

TRegionalSettings IsoRegional()
{
    TRegionalSettings r;
    r.DateSeparator = QStringLiteral("-");
    r.ShortDateOrder = doYMD;
    r.TimeSeparator = QStringLiteral(":");
    r.ThousandSeparator = QStringLiteral(" ");
    r.DecimalSeparator = QStringLiteral(".");
    return r;
}
