/*
 * Plots the engine's newest stereo points as dots in a centered square. A feed signal runs
 * pollPhase, which copies the block into m_blockPoints, has rebuildPoints map it to pixels and
 * asks for a repaint; paintEvent then draws a cached background pixmap with the dots over it.
 * Theme, size, orientation and mono changes set m_backgroundDirty, and the next paint rebuilds the
 * pixmap. The unscaled points are kept so that a resize or a new orientation can remap them
 * without waiting for another block.
 */
#include "ui/panels/analysis/PhaseScope.h"

#include "engine/LiveAnalysis.h"
#include "engine/TrackMeter.h"
#include "ui/kit/Theme.h"
#include "ui/kit/ThemeNotifier.h"
#include "ui/panels/framework/EngineFeed.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace cv::ui::panels {

PhaseScope::PhaseScope(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("phaseScope"));
    // Qt no longer erases the widget before paintEvent, so the background pixmap has to cover the
    // whole widget, not just the square.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_dotColor = Theme::color(Theme::accent);
    connect(ThemeNotifier::instance(), &ThemeNotifier::changed, this, [this] {
        m_dotColor = Theme::color(Theme::accent);
        m_backgroundDirty = true;
        update();
    });
    EngineFeed *feed = EngineFeed::instance();
    connect(feed, &EngineFeed::tick, this, &PhaseScope::pollPhase);
    connect(feed, &EngineFeed::engineChanged, this, &PhaseScope::pollPhase);
    subscribeWhileShown(this, feed);
}

QRectF PhaseScope::scopeRect() const
{
    // Leaves 2 pixels on each side of the shorter dimension: a 300 x 200 widget gives a side of
    // 196 at (52, 2). The floor of 20 keeps the scale in rebuildPoints positive in a tiny widget.
    const double side = std::max(std::min(width(), height()) - 4, 20);
    return {(width() - side) / 2.0, (height() - side) / 2.0, side, side};
}

void PhaseScope::setMidSide(bool on)
{
    if (on == m_midSide)
        return;
    m_midSide = on;
    m_backgroundDirty = true;
    rebuildPoints();
    update();
}

void PhaseScope::pollPhase()
{
    bool mono = false;
    if (EngineFeed::liveAnalysis())
        if (const std::shared_ptr<engine::TrackMeter> master = EngineFeed::trackMeter(0))
            mono = master->channelCount() == 1;
    const engine::PhaseBlock *block = EngineFeed::instance()->phaseBlock();
    // A one-channel master or no block counts as no points. The clamp keeps the copy below within
    // the fixed kPoints arrays.
    const int count = mono || !block ? 0 : std::clamp(block->count, 0, kPoints);
    // Feed ticks that bring the same bytes, or still nothing, end here without a repaint. A
    // changed mono state goes on even with equal counts, because the background text depends on
    // it.
    if (count == m_pointCount) {
        if (mono != m_monoMaster) {
            m_monoMaster = mono;
            m_backgroundDirty = true;
        } else if (count == 0
                   || std::memcmp(block->points.data(), m_blockPoints.data(), sizeof(dsp::ScopePoint) * size_t(count)) == 0) {
            return;
        }
    } else if (mono != m_monoMaster) {
        m_monoMaster = mono;
        m_backgroundDirty = true;
    }
    m_pointCount = count;
    if (count > 0)
        std::memcpy(m_blockPoints.data(), block->points.data(), sizeof(dsp::ScopePoint) * size_t(count));
    rebuildPoints();
    update();
}

void PhaseScope::rebuildPoints()
{
    const QRectF r = scopeRect();
    const QPointF c = r.center();
    // A coordinate of sqrt(2) lands 2 pixels inside the edge: with a side of 196 the scale is 96 /
    // 1.414 = 67.9, and 1.414 maps to 96 of the 98 available. Points further out are clamped to
    // the border.
    const double s = (r.width() * 0.5 - 2.0) / std::sqrt(2.0);
    // Mid/side mirrors the figure left to right; y is subtracted below in both modes because
    // widget coordinates grow downwards.
    const double flip = m_midSide ? -1.0 : 1.0;
    for (int i = 0; i < m_pointCount; ++i) {
        const dsp::ScopePoint &p = m_blockPoints[size_t(i)];
        m_pixelPoints[size_t(i)] = {std::clamp(c.x() + p.x * s * flip, r.left(), r.right()),
                                    std::clamp(c.y() - p.y * s, r.top(), r.bottom())};
    }
}

void PhaseScope::resizeEvent(QResizeEvent *event)
{
    // Needs no update() of its own, since Qt sends a paint event after a resize.
    QWidget::resizeEvent(event);
    m_backgroundDirty = true;
    rebuildPoints();
}

void PhaseScope::paintBackground()
{
    const qreal ratio = devicePixelRatioF();
    // Sized in device pixels so that lines and text stay sharp on scaled displays. The minimum of
    // 1 avoids a null pixmap, which cannot be painted on.
    m_background = QPixmap(QSize(std::max(width(), 1), std::max(height(), 1)) * ratio);
    m_background.setDevicePixelRatio(ratio);
    m_background.fill(Theme::color(Theme::panel));
    QPainter p(&m_background);
    p.setRenderHint(QPainter::Antialiasing);
    p.setFont(Theme::smallFont());
    const QRectF r = scopeRect();
    const QPointF c = r.center();
    p.fillRect(r, Theme::color(Theme::histogramBackground));
    const QPen grid(Theme::color(Theme::graphGrid), 1);
    const QPen axis(Theme::color(Theme::borderLight), 1);
    // The brighter pen marks the axes of the current orientation: the upright cross for mid/side,
    // the diagonals for left/right.
    p.setPen(m_midSide ? axis : grid);
    p.drawLine(QPointF(c.x(), r.top()), QPointF(c.x(), r.bottom()));
    p.drawLine(QPointF(r.left(), c.y()), QPointF(r.right(), c.y()));
    p.setPen(m_midSide ? grid : axis);
    p.drawLine(r.topLeft(), r.bottomRight());
    p.drawLine(r.topRight(), r.bottomLeft());
    p.setPen(Theme::color(Theme::border));
    p.setBrush(Qt::NoBrush);
    p.drawRect(r.adjusted(0.5, 0.5, -0.5, -0.5));
    p.setPen(Theme::color(Theme::textDim));
    const QFontMetrics metrics(p.font());
    if (m_monoMaster) {
        p.drawText(r, Qt::AlignCenter, tr("Mono signal"));
    } else if (m_midSide) {
        p.drawText(QPointF(c.x() + 4, r.top() + metrics.ascent() + 3), tr("+M"));
        const QString side = tr("+S");
        p.drawText(QPointF(r.right() - 5 - metrics.horizontalAdvance(side), c.y() - 4), side);
    } else {
        const double baseline = r.top() + metrics.ascent() + 3;
        p.drawText(QPointF(r.left() + 5, baseline), tr("L"));
        const QString right = tr("R");
        p.drawText(QPointF(r.right() - 5 - metrics.horizontalAdvance(right), baseline), right);
    }
    m_backgroundDirty = false;
}

void PhaseScope::paintEvent(QPaintEvent *)
{
    if (m_backgroundDirty || m_background.isNull())
        paintBackground();
    QPainter p(this);
    p.drawPixmap(0, 0, m_background);
    if (m_pointCount <= 0)
        return;
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(m_dotColor);
    for (int i = 0; i < m_pointCount; ++i)
        p.drawEllipse(m_pixelPoints[size_t(i)], 1.1, 1.1);
}

} // namespace cv::ui::panels
