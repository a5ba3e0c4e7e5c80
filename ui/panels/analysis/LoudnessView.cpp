/*
 * Builds the loudness controls and read-outs, and keeps them in step with the engine's meter, the
 * chosen target and the last scan. Each feed tick runs pollLive(), which loads the engine's
 * atomics, feeds the history graph by the number of new blocks and rewrites the labels whose
 * rounded value has changed. Colours are kept apart from texts: applyColors() derives them from
 * the stored values, so a new target or theme recolours live and scanned figures without another
 * measurement. resetLive() asks the engine to restart and hides the old figures until its block
 * count moves.
 */
#include "ui/panels/analysis/LoudnessView.h"

#include "core/NumberText.h"
#include "engine/LiveAnalysis.h"
#include "ui/kit/FlowLayout.h"
#include "ui/kit/Theme.h"
#include "ui/kit/ThemeNotifier.h"
#include "ui/panels/analysis/LoudnessHistoryPlot.h"
#include "ui/panels/framework/EngineFeed.h"
#include "ui/panels/framework/OperationBar.h"
#include "ui/panels/framework/PanelWidgets.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <cmath>

namespace cv::ui::panels {

namespace {

// Indexed by the combo's first four entries, so both lists must keep the same order; the entry
// after them is kCustomEntry.
constexpr double kPresetTargets[] = {-23.0, -24.0, -16.0, -14.0};
constexpr int kCustomEntry = 4;

enum Zone { None, Below, Within, Above };

// Places a level against the target with a tolerance of 1 LU on both sides, the limits included.
// For a target of -23, -22.0 is still Within, -21.9 is Above and -24.1 is Below. Levels of -100
// and lower count as no measurement and get no zone, so silence is not coloured as too quiet.
Zone zoneOf(double level, double target)
{
    if (level <= -100.0)
        return None;
    if (level - target > 1.0)
        return Above;
    if (level - target < -1.0)
        return Below;
    return Within;
}

int integratedRole(Zone zone)
{
    switch (zone) {
    case Above: return Theme::error;
    case Below: return Theme::warning;
    case Within: return Theme::success;
    case None: break;
    }
    return Theme::text;
}

QString loudnessValueText(double value, const QString &unit)
{
    return value > -100.0 ? core::fixedText(value, 1) + QLatin1Char(' ') + unit : QStringLiteral("-inf ") + unit;
}

QLabel *valueLabel(const QString &name, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setMinimumWidth(40);
    return label;
}

QLabel *caption(const QString &text, QWidget *parent)
{
    QLabel *label = makeFieldLabel(text, parent);
    label->setFont(Theme::smallFont());
    return label;
}

} // namespace

LoudnessView::LoudnessView(QWidget *parent)
    : QWidget(parent)
{
    // No rounded value equals INT_MAX, so the first poll finds every label changed and writes its
    // text. INT_MIN would not do, as it stands for silence in pollLive().
    m_shownTenths.fill(INT_MAX);
    setObjectName(QStringLiteral("loudnessView"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(4);

    // The target's box and Reset go under the target where the column has no room beside it.
    auto *targetRow = new FlowLayout(nullptr, 0, 4, 4);
    m_targetCombo = new QComboBox(this);
    m_targetCombo->setObjectName(QStringLiteral("loudnessTarget"));
    m_targetCombo->addItems({tr("-23 LUFS (EBU R128)"), tr("-24 LUFS (ATSC A/85)"), tr("-16 LUFS (Podcast)"),
                             tr("-14 LUFS (Streaming)"), tr("Custom...")});
    m_targetCombo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_targetCombo->setMinimumContentsLength(8);
    m_targetCombo->setToolTip(
        tr("Target loudness: the Integrated read-out is green within 1 LU of it, red above, yellow below"));
    m_customTarget = new QDoubleSpinBox(this);
    m_customTarget->setObjectName(QStringLiteral("loudnessCustomTarget"));
    m_customTarget->setRange(-40.0, 0.0);
    m_customTarget->setDecimals(1);
    m_customTarget->setSingleStep(0.5);
    m_customTarget->setValue(-18.0);
    m_customTarget->setSuffix(tr(" LUFS"));
    // Without this, each typed digit would emit valueChanged and be taken over, and stored, as a
    // target of its own.
    m_customTarget->setKeyboardTracking(false);
    m_customTarget->setVisible(false);
    auto *reset = new QPushButton(tr("Reset"), this);
    reset->setObjectName(QStringLiteral("loudnessReset"));
    reset->setToolTip(tr("Restart the integrated measurement and clear the graph"));
    targetRow->addWidget(m_targetCombo, 1);
    targetRow->addWidget(m_customTarget);
    targetRow->addWidget(reset);
    layout->addLayout(targetRow);

    auto *live = new QGridLayout();
    live->setHorizontalSpacing(8);
    live->setVerticalSpacing(0);
    live->setColumnStretch(0, 1);
    live->setColumnStretch(1, 1);
    m_integratedLabel = valueLabel(QStringLiteral("loudnessIntegrated"), this);
    QFont big = Theme::boldFont();
    big.setPointSizeF(big.pointSizeF() + 5);
    m_integratedLabel->setFont(big);
    m_momentaryLabel = valueLabel(QStringLiteral("loudnessMomentary"), this);
    m_shortTermLabel = valueLabel(QStringLiteral("loudnessShortTerm"), this);
    m_rangeLabel = valueLabel(QStringLiteral("loudnessRange"), this);
    m_truePeakLabel = valueLabel(QStringLiteral("loudnessTruePeak"), this);
    live->addWidget(caption(tr("Integrated"), this), 0, 0, 1, 2);
    live->addWidget(m_integratedLabel, 1, 0, 1, 2);
    live->addWidget(caption(tr("Momentary"), this), 2, 0);
    live->addWidget(caption(tr("Short-term"), this), 2, 1);
    live->addWidget(m_momentaryLabel, 3, 0);
    live->addWidget(m_shortTermLabel, 3, 1);
    live->addWidget(caption(tr("Loudness Range"), this), 4, 0);
    live->addWidget(caption(tr("True Peak"), this), 4, 1);
    live->addWidget(m_rangeLabel, 5, 0);
    live->addWidget(m_truePeakLabel, 5, 1);
    layout->addLayout(live);

    m_historyPlot = new LoudnessHistoryPlot(this);
    layout->addWidget(m_historyPlot, 1);
    layout->addWidget(makeSeparator(this));

    auto *scanRow = new QHBoxLayout();
    scanRow->setSpacing(4);
    scanRow->addWidget(makeFieldLabel(tr("Selection"), this));
    scanRow->addStretch();
    m_scanButton = new QPushButton(tr("Scan Selection"), this);
    m_scanButton->setObjectName(QStringLiteral("loudnessScan"));
    m_scanButton->setToolTip(tr("Measure the loudness of the selection (or of the whole file)"));
    scanRow->addWidget(m_scanButton);
    layout->addLayout(scanRow);
    m_operationBar = new OperationBar(this);
    layout->addWidget(m_operationBar);

    // Stays empty here; placeScanLabels() puts the four labels in once their texts and the width
    // are known.
    m_scanGrid = new QGridLayout();
    m_scanGrid->setHorizontalSpacing(8);
    m_scanGrid->setVerticalSpacing(1);
    m_scanIntegratedLabel = valueLabel(QStringLiteral("loudnessScanIntegrated"), this);
    m_scanRangeLabel = valueLabel(QStringLiteral("loudnessScanRange"), this);
    m_scanTruePeakLabel = valueLabel(QStringLiteral("loudnessScanTruePeak"), this);
    m_scanSpanLabel = valueLabel(QStringLiteral("loudnessScanSpan"), this);
    setTextColor(m_scanSpanLabel, Theme::textDim);
    layout->addLayout(m_scanGrid);

    // activated is emitted for the user's choice and not for setCurrentIndex(), whereas
    // valueChanged also follows a setValue() in code.
    connect(m_targetCombo, &QComboBox::activated, this, &LoudnessView::onTargetChanged);
    connect(m_customTarget, &QDoubleSpinBox::valueChanged, this, &LoudnessView::onTargetChanged);
    connect(reset, &QPushButton::clicked, this, &LoudnessView::resetLive);
    connect(m_scanButton, &QPushButton::clicked, this, &LoudnessView::scanRequested);
    EngineFeed *feed = EngineFeed::instance();
    connect(feed, &EngineFeed::tick, this, &LoudnessView::pollLive);
    connect(feed, &EngineFeed::engineChanged, this, [this] {
        // The count of another engine has no relation to the last one, and a reset asked of the
        // old engine will not be seen here, so both are forgotten before polling.
        m_lastBlocks = 0;
        m_waitingForReset = false;
        pollLive();
    });
    connect(ThemeNotifier::instance(), &ThemeNotifier::changed, this, [this] {
        setTextColor(m_scanSpanLabel, Theme::textDim);
        applyColors();
    });
    subscribeWhileShown(this, feed);

    // Needs all labels and the grid to exist, as it fills, places and colours the scan labels.
    clearScan();
    m_historyPlot->setTarget(target());
    pollLive();
    applyColors();
}

// Both the custom entry and an empty choice (index -1) fall through to the spin box.
double LoudnessView::target() const
{
    const int index = m_targetCombo->currentIndex();
    return index >= 0 && index < kCustomEntry ? kPresetTargets[index] : m_customTarget->value();
}

void LoudnessView::setTextColor(QLabel *label, int role)
{
    const QColor color = Theme::color(role);
    // An unchanged colour returns early, as this is called for every label on each recolouring and
    // a new palette would cause a needless repaint.
    QPalette palette = label->palette();
    if (palette.color(QPalette::WindowText) == color)
        return;
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

void LoudnessView::pollLive()
{
    // Shown when there is no engine or a reset is pending: -200 reads as "-inf", while the
    // loudness range, a difference, rests at 0. The order is momentary, short-term, integrated,
    // range, true peak, and the labels, units and applyColors() index by it.
    std::array<double, 5> values{-200.0, -200.0, -200.0, 0.0, -200.0};
    int blocks = 0;
    if (engine::LiveAnalysis *analysis = EngineFeed::liveAnalysis()) {
        blocks = analysis->loudnessBlocks.load(std::memory_order_relaxed);
        // Until the block count leaves the mark, the engine's figures still belong to the
        // measurement before the reset.
        if (m_waitingForReset && blocks != m_resetMark)
            m_waitingForReset = false;
        if (!m_waitingForReset)
            values = {analysis->momentaryLufs.load(std::memory_order_relaxed),
                      analysis->shortTermLufs.load(std::memory_order_relaxed),
                      analysis->integratedLufs.load(std::memory_order_relaxed),
                      analysis->rangeLu.load(std::memory_order_relaxed),
                      analysis->truePeakDb.load(std::memory_order_relaxed)};
    } else {
        m_waitingForReset = false;
    }
    if (!m_waitingForReset) {
        // A lower count means that the engine has started again, so all its blocks are new: after
        // 500, a count of 3 appends 3 entries.
        if (blocks < m_lastBlocks)
            m_lastBlocks = 0;
        // The graph needs one entry per block to keep its time axis, so blocks missed between two
        // polls are filled with the current pair. At 100 ms each, the limit of 600 adds at most a
        // minute: 1200 missed blocks give 600 entries.
        if (blocks != m_lastBlocks)
            m_historyPlot->append(float(values[0]), float(values[1]), std::min(blocks - m_lastBlocks, 600));
        m_lastBlocks = blocks;
    }
    QLabel *const labels[5] = {m_momentaryLabel, m_shortTermLabel, m_integratedLabel, m_rangeLabel, m_truePeakLabel};
    const QString units[5] = {QStringLiteral("LUFS"), QStringLiteral("LUFS"), QStringLiteral("LUFS"),
                              QStringLiteral("LU"), QStringLiteral("dBTP")};
    bool recolor = false;
    for (int i = 0; i < 5; ++i) {
        m_shownValues[size_t(i)] = values[size_t(i)];
        const double v = values[size_t(i)];
        // Labels show one decimal, so changes are compared in tenths: -23.04 and -22.96 both give
        // -230 and leave the text alone. All levels at or below -100 share INT_MIN; the range
        // (index 3) is exempt from that floor.
        const int tenths = i == 3 || v > -100.0 ? int(std::lround(v * 10.0)) : INT_MIN;
        if (tenths == m_shownTenths[size_t(i)])
            continue;
        m_shownTenths[size_t(i)] = tenths;
        labels[i]->setText(loudnessValueText(v, units[i]));
        // Only the integrated loudness and the true peak have colours that depend on their value.
        recolor = recolor || i == 2 || i == 4;
    }
    if (recolor)
        applyColors();
}

void LoudnessView::resetLive()
{
    if (engine::LiveAnalysis *analysis = EngineFeed::liveAnalysis()) {
        // The mark is read before the request is made; read afterwards, it could already be the
        // count of the restarted measurement, and the wait would end late.
        m_resetMark = analysis->loudnessBlocks.load(std::memory_order_relaxed);
        analysis->loudnessResetRequests.fetch_add(1, std::memory_order_relaxed);
        // With a count of 0 nothing has been measured, so there are no old figures to hide.
        m_waitingForReset = m_resetMark != 0;
    }
    m_historyPlot->clear();
    m_historyPlot->setWindow(60.0);
    m_historyPlot->update();
    // Shows the emptied read-outs at once instead of on the next tick.
    pollLive();
}

void LoudnessView::onTargetChanged()
{
    m_customTarget->setVisible(m_targetCombo->currentIndex() == kCustomEntry);
    m_historyPlot->setTarget(target());
    applyColors();
    // Emitted last, so that the view already agrees with the new target when the panel stores it.
    emit targetChanged();
}

void LoudnessView::applyColors()
{
    const double t = target();
    setTextColor(m_integratedLabel, integratedRole(zoneOf(m_shownValues[2], t)));
    const double peak = m_shownValues[4];
    // The peak turns red above -1 dBTP: -0.9 does, -1.0 does not.
    setTextColor(m_truePeakLabel, peak > -1.0 && peak > -100.0 ? Theme::error : Theme::text);
    for (QLabel *label : {m_momentaryLabel, m_shortTermLabel, m_rangeLabel})
        setTextColor(label, Theme::text);
    // The scan's figures are judged against the current target, which may have changed since the
    // scan; without a scan the placeholders are dimmed.
    if (m_hasScan) {
        setTextColor(m_scanIntegratedLabel, integratedRole(zoneOf(m_scanResult.integratedLufs, t)));
        setTextColor(m_scanRangeLabel, Theme::text);
        setTextColor(m_scanTruePeakLabel, m_scanResult.truePeakDb > -1.0 ? Theme::error : Theme::text);
    } else {
        for (QLabel *label : {m_scanIntegratedLabel, m_scanRangeLabel, m_scanTruePeakLabel})
            setTextColor(label, Theme::textDim);
    }
}

void LoudnessView::clearScan()
{
    m_scanResult = dsp::LoudnessResult();
    m_hasScan = false;
    const QString dash(QChar(0x2014));
    m_scanIntegratedLabel->setText(tr("Integrated: %1").arg(dash));
    m_scanRangeLabel->setText(tr("Range: %1").arg(dash));
    m_scanTruePeakLabel->setText(tr("True Peak: %1").arg(dash));
    m_scanSpanLabel->setText(tr("Not scanned"));
    // The new texts may be narrower or wider than the old ones, so the columns are worked out
    // again after each change of text.
    placeScanLabels();
    applyColors();
}

void LoudnessView::showScanResult(const dsp::LoudnessResult &result, const QString &span)
{
    // An invalid result also removes the figures of an earlier scan, which would otherwise pass
    // for the new one.
    if (!result.valid) {
        clearScan();
        return;
    }
    m_scanResult = result;
    m_hasScan = true;
    m_scanIntegratedLabel->setText(tr("Integrated: %1").arg(loudnessValueText(result.integratedLufs, QStringLiteral("LUFS"))));
    m_scanRangeLabel->setText(tr("Range: %1").arg(loudnessValueText(result.rangeLu, QStringLiteral("LU"))));
    m_scanTruePeakLabel->setText(tr("True Peak: %1").arg(loudnessValueText(result.truePeakDb, QStringLiteral("dBTP"))));
    m_scanSpanLabel->setText(span);
    m_scanSpanLabel->setToolTip(tr("The range that was scanned"));
    placeScanLabels();
    applyColors();
}

void LoudnessView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeScanLabels();
}

void LoudnessView::placeScanLabels()
{
    // Two by two where each half of the row holds the widest figure, else one under another: a
    // label is only ever as wide as its column, and a side column's half cut "Integrated:
    // -20.0 LUFS" to its number.
    QLabel *const labels[4] = {m_scanIntegratedLabel, m_scanRangeLabel, m_scanTruePeakLabel, m_scanSpanLabel};
    int widest = 0;
    for (const QLabel *label : labels)
        widest = std::max(widest, label->fontMetrics().horizontalAdvance(label->text()));
    const QMargins margins = layout()->contentsMargins();
    // The width of one column when two share the row. At a width of 300 with margins of 6 and a
    // spacing of 8 this is (300 - 12 - 8) / 2 = 140, so a text of 150 leads to a single column.
    const int half = (width() - margins.left() - margins.right() - m_scanGrid->horizontalSpacing()) / 2;
    const int columns = widest <= half ? 2 : 1;
    // Called on every resize, so the grid is left alone unless the number of columns changes.
    // m_scanColumns starts at 0, which lets the first call through to place the labels.
    if (columns == m_scanColumns)
        return;
    m_scanColumns = columns;
    // All labels leave their old cells before any gets a new one. The third label (i = 2) then
    // goes to row 1, column 0 with two columns, and to row 2 with one.
    for (QLabel *label : labels)
        m_scanGrid->removeWidget(label);
    for (int i = 0; i < 4; ++i)
        m_scanGrid->addWidget(labels[i], i / columns, i % columns);
    m_scanGrid->setColumnStretch(0, 1);
    // In a single column the second one must give up its stretch, or it would go on taking half of
    // the width while empty.
    m_scanGrid->setColumnStretch(1, columns == 2 ? 1 : 0);
}

} // namespace cv::ui::panels
