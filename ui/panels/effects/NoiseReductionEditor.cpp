/*
 * Shows a noise reduction effect's print as a curve, with the level left after reduction beside
 * it, and lets the user capture or clear that print. A capture runs as a session job:
 * captureNoisePrint starts it, the applier's signal delivers the print's id, and captureFinished
 * stores the print in the effect as bytes. That signal has to come before the job's end is
 * reported, because captureFinished looks the print up by the id it left. refresh brings the plot,
 * texts and controls in line with the state, and falls back to a print held by the applier when
 * the effect stores none.
 */
#include "ui/panels/effects/NoiseReductionEditor.h"

#include "core/ParamSpec.h"
#include "dsp/BandMap.h"
#include "model/WaveSelection.h"
#include "services/EffectApplier.h"
#include "services/OpResult.h"
#include "services/Session.h"
#include "services/WaveItem.h"
#include "ui/kit/ElidedLabel.h"
#include "ui/kit/Theme.h"
#include "ui/panels/effects/EffectBinding.h"
#include "ui/panels/framework/PanelWidgets.h"
#include "ui/panels/framework/ValueTexts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace cv::ui::panels {

namespace {

const QString kNoisePrint = QStringLiteral("noisePrint");
const QString kNoiseOnly = QStringLiteral("noiseOnly");
const QString kNoiseFftSize = QStringLiteral("fftSize");
// The power of -144 dB: what lies at or below it is shown as silence.
constexpr double kSilentPower = 3.9810717e-15;

// Guards what follows: refresh divides by fftSize, and meanLevels divides by the channel count and
// reads the first channel's magnitudes.
bool isValidPrint(const dsp::NoisePrint &print)
{
    return print.sampleRate >= 1 && print.fftSize >= 1 && print.frames >= 1 && print.channelCount() >= 1;
}

// Per bin, the channels' mean power in dB: a stereo print shows what both channels hold
// together, not the mean of their levels.
std::vector<float> meanLevels(const dsp::NoisePrint &print)
{
    // The first channel sets the number of bins for all of them. The print must have passed
    // isValidPrint, or there may be no first channel.
    const int bins = int(print.magnitudes.front().size());
    std::vector<float> levels(static_cast<size_t>(bins));
    for (int i = 0; i < bins; ++i) {
        double sum = 0.0;
        // Levels are turned into power before averaging: channels at -20 and -40 dB have powers
        // 0.01 and 0.0001, whose mean is about -23 dB, where averaging the levels would give -30.
        for (int c = 0; c < print.channelCount(); ++c)
            sum += std::pow(10.0, print.levelDb(c, i) / 10.0);
        const double mean = sum / print.channelCount();
        // The limit also keeps a power of zero away from log10, which would return minus infinity.
        levels[size_t(i)] = mean <= kSilentPower ? -144.0f : float(10.0 * std::log10(mean));
    }
    return levels;
}

} // namespace

NoisePrintPlot::NoisePrintPlot(QWidget *parent)
    : FxSpectrumPlot(parent)
{
    setObjectName(QStringLiteral("nrPlot"));
    setMinimumSize(200, 80);
    // A starting range; refresh replaces the upper end with one that suits the binding's sample
    // rate.
    setFrequencyAxis(20.0, 20000.0, true);
    setDbAxis(-140.0, 0.0, 20.0);
    m_printText = QObject::tr("Noise print");
    m_afterText = QObject::tr("After reduction");
    m_emptyText = QObject::tr("No noise print captured");
}

// Only stores the values, as setReduction does: the curves stay as they were until rebuildCurve is
// called.
void NoisePrintPlot::setLevels(std::vector<float> levels, double binHz)
{
    m_levels = std::move(levels);
    m_binHz = m_levels.empty() ? 0.0 : binHz;
}

void NoisePrintPlot::setReduction(double reductionDb, double floorDb)
{
    m_reduction = reductionDb;
    m_floor = floorDb;
}

void NoisePrintPlot::rebuildCurves()
{
    rebuildCurve();
}

