/*
 * Turns engine meter readings into horizontal level bars and handles the clicks and menu that go
 * with them. pollMeters picks the meter, copies its levels into per-channel arrays and asks for a
 * repaint if something changed; a new channel count goes through layoutBars first. layoutBars
 * computes the rectangles and scale ticks that painting, hit testing and xOf share, so it has to
 * run after a change of size, range or channel count. Painting has two layers: a cached pixmap
 * with the fixed parts, rebuilt when marked dirty, and the moving levels drawn over it.
 */
#include "ui/panels/analysis/LevelsBars.h"

#include "core/ChannelLayout.h"
#include "core/NumberText.h"
#include "engine/TrackMeter.h"
#include "ui/kit/Theme.h"
#include "ui/kit/ThemeNotifier.h"
#include "ui/panels/framework/EngineFeed.h"
#include "ui/panels/framework/PanelDialogs.h"

#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <climits>
#include <cmath>

namespace cv::ui::panels {

namespace {

constexpr float kFloorDb = -144.0f;
// Kept in ascending order: snapRange depends on it to give the smaller of two equally near ranges.
constexpr int kRanges[] = {24, 36, 48, 60, 72, 96, 120};

// The added 0.5 makes the cast to int round to nearest instead of cutting off: 100 and 51 give 50
// + 25.5 + 0.5 = 76.
QColor mixHalf(const QColor &a, const QColor &b)
{
    return QColor(int(a.red() * 0.5 + b.red() * 0.5 + 0.5), int(a.green() * 0.5 + b.green() * 0.5 + 0.5),
                  int(a.blue() * 0.5 + b.blue() * 0.5 + 0.5));
}

} // namespace

LevelsBars::LevelsBars(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("levelsBars"));
    // Qt does not clear the background before painting, so paintEvent has to cover the whole
    // widget; the background pixmap, filled with the panel colour, does that.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setToolTip(tr("Click a clip indicator or double-click the meter to reset. Right-click for options."));
    m_meterFont = Theme::smallFont();
    m_peakDb.fill(kFloorDb);
    m_rmsDb.fill(kFloorDb);
    m_holdDb.fill(kFloorDb);
    m_maxDb.fill(kFloorDb);
    // INT_MIN stands for the "-inf" text set below, so the two agree from the start and pollMeters
    // builds no text until a real level arrives.
    m_readoutTenths.fill(INT_MIN);
    m_readout.fill(QStringLiteral("-inf"));
    computeColors();
    connect(ThemeNotifier::instance(), &ThemeNotifier::changed, this, [this] {
        computeColors();
        m_backgroundDirty = true;
        update();
    });
    EngineFeed *feed = EngineFeed::instance();
    connect(feed, &EngineFeed::tick, this, &LevelsBars::pollMeters);
    // The held meter is let go before polling, so that the widget keeps no share in a meter picked
    // before the change.
    connect(feed, &EngineFeed::engineChanged, this, [this] {
        m_shownMeter.reset();
        pollMeters();
    });
    subscribeWhileShown(this, feed);
    // Picks the source and reads the levels at once, without waiting for the first tick.
    pollMeters();
}

LevelsBars::~LevelsBars() = default;

int LevelsBars::snapRange(int db)
{
    // The search starts from 60 and replaces it on a strictly smaller distance: 66 is 6 away from
    // both 60 and 72 and stays 60, while 84 is 12 away from both 72 and 96 and becomes 72.
    int best = 60;
    for (int candidate : kRanges)
        if (std::abs(candidate - db) < std::abs(best - db))
            best = candidate;
    return best;
}

void LevelsBars::setRange(int db)
{
    const int snapped = snapRange(db);
    if (snapped == m_rangeDb)
        return;
    m_rangeDb = snapped;
    // The tick spacing depends on the range and the grid lines are part of the cached background,
    // so a repaint alone would leave the old scale standing.
    layoutBars();
}

