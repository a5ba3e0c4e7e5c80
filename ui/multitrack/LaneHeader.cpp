/*
 * Paints the header row of one automation lane and turns a left press or a context request into
 * the controller's lane menu. No lane data is kept between calls: valueText and paintEvent take a
 * snapshot and look up track and lane by id, so once the lane has gone only the background and
 * border are drawn. The text painted last is cached; paintEvent writes it and refreshValue
 * compares against it.
 */
#include "ui/multitrack/LaneHeader.h"

#include "model/SessionData.h"
#include "ui/kit/Theme.h"
#include "ui/multitrack/Controller.h"
#include "ui/multitrack/DisplayHelpers.h"
#include "ui/multitrack/ValueScale.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

namespace cv::ui::multitrack {

namespace {

// The default of -1 leaves any %n in place; a count of 0 or more replaces it and picks the plural
// form.
QString laneText(const char *source, int n = -1)
{
    return QCoreApplication::translate("cv::ui::multitrack::LaneHeader", source, nullptr, n);
}

} // namespace

LaneHeader::LaneHeader(Controller *controller, core::Id trackId, core::Id laneId, QWidget *parent)
    : QWidget(parent), m_controller(controller), m_trackId(trackId), m_laneId(laneId)
{
    setObjectName(QStringLiteral("laneHeader.%1.%2").arg(trackId).arg(laneId));
    setCursor(Qt::PointingHandCursor);
    setToolTip(laneText("Automation lane. Click for lane commands."));
    Theme::updateOnChange(this);
}

QString LaneHeader::valueText() const
{
    // The snapshot stays in a local because track and lane point into it and must not outlive it.
    const std::shared_ptr<const model::SessionData> data = m_controller ? m_controller->snapshot() : nullptr;
    const model::Track *track = data ? data->track(m_trackId) : nullptr;
    const model::Lane *lane = track ? track->lane(m_laneId) : nullptr;
    if (!lane)
        return {};
    const LaneParam param = laneParam(*track, *lane);
    const double value = lane->envelope.valueAt(m_controller->playheadFrame(), param.value);
    return laneValueText(param.scale, lane->target, value);
}

void LaneHeader::refreshValue()
{
    // The formatted texts are compared, so a move too small to change the shown digits costs no
    // repaint. m_shownValue is left for paintEvent to store.
    if (valueText() != m_shownValue)
        update();
}

void LaneHeader::openMenu(const QPoint &globalPos)
{
    if (!m_controller)
        return;
    QMenu menu(this);
    m_controller->fillLaneMenu(&menu, m_trackId, m_laneId);
    if (!menu.isEmpty())
        execMenu(&menu, globalPos);
}

void LaneHeader::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        openMenu(event->globalPosition().toPoint());
}

void LaneHeader::contextMenuEvent(QContextMenuEvent *event)
{
    openMenu(event->globalPos());
}

void LaneHeader::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const int w = width();
    const int h = height();
    painter.fillRect(rect(), mixColor(Theme::color(Theme::window), Theme::color(Theme::panel), 0.5));
    painter.fillRect(QRect(0, h - 1, w, 1), Theme::color(Theme::border));
    const std::shared_ptr<const model::SessionData> data = m_controller ? m_controller->snapshot() : nullptr;
    const model::Track *track = data ? data->track(m_trackId) : nullptr;
    const model::Lane *lane = track ? track->lane(m_laneId) : nullptr;
    // Stored before the early return, so a lane that has gone records the empty text and
    // refreshValue stops asking for repaints.
    m_shownValue = valueText();
    if (!lane)
        return;
    painter.fillRect(QRect(16, 8, 4, h - 17), lane->enabled ? laneColor(lane->target.kind) : Theme::color(Theme::textDisabled));
    painter.setFont(Theme::smallFont());
    // The row is split into two text lines: with h = 40 the title covers y 4 to 19, and the value
    // line, shifted by 16, covers y 20 to 35.
    const QRect title(26, 4, w - 52, h / 2 - 4);
    painter.setPen(Theme::color(lane->enabled ? Theme::text : Theme::textDisabled));
    painter.drawText(title, Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetrics(Theme::smallFont()).elidedText(laneName(*data, *track, lane->target), Qt::ElideRight,
                                                                 title.width()));
    const int keys = int(lane->envelope.keys.size());
    const QString count = keys == 0 ? laneText("no keyframes") : laneText("%n keyframe(s)", keys);
    painter.setPen(Theme::color(Theme::textDim));
    painter.drawText(title.translated(0, h / 2 - 4), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("%1   %2").arg(m_shownValue, count));
    Theme::paintIcon(&painter, QRectF(w - 22, (h - 14) / 2, 14, 14), QStringLiteral("more"), Theme::color(Theme::textDim));
}

} // namespace cv::ui::multitrack
