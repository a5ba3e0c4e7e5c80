#pragma once

#include <QLayout>
#include <QList>

namespace cv::ui {

// Places its items left to right and wraps them onto further rows, each item centred in the
// height of its row; an item whose height follows its width (a wrapping label) is as high as
// the width it gets asks. An item with a stretch gives way down to its minimum width before
// it wraps, and the width its row has beyond what its items take goes to its stretching items
// in proportion to their stretch; optionally the last item stretches to the end of its row.
// So a row of labels and controls stands in one line where the room holds it, and in a
// narrower one puts a control under its label. A spacing indents what follows it where both
// fit in the row, and is left out where that item goes onto a row of its own. A widget hidden
// on purpose takes no place. The layout owns its items; items taken out with takeAt belong to
// the caller.
class FlowLayout : public QLayout
{
public:
    explicit FlowLayout(QWidget *parent = nullptr, int margin = 0, int hSpacing = 4, int vSpacing = 4);
    ~FlowLayout() override;

    // Set right after construction: the last item fills the rest of its row.
    void setFillLast(bool fill) { m_fillLast = fill; }
    bool fillLast() const { return m_fillLast; }
    int horizontalSpacing() const { return m_hSpacing; }
    int verticalSpacing() const { return m_vSpacing; }

    using QLayout::addWidget;
    void addWidget(QWidget *widget, int stretch);
    // An empty item that takes its share of its row's spare width, and no place of its own.
    void addStretch(int stretch = 1);
    // An empty item of that width: it indents the item after it, and no spacing follows it.
    void addSpacing(int size);

    void addItem(QLayoutItem *item) override;
    int count() const override;
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;
    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    void setGeometry(const QRect &rect) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;

private:
    struct Entry {
        QLayoutItem *item;
        int stretch;
    };
    int stretchOf(int index) const;
    int doLayout(const QRect &rect, bool testOnly) const;

    QList<Entry> m_items;
    int m_hSpacing;
    int m_vSpacing;
    bool m_fillLast = false;
};

} // namespace cv::ui
