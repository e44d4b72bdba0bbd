#pragma once

#include "archive/ArchiveConfig.h"

#include <QWidget>

class TArchiveWriter;
class TDesktop;

// The history window: the archive's daily energy over any range, month and
// year totals, a day's live power, totals, exports and imports. A second
// top-level window beside the main window, which opens it (chart context
// menu, Ctrl+H) and owns it.
//
// It reads the archive through a connection of its own (config); writes
// (imports, pinning the day it shows against folding) go through the main
// window's writer, which may be null when the archive could not be set up.
class THistoryWindow : public QWidget {
    Q_OBJECT
public:
    THistoryWindow(const TArchiveConfig& config, TArchiveWriter* writer, TDesktop& desktop,
                   QWidget* parent = nullptr);
    ~THistoryWindow() override;

private:
    TArchiveConfig config_;
    TArchiveWriter* writer_;
    TDesktop& desktop_;
};
