/*
 * Two custom effect editors, one for a convolution reverb's impulse and one for a sketched reverb
 * tail. Each editor's refresh() reads the parameter state from its EffectBinding, converts it to
 * the units of its plot and hands it over. A drag goes the other way: moveHandle() turns a mouse
 * position back into a parameter value and writes it to the binding, leaving the plot's own fields
 * as they are until setTrim() or setValues() brings the new state. The impulse itself is cached in
 * the convolution editor, so refreshing after a trim change neither parses nor generates it again.
 */
#include "ui/panels/effects/ReverbEditors.h"

#include "core/NumberText.h"
#include "core/ParamSpec.h"
#include "media/AudioReader.h"
#include "ui/kit/Theme.h"
#include "ui/panels/effects/EffectBinding.h"
#include "ui/panels/framework/OpenableFiles.h"
#include "ui/panels/framework/PanelDialogs.h"
#include "ui/panels/framework/PanelWidgets.h"
#include "ui/panels/framework/ValueTexts.h"

#include <QComboBox>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace cv::ui::panels {

namespace {

const QString kSource = QStringLiteral("source");
const QString kImpulse = QStringLiteral("impulse");
// Index in the "source" choices that stands for the impulse held in the "impulse" data. It depends
// on the order of those choices, as does the mapping of built-in kinds in updateImpulse().
constexpr int kLoadedSource = 3;
// A line of the impulse plot is grabbed within this many pixels of it, at any height.
constexpr double kReverbLineReach = 6.0;
// Returned as a distance where a line cannot be grabbed; far larger than any distance in pixels on
// a plot.
constexpr double kOutOfReach = 1e9;
// Times of the early reflections at the smallest room, in ms; the room size stretches them.
constexpr double kReflectionMs[] = {7.0, 13.0, 22.0, 31.0, 43.0, 58.0};
// Bottom of the sketch's level axis. reflections() uses the same value to drop what would have no
// height above it.
constexpr double kSketchFloorDb = -72.0;

// The shaded area before the sound starts, labelled where it is wide enough.
void drawPreDelayArea(QPainter &painter, const QRectF &plot, double a, const QString &label, double labelIndent,
                      const QFont &font)
{
    // An area of 2 pixels or less is left out, which includes a pre-delay of zero, where a lies on
    // the left edge.
    if (a <= plot.left() + 2.0)
        return;
    const QRectF area(plot.left(), plot.top(), a - plot.left(), plot.height());
    painter.fillRect(area, withAlpha(Theme::color(Theme::text), 14));
    const QFontMetricsF metrics(font);
    // The label needs 12 pixels to spare, which leaves room for the indent in front of it.
    if (area.width() > metrics.horizontalAdvance(label) + 12.0) {
        painter.setPen(Theme::color(Theme::textDim));
        painter.drawText(QPointF(plot.left() + labelIndent, plot.bottom() - 6.0), label);
    }
}

} // namespace

ConvolutionImpulsePlot::ConvolutionImpulsePlot(EffectBinding *binding, QWidget *parent)
    : MoreHandlePlot(binding, parent),
      m_message(tr("No impulse loaded")),
      m_preDelayLabel(tr("Pre-delay"))
{
    setObjectName(QStringLiteral("irPlot"));
    setYRange(-1.0, 1.0);
    setYTicks({0.0}, TickFormat());
    setTickLabelsVisible(true, false);
    // m_axisEnd starts at 0, so this first call sets an axis: 0 to 0.1 s while there is neither
    // impulse nor pre-delay.
    updateTimeAxis();
}

