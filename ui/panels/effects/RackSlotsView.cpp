/*
 * Paints the rack as fixed-height rows and turns mouse input into signals. setRack stores a copy
 * of the rack together with the display names, and paintEvent draws from that copy and from the
 * current, hover and drop indices. A press either emits a signal at once (power, chevron, empty
 * row) or arms a drag, which the move handler turns into a drop gap and the release handler into
 * moveRequested. The copy is not reordered here: the picture changes when the owner calls setRack
 * again.
 */
#include "ui/panels/effects/RackSlotsView.h"

#include "core/EffectCatalog.h"
#include "ui/kit/Theme.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace cv::ui::panels {

namespace {

constexpr int kHeight = RackSlotsView::kRowHeight * RackSlotsView::kRows;

} // namespace

RackSlotsView::RackSlotsView(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("rackSlots"));
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Without tracking, Qt sends move events only while a button is held, and the hover row would
    // not follow the pointer.
    setMouseTracking(true);
    Theme::updateOnChange(this);
}

QSize RackSlotsView::sizeHint() const
{
    return {240, kHeight};
}

QSize RackSlotsView::minimumSizeHint() const
{
    return {140, kHeight};
}

void RackSlotsView::setRack(const model::EffectRack &rack)
{
    // m_names is rebuilt in the order of m_rack.effects, so one index serves both lists in
    // paintEvent. An effect the catalog does not hold still gets a name, made from its id.
    m_rack = rack;
    m_names.clear();
    for (const model::EffectInstance &instance : m_rack.effects) {
        const core::EffectDescriptor *descriptor = core::EffectCatalog::instance().find(instance.effect);
        m_names.append(descriptor ? descriptor->name : tr("Unknown effect (%1)").arg(instance.effect));
    }
    // With slot 4 current, a new rack of three effects gives 2, and an empty one gives -1. A
    // current index of -1 stays as it is.
    if (m_currentIndex >= m_rack.effects.size())
        m_currentIndex = int(m_rack.effects.size()) - 1;
    update();
}

void RackSlotsView::setCurrentIndex(int index)
{
    // Normalising comes before the comparison, so asking for an empty row while nothing is
    // selected emits nothing.
    if (index < 0 || index >= m_rack.effects.size())
        index = -1;
    if (index == m_currentIndex)
        return;
    m_currentIndex = index;
    update();
    emit selectionChanged(index);
}

void RackSlotsView::setReadOnly(bool readOnly)
{
    // No repaint is needed because paintEvent does not look at the flag; the press, move and
    // context menu handlers test it.
    m_readOnly = readOnly;
}

int RackSlotsView::rowAt(const QPoint &pos) const
{
    // Negative y has to be refused before the division: -5 / 22 truncates to 0 and would count as
    // the first row.
    if (pos.y() < 0 || pos.x() < 0 || pos.x() >= width())
        return -1;
    const int row = pos.y() / kRowHeight;
    return row < kRows ? row : -1;
}

QRect RackSlotsView::powerRect(int row) const
{
    return {22, kRowHeight * row + 3, 16, 16};
}

QRect RackSlotsView::chevronHitRect(int row) const
{
    return {width() - 20, kRowHeight * row, 20, kRowHeight};
}

bool RackSlotsView::inPowerHit(int row, const QPoint &pos) const
{
    // Growing the 16 px icon by 3 px on each side gives a 22 px square, the full row height, so
    // there is no dead strip above or below the button.
    return powerRect(row).adjusted(-3, -3, 3, 3).contains(pos);
}

void RackSlotsView::setHover(int row)
{
    if (row == m_hoverIndex)
        return;
    m_hoverIndex = row;
    update();
}

void RackSlotsView::mousePressEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    const int row = rowAt(pos);
    if (event->button() != Qt::LeftButton || row < 0) {
        QWidget::mousePressEvent(event);
        return;
    }
    // The power button is tested before the selection, so toggling an effect leaves the current
    // slot alone. In read-only mode the click is swallowed here and does not select the row
    // either.
    if (isFilled(row) && inPowerHit(row, pos)) {
        if (!m_readOnly)
            emit powerClicked(row);
        return;
    }
    if (isFilled(row))
        setCurrentIndex(row);
    // An empty row acts as a menu button over its whole width. A filled row has already become
    // current at this point, so the menu's receiver finds it selected.
    if (chevronHitRect(row).contains(pos) || !isFilled(row)) {
        if (!m_readOnly)
            emit menuRequested(row, mapToGlobal(QPoint(width() - 20, kRowHeight * row + 21)));
        return;
    }
    // Reached only for a filled row outside both hit areas. This merely arms a drag;
    // mouseMoveEvent starts it once the pointer has travelled far enough.
    m_pressIndex = row;
    m_pressPos = pos;
    m_dragging = false;
}

void RackSlotsView::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    setHover(rowAt(pos));
    if (m_pressIndex < 0 || m_readOnly || !(event->buttons() & Qt::LeftButton))
        return;
    // Only vertical travel counts, since rows can move only up or down. Once started, the drag
    // goes on even if the pointer returns to where it began.
    if (!m_dragging && std::abs(pos.y() - m_pressPos.y()) >= QApplication::startDragDistance())
        m_dragging = true;
    if (m_dragging) {
        // The drop index is a gap between rows, not a row: adding half a row rounds to the nearest
        // boundary. At y = 30, 41 / 22 gives gap 1; at y = 34, 45 / 22 gives gap 2. The upper
        // limit is the gap after the last effect.
        const int drop = std::clamp((pos.y() + kRowHeight / 2) / kRowHeight, 0, int(m_rack.effects.size()));
        if (drop != m_dropIndex) {
            m_dropIndex = drop;
            update();
        }
    }
}

