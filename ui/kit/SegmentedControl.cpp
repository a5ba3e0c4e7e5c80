/*
 * Draws a row of segments of which one can be current, and turns clicks and keys into a selection.
 * segmentRect() is the one source of geometry: painting, hit testing and tool tips use it, so what
 * is seen and what is clicked agree. Mouse and keyboard both end in select(), which signals, while
 * setCurrentIndex() changes the selection silently. When the width makes the segments stack into
 * rows, the size hint grows in height, and a resize that switches the arrangement must tell the
 * layout.
 */
#include "ui/kit/SegmentedControl.h"

#include "ui/kit/Theme.h"

#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QToolTip>

#include <algorithm>
#include <cmath>

namespace cv::ui {

namespace {
// The space for both sides together; the content is centred, so at its natural width a segment has
// 8 on each side.
constexpr int innerSpace = 16;
constexpr int segmentIconSize = 16;
constexpr int iconGap = 4;
constexpr int controlHeight = 24;
} // namespace

SegmentedControl::SegmentedControl(QWidget *parent)
    : QWidget(parent)
{
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_MouseTracking);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    Theme::updateOnChange(this);
}

int SegmentedControl::addSegment(const QString &text, const QString &iconName, const QString &toolTip)
{
    m_segments.append(Segment{text, iconName, toolTip, true});
    // When nothing is selected, adding a segment selects the first one, without a signal.
    if (m_currentIndex < 0)
        m_currentIndex = 0;
    updateGeometry();
    update();
    return count() - 1;
}

void SegmentedControl::clear()
{
    m_segments.clear();
    m_currentIndex = -1;
    m_hoverIndex = -1;
    updateGeometry();
    update();
}

void SegmentedControl::setSegmentEnabled(int index, bool enabled)
{
    if (index < 0 || index >= count() || m_segments[index].enabled == enabled)
        return;
    // A current segment that gets disabled stays current.
    m_segments[index].enabled = enabled;
    update();
}

void SegmentedControl::setCurrentIndex(int index)
{
    // An index out of range clears the selection. Unlike select(), this accepts a disabled
    // segment.
    if (index < 0 || index >= count())
        index = -1;
    if (index == m_currentIndex)
        return;
    m_currentIndex = index;
    update();
}

// Ignores disabled segments and the -1 that segmentAt() gives for a miss. Choosing the current
// segment again still emits segmentClicked(), but not currentChanged(); when both are sent,
// currentChanged() comes first.
void SegmentedControl::select(int index)
{
    if (index < 0 || index >= count() || !m_segments.at(index).enabled)
        return;
    const bool changed = index != m_currentIndex;
    m_currentIndex = index;
    update();
    if (changed)
        emit currentChanged(index);
    emit segmentClicked(index);
}

// The gap counts only between an icon and a text: an icon with a text 30 wide needs 16 + 16 + 4 +
// 30 = 66, an icon alone 32.
int SegmentedControl::segmentWidth(int index) const
{
    const Segment &s = m_segments.at(index);
    int width = innerSpace;
    if (!s.iconName.isEmpty())
        width += segmentIconSize;
    if (!s.iconName.isEmpty() && !s.text.isEmpty())
        width += iconGap;
    return width + QFontMetrics(Theme::font()).horizontalAdvance(s.text);
}

int SegmentedControl::totalWidth() const
{
    int total = 0;
    for (int i = 0; i < count(); ++i)
        total += segmentWidth(i);
    return total;
}

// Spare width is shared evenly; a control narrower than its segments stands them in rows of
// its height shared out.
QRect SegmentedControl::segmentRect(int index) const
{
    if (index < 0 || index >= count())
        return {};
    if (stacksAt(width())) {
        // Each height is the difference of two running divisions, so the rows meet without gaps
        // and fill the control. Three rows in a height of 50 start at 0, 16 and 33 and are 16, 17
        // and 17 high.
        const int top = height() * index / count();
        return QRect(0, top, width(), height() * (index + 1) / count() - top);
    }
    const int total = totalWidth();
    const int spare = width() - total;
    // Edges are rounded from the running sum, not each width by itself, so a segment ends where
    // the next begins. Three segments of 30 in a width of 100 get 3.33 extra each; the edges fall
    // at 33 and 67, and the last segment ends at the full width.
    const double extra = spare >= 1 ? double(spare) / count() : 0.0;
    double before = 0.0;
    for (int j = 0; j < index; ++j)
        before += segmentWidth(j) + extra;
    const int left = int(std::lround(before));
    const int right = index == count() - 1 ? std::max(width(), total)
                                           : int(std::lround(before + segmentWidth(index) + extra));
    return QRect(left, 0, right - left, height());
}

int SegmentedControl::segmentAt(const QPoint &position) const
{
    for (int i = 0; i < count(); ++i)
        if (segmentRect(i).contains(position))
            return i;
    return -1;
}

QSize SegmentedControl::sizeHint() const
{
    // The height of the rows it stands in at its width: its layout gives it no more than its
    // hint's height.
    return QSize(std::max(totalWidth(), controlHeight), heightForWidth(width()));
}

QSize SegmentedControl::minimumSizeHint() const
{
    // Only the widest segment has to fit, which lets a layout squeeze the control until it stacks.
    int widest = 0;
    for (int i = 0; i < count(); ++i)
        widest = std::max(widest, segmentWidth(i));
    return QSize(std::max(widest, controlHeight), controlHeight);
}

int SegmentedControl::heightForWidth(int width) const
{
    // Uses the width asked about, not the present one, so a layout can try widths: three stacked
    // segments need 72.
    return stacksAt(width) ? count() * controlHeight : controlHeight;
}

