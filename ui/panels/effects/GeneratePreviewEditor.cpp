/*
 * Shows a short sample of what a generator effect will produce, with a caption naming its
 * settings. Each refresh reads the binding's state, renders a small mono buffer with the same
 * fillNoise or fillTone routines from dsp, and passes the samples and their duration to the plot.
 * The plot scales its time axis to that duration and spreads the samples across its width. The
 * level setting appears only in the caption, so changing it does not alter the drawn wave.
 */
#include "ui/panels/effects/GeneratePreviewEditor.h"

#include "core/AudioBuffer.h"
#include "core/NumberText.h"
#include "core/ParamSpec.h"
#include "dsp/fx/generate/Generators.h"
#include "ui/panels/effects/EffectBinding.h"
#include "ui/panels/framework/PanelWidgets.h"
#include "ui/panels/framework/ValueTexts.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace cv::ui::panels {

namespace {

// The choice text at the rounded index of the parameter; empty without one.
QString choiceText(const EffectBinding *binding, const QString &id, int index)
{
    const core::ParamSpec *spec = binding->findParameter(id);
    return spec && index >= 0 && index < spec->choices.size() ? spec->choices.at(index) : QString();
}

} // namespace

GeneratePreviewPlot::GeneratePreviewPlot(QWidget *parent)
    : PlotWidget(parent)
{
    setObjectName(QStringLiteral("generatePlot"));
    // Slightly more than full scale, so peaks at -1 and 1 stay clear of the plot's edges.
    setYRange(-1.15, 1.15);
    setYTicks({-1.0, 0.0, 1.0}, TickFormat());
    setTickLabelsVisible(true, false);
}

void GeneratePreviewPlot::setSamples(const QList<float> &samples, double durationMs)
{
    m_samples = samples;
    // Keeps the time axis from having zero width when the duration is 0 or negative.
    const double d = std::max(durationMs, 1e-6);
    // The axis and its ticks are rebuilt only for a real change of duration; the tolerance is
    // relative, so it works for very short and very long spans alike.
    if (std::fabs(d - m_span) > d * 1e-9) {
        m_span = d;
        setXRange(AxisScale::Linear, 0.0, d);
        // Shorter spans get more decimals so that neighbouring ticks stay distinct: 6.8 ms is
        // labelled with one decimal, 0.5 ms with two. The label function captures the number by
        // value because it is used after this method returns.
        const int decimals = d >= 20.0 ? 0 : d >= 2.0 ? 1 : d >= 0.2 ? 2 : 3;
        setXTicks(niceTicks(0.0, d, 6),
                  [decimals](double v) { return QObject::tr("%1 ms").arg(core::fixedText(v, decimals)); });
    }
    update();
}

void GeneratePreviewPlot::drawContent(QPainter &painter)
{
    const int n = int(m_samples.size());
    // A line needs two points, and the n - 1 below would be zero for a single sample.
    if (n < 2)
        return;
    const QRectF plot = plotRect();
    clipToPlot(painter);
    m_points.resize(n);
    for (int i = 0; i < n; ++i)
        m_points[i] = QPointF(plot.left() + plot.width() * i / (n - 1), yToPixel(m_samples.at(i)));
    drawCurve(painter, m_points, seriesColor(0), 1.5, false);
}

// The kind of generator is settled here for the editor's lifetime: an effect with a "color"
// parameter is noise, anything else is treated as a tone, as is a null binding.
GeneratePreviewEditor::GeneratePreviewEditor(EffectBinding *binding, const EditorServices &services, QWidget *parent)
    : CustomEditor(binding, services, parent),
      m_isNoise(binding && binding->findParameter(QStringLiteral("color")))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    m_plot = new GeneratePreviewPlot(this);
    layout->addWidget(m_plot, 1);
    m_caption = makeFieldLabel(QString(), this);
    m_caption->setObjectName(QStringLiteral("generateCaption"));
    layout->addWidget(m_caption);
    // Comes last because refresh writes to both the plot and the caption.
    refresh();
}

void GeneratePreviewEditor::refresh()
{
    EffectBinding *b = binding();
    if (!b)
        return;
    const core::ParamValues state = b->stateWithDefaults();
    core::AudioBuffer buffer;
    double durationMs = 0.0;
    QString text;
    if (m_isNoise) {
        // Rounded and limited to the three noise colors, so the generator and the caption use the
        // same valid index.
        const int color = int(std::clamp<long>(std::lround(state.number(QStringLiteral("color"))), 0, 2));
        // The effect's real rate is used so that the time axis is true to it, with a floor of 1000
        // that also protects the division for the duration.
        const int rate = std::max(1000, b->sampleRate());
        const int seed = int(std::lround(state.number(QStringLiteral("seed"))));
        buffer = core::AudioBuffer(1, noiseFrames);
        dsp::fx::fillNoise(color, 0.0, seed, true, rate, buffer);
        durationMs = noiseFrames * 1000.0 / rate;
        text = tr("%1 noise, peak %2")
                   .arg(choiceText(b, QStringLiteral("color"), color),
                        dbText(state.number(QStringLiteral("level")), 1));
    } else {
        const int shape = int(std::clamp<long>(std::lround(state.number(QStringLiteral("shape"))), 0, 3));
        const double frequency = state.number(QStringLiteral("frequency"));
        // One period is exactly 128 samples at the preview's own rate: the frequency is
        // taken to the nearest multiple of 1/128 Hz.
        const int rate = int(std::max(8.0, std::round(std::max(0.001, frequency) * samplesPerPeriod)));
        // At 440 Hz the rate is 440 * 128 = 56320. The floor of 8 applies to very low settings:
        // 0.01 Hz would give a rate of 1, so 8 is used and the tone is rendered at 8 / 128 =
        // 0.0625 Hz. The caption still shows the frequency as set.
        dsp::fx::ToneSettings tone;
        tone.shape = shape;
        tone.frequency = double(rate) / samplesPerPeriod;
        tone.level = 0.0;
        tone.phase = state.number(QStringLiteral("phase"));
        tone.channelPhase = 0.0;
        // Three periods plus the sample that closes the last one, so the distance from first to
        // last sample is exactly three periods.
        buffer = core::AudioBuffer(1, 3 * samplesPerPeriod + 1);
        dsp::fx::fillTone(tone, rate, buffer);
        // Three periods in milliseconds: 3000 / 440 is about 6.8 ms.
        durationMs = 3000.0 / tone.frequency;
        const QString shapeText = choiceText(b, QStringLiteral("shape"), shape);
        const QString level = dbText(state.number(QStringLiteral("level")), 1);
        const QString start = frequencyText(frequency);
        // The sweep settings are not handed to the tone above; they change only the caption.
        if (state.number(QStringLiteral("sweep")) >= 0.5) {
            const QString end = frequencyText(state.number(QStringLiteral("endFrequency")));
            text = state.number(QStringLiteral("sweepType")) >= 0.5
                       ? tr("%1, %2 to %3, logarithmic sweep, %4").arg(shapeText, start, end, level)
                       : tr("%1, %2 to %3, linear sweep, %4").arg(shapeText, start, end, level);
        } else {
            text = tr("%1, %2, %3").arg(shapeText, start, level);
        }
    }
    // The samples are copied into a list because the buffer ends with this call while the plot
    // repaints later.
    m_plot->setSamples(QList<float>(buffer.channel(0), buffer.channel(0) + buffer.frames), durationMs);
    if (m_caption->text() != text)
        m_caption->setText(text);
}

} // namespace cv::ui::panels
