#include "shell/HistoryWindow.h"

#include "archive/ArchiveWriter.h"
#include "shell/Desktop.h"

THistoryWindow::THistoryWindow(const TArchiveConfig& config, TArchiveWriter* writer, TDesktop& desktop,
                               QWidget* parent)
    : QWidget(parent, Qt::Window), config_(config), writer_(writer), desktop_(desktop)
{
    setObjectName(QStringLiteral("HistoryWindow"));
    setWindowTitle(QStringLiteral("Ombrix_Evaluation history"));
    resize(900, 600);
}

THistoryWindow::~THistoryWindow() = default;
