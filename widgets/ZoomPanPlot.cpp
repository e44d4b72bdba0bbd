#include "widgets/ZoomPanPlot.h"

#include <QBuffer>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QToolTip>

#include <algorithm>
#include <cmath>

// ---------------------------------------------------------------------------
// The rubber band of the zoom drag: QCustomPlot's selection rectangle,
// driven by the plot's own mouse handling.

class TZoomBand : public QCPSelectionRect {
public:
    explicit TZoomBand(QCustomPlot* plot) : QCPSelectionRect(plot)
    {
        // The overlay layer has a paint buffer of its own, so the band can be redrawn during a
        // drag without drawing the data again.
        setLayer(QStringLiteral("overlay"));
        setPen(QPen(Qt::black, 0, Qt::DashLine));
        setBrush(QColor(0, 0, 0, 24));
    }
    // Start, Move and End open up the protected handlers of QCPSelectionRect, which the library
    // would otherwise call itself.
    void Start(QMouseEvent* event) { startSelection(event); }
    void Move(QMouseEvent* event) { moveSelection(event); }
    void End(QMouseEvent* event)
    {
        endSelection(event);
        // Ending the selection makes the band inactive but does not redraw it, so without this its
        // last picture would stay on the screen.
        layer()->replot();
    }
};

// ---------------------------------------------------------------------------

TZoomPanPlot::TZoomPanPlot(QWidget* parent) : QCustomPlot(parent)
{
    setBackground(palette().brush(QPalette::Window));
    legend->setVisible(false);
    axisRect()->setBackground(Qt::NoBrush);
    xAxis->grid()->setSubGridVisible(false);

    // Switches off the library's own dragging, zooming and selecting, which would otherwise react
    // to the same mouse events.
    setInteractions(QCP::Interactions());
    setSelectionRectMode(QCP::srmNone);
    zoomBand_ = new TZoomBand(this);
    // The plot takes ownership and deletes its previous selection rectangle; zoomBand_ is a plain
    // pointer to the new one.
    setSelectionRect(zoomBand_);

    animTimer_.setInterval(kZoomStepMs);
    connect(&animTimer_, &QTimer::timeout, this, [this] { AnimationStep(); });
}

TZoomPanPlot::~TZoomPanPlot() = default;

QString TZoomPanPlot::ToolTipAt(const QPoint&, QRect*) const
{
    return {};
}

// Sets the ranges without drawing. FinishAnimation replots afterwards, while ResetView leaves that
// to its caller.
void TZoomPanPlot::ApplyFullView()
{
    fullView_ = true;
    xAxis->setRange(FullKeyRange());
    yAxis->setRange(FullValueRange(axisRect()->height()));
}

void TZoomPanPlot::ResetView()
{
    CancelDrag();
    // The timer is stopped rather than finished, because the animation's target no longer matters;
    // a step still to come would overwrite the full view.
    animTimer_.stop();
    ApplyFullView();
}

void TZoomPanPlot::ResetViewTo(const QCPRange& keys, const QCPRange& values)
{
    CancelDrag();
    animTimer_.stop();
    fullView_ = false;
    xAxis->setRange(keys);
    yAxis->setRange(values);
}

QByteArray TZoomPanPlot::PngBytes()
{
    QByteArray png;
    QBuffer buffer(&png);
    // A failure to open, draw or encode gives an empty array, so callers can test for that alone.
    if (!buffer.open(QIODevice::WriteOnly) || !toPixmap().save(&buffer, "PNG"))
        return {};
    return png;
}

QCPBars* TZoomPanPlot::AddBars()
{
    // The constructor registers the bars with the plot that owns the axes, so the plot deletes
    // them and the returned pointer must not be deleted separately.
    auto* bars = new QCPBars(xAxis, yAxis);
    bars->removeFromLegend();
    // The width is in key units, so the bars grow and shrink with the zoom.
    bars->setWidthType(QCPBars::wtPlotCoords);
    bars->setWidth(kBarWidth);
    bars->setBaseValue(0);
    bars->setBrush(QColor(Qt::red));
    bars->setPen(QPen(QColor(128, 0, 0), 0));
    bars->setSelectable(QCP::stNone);
    return bars;
}