// Turns the stored levels into two lists of pixel positions that drawContent paints as they are.
// They depend on the levels, the reduction, the floor, the axes and the size of the plot, so a
// change to any of these needs another call.
void NoisePrintPlot::rebuildCurve()
{
    // Cleared before the test for levels, so that a removed print leaves no old curve behind.
    m_printCurve.clear();
    m_afterCurve.clear();
    if (m_levels.empty()) {
        update();
        return;
    }
    const QRectF plot = plotRect();
    // About one column per pixel. The lower limit keeps the arrays and the division by n valid
    // while the plot has little or no width.
    const int n = std::clamp(int(plot.width()), 2, 4096);
    m_columns.assign(size_t(n), 0.0f);
    // Regroups the evenly spaced bins into columns spaced logarithmically, to match the frequency
    // axis.
    dsp::mapToBands(m_levels.data(), int(m_levels.size()), m_binHz, dsp::FrequencyLogarithmic, xMin(), xMax(),
                    m_columns.data(), n);
    m_printCurve.resize(n);
    m_afterCurve.resize(n);
    for (int i = 0; i < n; ++i) {
        const double level = m_columns[size_t(i)];
        // The half step puts each point in the middle of its column.
        const double x = plot.left() + plot.width() * (i + 0.5) / n;
        m_printCurve[i] = QPointF(x, yToPixel(level));
        // The reduction lowers the level, but no further than the floor, which is relative to that
        // level. At -60 dB with a floor of -20, a reduction of 12 gives -72, while a reduction of
        // 30 stops at -80 instead of reaching -90.
        m_afterCurve[i] = QPointF(x, yToPixel(std::max(level + m_floor, level - m_reduction)));
    }
    update();
}

// The spectrum is drawn whether or not there is a print. The print's curve goes over the one after
// reduction, so it stays visible where the two meet.
void NoisePrintPlot::drawContent(QPainter &painter)
{
    painter.save();
    clipToPlot(painter);
    drawSpectrum(painter);
    if (hasLevels()) {
        drawCurve(painter, m_afterCurve, seriesColor(1), 1.5, false);
        drawCurve(painter, m_printCurve, seriesColor(2), 1.5, false);
    }
    painter.restore();
    if (!hasLevels()) {
        drawMessage(painter, m_emptyText);
        return;
    }
    const QRectF plot = plotRect();
    const QFontMetricsF metrics(font());
    painter.setFont(font());
    // Captions are aligned to the right edge by their measured width, and each takes the colour of
    // its curve, which makes them the legend.
    const double right = plot.right() - 6.0;
    double baseline = plot.top() + metrics.ascent() + 3.0;
    painter.setPen(seriesColor(2));
    painter.drawText(QPointF(right - metrics.horizontalAdvance(m_printText), baseline), m_printText);
    baseline += metrics.height();
    painter.setPen(seriesColor(1));
    painter.drawText(QPointF(right - metrics.horizontalAdvance(m_afterText), baseline), m_afterText);
}