void LevelsBars::setMeterInput(bool on)
{
    if (on == m_meterInput)
        return;
    m_meterInput = on;
    // Acknowledged clip counts belong to the meter they were read from. Kept across a change of
    // source, they could hide a clip of the new one whose count happens to be equal.
    m_shownMeter.reset();
    m_acknowledged.fill(false);
    pollMeters();
    update();
}

void LevelsBars::setIdleChannels(int channels)
{
    if (channels == m_idleChannels)
        return;
    m_idleChannels = channels;
    // Polls at once because the layout may have to change while nothing plays, without waiting for
    // a tick.
    pollMeters();
}

void LevelsBars::setShowRms(bool on)
{
    if (on != m_showRms) {
        m_showRms = on;
        update();
    }
}

void LevelsBars::setShowPeakHold(bool on)
{
    if (on != m_showPeakHold) {
        m_showPeakHold = on;
        update();
    }
}

bool LevelsBars::clipLit(int channel) const
{
    // The bounds are tested first, so an index outside the shown channels gives false and never
    // reaches the arrays.
    return channel >= 0 && channel < m_shownChannels && m_clipCount[size_t(channel)] > 0
           && !m_acknowledged[size_t(channel)];
}

void LevelsBars::pollMeters()
{
    std::shared_ptr<engine::TrackMeter> meter;
    bool inputMissing = false;
    if (m_meterInput) {
        meter = EngineFeed::inputMeter();
        // Input metering without a meter leads to zero channels below, which paintBackground shows
        // as "No input".
        inputMissing = !meter;
    } else if (EngineFeed::liveAnalysis()) {
        // Track 0 stands for the master, so metering the selected track with none selected also
        // reads the master.
        meter = EngineFeed::trackMeter(m_meterTrack ? m_selectedTrack : 0);
    }
    // The master's meter keeps the layout of what played last until the next play: while
    // nothing plays, a meter of another layout than the active item's is not shown.
    const bool master = !m_meterInput && (!m_meterTrack || m_selectedTrack == 0);
    const EngineFeed::Hooks &engine = EngineFeed::hooks();
    // Counts as sounding also while the readingsFalling hook returns true, so the last meter stays
    // up after the engine stops running. The hook may be unset and is tested before the call.
    const bool sounding = EngineFeed::instance()->isRunning() || (engine.readingsFalling && engine.readingsFalling());
    const bool idle = master && m_idleChannels > 0 && !sounding;
    if (idle && meter && meter->channelCount() != m_idleChannels)
        meter.reset();
    // Channel count for when there is no meter: none for the input, the idle layout for an idle
    // master, otherwise a stereo pair. With 6 idle channels and a 2-channel meter left over, the
    // meter was dropped above and six bars appear.
    const int unmetered = m_meterInput ? 0 : idle ? std::min(m_idleChannels, kMaxChannels) : 2;
    const int channels = meter ? std::clamp(meter->channelCount(), 0, kMaxChannels) : unmetered;
    if (channels != m_shownChannels || inputMissing != m_inputMissing) {
        m_shownChannels = channels;
        m_inputMissing = inputMissing;
        // Acknowledgements are stored by channel index, and an index may mean another channel in
        // the new layout.
        m_acknowledged.fill(false);
        layoutBars();
    }
    // Moved only now, since the channel count above is still read from the local pointer, which is
    // empty after this line.
    m_shownMeter = std::move(meter);

    bool changed = false;
    for (int c = 0; c < m_shownChannels; ++c) {
        const size_t i = size_t(c);
        // Without a meter the channel takes the values of a default-constructed Level, so readings
        // of an earlier source do not linger.
        engine::TrackMeter::Level level;
        if (m_shownMeter)
            level = m_shownMeter->read(c);
        const quint32 clips = m_shownMeter ? quint32(level.overs) : 0;
        // Compared before the arrays are overwritten; if nothing differs, the tick causes no
        // repaint.
        changed = changed || level.peakDb != m_peakDb[i] || level.holdDb != m_holdDb[i] || level.rmsDb != m_rmsDb[i]
                  || level.maxDb != m_maxDb[i] || clips != m_clipCount[i];
        m_peakDb[i] = level.peakDb;
        m_holdDb[i] = level.holdDb;
        m_rmsDb[i] = level.rmsDb;
        m_maxDb[i] = level.maxDb;
        m_clipCount[i] = clips;
        // A count that moved since the reset ends the acknowledgement. Reset at 5, the light stays
        // off while the count is 5 and returns at 6; if the count drops to 0 the light is off
        // anyway and the next clip shows.
        if (m_acknowledged[i] && clips != m_acknowledgedClips[i])
            m_acknowledged[i] = false;
        // Comparing whole tenths avoids building a string for changes the readout cannot show:
        // -3.14 and -3.11 both give -31. Levels at or below the floor map to INT_MIN, shown as
        // "-inf".
        const int tenths = m_maxDb[i] <= kFloorDb ? INT_MIN : int(std::lround(m_maxDb[i] * 10.0));
        if (tenths != m_readoutTenths[i]) {
            m_readoutTenths[i] = tenths;
            m_readout[i] = tenths == INT_MIN ? QStringLiteral("-inf") : core::fixedText(tenths / 10.0, 1);
            changed = true;
        }
    }
    if (changed)
        update();
}