// Reduces the impulse to bucketCount minimum and maximum pairs per drawn channel, so painting
// costs the same for any length. Samples are copied into the buckets as scaled values and no
// reference to the buffer is kept. An empty impulse or a rate of 0 leaves the old buckets in
// place, but m_hasImpulse then keeps drawContent() from reading them.
void ConvolutionImpulsePlot::setImpulse(const core::AudioBuffer &impulse, int sampleRate)
{
    const qint64 n = impulse.frames;
    m_hasImpulse = impulse.channels > 0 && n > 0 && sampleRate > 0;
    m_channels = m_hasImpulse ? std::min(impulse.channels, 2) : 0;
    m_length = m_hasImpulse ? double(n) / sampleRate : 0.0;
    if (m_hasImpulse) {
        // The tiny starting peak avoids a division by zero for a silent impulse. The peak is taken
        // over every channel, including those not drawn, so the two drawn channels keep their
        // levels relative to each other.
        float peak = 1e-9f;
        for (int c = 0; c < impulse.channels; ++c) {
            const float *x = impulse.channel(c);
            for (qint64 i = 0; i < n; ++i)
                peak = std::max(peak, std::fabs(x[i]));
        }
        for (int c = 0; c < m_channels; ++c) {
            const float *x = impulse.channel(c);
            for (int j = 0; j < bucketCount; ++j) {
                // Each bucket must hold at least one frame, because the results of minmax_element
                // are dereferenced. With 48000 frames bucket 0 covers frames 0 to 45 and bucket 1
                // starts at 46. With 512 frames buckets 2 and 3 both read frame 1.
                const qint64 start = std::min<qint64>(j * n / bucketCount, n - 1);
                const qint64 end = std::min<qint64>(std::max<qint64>(start + 1, (j + 1) * n / bucketCount), n);
                const auto [lo, hi] = std::minmax_element(x + start, x + end);
                m_min[size_t(c)][size_t(j)] = *lo / peak;
                m_max[size_t(c)][size_t(j)] = *hi / peak;
            }
        }
    }
    // The axis end depends on m_length, so this has to come after the new length is stored.
    updateTimeAxis();
    update();
}

void ConvolutionImpulsePlot::setTrim(double preDelay, double trimStart, double lengthFraction)
{
    // The values are stored as given; trimStartClamped() and endLineX() limit them when they are
    // used. A trim start beyond a short impulse therefore takes effect again once a longer one is
    // shown.
    m_preDelay = preDelay;
    m_trimStart = trimStart;
    m_lengthFraction = lengthFraction;
    updateTimeAxis();
    update();
}

void ConvolutionImpulsePlot::updateTimeAxis()
{
    // Room for the pre-delay and the whole impulse, and at least 0.1 s so the axis never
    // collapses. Neither trim value counts here, so dragging a line does not shift the scale under
    // the mouse.
    const double end = std::max(m_preDelay + m_length, 0.1);
    if (std::fabs(end - m_axisEnd) < 1e-9)
        return;
    m_axisEnd = end;
    setLinearAxis(0.0, end, 6, tr(" s"));
}

double ConvolutionImpulsePlot::trimStartClamped() const
{
    // Keeps the start inside the impulse, measured without the pre-delay. With no impulse the
    // length is 0 and so is the result.
    return std::max(std::min(m_trimStart, m_length), 0.0);
}

double ConvolutionImpulsePlot::startLineX() const
{
    return xToPixel(trimStartClamped() + m_preDelay);
}

double ConvolutionImpulsePlot::endLineX() const
{
    const double t0 = trimStartClamped();
    // The fraction applies to what is left after the trim start. For a 2 s impulse, a start of 0.5
    // s, a fraction of 0.5 and a pre-delay of 0.02 s, the line stands at 0.5 + 1.5 * 0.5 + 0.02 =
    // 1.27 s.
    return xToPixel(t0 + (m_length - t0) * std::clamp(m_lengthFraction, 0.0, 1.0) + m_preDelay);
}

QPointF ConvolutionImpulsePlot::handlePosition(int index) const
{
    const QRectF plot = plotRect();
    // The handles sit at 30% and 70% of the height, so they stay apart even when both lines fall
    // on the same x.
    return index == 0 ? QPointF(startLineX(), plot.top() + 0.3 * plot.height())
                      : QPointF(endLineX(), plot.top() + 0.7 * plot.height());
}