NoiseReductionEditor::NoiseReductionEditor(EffectBinding *binding, const EditorServices &services,
                                           QWidget *parent)
    : CustomEditor(binding, services, parent), m_session(services.session)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    m_plot = new NoisePrintPlot(this);
    layout->addWidget(m_plot, 1);

    auto *row = new QHBoxLayout;
    row->setContentsMargins(4, 0, 4, 0);
    row->setSpacing(4);
    m_capture = makePushButton(tr("Capture Noise Print"), QStringLiteral("nrCapture"), this);
    m_clear = makePushButton(tr("Clear"), QStringLiteral("nrClear"), this);
    m_clear->setToolTip(tr("Remove the noise print"));
    row->addWidget(m_capture);
    row->addWidget(m_clear);
    row->addSpacing(4);
    m_info = new ElidedLabel(this);
    m_info->setObjectName(QStringLiteral("nrInfo"));
    m_info->setDim(true);
    // "Latest capture: 2048-point FFT, 48000 Hz, 1 channel" is longer than the room beside
    // the buttons in a window of the least width: it takes a second line there.
    m_info->setWrap(true);
    row->addWidget(m_info, 1);
    layout->addLayout(row);

    // Both lookups give null without a binding, and the optional controls are then not made at
    // all.
    const core::ParamSpec *onlySpec = binding ? binding->findParameter(kNoiseOnly) : nullptr;
    const core::ParamSpec *sizeSpec = binding ? binding->findParameter(kNoiseFftSize) : nullptr;
    // The kind is checked as well as the presence, because a check box can only stand for a toggle
    // and the list needs the descriptor's choices.
    const bool hasNoiseOnly = onlySpec && onlySpec->kind == core::ParamKind::Toggle;
    const bool hasFftSize = sizeSpec && sizeSpec->kind == core::ParamKind::Choice;
    if (hasNoiseOnly || hasFftSize) {
        auto *second = new QHBoxLayout;
        second->setContentsMargins(4, 0, 4, 0);
        second->setSpacing(4);
        if (hasNoiseOnly) {
            m_noiseOnly = new QCheckBox(onlySpec->label, this);
            m_noiseOnly->setObjectName(QStringLiteral("nrNoiseOnly"));
            m_noiseOnly->setToolTip(tr("Listen to what the effect removes"));
            second->addWidget(m_noiseOnly);
        }
        second->addStretch(1);
        if (hasFftSize) {
            second->addWidget(makeFieldLabel(sizeSpec->label, this));
            m_fftSize = new QComboBox(this);
            m_fftSize->setObjectName(QStringLiteral("nrFftSize"));
            m_fftSize->setToolTip(tr("Larger sizes separate frequencies better, smaller ones follow changes faster"));
            m_fftSize->addItems(sizeSpec->choices);
            second->addWidget(m_fftSize);
        }
        layout->addLayout(second);
    }

    connect(m_capture, &QPushButton::clicked, this, &NoiseReductionEditor::captureNoisePrint);
    connect(m_clear, &QPushButton::clicked, this, &NoiseReductionEditor::clearNoisePrint);
    connect(this, &CustomEditor::tick, m_plot, [this] { m_plot->refreshSpectrum(); });
    if (m_noiseOnly) {
        // clicked and, below, activated report the user's actions only, so the values refresh sets
        // do not come back as edits.
        connect(m_noiseOnly, &QCheckBox::clicked, this, [this](bool checked) {
            if (!this->binding())
                return;
            beginGesture(tr("Output Noise Only"));
            this->binding()->setValue(kNoiseOnly, checked ? 1.0 : 0.0);
            endGesture();
        });
    }
    if (m_fftSize) {
        connect(m_fftSize, &QComboBox::activated, this, [this](int index) {
            if (!this->binding())
                return;
            beginGesture(tr("FFT Size"));
            // The list was filled from the descriptor's choices in their order, so the index is
            // the parameter's value.
            this->binding()->setValue(kNoiseFftSize, index);
            endGesture();
        });
    }
    if (m_session) {
        connect(m_session, &services::Session::activeItemChanged, this, &NoiseReductionEditor::watchActiveItem);
        connect(m_session, &services::Session::operationFinished, this, &NoiseReductionEditor::captureFinished);
        connect(m_session->effectApplier(), &services::EffectApplier::noisePrintCaptured, this,
                [this](services::WaveItem *, core::Id printId) {
                    // The id is kept only while a job started here is pending; at other times the
                    // signal just refreshes the view.
                    if (m_pendingJob != 0)
                        m_capturedId = printId;
                    // A capture by the command changes the print Apply falls back to.
                    refresh();
                });
    }
    watchActiveItem();
    refresh();
}

NoiseReductionEditor::~NoiseReductionEditor()
{
    disconnect(m_selectionConnection);
}

// The print is listed whenever the effect has that parameter, the other two only when their
// control was made.
QStringList NoiseReductionEditor::coveredParameters() const
{
    QStringList covered;
    if (binding() && binding()->findParameter(kNoisePrint))
        covered.append(kNoisePrint);
    if (m_noiseOnly)
        covered.append(kNoiseOnly);
    if (m_fftSize)
        covered.append(kNoiseFftSize);
    return covered;
}

