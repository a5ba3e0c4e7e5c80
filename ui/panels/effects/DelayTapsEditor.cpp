/*
 * Shows a delay's repeats as stems whose times come from milliseconds or from note values and
 * tempo, and whose levels come from mix and feedback. The editor's refresh hands the state to
 * setState, which derives times, ratio and mix; the level, count, axis and handle methods all
 * compute from those members on demand. A drag writes a delay time to the binding and sees it
 * again through refresh. The time axis holds still during the drag and is fitted when it ends.
 */
#include "ui/panels/effects/DelayTapsEditor.h"

#include "ui/kit/Theme.h"
#include "ui/panels/effects/EffectBinding.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <cmath>

namespace cv::ui::panels {

namespace {

// Note values of "noteLeft" and "noteRight" in beats: whole to sixteenth, then dotted, then
// triplets.
constexpr std::array<double, 12> kNoteBeats = {4.0, 2.0, 1.0, 0.5, 0.25, 0.125, 3.0, 1.5, 0.75,
                                               2.0 / 3.0, 1.0 / 3.0, 1.0 / 6.0};
// Up to 24 repeats are drawn, but the axis stretches for no more than 8 of them; drawContent drops
// those beyond its end.
constexpr int kMaxRepeats = 24;
constexpr int kMaxAxisRepeats = 8;

double noteBeats(double index)
{
    // Rounds to the nearest entry and clamps to the table, so 3 gives half a beat and an index
    // past the end gives the last entry.
    return kNoteBeats[size_t(std::clamp<long>(std::lround(index), 0, long(kNoteBeats.size()) - 1))];
}

} // namespace

DelayTapsPlot::DelayTapsPlot(EffectBinding *binding, QWidget *parent)
    : MoreHandlePlot(binding, parent),
      m_hasFeedback(binding && binding->findParameter(QStringLiteral("feedback"))),
      m_leftName(tr("Left")),
      m_rightName(tr("Right"))
{
    setObjectName(QStringLiteral("delayPlot"));
    setDbAxis(floorDb, 0.0, 12.0);
    updateTimeAxis();
}

void DelayTapsPlot::setState(const core::ParamValues &state, int channels)
{
    m_synced = state.number(QStringLiteral("sync")) >= 0.5;
    m_timeLeft = state.number(QStringLiteral("timeLeft"));
    m_timeRight = state.number(QStringLiteral("timeRight"));
    if (m_synced) {
        // At tempo 120 a beat lasts 500 ms, so half a beat gives 250 ms. The lower limit of 1
        // prevents a division by zero.
        const double beatMs = 60000.0 / std::max(1.0, state.number(QStringLiteral("tempo")));
        m_timeLeft = noteBeats(state.number(QStringLiteral("noteLeft"))) * beatMs;
        m_timeRight = noteBeats(state.number(QStringLiteral("noteRight"))) * beatMs;
    }
    // The two percentages add up: 40 and 20 give 0.6. The cap of 0.98 keeps the ratio below 1, so
    // each repeat is quieter than the one before.
    m_feedbackRatio = std::clamp(
        (state.number(QStringLiteral("feedback")) + state.number(QStringLiteral("crossFeedback"))) / 100.0,
        0.0, 0.98);
    m_mix = std::clamp(state.number(QStringLiteral("mix")) / 100.0, 0.0, 1.0);
    m_channels = std::clamp(channels, 1, 2);
    setCaption(m_synced ? tr("Synced to tempo") : QString());
    // Rescaling during a drag would change the time under a resting pointer, so the axis waits for
    // dragFinished.
    if (dragIndex() < 0)
        updateTimeAxis();
    update();
}

double DelayTapsPlot::repeatLevel(int n) const
{
    // Stands in for the logarithm of zero and lies far below the floor, so no repeat is counted.
    if (m_mix <= 0.0)
        return -200.0;
    const double first = 20.0 * std::log10(m_mix);
    if (n <= 1)
        return first;
    if (m_feedbackRatio <= 0.0)
        return first - 200.0;
    // Each further repeat adds the feedback ratio in dB. With mix and ratio both 0.5, the first is
    // at about -6 dB and the third at about -18 dB.
    return first + (n - 1) * 20.0 * std::log10(m_feedbackRatio);
}

int DelayTapsPlot::repeatCount() const
{
    if (m_mix <= 0.0)
        return 0;
    const int most = m_hasFeedback ? kMaxRepeats : 1;
    int n = 0;
    // Levels never rise with n, so the first one at or below the floor ends the count. With mix
    // and ratio both 0.5, repeat 7 is at about -42.1 dB and repeat 8 at about -48.2 dB, which
    // gives 7.
    while (n < most && repeatLevel(n + 1) > floorDb)
        ++n;
    return n;
}

void DelayTapsPlot::updateTimeAxis()
{
    const double longest = m_channels == 2 ? std::max(m_timeLeft, m_timeRight) : m_timeLeft;
    const int n = std::max(1, std::min(repeatCount(), kMaxAxisRepeats));
    // Leaves 15 percent free after the last fitted repeat: 7 repeats of 250 ms give 2012.5 ms. The
    // 50 ms minimum keeps the axis from collapsing at very short times.
    const double span = std::max(50.0, n * longest * 1.15);
    if (std::fabs(span - m_axisSpan) < 1e-9)
        return;
    m_axisSpan = span;
    setLinearAxis(0.0, span, 6, QStringLiteral(" ms"));
}

QPointF DelayTapsPlot::handlePosition(int index) const
{
    const double level = m_mix > 0.0 ? std::max(floorDb, 20.0 * std::log10(m_mix)) : floorDb;
    // The right handle sits 16 pixels below the left so that equal times do not hide one of them.
    // Holding the left one 16 pixels above the bottom keeps both inside the plot.
    const double y = std::min(yToPixel(level), plotRect().bottom() - 16.0) + (index == 1 ? 16.0 : 0.0);
    return {xToPixel(index == 1 ? m_timeRight : m_timeLeft), y};
}

bool DelayTapsPlot::handleEnabled(int) const
{
    // Synced times are worked out from note values, so dragging a time in milliseconds would have
    // no effect on them.
    return !m_synced;
}

QString DelayTapsPlot::moveUndoText(int index) const
{
    return index == 1 ? tr("Edit Right Delay Time") : tr("Edit Left Delay Time");
}

void DelayTapsPlot::moveHandle(int index, QPointF pos)
{
    if (EffectBinding *b = binding())
        b->setValue(index == 1 ? QStringLiteral("timeRight") : QStringLiteral("timeLeft"), xFromPixel(pos.x()));
}

void DelayTapsPlot::dragFinished()
{
    updateTimeAxis();
}

void DelayTapsPlot::drawContent(QPainter &painter)
{
    const QRectF plot = plotRect();
    painter.save();
    clipToPlot(painter);
    const int repeats = repeatCount();
    // Goes from right to left so that the left channel is painted on top; the sideways offset
    // below keeps stems with equal times apart.
    for (int c = m_channels - 1; c >= 0; --c) {
        const QColor color = seriesColor(c);
        const double offset = m_channels == 1 ? 0.0 : (c == 0 ? -1.5 : 1.5);
        const double time = c == 0 ? m_timeLeft : m_timeRight;
        QPen pen(color, 2.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
        for (int r = 1; r <= repeats; ++r) {
            const double t = r * time;
            if (t > xMax())
                break;
            const QPointF top(xToPixel(t) + offset, yToPixel(repeatLevel(r)));
            painter.setPen(pen);
            painter.drawLine(QPointF(top.x(), plot.bottom()), top);
            painter.setPen(Qt::NoPen);
            painter.setBrush(color);
            painter.drawEllipse(top, 2.5, 2.5);
        }
    }
    // A full mix has no dry part, and its logarithm would be minus infinity.
    if (m_mix < 1.0) {
        const double dry = std::max(floorDb, 20.0 * std::log10(1.0 - m_mix));
        painter.setPen(QPen(Theme::color(Theme::textBright), 2.0));
        painter.drawLine(QPointF(plot.left() + 1.0, plot.bottom()), QPointF(plot.left() + 1.0, yToPixel(dry)));
    }
    if (m_channels == 2) {
        const QFontMetricsF metrics(font());
        double x = plot.right() - 6.0;
        const double baseline = plot.top() + metrics.ascent() + 3.0;
        // Names are laid out from the right edge inwards, so the right channel's comes first and
        // they read left to right.
        for (int c = 1; c >= 0; --c) {
            const QString &name = c == 0 ? m_leftName : m_rightName;
            const double width = metrics.horizontalAdvance(name);
            painter.setPen(seriesColor(c));
            painter.drawText(QPointF(x - width, baseline), name);
            x -= width + 10.0;
        }
    }
    // Ends the clipping before the handles are drawn, so a handle at the edge is not cut off.
    painter.restore();
    if (m_synced)
        return;
    const int active = dragIndex() >= 0 ? dragIndex() : hoverIndex();
    for (int c = m_channels - 1; c >= 0; --c)
        drawHandle(painter, handlePosition(c), seriesColor(c), c == active, QString());
}

DelayTapsEditor::DelayTapsEditor(EffectBinding *binding, const EditorServices &services, QWidget *parent)
    : CustomEditor(binding, services, parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_plot = new DelayTapsPlot(binding, this);
    m_plot->setToolTip(tr("The repeats over time. Drag the first repeat of a channel to set its delay time."));
    layout->addWidget(m_plot, 1);
    refresh();
}

void DelayTapsEditor::refresh()
{
    if (EffectBinding *b = binding())
        m_plot->setState(b->stateWithDefaults(), b->channelCount());
}

} // namespace cv::ui::panels