bool ConvolutionImpulsePlot::handleEnabled(int) const
{
    return m_hasImpulse;
}

double ConvolutionImpulsePlot::handleDistance(int index, QPointF pos) const
{
    const QRectF plot = plotRect();
    if (pos.y() < plot.top() || pos.y() > plot.bottom())
        return kOutOfReach;
    const QPointF handle = handlePosition(index);
    const double dx = std::fabs(pos.x() - handle.x());
    // The horizontal distance decides, and the small vertical share breaks ties. If both lines
    // share an x on a plot 200 pixels high, the handles are at 60 and 140; a mouse 2 pixels beside
    // them at height 80 gets 2.02 for the start and 2.06 for the end, so the start is nearer.
    return dx <= kReverbLineReach ? dx + 0.001 * std::fabs(pos.y() - handle.y()) : kOutOfReach;
}

QString ConvolutionImpulsePlot::moveUndoText(int index) const
{
    return index == 0 ? tr("Edit Impulse Trim Start") : tr("Edit Impulse Length");
}

void ConvolutionImpulsePlot::moveHandle(int index, QPointF pos)
{
    EffectBinding *b = binding();
    if (!b)
        return;
    // The impulse is drawn shifted by the pre-delay, so that is taken off again to get a time
    // within the impulse.
    const double t = xFromPixel(pos.x()) - m_preDelay;
    if (index == 0) {
        // The start stops 1 ms before the end of the impulse, so something remains to be heard.
        // For an impulse shorter than 1 ms the inner maximum makes the limit 0. The parameter is
        // in milliseconds.
        b->setValue(QStringLiteral("irStart"), std::max(std::min(t, std::max(m_length - 0.001, 0.0)), 0.0) * 1000.0);
        return;
    }
    const double t0 = trimStartClamped();
    // Inverse of endLineX(), in percent: at t = 1.25 s with a start of 0.5 s in a 2 s impulse,
    // 0.75 / 1.5 gives 50. The check avoids dividing by zero when nothing is left after the start.
    if (m_length - t0 > 0.0)
        b->setValue(QStringLiteral("irLength"), (t - t0) / (m_length - t0) * 100.0);
}

