#pragma once

#include <QPoint>
#include <QRect>
#include <QTimer>

#include <qcustomplot.h>

class TZoomBand;

// A QCustomPlot with the mouse gestures of the tool's charts:
// - dragging a rectangle down and to the right with the left button zooms
//   into it; dragging the other way (up or left) returns to the full view;
// - dragging with the right button pans; a right click that does not drag
//   asks for the context menu (ContextMenuRequested);
// - a left click that does not drag reports the place (Clicked);
// - zooming moves to the new view in kZoomSteps steps;
// - resting the mouse over something shows its tooltip (ToolTipAt).
// QCustomPlot's rectangle zoom and its range drag both want the left
// button, so the buttons are routed here rather than through its
// interactions. What "the full view" is, the chart that derives says.
// The charts look alike: the window's background (following its palette),
// no legend, and red bars with a dark red outline.
class TZoomPanPlot : public QCustomPlot {
    Q_OBJECT
public:
    explicit TZoomPanPlot(QWidget* parent = nullptr);
    ~TZoomPanPlot() override;

    // Moves the view to the given ranges in animated steps.
    void ZoomTo(const QCPRange& keys, const QCPRange& values);
    // Moves back to the full view, in animated steps.
    void UndoZoom();
    bool IsAnimating() const { return animTimer_.isActive(); }
    // Whether the axes show the full view (not zoomed or panned).
    bool IsFullView() const { return fullView_; }

    // The plot as shown (its view, at the widget's size) as the bytes of a
    // PNG file; empty when it cannot be drawn. Not const: drawing lays out
    // the plot and its layers note what they drew.
    QByteArray PngBytes();

    // The tooltip for a place in widget pixels, and the rectangle in which
    // it stays; empty where there is none.
    virtual QString ToolTipAt(const QPoint& pos, QRect* area = nullptr) const;

signals:
    // A right click that did not drag (a right drag pans), at this place
    // on the screen: the window shows its context menu there.
    void ContextMenuRequested(const QPoint& globalPos);
    // A left click that did not drag (a left drag zooms), at this place in
    // widget pixels.
    void Clicked(const QPoint& pos);

public:
    // Steps of an animated zoom and the time between two of them.
    static constexpr int kZoomSteps = 8;
    static constexpr int kZoomStepMs = 15;
    // A drag shorter than this in both directions is a click.
    static constexpr int kMinDragPixels = 4;
    // Width of a bar in keys.
    static constexpr double kBarWidth = 0.7;

protected:
    // The ranges of the full view; plotHeight is the plot area's height in
    // pixels (for charts that keep room in pixels beyond their data).
    virtual QCPRange FullKeyRange() const = 0;
    virtual QCPRange FullValueRange(double plotHeight) const = 0;
    // Sets the axes to the full view.
    virtual void ApplyFullView();

    // After the data changed: a drag in progress is dropped, an animation
    // stopped, and the full view applied.
    void ResetView();
    // After the data changed: the same, but the view kept at these ranges
    // (a zoom that new data must not undo).
    void ResetViewTo(const QCPRange& keys, const QCPRange& values);
    // A zoom under way jumps to where it goes.
    void SettleView() { FinishAnimation(); }

    // Bars on the axes, kBarWidth wide from 0, with the charts' look.
    QCPBars* AddBars();
    // The size of the plot area; before the first layout has made one, an
    // estimate from the widget's size.
    QSize PlotSize() const;
    // Sets how many ticks the axes aim for, from the plot area's size: key
    // labels as wide as widestKeyLabel with room between them, value labels
    // three lines of text apart.
    void UpdateTickDensity(const QString& widestKeyLabel);

    bool event(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    enum TDragMode { dmNone, dmZoom, dmPan };

    void StartAnimation(const QCPRange& keys, const QCPRange& values, bool toFullView);
    void AnimationStep();
    void FinishAnimation();
    void CancelDrag();

    TZoomBand* zoomBand_;
    bool fullView_ = true;

    TDragMode drag_ = dmNone;
    QPoint dragStart_;
    QCPRange dragKeys_;
    QCPRange dragValues_;
    bool dragFullView_ = true;

    QTimer animTimer_;
    int animStep_ = 0;
    QCPRange animFromKeys_, animFromValues_, animToKeys_, animToValues_;
    bool animToFullView_ = false;
};
