#include "shell/Application.h"

#include "shell/Desktop.h"
#include "shell/ErrorDisplay.h"
#include "shell/Exceptions.h"

#include <QApplication>
#include <QWidget>

int RunApplication(TDesktop& desktop, const std::function<std::unique_ptr<QWidget>()>& makeWindow)
{
    const auto showError = [&desktop](const QString& message) {
        try {
            desktop.MessageBox(nullptr, ErrorDisplayText(message), kApplicationTitle, mbOK, miStop);
        } catch (...) {
        }
    };
    try {
        std::unique_ptr<QWidget> window = makeWindow();
        window->show();
        QApplication::exec();
        // Destroying the window runs its destroy handler while every control
        // still exists.
        window.reset();
    } catch (const std::exception& e) {
        showError(ExceptionMessage(e));
    } catch (...) {
        showError(QStringLiteral("Unknown error"));
    }
    return 0;
}
