/*
 * Draws a track's levels as vertical bars from a copy of the engine's meter record. poll takes
 * that copy and asks for a repaint only when something visible moved; paintEvent then works from
 * the copied numbers alone and never touches the record. A left click sends a reset request to the
 * record and puts out the local clip light at once.
 */
#include "ui/multitrack/LevelMeter.h"

#include "engine/TrackMeter.h"
#include "ui/kit/Theme.h"
#include "ui/multitrack/DisplayHelpers.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace cv::ui::multitrack {

namespace {

// Stands for no signal. It lies below kBottomDb, so fraction gives 0 and nothing is drawn for it.
constexpr float kFloorDb = -144.0f;
constexpr float kBottomDb = -60.0f;
constexpr double kMeterRangeDb = 66.0; // -60 .. +6
constexpr double kYellowFrom = 51.0 / 66.0; // -9 dB
constexpr double kRedFrom = 59.0 / 66.0;    // -1 dB
// Smaller moves are not worth a repaint on every tick.
constexpr float kRepaintDb = 0.05f;

// Maps decibels to a share of the bar's height: -60 gives 0, -27 gives 33 / 66 = 0.5, and +6 or
// more gives 1.
double fraction(double db)
{
    return std::clamp((db + 60.0) / kMeterRangeDb, 0.0, 1.0);
}

} // namespace

MeterBar::MeterBar(QWidget *parent) : QWidget(parent)
{
    m_peak.fill(kFloorDb);
    m_hold.fill(kFloorDb);
    m_rms.fill(kFloorDb);
    setToolTip(QCoreApplication::translate("cv::ui::multitrack::MeterBar", "Level. Click to reset the clip indicator."));
    Theme::updateOnChange(this);
}

MeterBar::~MeterBar() = default;

void MeterBar::setMeter(std::shared_ptr<engine::TrackMeter> meter)
{
    // A null meter is accepted: poll then sees zero channels and sets every level back to the
    // floor.
    if (meter == m_meter)
        return;
    m_meter = std::move(meter);
    poll();
}

void MeterBar::poll()
{
    bool repaint = false;
    // The clamp keeps the channel index inside the fixed arrays here and in paintEvent.
    const int channels = m_meter ? std::clamp(m_meter->channelCount(), 0, kMaxChannels) : 0;
    if (channels != m_channels) {
        m_channels = channels;
        repaint = true;
    }
    bool clip = false;
    // Runs over all slots, not just the channels in use, so a channel that falls away goes back to
    // the floor.
    for (int c = 0; c < kMaxChannels; ++c) {
        const size_t i = size_t(c);
        float peak = kFloorDb;
        float hold = kFloorDb;
        float rms = kFloorDb;
        if (c < channels) {
            const engine::TrackMeter::Level level = m_meter->read(c);
            peak = level.peakDb;
            hold = level.holdDb;
            rms = level.rmsDb;
            clip = clip || level.overs != 0;
        }
        // Levels are compared with the last stored ones, which stay as they are while the move is
        // small. A slow drift therefore adds up: two steps of 0.03 dB in one direction make 0.06
        // and pass the limit.
        if (std::fabs(peak - m_peak[i]) > kRepaintDb || std::fabs(hold - m_hold[i]) > kRepaintDb
            || std::fabs(rms - m_rms[i]) > kRepaintDb) {
            // Changes wholly below the meter's floor are stored but not drawn.
            if (std::max({peak, m_peak[i], hold, m_hold[i]}) > kBottomDb)
                repaint = true;
            m_peak[i] = peak;
            m_hold[i] = hold;
            m_rms[i] = rms;
        }
    }
    if (clip != m_clipLit) {
        m_clipLit = clip;
        repaint = true;
    }
    if (repaint)
        update();
}

void MeterBar::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    if (m_meter)
        m_meter->requestReset();
    // Lights out at once, before the engine has cleared its counts on its next block.
    if (m_clipLit) {
        m_clipLit = false;
        update();
    }
}

void MeterBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Theme::color(Theme::input));
    const QColor groove = Theme::color(Theme::sliderGroove);
    painter.fillRect(QRect(0, 0, width(), 4), m_clipLit ? Theme::color(Theme::error) : groove);

    const QRect area(0, 5, width(), height() - 5);
    const int W = area.width();
    const int H = area.height();
    if (W <= 0 || H <= 0)
        return;
    const int bottom = area.top() + H - 1;
    const int lanes = std::max(m_channels, 1);
    // Both edges are rounded from the bottom and then subtracted, so neighbouring ranges meet
    // without gap or overlap. With H = 75, yellow starts at row 58 and red at row 67, which leaves
    // 9 yellow rows.
    const auto range = [&](int left, int laneWidth, double f0, double f1, const QColor &colour) {
        const int top = int(std::lround(H * f1));
        const int rows = top - int(std::lround(H * f0));
        if (rows > 0)
            painter.fillRect(QRect(left, bottom - top + 1, laneWidth, rows), colour);
    };
    const QColor dimGreen = mixColor(Theme::color(Theme::success), groove, 0.35);
    const QColor dimYellow = mixColor(Theme::color(Theme::warning), groove, 0.35);
    for (int i = 0; i < lanes; ++i) {
        // Taking each lane's edges from the full width spreads the remainder: 14 pixels for three
        // lanes start at 0, 4 and 9. All but the last lane give up one pixel as a gap, so the
        // widths are 3, 4 and 5.
        const int left = i * W / lanes;
        int laneWidth = (i + 1) * W / lanes - left;
        if (lanes > 1 && i + 1 < lanes)
            laneWidth -= 1;
        painter.fillRect(QRect(left, area.top(), laneWidth, H), groove);
        if (m_channels == 0)
            continue;
        const size_t c = size_t(i);
        const double peak = fraction(m_peak[c]);
        if (peak > 0.0)
            range(left, laneWidth, 0.0, std::min(peak, kYellowFrom), dimGreen);
        if (peak > kYellowFrom)
            range(left, laneWidth, kYellowFrom, std::min(peak, kRedFrom), dimYellow);
        if (peak > kRedFrom)
            range(left, laneWidth, kRedFrom, peak, Theme::color(Theme::error));
        // Painted over the peak in full colours, so the dim part still showing is the stretch
        // between RMS and peak.
        const double rms = fraction(m_rms[c]);
        if (rms > 0.0)
            range(left, laneWidth, 0.0, std::min(rms, kYellowFrom), Theme::color(Theme::success));
        if (rms > kYellowFrom)
            range(left, laneWidth, kYellowFrom, std::min(rms, kRedFrom), Theme::color(Theme::warning));
        // The marker is a band 1.5 pixels high before rounding, with its lower edge held at 0. It
        // turns to the error colour at -1 dB, where the red range begins.
        const double hold = fraction(m_hold[c]);
        if (hold > 0.0)
            range(left, laneWidth, std::max(hold - 1.5 / std::max(H, 1), 0.0), hold,
                  Theme::color(m_hold[c] >= -1.0f ? Theme::error : Theme::textBright));
    }
}

} // namespace cv::ui::multitrack
