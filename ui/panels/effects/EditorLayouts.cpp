/*
 * Builds the box layouts of the drawn editors: two are installed on the editor widget itself, the
 * third is a loose row to put into one of them.
 */
#include "ui/panels/effects/EditorLayouts.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace cv::ui::panels {

QBoxLayout *plotColumn(QWidget *editor, QWidget *plot)
{
    auto *layout = new QVBoxLayout(editor);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(plot, 1);
    return layout;
}

void plotBesideMeter(QWidget *editor, QWidget *plot, QWidget *meter)
{
    auto *layout = new QHBoxLayout(editor);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(plot, 1);
    layout->addWidget(meter, 0);
}

QBoxLayout *controlRow(int spacing)
{
    // Has no parent: the caller must add it to another layout, which then owns it.
    auto *row = new QHBoxLayout;
    row->setContentsMargins(4, 0, 4, 0);
    row->setSpacing(spacing);
    return row;
}

} // namespace cv::ui::panels
