#include "ui/kit/FlowLayout.h"

#include <QWidget>

#include <algorithm>

namespace cv::ui {

FlowLayout::FlowLayout(QWidget *parent, int margin, int hSpacing, int vSpacing)
    : QLayout(parent)
    , m_hSpacing(hSpacing)
    , m_vSpacing(vSpacing)
{
    setContentsMargins(margin, margin, margin, margin);
}

FlowLayout::~FlowLayout()
{
    for (const Entry &entry : std::as_const(m_items))
        delete entry.item;
}

void FlowLayout::addWidget(QWidget *widget, int stretch)
{
    addWidget(widget);
    if (!m_items.isEmpty() && m_items.last().item->widget() == widget)
        m_items.last().stretch = std::max(0, stretch);
}

void FlowLayout::addStretch(int stretch)
{
    addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_items.last().stretch = std::max(0, stretch);
}

void FlowLayout::addSpacing(int size)
{
    addItem(new QSpacerItem(std::max(0, size), 0, QSizePolicy::Fixed, QSizePolicy::Minimum));
}

void FlowLayout::addItem(QLayoutItem *item)
{
    m_items.append({item, 0});
}

int FlowLayout::count() const
{
    return int(m_items.size());
}

QLayoutItem *FlowLayout::itemAt(int index) const
{
    return index >= 0 && index < count() ? m_items.at(index).item : nullptr;
}

QLayoutItem *FlowLayout::takeAt(int index)
{
    return index >= 0 && index < count() ? m_items.takeAt(index).item : nullptr;
}

Qt::Orientations FlowLayout::expandingDirections() const
{
    return {};
}

bool FlowLayout::hasHeightForWidth() const
{
    return true;
}

int FlowLayout::heightForWidth(int width) const
{
    return doLayout(QRect(0, 0, width, 0), true);
}

void FlowLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    doLayout(rect, false);
}

QSize FlowLayout::sizeHint() const
{
    return minimumSize();
}

QSize FlowLayout::minimumSize() const
{
    QSize size;
    for (const Entry &entry : m_items)
        size = size.expandedTo(entry.item->minimumSize());
    const QMargins margins = contentsMargins();
    return size + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

int FlowLayout::stretchOf(int index) const
{
    const int stretch = m_items.at(index).stretch;
    return m_fillLast && index == count() - 1 ? std::max(stretch, 1) : stretch;
}

int FlowLayout::doLayout(const QRect &rect, bool testOnly) const
{
    const QMargins margins = contentsMargins();
    const QRect area = rect.marginsRemoved(margins);
    const int room = std::max(area.width(), 1);
    struct Placed {
        QLayoutItem *item;
        QSize size;
        int stretch;
        int gap; // the spacing before it: none at a row's start, nor after a spacer
    };
    QList<Placed> line;
    int lineWidth = 0;
    int y = area.top();
    // A row is laid out once it is known which items it holds: its spare width goes to its
    // stretching items, an item whose height follows its width (a wrapping label) takes the
    // height of the width it got, and each item stands centred in the row's height.
    const auto finishLine = [&] {
        int stretches = 0;
        for (const Placed &placed : std::as_const(line))
            stretches += placed.stretch;
        int spare = std::max(0, room - lineWidth);
        int lineHeight = 0;
        for (Placed &placed : line) {
            if (stretches > 0 && placed.stretch > 0) {
                const int share = spare * placed.stretch / stretches;
                spare -= share;
                stretches -= placed.stretch;
                placed.size.setWidth(std::min(placed.size.width() + share, placed.item->maximumSize().width()));
            }
            if (placed.item->hasHeightForWidth())
                placed.size.setHeight(std::max(placed.item->heightForWidth(placed.size.width()),
                                               placed.item->minimumSize().height()));
            lineHeight = std::max(lineHeight, placed.size.height());
        }
        int x = area.left();
        for (const Placed &placed : std::as_const(line)) {
            x += placed.gap;
            if (!testOnly)
                placed.item->setGeometry(QRect(QPoint(x, y + (lineHeight - placed.size.height()) / 2), placed.size));
            x += placed.size.width();
        }
        return lineHeight;
    };
    const auto onlySpacing = [&line] {
        return std::all_of(line.cbegin(), line.cend(), [](const Placed &placed) { return placed.item->spacerItem() != nullptr; });
    };
    bool afterSpacer = false;
    int lineHeight = 0;
    for (int i = 0; i < count(); ++i) {
        QLayoutItem *item = m_items.at(i).item;
        // Hidden on purpose, not merely waiting for its window to be shown.
        const QWidget *widget = item->widget();
        if (widget && widget->isHidden() && widget->testAttribute(Qt::WA_WState_ExplicitShowHide))
            continue;
        const int stretch = stretchOf(i);
        const bool spacer = item->spacerItem() != nullptr;
        // A stretching item gives way down to its minimum before it wraps; the others keep
        // the width they ask for while the area has it.
        QSize size = item->sizeHint();
        if (stretch > 0)
            size.setWidth(item->minimumSize().width());
        size.setWidth(std::min(size.width(), room));
        int gap = line.isEmpty() || afterSpacer ? 0 : m_hSpacing;
        if (lineWidth + gap + size.width() > room && !line.isEmpty()) {
            // A spacing that indents what follows it has no place where that follows it on a
            // row of its own: the item starts the row instead of leaving an empty one.
            if (!onlySpacing())
                y += finishLine() + m_vSpacing;
            line.clear();
            lineWidth = 0;
            gap = 0;
        }
        afterSpacer = spacer;
        // A stretch that would start a row has nothing to push aside.
        if (spacer && stretch > 0 && line.isEmpty())
            continue;
        lineWidth += gap + size.width();
        line.append({item, size, stretch, gap});
    }
    if (!line.isEmpty() && !onlySpacing())
        lineHeight = finishLine();
    else if (y > area.top())
        y -= m_vSpacing;
    return y + lineHeight + margins.bottom() - rect.top();
}

} // namespace cv::ui
