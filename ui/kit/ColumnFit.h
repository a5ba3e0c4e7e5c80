#pragma once

#include <QList>

class QAbstractItemView;
class QHeaderView;

namespace cv::ui {

// Makes a list's columns share the width its view has instead of scrolling sideways: the
// columns before the last keep the widths they were given (or their contents' width, for a
// column sized to its contents) while there is room, and give way in proportion when there is
// not, down to their titles' widths, so that the last column keeps at least its title's width
// and stretches over the rest. Only a view too narrow for the titles themselves scrolls.
// Cells too narrow for their text are elided and show it whole in their tool tip. The columns
// listed as whole (times, say) never give way: they keep their contents' width, the others
// give way around them, and a view without room for them and the others' titles scrolls
// sideways rather than cut them. Main thread only; the fitting lives as long as the view.
void fitColumnsAcross(QAbstractItemView *view, QHeaderView *header, const QList<int> &wholeColumns = {});

} // namespace cv::ui
