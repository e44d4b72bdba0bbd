/*
 * Sets up the Qt application's name and icon, then hands control to RunApplication with a desktop
 * and a factory for TForm1.
 */
#include "shell/Application.h"
#include "shell/Desktop.h"
#include "shell/ErrorDisplay.h"
#include "shell/Unit1.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("ombrix-evaluation"));
    QApplication::setApplicationDisplayName(kApplicationTitle);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/ombrix/ombrix-evaluation.png")));
    TQtDesktop desktop;
    // The lambda captures desktop by reference, so it must not be called after main returns.
    return RunApplication(desktop, [&desktop] { return std::make_unique<TForm1>(desktop); });
}