QSize TZoomPanPlot::PlotSize() const
{
    // Until the first layout the axis rectangle may have no size. The widget's size less 80 pixels
    // then stands in, but no less than 100: a width of 640 gives 560, one of 150 gives 100.
    const QRect plot = axisRect()->rect();
    return QSize(plot.width() > 0 ? plot.width() : std::max(100, width() - 80),
                 plot.height() > 0 ? plot.height() : std::max(100, height() - 80));
}

void TZoomPanPlot::UpdateTickDensity(const QString& widestKeyLabel)
{
    const QFontMetrics metrics(xAxis->tickLabelFont());
    const QSize plot = PlotSize();
    // The 24 pixels keep neighbouring labels apart and the divisor above zero. With a widest label
    // of 76 pixels, a plot 600 wide gets 600 / 100 = 6 ticks; the value axis gets one per three
    // text heights.
    const int labelRoom = metrics.horizontalAdvance(widestKeyLabel) + 24;
    xAxis->ticker()->setTickCount(std::max(1, plot.width() / labelRoom));
    yAxis->ticker()->setTickCount(std::max(2, plot.height() / (3 * metrics.height())));
}

void TZoomPanPlot::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange) {
        // The background holds a copy of the palette's brush, so it does not follow a palette
        // change by itself.
        setBackground(palette().brush(QPalette::Window));
        replot(rpQueuedReplot);
    }
    QCustomPlot::changeEvent(event);
}

bool TZoomPanPlot::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        QRect area;
        // No tip is looked up during a drag, and the empty text also hides one already showing.
        // area is the region the mouse can move in before Qt hides the tip.
        const QString text = drag_ == dmNone ? ToolTipAt(help->pos(), &area) : QString();
        if (text.isEmpty()) {
            QToolTip::hideText();
            event->ignore();
        } else {
            QToolTip::showText(help->globalPos(), text, this, area);
        }
        return true;
    }
    return QCustomPlot::event(event);
}

// --- Zoom animation ---------------------------------------------------------

void TZoomPanPlot::ZoomTo(const QCPRange& keys, const QCPRange& values)
{
    // Written as negated comparisons so that a NaN size is refused as well as a zero one.
    if (!(keys.size() > 0) || !(values.size() > 0))
        return;
    StartAnimation(keys, values, false);
}

void TZoomPanPlot::UndoZoom()
{
    StartAnimation(FullKeyRange(), FullValueRange(axisRect()->height()), true);
}

void TZoomPanPlot::StartAnimation(const QCPRange& keys, const QCPRange& values, bool toFullView)
{
    // Starts from what the axes show now, so a call during a running animation continues from
    // there without a jump.
    animFromKeys_ = xAxis->range();
    animFromValues_ = yAxis->range();
    animToKeys_ = keys;
    animToValues_ = values;
    animToFullView_ = toFullView;
    animStep_ = 0;
    // The view counts as not full while it moves; ApplyFullView sets the flag again if the
    // animation ends there.
    fullView_ = false;
    animTimer_.start();
}

void TZoomPanPlot::AnimationStep()
{
    ++animStep_;
    // The last step sets the exact target instead of a blend, so no rounding error remains.
    if (animStep_ >= kZoomSteps) {
        FinishAnimation();
        return;
    }
    const double t = static_cast<double>(animStep_) / kZoomSteps;
    // Blends from the stored start rather than the previous step. Going from 0..100 to 40..60, t =
    // 0.5 gives 20..80.
    const auto blend = [t](const QCPRange& from, const QCPRange& to) {
        return QCPRange(from.lower + (to.lower - from.lower) * t, from.upper + (to.upper - from.upper) * t);
    };
    xAxis->setRange(blend(animFromKeys_, animToKeys_));
    yAxis->setRange(blend(animFromValues_, animToValues_));
    replot(rpQueuedReplot);
}

void TZoomPanPlot::FinishAnimation()
{
    // Without a running animation there is no target to jump to, and the stored one may be old;
    // mouse presses call this each time.
    if (!animTimer_.isActive())
        return;
    animTimer_.stop();
    // The full ranges are worked out anew here, so a change of plot height during the animation is
    // taken into account.
    if (animToFullView_) {
        ApplyFullView();
    } else {
        xAxis->setRange(animToKeys_);
        yAxis->setRange(animToValues_);
    }
    replot(rpQueuedReplot);
}

// --- Mouse ------------------------------------------------------------------

void TZoomPanPlot::CancelDrag()
{
    if (drag_ == dmZoom)
        zoomBand_->cancel();
    drag_ = dmNone;
}