void RackSlotsView::mouseReleaseEvent(QMouseEvent *event)
{
    if (m_dragging && m_pressIndex >= 0 && m_dropIndex >= 0) {
        const int from = m_pressIndex;
        // Taking the row out shifts the gaps below it up by one. Dragging row 1 to gap 3 gives
        // index 2, while gaps 1 and 2 both give 1, its own place, and emit nothing.
        const int to = m_dropIndex > m_pressIndex ? m_dropIndex - 1 : m_dropIndex;
        // The drag state is cleared before the signal, so a receiver that calls setRack straight
        // away does not find a drag in progress.
        m_dragging = false;
        m_pressIndex = -1;
        m_dropIndex = -1;
        update();
        if (from != to)
            emit moveRequested(from, to);
        return;
    }
    m_dragging = false;
    m_pressIndex = -1;
    m_dropIndex = -1;
    QWidget::mouseReleaseEvent(event);
}

void RackSlotsView::mouseDoubleClickEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    const int row = rowAt(pos);
    if (event->button() == Qt::LeftButton && isFilled(row) && !inPowerHit(row, pos)
        && !chevronHitRect(row).contains(pos)) {
        m_pressIndex = -1;
        emit activated(row);
        return;
    }
    // QWidget's default passes a double click on to mousePressEvent, so the second of two quick
    // clicks on the power button or chevron still counts as a click.
    QWidget::mouseDoubleClickEvent(event);
}

void RackSlotsView::leaveEvent(QEvent *event)
{
    setHover(-1);
    QWidget::leaveEvent(event);
}

void RackSlotsView::contextMenuEvent(QContextMenuEvent *event)
{
    const int row = rowAt(event->pos());
    if (row < 0 || m_readOnly)
        return;
    // A filled row is selected before the request; an empty row asks for a menu and leaves the
    // selection unchanged.
    if (isFilled(row) && row != m_currentIndex)
        setCurrentIndex(row);
    emit menuRequested(row, event->globalPos());
}

void RackSlotsView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const int w = width();
    const int r = w - 1;
    // Right limit of the text, which leaves room for the chevron. At a width of 240, r is 239 and
    // n is 217.
    const int n = r - 22;
    painter.fillRect(rect(), Theme::color(Theme::input));
    const QFontMetrics metrics = painter.fontMetrics();
    for (int i = 0; i < kRows; ++i) {
        const int y = kRowHeight * i;
        const bool current = i == m_currentIndex;
        if (current)
            painter.fillRect(QRect(0, y, w, kRowHeight), Theme::color(Theme::selection));
        else if (i == m_hoverIndex)
            painter.fillRect(QRect(0, y, w, kRowHeight), Theme::color(Theme::hover));
        painter.setPen(Theme::color(Theme::border));
        painter.drawLine(QPoint(0, y + kRowHeight - 1), QPoint(r, y + kRowHeight - 1));
        painter.setPen(Theme::color(current ? Theme::selectionText : Theme::textDim));
        painter.drawText(QRect(2, y, 16, kRowHeight), Qt::AlignRight | Qt::AlignVCenter, QString::number(i + 1));
        // Empty rows end here, with just their background, separator and number.
        if (!isFilled(i))
            continue;
        const model::EffectInstance &instance = m_rack.effects.at(i);
        // Bypassing the whole rack dims each effect as if it were bypassed itself.
        const bool active = !instance.bypass && !m_rack.bypass;
        Theme::paintIcon(&painter, powerRect(i), QStringLiteral("fx-power"),
                         Theme::color(active ? Theme::success : Theme::textDisabled));
        Theme::paintIcon(&painter, QRectF(r - 17, y + (kRowHeight - 12) / 2.0, 12, 12), QStringLiteral("chevron-right"),
                         Theme::color(current ? Theme::selectionText : Theme::textDim));
        const QString name = metrics.elidedText(m_names.value(i), Qt::ElideRight, std::max(n - 44, 10));
        painter.setPen(Theme::color(current ? Theme::selectionText : active ? Theme::text : Theme::textDisabled));
        painter.drawText(QRect(44, y, n - 44, kRowHeight), Qt::AlignLeft | Qt::AlignVCenter, name);
        const int t = metrics.horizontalAdvance(name);
        // The preset starts 10 px after the name, which itself starts at 44. With n = 217 and a
        // name 60 px wide it starts at 114 and has 103 px; at 40 px or less it is left out.
        const int m = n - t - 54;
        if (!instance.preset.isEmpty() && m > 40) {
            painter.setPen(Theme::color(current ? Theme::selectionText : Theme::textDim));
            painter.drawText(QRect(t + 54, y, m, kRowHeight), Qt::AlignLeft | Qt::AlignVCenter,
                             metrics.elidedText(instance.preset, Qt::ElideRight, m));
        }
    }
    if (m_dragging && m_dropIndex >= 0) {
        // The limits keep the 2 px line inside the widget at the first gap and at the one below
        // the last row.
        const int y = std::max(1, std::min(height() - 2, kRowHeight * m_dropIndex));
        painter.setPen(QPen(Theme::color(Theme::accent), 2));
        painter.drawLine(QPoint(0, y), QPoint(w, y));
    }
}

} // namespace cv::ui::panels
