#pragma once

class QComboBox;

namespace cv::ui {

// The width at which the combo box shows the longest of its items whole: the items' widest
// advance in its font and the room its style takes around the text (frame, padding, arrow).
// Qt's own fit to the contents leaves a few pixels out under a style sheet with padding
// ("Vocal Booth" lost its last letter). Main thread only.
int comboWidthForItems(const QComboBox *combo);

// Keeps the combo box at least that wide; call again when its items change.
void keepComboItemsWhole(QComboBox *combo);

} // namespace cv::ui
