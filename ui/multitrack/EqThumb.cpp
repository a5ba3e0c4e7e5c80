/*
 * Draws a small frequency response of a track's first Parametric Equalizer and lets clicks switch,
 * add or open it. refresh() reads the controller's snapshot through eqState(), works out one level
 * per plot column and asks for a repaint only if the picture changed. paintEvent() uses just those
 * stored results, so whatever alters the track has to be followed by refresh(). Clicks are decided
 * on press and carried out on release, with edits going through the controller and its session.
 */
#include "ui/multitrack/EqThumb.h"

#include "core/EffectCatalog.h"
#include "dsp/fx/filter/ParametricEq.h"
#include "model/Session.h"
#include "model/SessionData.h"
#include "ui/kit/SharedNames.h"
#include "ui/kit/Theme.h"
#include "ui/multitrack/Controller.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace cv::ui::multitrack {

namespace {

const QString &kEqId = parametricEqEffect;
// Gain at the plot's upper and lower edges; stronger boosts or cuts are drawn flat along the edge.
constexpr double kRangeDb = 18.0;

} // namespace

EqThumb::EqThumb(Controller *controller, core::Id trackId, QWidget *parent)
    : QWidget(parent), m_controller(controller), m_trackId(trackId)
{
    setObjectName(QStringLiteral("eq"));
    setCursor(Qt::PointingHandCursor);
    setToolTip(QCoreApplication::translate(
        "cv::ui::multitrack::EqThumb",
        "EQ. Click to open the track's Parametric Equalizer (added when there is none); the dot switches it off."));
    Theme::updateOnChange(this);
    refresh();
}

QRect EqThumb::plotRect() const
{
    // Leaves 17 pixels on the left for the dot. The minimum of 4 keeps the plot, and with it the
    // response list, from being empty while the widget is tiny.
    return {17, 1, std::max(width() - 18, 4), std::max(height() - 2, 4)};
}

core::Id EqThumb::findEq() const
{
    const std::shared_ptr<const model::SessionData> data = m_controller ? m_controller->snapshot() : nullptr;
    const model::Track *track = data ? data->track(m_trackId) : nullptr;
    if (!track)
        return 0;
    // The first match in rack order counts, as in eqState(), so clicks act on the equalizer that
    // is drawn. An id of 0 means none.
    for (const model::EffectInstance &effect : track->rack.effects)
        if (effect.effect == kEqId)
            return effect.id;
    return 0;
}

EqThumb::State EqThumb::eqState() const
{
    State state;
    const std::shared_ptr<const model::SessionData> data = m_controller ? m_controller->snapshot() : nullptr;
    const model::Track *track = data ? data->track(m_trackId) : nullptr;
    if (!track)
        return state;
    const auto found = std::find_if(track->rack.effects.cbegin(), track->rack.effects.cend(),
                                    [](const model::EffectInstance &e) { return e.effect == kEqId; });
    if (found == track->rack.effects.cend())
        return state;
    state.found = true;
    // A bypassed rack silences the equalizer as well, though toggleEq() flips only the effect's
    // own flag.
    state.bypassed = found->bypass || track->rack.bypass;
    state.values = found->params;
    if (const core::EffectDescriptor *descriptor = core::EffectCatalog::instance().find(kEqId))
        state.values = core::normalizeParams(*descriptor, state.values);
    // With automation off the lanes are ignored and the stored parameters are what is drawn.
    if (track->automationMode == model::AutomationMode::Off)
        return state;
    const qint64 playhead = m_controller->playheadFrame();
    for (const model::Lane &lane : track->lanes) {
        if (lane.target.kind != model::TargetKind::EffectParam || lane.target.effect != found->id || !lane.enabled
            || lane.envelope.keys.isEmpty())
            continue;
        // Replaces the stored value with the lane's value at the playhead, so the curve follows
        // automation as the playhead moves. This has to come after normalizeParams(), which works
        // on the stored values.
        state.values.numbers.insert(lane.target.param, lane.envelope.valueAt(playhead, 0.0));
    }
    return state;
}

void EqThumb::refresh()
{
    const State state = eqState();
    const int n = plotRect().width();
    const std::shared_ptr<const model::SessionData> data = m_controller ? m_controller->snapshot() : nullptr;
    const double rate = data ? data->settings.sampleRate : 48000.0;
    // Called on every tick of every strip and header: the curve is worked out again only when
    // what it is drawn from changed.
    if (m_drawn && state.found == m_eqFound && state.bypassed == m_eqBypassed && state.values == m_drawnValues
        && n == m_responseDb.size() && rate == m_drawnRate)
        return;
    // The inputs are remembered even if the curve turns out the same, so the next tick can leave
    // at the test above without computing it again.
    m_drawn = true;
    m_drawnValues = state.values;
    m_drawnRate = rate;
    QList<float> response(n, 0.0f);
    if (state.found) {
        dsp::fx::EqBand bands[dsp::fx::kEqBandCount];
        dsp::fx::readEqBands(state.values, bands);
        const double outputGain = state.values.number(QStringLiteral("outputGain"), 0.0);
        for (int i = 0; i < n; ++i) {
            // Spreads the columns evenly on a logarithmic scale from 20 Hz to 20 kHz, sampling at
            // pixel centres: halfway across is 20 x 1000^0.5, about 632 Hz.
            const double frequency = 20.0 * std::pow(1000.0, (i + 0.5) / n);
            response[i] = float(dsp::fx::eqResponseDb(bands, dsp::fx::kEqBandCount, outputGain, rate, frequency));
        }
    }
    // A parameter can change without moving the curve, for instance while the equalizer is missing
    // from view of the plot's range of columns; an equal picture needs no repaint.
    if (state.found == m_eqFound && state.bypassed == m_eqBypassed && response == m_responseDb)
        return;
    m_eqFound = state.found;
    m_eqBypassed = state.bypassed;
    m_responseDb = response;
    update();
}