void ConvolutionImpulsePlot::drawContent(QPainter &painter)
{
    if (!m_hasImpulse) {
        drawMessage(painter, m_message);
        return;
    }
    const QRectF plot = plotRect();
    painter.save();
    clipToPlot(painter);
    const double a = xToPixel(m_preDelay);
    const double b = xToPixel(m_preDelay + m_length);
    drawPreDelayArea(painter, plot, a, m_preDelayLabel, 6.0, font());

    // At least 1, because it is the divisor that maps pixels to buckets.
    const double d = std::max(b - a, 1.0);
    // Counts down so that the first channel is painted last and lies on top of the translucent
    // second one.
    for (int c = m_channels - 1; c >= 0; --c) {
        painter.setPen(QPen(c == 0 ? seriesColor(0) : withAlpha(seriesColor(4), 150), 1.0));
        for (int x = int(std::floor(a)); x < int(std::ceil(b)); ++x) {
            // Finds the buckets under one pixel column. If the impulse is 512 pixels wide, the
            // column 10 pixels in covers buckets 20 and 21. On a plot wider than 1024 pixels
            // neighbouring columns share a bucket, so last is held at first + 1 or more. The
            // clamps also catch the columns that stick out by a fraction at either end.
            const int first = std::clamp(int(std::floor((x - a) / d * bucketCount)), 0, bucketCount - 1);
            const int last = std::clamp(int(std::floor((x + 1 - a) / d * bucketCount)), first + 1, bucketCount);
            float lo = m_min[size_t(c)][size_t(first)];
            float hi = m_max[size_t(c)][size_t(first)];
            for (int j = first + 1; j < last; ++j) {
                lo = std::min(lo, m_min[size_t(c)][size_t(j)]);
                hi = std::max(hi, m_max[size_t(c)][size_t(j)]);
            }
            // The upper end is raised by half a pixel so that a silent column, where lo equals hi,
            // still has some height.
            painter.drawLine(QPointF(x + 0.5, yToPixel(lo)), QPointF(x + 0.5, yToPixel(hi) - 0.5));
        }
    }

    const double xs = startLineX();
    const double xe = endLineX();
    // The trimmed parts are covered with a translucent panel colour, so the waveform stays faintly
    // visible there.
    const QColor cut = withAlpha(Theme::color(Theme::panel), 185);
    if (xs > a)
        painter.fillRect(QRectF(a, plot.top(), xs - a, plot.height()), cut);
    if (b > xe)
        painter.fillRect(QRectF(xe, plot.top(), b - xe, plot.height()), cut);
    // A drag takes precedence over hovering, so the dragged line stays highlighted even when the
    // mouse is nearer to the other one.
    const int active = dragIndex() >= 0 ? dragIndex() : hoverIndex();
    for (int i = 0; i < 2; ++i) {
        const double x = std::round(i == 0 ? xs : xe) + 0.5;
        painter.setPen(i == active ? QPen(Theme::color(Theme::textBright), 2.0) : QPen(Theme::color(Theme::text), 1.0));
        painter.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
    }
    painter.restore();
    // Drawn after restore(), so the clipping to the plot does not cut a handle at its edge.
    for (int i = 0; i < 2; ++i)
        drawHandle(painter, handlePosition(i), Theme::color(Theme::text), i == active, QString());
}

ConvolutionImpulseEditor::ConvolutionImpulseEditor(EffectBinding *binding, const EditorServices &services,
                                                   QWidget *parent)
    : CustomEditor(binding, services, parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(makeFieldLabel(tr("Impulse"), this));
    m_source = new QComboBox(this);
    m_source->setObjectName(QStringLiteral("irSource"));
    m_source->setToolTip(tr("Built-in impulses, or the impulse loaded from a file."));
    // Without a binding or a matching parameter the box stays empty.
    if (const core::ParamSpec *spec = binding ? binding->findParameter(kSource) : nullptr)
        m_source->addItems(spec->choices);
    row->addWidget(m_source, 1);
    m_load = makePushButton(tr("Load Impulse..."), QStringLiteral("irLoad"), this);
    m_load->setToolTip(tr("Uses an audio file as the impulse response (at most 20 seconds)."));
    row->addWidget(m_load);
    layout->addLayout(row);
    m_plot = new ConvolutionImpulsePlot(binding, this);
    m_plot->setToolTip(tr("The impulse response. Drag the lines to trim its start and its length."));
    layout->addWidget(m_plot, 1);
    m_facts = makeFieldLabel(QString(), this);
    m_facts->setObjectName(QStringLiteral("irFacts"));
    layout->addWidget(m_facts);

    // activated is emitted for a choice by the user and not for setCurrentIndex(), so refresh()
    // does not write back. The explicit this-> is needed because the constructor's parameter hides
    // the method binding().
    connect(m_source, &QComboBox::activated, this, [this](int index) {
        if (EffectBinding *b = this->binding())
            b->setValue(kSource, index);
    });
    connect(m_load, &QPushButton::clicked, this, &ConvolutionImpulseEditor::loadImpulse);
    // Must come last, since refresh() uses the box, the plot and the facts label.
    refresh();
}

QStringList ConvolutionImpulseEditor::coveredParameters() const
{
    // The parameters that have a control of their own in this editor. The pre-delay and the two
    // trim values are not listed, although the plot shows them.
    return {kSource, kImpulse};
}