// Resets all shown channels, whichever one was clicked. The meter is only asked to reset, so the
// present clip counts are acknowledged here to put the lights out at once, before the meter has
// acted on the request.
void LevelsBars::resetIndicators()
{
    if (!m_shownMeter)
        return;
    for (int c = 0; c < m_shownChannels; ++c) {
        m_shownMeter->requestReset(c);
        m_acknowledged[size_t(c)] = m_clipCount[size_t(c)] != 0;
        m_acknowledgedClips[size_t(c)] = m_clipCount[size_t(c)];
    }
    update();
}

QString LevelsBars::channelLabel(int channel) const
{
    if (m_shownChannels == 1)
        return QStringLiteral("M");
    return core::channelName(core::fromChannelCount(m_shownChannels), channel);
}

void LevelsBars::computeColors()
{
    m_base = Theme::color(Theme::histogramBackground);
    m_low = Theme::color(Theme::success);
    m_mid = Theme::color(Theme::warning);
    m_high = Theme::color(Theme::error);
    // The dim shades are for the peak bar when the RMS bar is drawn over it in full colour.
    m_lowDim = mixHalf(m_low, m_base);
    m_midDim = mixHalf(m_mid, m_base);
    m_highDim = mixHalf(m_high, m_base);
    m_clip = Theme::color(Theme::error);
    m_readoutColor = Theme::color(Theme::text);
}

// Maps -range to the left edge and 0 dB to the right edge, clamping levels beyond them. With a
// range of 60 and a bar of width 300 starting at 1, -12 dB gives 1 + 300 * 48 / 60 = 241. Bar 0
// serves for all channels because the bars share their left edge and width.
int LevelsBars::xOf(double db) const
{
    const QRect &bar = m_barRect[0];
    return int(bar.left() + bar.width() * std::clamp((db + m_rangeDb) / m_rangeDb, 0.0, 1.0));
}

