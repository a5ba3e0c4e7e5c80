#pragma once

class QBoxLayout;
class QWidget;

namespace cv::ui::panels {

// The layouts the drawn editors share. Each is set on the editor, without margins and with
// 4 pixels between its parts; the plot takes the room that is left.

// The plot at the top of a column; what the editor adds goes below it.
QBoxLayout *plotColumn(QWidget *editor, QWidget *plot);
// The plot with a meter of fixed width at its right.
void plotBesideMeter(QWidget *editor, QWidget *plot, QWidget *meter);
// A row of controls for under the plot, inset 4 pixels at both ends.
QBoxLayout *controlRow(int spacing);

} // namespace cv::ui::panels