// The order matters: updateFacts() reads the box's current text, the plot's length and the cached
// source, so the box and the impulse have to be up to date before it runs.
void ConvolutionImpulseEditor::refresh()
{
    EffectBinding *b = binding();
    if (!b)
        return;
    const core::ParamValues state = b->stateWithDefaults();
    {
        const QSignalBlocker blocker(m_source);
        m_source->setCurrentIndex(int(std::lround(state.number(kSource))));
    }
    updateImpulse();
    // The plot works in seconds and fractions, while the parameters are in milliseconds and
    // percent.
    m_plot->setTrim(state.number(QStringLiteral("preDelay")) / 1000.0,
                    state.number(QStringLiteral("irStart")) / 1000.0,
                    state.number(QStringLiteral("irLength")) / 100.0);
    updateFacts();
}

// Brings m_impulse in line with the chosen source and passes it to the plot, returning early if
// nothing relevant changed. m_cachedSource starts at -1, so the first call with a valid source
// goes through.
void ConvolutionImpulseEditor::updateImpulse()
{
    EffectBinding *b = binding();
    if (!b)
        return;
    const int s = int(std::lround(b->value(kSource)));
    const int rate = b->sampleRate();
    if (s == kLoadedSource) {
        const QByteArray blob = b->data(kImpulse);
        // The sample rate is not compared here, because the loaded data carries its own. The bytes
        // are, since another impulse may arrive while the source stays the same.
        if (m_cachedSource == kLoadedSource && sameBytes(blob, m_cachedBytes))
            return;
        m_cachedBytes = blob;
        core::AudioBuffer parsed;
        int parsedRate = rate;
        if (dsp::readImpulseResponse(blob, &parsed, &parsedRate)) {
            m_impulse = std::move(parsed);
            m_impulseRate = parsedRate;
        } else {
            // Data that cannot be parsed gives an empty impulse, for which the plot shows its
            // message. Its bytes are cached all the same, so it is not parsed again at each
            // refresh.
            m_impulse = core::AudioBuffer();
            m_impulseRate = rate;
        }
    } else {
        // Built-in impulses are generated at the binding's sample rate, so a change of rate needs
        // a new one.
        if (s == m_cachedSource && rate == m_cachedRate)
            return;
        // 0 is the room and 2 the plate; any other value, 1 included, gives the hall.
        const dsp::BuiltinImpulse kind = s == 0 ? dsp::BuiltinRoom : s == 2 ? dsp::BuiltinPlate : dsp::BuiltinHall;
        m_impulse = dsp::builtinImpulse(kind, rate, 2);
        m_impulseRate = rate;
        m_cachedBytes.clear();
    }
    m_cachedSource = s;
    m_cachedRate = rate;
    m_plot->setImpulse(m_impulse, m_impulseRate);
}

void ConvolutionImpulseEditor::updateFacts()
{
    QString text;
    if (!m_plot->hasImpulse()) {
        text = tr("No impulse loaded. Choose a built-in impulse or load a file.");
    } else {
        // The file name is shown only while the current bytes are the ones loaded through this
        // editor. If other data takes their place, for instance by undo, the text of the source
        // box is used instead.
        const bool named = m_cachedSource == kLoadedSource && !m_loadedName.isEmpty()
                           && sameBytes(m_cachedBytes, m_loadedBytes);
        // All four values go into a single arg() call, which replaces the markers in one pass; a
        // file name containing "%2" is therefore not taken for a marker.
        text = tr("%1, %2 s, %3, %4")
                   .arg(named ? m_loadedName : m_source->currentText(), core::fixedText(m_plot->length(), 2),
                        sampleRateText(m_impulseRate), channelsText(m_impulse.channels).toLower());
    }
    if (m_facts->text() != text)
        m_facts->setText(text);
}