void LevelsBars::layoutBars()
{
    const int w = width();
    const int h = height();
    const int channels = m_shownChannels;
    const int n = std::max(channels, 1);
    const QFontMetrics metrics(m_meterFont);
    const int fh = metrics.height();
    // The scale is dropped unless the height left over holds n bars of 5 pixels with 1 pixel
    // between them, which is 5n + (n - 1) = 6n - 1.
    m_scaleHeight = h - (fh + 2) >= 6 * n - 1 ? fh + 2 : 0;
    const int avail = std::max(h - m_scaleHeight, 2);
    // Bar height if the gaps were 2 pixels; under 6 the gaps shrink to 1 to leave more for the
    // bars. With 48 pixels, 2 channels give 23 and a gap of 2, while 8 channels give 4, so the gap
    // is 1 and the bars get 41 / 8 = 5.
    const int per = (avail - 2 * n + 2) / n;
    const int gap = per >= 6 ? 2 : 1;
    const int gaps = gap * (n - 1);
    const int bar = std::clamp((avail - gaps) / n, 2, 24);
    const int block = bar * n + gaps;
    const int top = std::max((avail - block) / 2, 0);

    m_showLabels = bar >= 8 && w >= 180 && channels >= 1;
    int readoutColumn = 0;
    int readoutBox = 0;
    m_labelWidth = 0;
    if (m_showLabels) {
        for (int c = 0; c < channels; ++c)
            m_labelWidth = std::max(m_labelWidth, metrics.horizontalAdvance(channelLabel(c)));
        m_labelWidth += 6;
        readoutColumn = metrics.horizontalAdvance(QStringLiteral("-00.0")) + 6;
        readoutBox = metrics.horizontalAdvance(QStringLiteral("-00.0")) + 4;
    }
    const int clip = std::clamp(bar, 4, 10);
    const int barLeft = std::max(m_labelWidth, 1);
    // Leaves 2 pixels before the clip box and a margin at the right edge, but never makes the bar
    // narrower than 10. At width 170 without labels and with a clip box of 10, the bar spans 1 to
    // 157 and the clip box 159 to 169.
    const int barWidth = std::max(barLeft + 10, w - clip - readoutColumn - 3) - barLeft;
    const int clipX = barLeft + barWidth + 2;
    const int readoutX = clipX + clip;
    // Runs over all possible channels so that rectangles of channels no longer shown become empty.
    // The readout box reaches 4 pixels above and below its bar, giving the text room on low bars.
    for (int c = 0; c < kMaxChannels; ++c) {
        const int y = top + c * (bar + gap);
        const size_t i = size_t(c);
        m_barRect[i] = c < channels ? QRect(barLeft, y, barWidth, bar) : QRect();
        m_clipRect[i] = c < channels ? QRect(clipX, y, clip, bar) : QRect();
        m_readoutRect[i] = c < channels ? QRect(readoutX, y - 4, readoutBox, bar + 8) : QRect();
    }
    // With no channels, rectangle 0 becomes the area of the "No input" text, and xOf still has a
    // valid bar to work from.
    if (channels == 0)
        m_barRect[0] = QRect(1, top, std::max(w - 2, 10), block);

    // Takes the smallest step whose ticks lie at least one label apart, or 48 if none does. At
    // range 60 and width 300 a dB is 5 pixels, so with a label space of 32 the step 6 (30 pixels)
    // fails and 12 (60 pixels) is taken.
    int step = 48;
    const int labelSpace = metrics.horizontalAdvance(QStringLiteral("-000")) + 8;
    for (int candidate : {3, 6, 12, 24})
        if (double(candidate) * barWidth / m_rangeDb >= labelSpace) {
            step = candidate;
            break;
        }
    m_ticks.clear();
    for (int t = 0; t >= -m_rangeDb; t -= step)
        m_ticks.append(t);
    m_backgroundDirty = true;
    update();
}

void LevelsBars::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutBars();
}

