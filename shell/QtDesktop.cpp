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

#ifdef Q_OS_WIN
#include <QSettings>

#include <windows.h>
#endif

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
        // Enter answers Yes at first, while Escape or closing the box answers No.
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

#ifdef Q_OS_WIN
// Qt's file dialog keeps its history in QSettings' native store when it
// closes, on Windows the registry (HKCU\Software\QtProject,
// OrganizationDefaults\FileDialog); the tool writes nothing outside its
// folder. What the dialog left there is taken back as soon as it is gone:
// the key goes where it was not there before, and what another Qt program
// kept under it stays as it was.
class TQtRegistryKeeper {
public:
    TQtRegistryKeeper()
    {
        HKEY key = nullptr;
        existed_ = RegOpenKeyExW(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &key) == ERROR_SUCCESS;
        if (key)
            RegCloseKey(key);
        if (existed_) {
            QSettings settings(QSettings::UserScope, QStringLiteral("QtProject"));
            settings.beginGroup(QStringLiteral("FileDialog"));
            for (const QString& name : settings.allKeys())
                kept_.insert(name, settings.value(name));
        }
    }
    ~TQtRegistryKeeper()
    {
        if (!existed_) {
            RegDeleteTreeW(HKEY_CURRENT_USER, kKey);
            return;
        }
        QSettings settings(QSettings::UserScope, QStringLiteral("QtProject"));
        settings.remove(QStringLiteral("FileDialog"));
        settings.beginGroup(QStringLiteral("FileDialog"));
        for (auto it = kept_.cbegin(); it != kept_.cend(); ++it)
            settings.setValue(it.key(), it.value());
    }
    TQtRegistryKeeper(const TQtRegistryKeeper&) = delete;
    TQtRegistryKeeper& operator=(const TQtRegistryKeeper&) = delete;

private:
    static constexpr const wchar_t* kKey = L"Software\\QtProject";
    bool existed_ = false;
    QVariantMap kept_;
};
#endif

std::optional<QString> RunFileDialog(QWidget* parent, const TFileDialogRequest& request, bool save)
{
#ifdef Q_OS_WIN
    const TQtRegistryKeeper keeper; // ends after the dialog
#endif
    QFileDialog dialog(parent);
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // Also for opening, a name that does not exist may be typed; loading it
    // then says so.
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
    dialog.setDefaultSuffix(request.DefaultExt);
    if (!request.Filter.isEmpty())
        dialog.setNameFilters(request.Filter.split(QStringLiteral(";;")));
    // The folder is given on its own: Windows' own dialog does not start in
    // the folder of a name given with one.
    const QFileInfo proposal(request.FileName);
    if (request.FileName.endsWith(QLatin1Char('/'))) {
        dialog.setDirectory(request.FileName);
    } else if (!request.FileName.isEmpty() && proposal.isAbsolute()) {
        dialog.setDirectory(proposal.absolutePath());
        dialog.selectFile(proposal.fileName());
    } else if (!request.FileName.isEmpty()) {
        dialog.selectFile(request.FileName);
    }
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
    // Needs a living application object; "/opt/tool" gives "/opt/tool.INI".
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