void TZoomPanPlot::mousePressEvent(QMouseEvent* event)
{
    if (drag_ != dmNone) {
        event->accept();
        return;
    }
    if (event->button() == Qt::LeftButton) {
        FinishAnimation();
        drag_ = dmZoom;
        dragStart_ = event->pos();
        zoomBand_->Start(event);
        event->accept();
    } else if (event->button() == Qt::RightButton) {
        FinishAnimation();
        drag_ = dmPan;
        dragStart_ = event->pos();
        // The pan is computed from these starting ranges on each move, so errors do not add up,
        // and a click that moved slightly can restore them.
        dragKeys_ = xAxis->range();
        dragValues_ = yAxis->range();
        dragFullView_ = fullView_;
        event->accept();
    } else {
        QCustomPlot::mousePressEvent(event);
    }
}

void TZoomPanPlot::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The second press of a double click starts a drag like any press.
    mousePressEvent(event);
}

void TZoomPanPlot::mouseMoveEvent(QMouseEvent* event)
{
    switch (drag_) {
    case dmZoom:
        zoomBand_->Move(event);
        event->accept();
        break;
    case dmPan: {
        const QPoint delta = event->pos() - dragStart_;
        // At least 1, as both are divisors below.
        const double width = std::max(1, axisRect()->width());
        const double height = std::max(1, axisRect()->height());
        // The data follow the mouse: moving right shows smaller keys,
        // moving down shows higher values.
        const double keyShift = -delta.x() * dragKeys_.size() / width;
        // Pixel y grows downwards, so the sign differs from the key shift. Moving 20 pixels right
        // on a plot 200 wide showing keys 0..100 gives -10..90; moving 30 down on one 300 high
        // with a value span of 50 adds 5.
        const double valueShift = delta.y() * dragValues_.size() / height;
        xAxis->setRange(dragKeys_.lower + keyShift, dragKeys_.upper + keyShift);
        yAxis->setRange(dragValues_.lower + valueShift, dragValues_.upper + valueShift);
        if (!delta.isNull())
            fullView_ = false;
        replot(rpQueuedReplot);
        event->accept();
        break;
    }
    case dmNone:
        QCustomPlot::mouseMoveEvent(event);
        break;
    }
}

void TZoomPanPlot::mouseReleaseEvent(QMouseEvent* event)
{
    if (drag_ == dmZoom && event->button() == Qt::LeftButton) {
        // Cleared before zooming or emitting, so that code reached from here finds no drag in
        // progress.
        drag_ = dmNone;
        zoomBand_->End(event);
        const QPoint start = dragStart_;
        const QPoint end = event->pos();
        const int dx = end.x() - start.x();
        const int dy = end.y() - start.y();
        const int moved = std::max(std::abs(dx), std::abs(dy));
        event->accept();
        // Down and to the right zooms in, and both sides have to be long enough. A drag that goes
        // up or left zooms back out. One that is long to the right but too short downwards does
        // nothing.
        if (dx >= kMinDragPixels && dy >= kMinDragPixels) {
            // The top pixel of the box stands for the higher value, so for the value axis the end
            // point gives the lower bound.
            ZoomTo(QCPRange(xAxis->pixelToCoord(start.x()), xAxis->pixelToCoord(end.x())),
                   QCPRange(yAxis->pixelToCoord(end.y()), yAxis->pixelToCoord(start.y())));
        } else if ((dx < 0 || dy < 0) && moved >= kMinDragPixels) {
            UndoZoom();
        } else if (moved < kMinDragPixels) {
            emit Clicked(end);
        }
    } else if (drag_ == dmPan && event->button() == Qt::RightButton) {
        drag_ = dmNone;
        event->accept();
        // A right click that did not move the view asks for the context
        // menu; a right drag only pans. The few pixels a click may move on
        // the way are undone, and with them whether the view was the full
        // one.
        const QPoint moved = event->pos() - dragStart_;
        if (std::max(std::abs(moved.x()), std::abs(moved.y())) < kMinDragPixels) {
            xAxis->setRange(dragKeys_);
            yAxis->setRange(dragValues_);
            fullView_ = dragFullView_;
            replot(rpQueuedReplot);
            emit ContextMenuRequested(event->globalPosition().toPoint());
        }
    } else if (drag_ != dmNone) {
        event->accept(); // another button let go during a drag
    } else {
        QCustomPlot::mouseReleaseEvent(event);
    }
}