// Allows one capture at a time. The print is not ready when this returns: captureFinished picks it
// up.
void NoiseReductionEditor::captureNoisePrint()
{
    if (!m_session || !binding() || m_pendingJob != 0)
        return;
    services::WaveItem *item = m_session->activeWaveItem();
    if (!item)
        return;
    // Forgets the previous capture, so that its print cannot be stored again as the result of this
    // one.
    m_capturedId = 0;
    const int id = m_session->effectApplier()->captureNoisePrint(item);
    // An id of 0 means that no job was started; the session's last result then holds the reason.
    if (id != 0) {
        m_pendingJob = id;
        updateCaptureButton();
    } else {
        showMessage(m_session->lastResult().message);
    }
}

void NoiseReductionEditor::captureFinished(int id, const services::OpResult &result)
{
    // The session reports the end of other operations here too, so only the id of the pending job
    // is accepted.
    if (id == 0 || id != m_pendingJob)
        return;
    // Reset before anything else, so that the button is enabled again whether the capture worked
    // or failed.
    m_pendingJob = 0;
    if (!result.ok) {
        showMessage(result.message);
    } else if (m_session && binding()) {
        const dsp::NoisePrint print = m_session->effectApplier()->noisePrint(m_capturedId);
        // An invalid print becomes empty bytes and is reported rather than stored; writing it
        // would wipe the print the effect already has.
        const QByteArray bytes = isValidPrint(print) ? print.toBytes() : QByteArray();
        if (bytes.isEmpty()) {
            showMessage(tr("The noise print could not be captured."));
        } else {
            beginGesture(tr("Capture Noise Print"));
            binding()->setData(kNoisePrint, bytes);
            endGesture();
        }
    }
    updateCaptureButton();
}

// Storing empty bytes is what "no print" means to refresh. The plot may still show a curve
// afterwards, because refresh then looks for a print to fall back to.
void NoiseReductionEditor::clearNoisePrint()
{
    if (!binding())
        return;
    beginGesture(tr("Clear Noise Print"));
    binding()->setData(kNoisePrint, QByteArray());
    endGesture();
}

void NoiseReductionEditor::watchActiveItem()
{
    // The old connection goes first, or the selection of a file no longer active would keep
    // updating the button.
    disconnect(m_selectionConnection);
    m_selectionConnection = {};
    if (m_session) {
        if (services::WaveItem *item = m_session->activeWaveItem())
            m_selectionConnection = connect(item->selection(), &model::WaveSelection::changed, this,
                                            &NoiseReductionEditor::updateCaptureButton);
    }
    updateCaptureButton();
    // The print to fall back to depends on the active file, so the view has to follow the change
    // as well.
    refresh();
}

// Returns 0 when there is nothing to fall back to. A nonzero result implies a session, which
// refresh relies on when it uses the id.
core::Id NoiseReductionEditor::printApplyUses() const
{
    // Only an audio file's effects are given the captured print; a track's or a clip's rack
    // plays with what it stores.
    const EffectBinding *b = binding();
    if (!m_session || !b)
        return 0;
    const QString context = b->contextName();
    if (context != QLatin1String("dialog") && context != QLatin1String("document"))
        return 0;
    return m_session->effectApplier()->noisePrintFor(m_session->activeWaveItem());
}

// The first obstacle found becomes the tooltip, and an empty reason means the button can be used.
// It has to run again whenever the active file, its selection or the pending job changes.
void NoiseReductionEditor::updateCaptureButton()
{
    services::WaveItem *item = m_session ? m_session->activeWaveItem() : nullptr;
    QString reason;
    if (!item)
        reason = tr("Open an audio file in the Waveform editor first.");
    else if (item->selection()->state().range.length <= 0)
        reason = tr("Select a stretch that holds only the noise first.");
    else if (m_pendingJob != 0)
        reason = tr("Capturing the noise print...");
    m_capture->setEnabled(reason.isEmpty());
    m_capture->setToolTip(reason.isEmpty() ? tr("Capture the noise print from the selection of the active file")
                                           : reason);
}