// Nothing reaches the binding until the file has been opened, checked, read and converted, so a
// cancelled dialog or a failure leaves the current impulse as it was.
void ConvolutionImpulseEditor::loadImpulse()
{
    EffectBinding *b = binding();
    if (!b)
        return;
    QWidget *parent = services().window ? services().window : this;
    const QString path = chooseOpenFile(parent, tr("Load Impulse Response"), QString(), audioFileFilter());
    if (path.isEmpty())
        return;
    const QString name = QFileInfo(path).fileName();
    QString error;
    const std::unique_ptr<media::AudioReader> source = media::openSource(path, media::RateRequest{0, 2}, &error);
    // A source can open and still hold no audio; the error text may then be empty, which is why
    // there are two messages.
    if (!source || source->frameCount() <= 0 || source->channelCount() <= 0 || source->sampleRate() <= 0) {
        showMessage(error.isEmpty() ? tr("Could not load the impulse from %1.").arg(name)
                                    : tr("Could not load the impulse from %1: %2").arg(name, error));
        return;
    }
    // A header may state any channel count and rate: what an impulse cannot hold is refused
    // here, before a buffer is sized from those numbers or any audio is read.
    const int channels = source->channelCount();
    const int rate = source->sampleRate();
    if (channels > dsp::kImpulseMaxChannels || rate < dsp::kImpulseMinRate || rate > dsp::kImpulseMaxRate) {
        showMessage(tr("%1 cannot be used as an impulse.").arg(name));
        return;
    }
    // At 48000 Hz 20 seconds are 960000 frames, and maxFrames applies if it is lower. The cast
    // makes the product 64 bits wide.
    const qint64 limit = std::min<qint64>(qint64(rate) * maxSeconds, maxFrames);
    const qint64 frames = std::min<qint64>(source->frameCount(), limit);
    core::AudioBuffer buffer(channels, frames);
    // The reader takes one pointer per channel and writes straight into buffer.
    std::vector<float *> pointers(static_cast<size_t>(channels));
    for (int c = 0; c < channels; ++c)
        pointers[size_t(c)] = buffer.channel(c);
    if (!source->read(0, frames, pointers.data())) {
        showMessage(tr("Could not load the impulse from %1: %2").arg(name, source->errorString()));
        return;
    }
    const QByteArray bytes = dsp::writeImpulseResponse(buffer, rate);
    if (bytes.isEmpty()) {
        showMessage(tr("%1 cannot be used as an impulse.").arg(name));
        return;
    }
    // Stored before the binding changes, so that a refresh caused by the calls below already finds
    // the name that belongs to the new bytes.
    m_loadedName = name;
    m_loadedBytes = bytes;
    // Both changes form one gesture. The data goes first, so that the source does not point to the
    // previous impulse in between.
    b->beginGesture(tr("Load Impulse"));
    b->setData(kImpulse, bytes);
    b->setValue(kSource, kLoadedSource);
    b->endGesture();
    // A file with the same bytes as before changes no impulse, but its name may differ, so the
    // line is rebuilt here too.
    updateFacts();
    if (frames < source->frameCount())
        showMessage(tr("The impulse was cut to its first %1 seconds.").arg(maxSeconds));
}

ReverbSketchPlot::ReverbSketchPlot(EffectBinding *binding, QWidget *parent)
    : MoreHandlePlot(binding, parent),
      m_preDelayLabel(tr("Pre-delay")),
      m_highLabel(tr("High frequencies"))
{
    setObjectName(QStringLiteral("reverbPlot"));
    setDbAxis(kSketchFloorDb, 6.0, 12.0);
    updateTimeAxis();
}

void ReverbSketchPlot::setValues(double preDelay, double decay, double roomSize, double damping, double earlyLevel,
                                 double lateLevel)
{
    m_preDelay = preDelay;
    m_decay = decay;
    m_roomSize = roomSize;
    m_damping = damping;
    m_earlyLevel = earlyLevel;
    m_lateLevel = lateLevel;
    // The axis stays put under the mouse; it follows when the drag ends.
    if (dragIndex() < 0)
        updateTimeAxis();
    update();
}

