#include "shell/Desktop.h"

#include "archive/ArchiveConfig.h"
#include "settings/SettingsFile.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QStandardPaths>
#include <QUrl>

TMsgResult TQtDesktop::MessageBox(QWidget* parent, const QString& text, const QString& caption,
                                  TMsgButtons buttons, TMsgIcon icon)
{
    QMessageBox box(parent);
    box.setWindowTitle(caption);
    box.setText(text);
    box.setIcon(icon == miStop ? QMessageBox::Critical : QMessageBox::NoIcon);
    if (buttons == mbYesNo) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::Yes);
        box.setEscapeButton(QMessageBox::No);
    } else {
        box.setStandardButtons(QMessageBox::Ok);
    }
    const int result = box.exec();
    if (buttons == mbYesNo)
        return result == QMessageBox::Yes ? mrYes : mrNo;
    return mrOk;
}

void TQtDesktop::ShowNotice(QWidget* parent, const QString& key, const QString& text, const QString& caption,
                            TMsgIcon icon)
{
    QPointer<QMessageBox>& box = notices_[key];
    if (!box) {
        box = new QMessageBox(parent);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(Qt::NonModal);
        box->setStandardButtons(QMessageBox::Ok);
        box->setTextInteractionFlags(Qt::TextSelectableByMouse);
    }
    box->setWindowTitle(caption);
    box->setIcon(icon == miStop ? QMessageBox::Critical : QMessageBox::NoIcon);
    box->setText(text);
    box->show();
    box->raise();
}

bool TQtDesktop::NoticeOpen(const QString& key)
{
    const QPointer<QMessageBox> box = notices_.value(key);
    return box && box->isVisible();
}

bool TQtDesktop::OrphanNoticeOpen()
{
    for (const QPointer<QMessageBox>& box : std::as_const(notices_))
        if (box && !box->parentWidget() && box->isVisible())
            return true;
    return false;
}

namespace {

std::optional<QString> RunFileDialog(QWidget* parent, const TFileDialogRequest& request, bool save)
{
    QFileDialog dialog(parent);
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // Also for opening, a name that does not exist may be typed; loading it
    // then says so.
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
    dialog.setDefaultSuffix(request.DefaultExt);
    if (!request.Filter.isEmpty())
        dialog.setNameFilters(request.Filter.split(QStringLiteral(";;")));
    if (request.FileName.endsWith(QLatin1Char('/')))
        dialog.setDirectory(request.FileName);
    else if (!request.FileName.isEmpty())
        dialog.selectFile(request.FileName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

} // namespace

std::optional<QString> TQtDesktop::SaveFileName(QWidget* parent, const TFileDialogRequest& request)
{
    return RunFileDialog(parent, request, true);
}

std::optional<QString> TQtDesktop::OpenFileName(QWidget* parent, const TFileDialogRequest& request)
{
    return RunFileDialog(parent, request, false);
}

QDateTime TQtDesktop::Now()
{
    return QDateTime::currentDateTime();
}

TRegionalSettings TQtDesktop::Regional()
{
#ifdef Q_OS_WIN
    return RegionalFromWindows();
#else
    return RegionalFromLocale(QLocale::system());
#endif
}

QString TQtDesktop::SettingsFilePath()
{
    return SettingsFilePathFor(QCoreApplication::applicationFilePath());
}

QString TDesktop::ArchiveFolder()
{
    return QFileInfo(SettingsFilePath()).absolutePath();
}

QString TQtDesktop::ArchiveFolder()
{
#ifdef Q_OS_WIN
    // The tool keeps everything in its own folder (no installer, nothing
    // written outside it).
    return TDesktop::ArchiveFolder();
#else
    return DefaultArchiveFolder(SettingsFilePath(), QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
#endif
}

bool TQtDesktop::OpenFolder(const QString& path)
{
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}
