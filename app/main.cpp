#include "base/ProcessEnd.h"
#include "shell/Application.h"
#include "shell/Desktop.h"
#include "shell/ErrorDisplay.h"
#include "shell/Translations.h"
#include "shell/Unit1.h"

#include <QApplication>
#include <QIcon>

static int Run(int argc, char* argv[])
{
    QApplication app(argc, argv);
    // The application title. No display name is set: Qt would append it to
    // the title of every window, message boxes included. Where a window's
    // title is empty (the box "Could not open device"), X11 shows this name.
    QApplication::setApplicationName(kApplicationTitle);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/ombrix/ombrix-evaluation.png")));
    // The history window and the other additions in the system's language;
    // the main window's texts stay as they are.
    InstallTranslations(app);
    TQtDesktop desktop;
    return RunApplication(desktop, [&desktop] { return std::make_unique<TForm1>(desktop); });
}

int main(int argc, char* argv[])
{
    // Everything is written and closed once Run returns.
    return FinishProcess(Run(argc, argv));
}