void LevelsBars::paintBackground()
{
    // The pixmap is sized in device pixels and told its ratio, so the painting below can use
    // widget coordinates and stay sharp on scaled displays.
    const qreal ratio = devicePixelRatioF();
    m_background = QPixmap(QSize(std::max(width(), 1), std::max(height(), 1)) * ratio);
    m_background.setDevicePixelRatio(ratio);
    m_background.fill(Theme::color(Theme::panel));
    QPainter p(&m_background);
    p.setFont(m_meterFont);
    const QFontMetrics metrics(m_meterFont);
    const QColor dim = Theme::color(Theme::textDim);
    // Returning here also protects the scale code below, which indexes the last shown channel and
    // would go out of range with none.
    if (m_shownChannels == 0) {
        p.fillRect(m_barRect[0], m_base);
        p.setPen(dim);
        p.drawText(m_barRect[0], Qt::AlignCenter, tr("No input"));
        m_backgroundDirty = false;
        return;
    }
    for (int c = 0; c < m_shownChannels; ++c) {
        const QRect &bar = m_barRect[size_t(c)];
        p.fillRect(bar, m_base);
        p.fillRect(m_clipRect[size_t(c)], m_base);
        if (bar.height() > 5) {
            p.setPen(Theme::color(Theme::graphGrid));
            // Ticks at either end of the range are left out because they would fall on the edges
            // of the bar.
            for (int t : std::as_const(m_ticks))
                if (t != 0 && t != -m_rangeDb)
                    p.drawLine(xOf(t), bar.top(), xOf(t), bar.bottom());
        }
        if (m_showLabels) {
            p.setPen(dim);
            p.drawText(QRect(0, bar.top() - 4, m_labelWidth - 4, bar.height() + 8), Qt::AlignRight | Qt::AlignVCenter,
                       channelLabel(c));
        }
    }
    if (m_scaleHeight > 0) {
        const int bottom = m_barRect[size_t(m_shownChannels - 1)].bottom();
        // The ticks run from 0 downwards, so labels are placed from right to left. A label that
        // would come within 4 pixels of the one to its right is skipped, though its tick mark is
        // still drawn.
        int lastLeft = INT_MAX;
        for (int t : std::as_const(m_ticks)) {
            const int x = xOf(t);
            p.setPen(Theme::color(Theme::borderLight));
            p.drawLine(x, bottom + 1, x, bottom + 3);
            const QString text = QString::number(t);
            const int tw = metrics.horizontalAdvance(text);
            const int left = std::clamp(x - tw / 2, 0, std::max(width() - tw, 0));
            if (left + tw > lastLeft - 4)
                continue;
            p.setPen(dim);
            p.drawText(left, bottom + metrics.ascent() + 3, text);
            lastLeft = left;
        }
    }
    m_backgroundDirty = false;
}

void LevelsBars::paintEvent(QPaintEvent *)
{
    if (m_backgroundDirty || m_background.isNull())
        paintBackground();
    QPainter p(this);
    p.drawPixmap(0, 0, m_background);
    const int x12 = xOf(-12.0);
    const int x3 = xOf(-3.0);
    for (int c = 0; c < m_shownChannels; ++c) {
        const size_t i = size_t(c);
        const QRect &bar = m_barRect[i];
        // Fills from the left edge up to end in three colours that change at -12 and -3 dB; a zone
        // that starts beyond end has no width and is skipped. With the bar from 1 to 301 at range
        // 60 the borders are 241 and 286, so a level at 271 paints 1 to 241 low and 241 to 271
        // mid.
        const auto fillZones = [&](int end, int top, int height, bool dim) {
            const int right = bar.left() + bar.width();
            const int zones[3][2] = {{bar.left(), std::min(x12, end)}, {x12, std::min(x3, end)}, {x3, std::min(right, end)}};
            const QColor colors[3] = {dim ? m_lowDim : m_low, dim ? m_midDim : m_mid, dim ? m_highDim : m_high};
            for (int z = 0; z < 3; ++z)
                if (zones[z][1] > zones[z][0])
                    p.fillRect(zones[z][0], top, zones[z][1] - zones[z][0], height, colors[z]);
        };
        fillZones(int(xOf(m_peakDb[i]) + 0.5), bar.top(), bar.height(), m_showRms);
        if (m_showRms) {
            // The inset leaves the dim peak bar visible above and below the RMS bar: a height of
            // 23 gives 5 on each side and 13 for RMS. Bars under 6 pixels have no room for it.
            const int inset = bar.height() >= 6 ? std::max(bar.height() / 4, 1) : 0;
            fillZones(int(xOf(m_rmsDb[i]) + 0.5), bar.top() + inset, bar.height() - 2 * inset, false);
        }
        if (m_showPeakHold && m_holdDb[i] > -m_rangeDb) {
            const QColor color = m_holdDb[i] >= -3.0f ? m_high : m_holdDb[i] >= -12.0f ? m_mid : m_low;
            // Limited to the last 2 pixels of the bar, as a hold at 0 dB or above would otherwise
            // be drawn past its right end.
            p.fillRect(std::min(xOf(m_holdDb[i]), bar.left() + bar.width() - 2), bar.top(), 2, bar.height(), color);
        }
        if (clipLit(c))
            p.fillRect(m_clipRect[i], m_clip);
        if (m_showLabels) {
            p.setFont(m_meterFont);
            p.setPen(m_readoutColor);
            p.drawText(m_readoutRect[i], Qt::AlignRight | Qt::AlignVCenter, m_readout[i]);
        }
    }
}