void SegmentedControl::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The height in the hint depends on the arrangement, so the layout is asked again only when
    // that switches, not at each resize.
    if (stacksAt(event->size().width()) != stacksAt(event->oldSize().width()))
        updateGeometry();
}

bool SegmentedControl::event(QEvent *event)
{
    if (event->type() != QEvent::ToolTip)
        return QWidget::event(event);
    const auto *help = static_cast<QHelpEvent *>(event);
    const int index = segmentAt(help->pos());
    // With the segment's rectangle given, the tip disappears once the mouse leaves that segment.
    if (index >= 0 && !m_segments.at(index).toolTip.isEmpty())
        QToolTip::showText(help->globalPos(), m_segments.at(index).toolTip, this, segmentRect(index));
    else
        QToolTip::hideText();
    return true;
}

void SegmentedControl::mousePressEvent(QMouseEvent *event)
{
    // Selection happens on the press, not on the release. Other buttons select nothing, but their
    // press is accepted too and does not go on to the parent.
    if (event->button() == Qt::LeftButton)
        select(segmentAt(event->position().toPoint()));
    event->accept();
}

void SegmentedControl::mouseMoveEvent(QMouseEvent *event)
{
    const int index = segmentAt(event->position().toPoint());
    // With mouse tracking on, moves arrive without a button held; repainting only when the segment
    // changes keeps them cheap.
    if (index != m_hoverIndex) {
        m_hoverIndex = index;
        update();
    }
}

void SegmentedControl::leaveEvent(QEvent *)
{
    m_hoverIndex = -1;
    update();
}

// Searches from the given index, itself included, in one direction and without wrapping round; -1
// means no enabled segment there.
int SegmentedControl::findEnabled(int from, int step) const
{
    for (int i = from; i >= 0 && i < count(); i += step)
        if (m_segments.at(i).enabled)
            return i;
    return -1;
}

void SegmentedControl::keyPressEvent(QKeyEvent *event)
{
    const int last = count() - 1;
    int found = -1;
    switch (event->key()) {
    case Qt::Key_Left:
        // The clamp lets Left at the first segment find that segment again, and with nothing
        // selected both arrows start at index 0. With segment 1 disabled, Right goes from 0 to 2.
        // In an empty control last is -1, and std::max keeps the clamp's upper bound from falling
        // below its lower one.
        found = findEnabled(std::clamp(m_currentIndex - 1, 0, std::max(last, 0)), -1);
        break;
    case Qt::Key_Right:
        found = findEnabled(std::clamp(m_currentIndex + 1, 0, std::max(last, 0)), 1);
        break;
    case Qt::Key_Home:
        found = findEnabled(0, 1);
        break;
    case Qt::Key_End:
        found = findEnabled(last, -1);
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    if (found >= 0)
        select(found);
}

void SegmentedControl::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel inwards, the one-pixel outline falls on whole pixels and stays sharp under
    // antialiasing.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(Theme::color(hasFocus() ? Theme::accent : Theme::borderLight), 1, Qt::SolidLine,
                        Qt::SquareCap, Qt::BevelJoin));
    painter.setBrush(Theme::color(Theme::panelHeader));
    painter.drawRoundedRect(frame, 3, 3);
    painter.setFont(Theme::font());
    for (int i = 0; i < count(); ++i)
        paintSegment(painter, i, frame);
}

void SegmentedControl::paintSegment(QPainter &painter, int index, const QRectF &frame)
{
    const Segment &s = m_segments.at(index);
    const QRect r = segmentRect(index);
    const bool enabled = s.enabled && isEnabled();
    const bool current = index == m_currentIndex;
    // The current segment is filled even when disabled, and its colour wins over the hover colour,
    // which only an enabled segment gets.
    if (current || (index == m_hoverIndex && enabled)) {
        QPainterPath clip;
        // Clipping to a rounded shape just inside the frame keeps the end segments' square fills
        // off the outline and the corners.
        clip.addRoundedRect(frame.adjusted(0.5, 0.5, -0.5, -0.5), 2.5, 2.5);
        painter.save();
        painter.setClipPath(clip);
        painter.fillRect(r, Theme::color(current ? Theme::selection : Theme::hover));
        painter.restore();
    }
    // Each segment after the first draws the line on its own leading edge, over its fill: along
    // the top when stacked, otherwise at the left.
    if (index > 0) {
        painter.setPen(QPen(Theme::color(Theme::borderLight), 1));
        if (stacksAt(width()))
            painter.drawLine(QPointF(1.5, r.top() + 0.5), QPointF(width() - 1.5, r.top() + 0.5));
        else
            painter.drawLine(QPointF(r.left() + 0.5, 1.5), QPointF(r.left() + 0.5, height() - 1.5));
    }
    const QColor ink = Theme::color(!enabled ? Theme::textDisabled : current ? Theme::selectionText : Theme::text);
    const int contentWidth = segmentWidth(index) - innerSpace;
    // Centres icon and text as one block. For a 30 wide text with an icon, the content is 50; in a
    // segment 80 wide starting at 100, the icon stands at 115 and the text at 135.
    int x = r.left() + (r.width() - contentWidth) / 2;
    if (!s.iconName.isEmpty()) {
        Theme::paintIcon(&painter, QRectF(x, r.top() + (r.height() - segmentIconSize) / 2.0, segmentIconSize, segmentIconSize),
                         s.iconName, ink);
        x += segmentIconSize + iconGap;
    }
    if (!s.text.isEmpty()) {
        painter.setPen(ink);
        // QRect::right() is the last pixel inside the rectangle, hence the + 1 to reach the
        // segment's full width.
        painter.drawText(QRect(x, r.top(), r.right() - x + 1, r.height()), Qt::AlignLeft | Qt::AlignVCenter, s.text);
    }
}

} // namespace cv::ui