void EqThumb::toggleEq()
{
    // Holding the snapshot keeps `track` and `effect` valid while the edit below runs.
    const std::shared_ptr<const model::SessionData> data = m_controller ? m_controller->snapshot() : nullptr;
    const model::Track *track = data ? data->track(m_trackId) : nullptr;
    const core::Id id = findEq();
    if (!track || id == 0 || !m_controller->isEditable())
        return;
    const model::EffectInstance *effect = track->rack.effect(id);
    m_controller->reportIfRefused(
        m_controller->session()->setEffectBypass(model::RackRef{m_trackId, 0}, id, !effect->bypass));
    // Reads the state again instead of assuming the edit went through, since it may have been
    // refused.
    refresh();
}

void EqThumb::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_pressed = true;
    // The dot's target spans the full height and 16 pixels, so it is easier to hit than the 12
    // pixel icon.
    m_pressedOnDot = QRect(0, 0, 16, height()).contains(event->position().toPoint());
}

void EqThumb::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_pressed)
        return;
    // Cleared before the bounds test, so dragging off the widget cancels the click and leaves no
    // press behind.
    m_pressed = false;
    if (!rect().contains(event->position().toPoint()) || !m_controller)
        return;
    // Without an equalizer there is nothing to switch, so a click on the dot adds and opens one
    // like a click elsewhere.
    if (m_pressedOnDot && findEq() != 0) {
        toggleEq();
        return;
    }
    core::Id id = findEq();
    if (id == 0) {
        // Only adding needs an editable session; an existing equalizer opens either way.
        if (!m_controller->isEditable())
            return;
        id = m_controller->addEffect(model::RackRef{m_trackId, 0}, kEqId, -1);
        if (id == 0)
            return;
    }
    refresh();
    m_controller->openEffectEditor(model::RackRef{m_trackId, 0}, id);
}

void EqThumb::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Theme::color(Theme::input));
    const int dotRole = !m_eqFound ? Theme::textDisabled : m_eqBypassed ? Theme::textDim : Theme::success;
    Theme::paintIcon(&painter, QRectF(2, (height() - 12) / 2, 12, 12), QStringLiteral("fx-power"), Theme::color(dotRole));
    const QRect plot = plotRect();
    QPen grid(Theme::color(Theme::graphGrid), 1, Qt::DotLine);
    grid.setCapStyle(Qt::SquareCap);
    painter.setPen(grid);
    // The half pixel puts the one-pixel line on the centre of a pixel row: top 1 and height 18
    // give 10.5.
    const double zeroY = std::floor(plot.top() + plot.height() / 2.0) + 0.5;
    painter.drawLine(QPointF(plot.left(), zeroY), QPointF(plot.left() + plot.width(), zeroY));
    if (!m_eqFound) {
        painter.setFont(Theme::smallFont());
        painter.setPen(Theme::color(Theme::textDim));
        painter.drawText(plot, Qt::AlignCenter, QStringLiteral("EQ"));
        return;
    }
    const double mid = plot.top() + plot.height() / 2.0;
    // One pixel is kept free at each edge for the pen's width. With top 1 and height 18, mid is 10
    // and half is 8, so +9 dB is drawn at y 6.
    const double half = plot.height() / 2.0 - 1.0;
    QPainterPath curve;
    for (int i = 0; i < m_responseDb.size(); ++i) {
        const QPointF point(plot.left() + i + 0.5, mid - half * std::clamp(m_responseDb.at(i) / kRangeDb, -1.0, 1.0));
        if (i == 0)
            curve.moveTo(point);
        else
            curve.lineTo(point);
    }
    if (curve.isEmpty())
        return;
    QColor colour = Theme::color(m_eqBypassed ? Theme::textDisabled : Theme::accent);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath area = curve;
    // Closes the shape along the 0 dB line, so boosts are filled above it and cuts below.
    area.lineTo(plot.left() + plot.width() + 0.5, mid);
    area.lineTo(plot.left() + 0.5, mid);
    area.closeSubpath();
    QColor fill = colour;
    fill.setAlphaF(0.25f);
    painter.fillPath(area, fill);
    QPen pen(colour, 1.3);
    pen.setCapStyle(Qt::SquareCap);
    painter.setPen(pen);
    painter.drawPath(curve);
}

} // namespace cv::ui::multitrack
