#include "shell/Application.h"

#include "shell/Desktop.h"
#include "shell/ErrorDisplay.h"
#include "base/Exceptions.h"
#include "base/TerminationSignals.h"
#include "shell/Unit1.h"

#include <QApplication>
#include <QWidget>

namespace {

// What a termination signal does: boxes and dialogs that are open close
// (as No, OK or Cancel), then the main window closes as with its close box.
void CloseForShutdown(QWidget* window)
{
    for (int guard = 0; guard < 16; ++guard) {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal)
            break;
        modal->close();
        if (modal->isVisible())
            modal->hide();
    }
    if (window)
        window->close();
    QCoreApplication::exit(0);
}

} // namespace

int RunApplication(TDesktop& desktop, const std::function<std::unique_ptr<QWidget>()>& makeWindow)
{
    const auto showError = [&desktop](const QString& message) {
        try {
            desktop.MessageBox(nullptr, ErrorDisplayText(message), kApplicationTitle, mbOK, miStop);
        } catch (...) {
        }
    };
    try {
        std::unique_ptr<QWidget> window;
        bool terminated = false;
        // SIGTERM, SIGINT and SIGHUP end the program as closing the window
        // does, also while the window is being made.
        TTerminationSignals termination([&](int) {
            terminated = true;
            CloseForShutdown(window.get());
        });
        // Where the system ends the process right after telling (Windows
        // logging off or shutting down), the window's end comes at once.
        termination.SetOnEnding([&] {
            if (auto* form = qobject_cast<TForm1*>(window.get()))
                form->Shutdown();
        });
        window = makeWindow();
        if (!terminated) {
            window->show();
            QApplication::exec();
        }
        // The window's life ends while every control still exists: settings
        // written, port closed. Then it is destroyed.
        if (auto* form = qobject_cast<TForm1*>(window.get()))
            form->Shutdown();
        window.reset();
        // A box the window left to say what it could not finish (values
        // that wait for the archive) stays until it is closed; a
        // termination signal or the session's end ends the tool at once.
        if (!terminated && desktop.OrphanNoticeOpen())
            QApplication::exec();
    } catch (const std::exception& e) {
        showError(ExceptionMessage(e));
    } catch (...) {
        showError(QStringLiteral("Unknown error"));
    }
    return 0;
}