void LevelsBars::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        for (int c = 0; c < m_shownChannels; ++c) {
            // The hit area is a little larger than the clip box, which can be as narrow as 4
            // pixels.
            if (m_clipRect[size_t(c)].adjusted(-3, -1, 3, 1).contains(event->position().toPoint())) {
                resetIndicators();
                event->accept();
                return;
            }
        }
    }
    QWidget::mousePressEvent(event);
}

void LevelsBars::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseDoubleClickEvent(event);
        return;
    }
    resetIndicators();
    event->accept();
}

// Builds the menu anew on each request, so the check marks show the present state. The setters do
// not emit optionsChanged; the menu handlers do so after them, which lets the owner apply stored
// settings without being told to save them.
void LevelsBars::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("levelsMenu"));
    QMenu *ranges = menu.addMenu(tr("Range"));
    for (int value : kRanges) {
        QAction *action = ranges->addAction(tr("%1 dB").arg(value));
        action->setObjectName(QStringLiteral("levelsRange%1").arg(value));
        action->setCheckable(true);
        action->setChecked(value == m_rangeDb);
        connect(action, &QAction::triggered, this, [this, value] {
            setRange(value);
            emit optionsChanged();
        });
    }
    menu.addSeparator();
    const auto toggle = [&](const QString &text, const char *name, bool checked, const std::function<void()> &flip) {
        QAction *action = menu.addAction(text);
        action->setObjectName(QString::fromLatin1(name));
        action->setCheckable(true);
        action->setChecked(checked);
        // The handler runs after toggle has returned, so it holds its own copy of flip and not the
        // reference parameter.
        connect(action, &QAction::triggered, this, [this, flip] {
            flip();
            emit optionsChanged();
        });
    };
    toggle(tr("Show RMS"), "levelsShowRms", m_showRms, [this] { setShowRms(!m_showRms); });
    toggle(tr("Show Peak Hold"), "levelsShowHold", m_showPeakHold, [this] { setShowPeakHold(!m_showPeakHold); });
    menu.addSeparator();
    // Only the flag changes here; the next poll picks the other meter.
    toggle(tr("Meter Selected Track"), "levelsMeterTrack", m_meterTrack, [this] { m_meterTrack = !m_meterTrack; });
    toggle(tr("Meter Input Signal"), "levelsMeterInput", m_meterInput, [this] { setMeterInput(!m_meterInput); });
    menu.addSeparator();
    QAction *reset = menu.addAction(tr("Reset Indicators"));
    reset->setObjectName(QStringLiteral("levelsReset"));
    // A reset changes no stored option, so it is connected directly and emits no optionsChanged.
    connect(reset, &QAction::triggered, this, &LevelsBars::resetIndicators);
    execMenu(&menu, event->globalPos());
    event->accept();
}

} // namespace cv::ui::panels
