#pragma once

#include <functional>
#include <memory>

class QWidget;
class TDesktop;

// Runs the tool: creates the main window with makeWindow, shows it and runs
// the event loop until it is closed. An error that escapes start-up outside
// the window's handlers is shown with the default error display. The exit
// status is always 0. QApplication must exist.
int RunApplication(TDesktop& desktop, const std::function<std::unique_ptr<QWidget>()>& makeWindow);
