/*
 * Sizes a combo box from its item texts: one function measures the width they need, the other sets
 * it as the box's minimum.
 */
#include "ui/kit/ComboWidth.h"

#include <QComboBox>
#include <QStyle>
#include <QStyleOptionComboBox>

#include <algorithm>

namespace cv::ui {

int comboWidthForItems(const QComboBox *combo)
{
    int widest = 0;
    for (int i = 0; i < combo->count(); ++i)
        widest = std::max(widest, combo->fontMetrics().horizontalAdvance(combo->itemText(i)));
    // What the style keeps around the text, measured on a box of any width.
    constexpr int probe = 400;
    QStyleOptionComboBox option;
    option.initFrom(combo);
    option.rect = QRect(0, 0, probe, std::max(combo->height(), combo->sizeHint().height()));
    option.editable = combo->isEditable();
    option.frame = combo->hasFrame();
    const QRect field = combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
    // If the field gets 370 of the 400 probe pixels, the style takes 30, so a widest text of 90
    // gives 90 + 30 + 2 = 122.
    return widest + (probe - field.width()) + 2;
}

void keepComboItemsWhole(QComboBox *combo)
{
    combo->setMinimumWidth(comboWidthForItems(combo));
}

} // namespace cv::ui