// Can be called at any time, and often: the print is decoded and the curves rebuilt only when
// something they depend on differs from what is shown.
void NoiseReductionEditor::refresh()
{
    EffectBinding *b = binding();
    if (!b)
        return;
    const core::ParamValues state = b->stateWithDefaults();
    const QByteArray blob = state.data.value(kNoisePrint);
    // With none stored here the window shows the print Apply fills in, so that what it says
    // and what Apply does agree.
    const core::Id fallback = blob.isEmpty() ? printApplyUses() : 0;
    if (!sameBytes(blob, m_blob) || fallback != m_fallbackId) {
        m_blob = blob;
        m_fallbackId = fallback;
        // Starts from a blank print, so that nothing of the previous one remains if the stored
        // bytes cannot be read.
        m_print = dsp::NoisePrint();
        if (!blob.isEmpty())
            dsp::NoisePrint::fromBytes(blob, &m_print, nullptr);
        else if (fallback != 0)
            m_print = m_session->effectApplier()->noisePrint(fallback);
        // The distance between bins is the sample rate over the FFT size: 48000 Hz and 2048 points
        // give about 23.4 Hz. A print with a single bin is treated as having no curve.
        if (isValidPrint(m_print) && m_print.magnitudes.front().size() > 1)
            m_plot->setLevels(meanLevels(m_print), double(m_print.sampleRate) / m_print.fftSize);
        else
            m_plot->setLevels({}, 0.0);
        m_plot->rebuildCurve();
    }
    const double top = FxSpectrumPlot::maxPlotFrequency(b->sampleRate());
    if (top != m_plot->xMax()) {
        m_plot->setFrequencyAxis(20.0, top, true);
        m_plot->rebuildCurve();
    }
    const double reduction = state.number(QStringLiteral("reduction"));
    const double floor = state.number(QStringLiteral("spectralFloor"));
    // Both values are already worked into the points of the second curve, so storing them is not
    // enough and the curves are built again.
    if (reduction != m_plot->reduction() || floor != m_plot->spectralFloor()) {
        m_plot->setReduction(reduction, floor);
        m_plot->rebuildCurve();
    }

    if (!isValidPrint(m_print)) {
        // Empty bytes mean that nothing is stored, while bytes that gave no valid print are
        // reported as unreadable.
        m_info->setText(blob.isEmpty() ? tr("No noise print captured") : tr("The stored noise print cannot be read"));
        m_info->setToolTip(QString());
    } else {
        // Tells a fallback to the newest capture from one that belongs to this file. The session
        // is used only after the test for a nonzero id.
        const bool latest = m_fallbackId != 0 && m_fallbackId == m_session->effectApplier()->lastNoisePrintId();
        const QString described = m_fallbackId == 0 ? tr("Captured: %1-point FFT, %2, %3")
                                  : latest          ? tr("Latest capture: %1-point FFT, %2, %3")
                                                    : tr("This file's capture: %1-point FFT, %2, %3");
        m_info->setText(described.arg(m_print.fftSize)
                            .arg(sampleRateText(m_print.sampleRate),
                                 countText(m_print.channelCount(), tr("%1 channel"), tr("%1 channels"))));
        m_info->setToolTip(m_fallbackId == 0 ? QString()
                           : latest ? tr("None is stored in this effect: Apply uses the noise print captured last.")
                                    : tr("None is stored in this effect: Apply uses the noise print captured from "
                                         "this file."));
    }
    // Follows the stored bytes and not the curve on show: a fallback print is not kept in this
    // effect, so there is nothing here to remove.
    m_clear->setEnabled(!blob.isEmpty());
    if (m_noiseOnly) {
        const QSignalBlocker blocker(m_noiseOnly);
        m_noiseOnly->setChecked(state.number(kNoiseOnly) >= 0.5);
    }
    if (m_fftSize) {
        const QSignalBlocker blocker(m_fftSize);
        // A stored index outside the list shows the nearest entry: with four sizes, 7 selects the
        // last one.
        m_fftSize->setCurrentIndex(std::clamp(int(state.number(kNoiseFftSize)), 0, m_fftSize->count() - 1));
    }
}

} // namespace cv::ui::panels