void ReverbSketchPlot::updateTimeAxis()
{
    // A quarter more than pre-delay and decay, and at least 0.5 s. The default values give (0.02 +
    // 1.8) * 1.25 = 2.275 s, which puts the decay handle at 80% of the width.
    const double end = std::max((m_preDelay + m_decay) * 1.25, 0.5);
    if (std::fabs(end - m_axisEnd) < 1e-9)
        return;
    m_axisEnd = end;
    setLinearAxis(0.0, end, 6, tr(" s"));
}

QList<QPointF> ReverbSketchPlot::reflections() const
{
    QList<QPointF> out;
    for (int i = 0; i < 6; ++i) {
        // Each reflection is 2.5 dB below the one before. With an early level of -62 dB the fifth
        // would be at -72, the floor, so four are left.
        const double level = m_earlyLevel - 2.5 * i;
        if (level <= kSketchFloorDb)
            continue;
        // The factor runs from 0.4 at room size 0 through 1.0 at 0.5 to 1.6 at 1, so the first
        // reflection lies between 2.8 and 11.2 ms after the pre-delay.
        out.append({m_preDelay + kReflectionMs[i] / 1000.0 * (1.2 * m_roomSize + 0.4), level});
    }
    return out;
}

double ReverbSketchPlot::tailEnd() const
{
    return m_preDelay + (78.0 + m_lateLevel) * std::max(m_decay, 0.001) / 60.0;
}

double ReverbSketchPlot::highEnd() const
{
    // 0 means that there is no line for the highs, not a time. drawContent() and showsHighLabel()
    // test the same threshold before they use the result.
    if (m_damping <= 0.01)
        return 0.0;
    return m_preDelay + (78.0 + m_lateLevel) * std::max((1.0 - 0.75 * m_damping) * m_decay, 0.001) / 60.0;
}

bool ReverbSketchPlot::showsHighLabel() const
{
    // The highs decay in (1 - 0.75 * damping) of the full time: 1.125 s instead of 1.8 s at a
    // damping of 0.5. From 85% upwards, that is up to a damping of 0.2, the two lines are too
    // close for a label.
    if (m_damping <= 0.01 || (1.0 - 0.75 * m_damping) * m_decay >= 0.85 * m_decay)
        return false;
    const QRectF plot = plotRect();
    // The label starts right of the middle of the dashed line, as in drawContent(), and has to fit
    // before the plot's right edge.
    const double m = (xToPixel(m_preDelay) + xToPixel(highEnd())) / 2.0;
    return plot.right() > m + QFontMetricsF(font()).horizontalAdvance(m_highLabel) + 10.0;
}

int ReverbSketchPlot::tailAlpha() const
{
    // The filled tail grows fainter with damping: 70 without any, 50 at one half and 30 at full
    // damping.
    return int(70.0 - 40.0 * m_damping);
}

QPointF ReverbSketchPlot::handlePosition(int index) const
{
    return index == 0 ? QPointF(xToPixel(m_preDelay), yToPixel(m_lateLevel))
                      : QPointF(xToPixel(m_preDelay + m_decay), yToPixel(m_lateLevel - 60.0));
}

QString ReverbSketchPlot::moveUndoText(int index) const
{
    return index == 0 ? tr("Edit Pre-Delay") : tr("Edit Decay Time");
}

// Only the horizontal position counts; the levels are not changed by dragging. The pre-delay is
// written in milliseconds and the decay in seconds, measured from the pre-delay, so moving the
// first handle carries the second along.
void ReverbSketchPlot::moveHandle(int index, QPointF pos)
{
    EffectBinding *b = binding();
    if (!b)
        return;
    const double t = xFromPixel(pos.x());
    if (index == 0)
        b->setValue(QStringLiteral("preDelay"), t * 1000.0);
    else
        b->setValue(QStringLiteral("decay"), t - m_preDelay);
}

