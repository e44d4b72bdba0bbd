#pragma once

// What the files of TMemo share besides its header; for those files only.

#include "widgets/Memo.h"

#include <QWidget>

class QAccessibleInterface;
class QObject;
class QString;

QAccessibleInterface* MemoAccessibleFactory(const QString& className, QObject* object);

namespace memo {

// Space around the text, as a text document's margin: left and right of
// every row, and above the first line.
constexpr int kMargin = 4;

// Characters either side of a place that are looked at to find the grapheme
// clusters around it.
constexpr int kClusterWindow = 256;

} // namespace memo

// Calls f(row, y) for every row that shows, top to bottom.
template <typename F>
void TMemo::ForVisibleRows(F f) const
{
    TRowPos row = Top();
    const int height = viewport()->height();
    for (int y = TopY(row); y < height; y += rowHeight_) {
        f(row, y);
        if (!NextRow(row))
            break;
    }
}