void ReverbSketchPlot::dragFinished()
{
    // Catches up on the axis change that setValues() held back during the drag.
    updateTimeAxis();
}

void ReverbSketchPlot::drawContent(QPainter &painter)
{
    const QRectF plot = plotRect();
    painter.save();
    clipToPlot(painter);
    const double a = xToPixel(m_preDelay);
    drawPreDelayArea(painter, plot, a, m_preDelayLabel, 8.0, font());

    const QPointF start(a, yToPixel(m_lateLevel));
    const QPointF end(xToPixel(tailEnd()), plot.bottom());
    // The first corner is repeated at the end to close the triangle under the tail.
    m_polygon = QPolygonF({QPointF(a, plot.bottom()), start, end, QPointF(a, plot.bottom())});
    painter.setPen(Qt::NoPen);
    painter.setBrush(withAlpha(seriesColor(0), tailAlpha()));
    painter.drawPolygon(m_polygon);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(seriesColor(0), 2.0));
    painter.drawLine(start, end);

    if (m_damping > 0.01) {
        const QPen dashed(seriesColor(2), 1.5, Qt::DashLine);
        const QPointF highEndPoint(xToPixel(highEnd()), plot.bottom());
        painter.setPen(dashed);
        painter.drawLine(start, highEndPoint);
        if (showsHighLabel()) {
            const double m = (start.x() + highEndPoint.x()) / 2.0;
            painter.drawText(QPointF(m + 6.0, (start.y() + plot.bottom()) / 2.0 - 3.0), m_highLabel);
        }
    }

    painter.setPen(QPen(seriesColor(1), 2.0));
    for (const QPointF &r : reflections()) {
        const double x = xToPixel(r.x());
        painter.drawLine(QPointF(x, plot.bottom()), QPointF(x, yToPixel(r.y())));
    }
    painter.setPen(QPen(Theme::color(Theme::textBright), 2.0));
    // A line at time zero up to 0 dB, set 1 pixel inwards so that the clipping does not halve its
    // 2 pixels.
    painter.drawLine(QPointF(plot.left() + 1.0, plot.bottom()), QPointF(plot.left() + 1.0, yToPixel(0.0)));
    // Marks the level 60 dB below the start of the tail, the height of the decay handle.
    drawHorizontalMarker(painter, m_lateLevel - 60.0, withAlpha(Theme::color(Theme::textDim), 160), QString());
    painter.restore();

    const int active = dragIndex() >= 0 ? dragIndex() : hoverIndex();
    drawHandle(painter, handlePosition(0), seriesColor(1), active == 0, QString());
    drawHandle(painter, handlePosition(1), seriesColor(0), active == 1, QString());
}

ReverbSketchEditor::ReverbSketchEditor(EffectBinding *binding, const EditorServices &services, QWidget *parent)
    : CustomEditor(binding, services, parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_plot = new ReverbSketchPlot(binding, this);
    m_plot->setToolTip(tr("A sketch of the reverb over time. Drag the start of the tail to set the pre-delay, its "
                          "end to set the decay time."));
    layout->addWidget(m_plot, 1);
    refresh();
}

void ReverbSketchEditor::refresh()
{
    EffectBinding *b = binding();
    if (!b)
        return;
    const core::ParamValues s = b->stateWithDefaults();
    // Pre-delay comes in milliseconds and room size and damping in percent, so these are scaled;
    // the decay is already in seconds and the levels are in dB.
    m_plot->setValues(s.number(QStringLiteral("preDelay")) / 1000.0, s.number(QStringLiteral("decay")),
                      s.number(QStringLiteral("roomSize")) / 100.0,
                      s.number(QStringLiteral("dampingHf")) / 100.0,
                      s.number(QStringLiteral("earlyLevel")), s.number(QStringLiteral("lateLevel")));
}

} // namespace cv::ui::panels
