/*
 * Builds three effect editors from numeric fields: pitch in semitones, cents or ratio; stretch as
 * a percentage or a duration; and a grid of channel mix percentages. Values live in the
 * EffectBinding. A field edit writes to it through the gesture hooks that bindScrubGesture
 * connects, and each editor's refresh() copies the stored values back into its widgets. Pitch
 * ratio and stretch duration are derived views with no parameter of their own, so they are
 * converted on the way in and out. The stretch editor also follows the session's active item,
 * whose selection supplies the source length.
 */
#include "ui/panels/effects/FieldEditors.h"

#include "core/ChannelLayout.h"
#include "core/ParamSpec.h"
#include "core/TimeFormat.h"
#include "model/WaveDocument.h"
#include "model/WaveSelection.h"
#include "services/Session.h"
#include "services/WaveItem.h"
#include "ui/kit/ScrubValue.h"
#include "ui/panels/effects/EffectBinding.h"
#include "ui/panels/framework/PanelWidgets.h"
#include "ui/panels/framework/TimeEdit.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

#include <algorithm>
#include <cmath>

namespace cv::ui::panels {

namespace {

const QString kSemitones = QStringLiteral("semitones");
const QString kCents = QStringLiteral("cents");
const QString kRatio = QStringLiteral("ratio");
constexpr int kLabelWidth = 120;

// The parameter's maximum, or `fallback` without a binding or such a parameter.
double parameterMaximum(const EffectBinding *binding, const QString &id, double fallback)
{
    const core::ParamSpec *spec = binding ? binding->findParameter(id) : nullptr;
    return spec ? spec->maximum : fallback;
}

// Both numbers are 1-based and the output comes first: mixId(1, 2) gives "out1In2", the share of
// input 2 in output 1. Callers looping from 0 must add 1.
QString mixId(int output, int input)
{
    return QStringLiteral("out%1In%2").arg(output).arg(input);
}

} // namespace

// Constructing the grid on the editor installs it as the editor's layout, so call this once per
// editor. Column 3 takes the spare width, which keeps labels and fields together on the left.
QGridLayout *makeFieldsGrid(QWidget *editor)
{
    auto *grid = new QGridLayout(editor);
    grid->setContentsMargins(8, 4, 8, 4);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(4);
    grid->setColumnStretch(3, 1);
    return grid;
}

ScrubValue *makeScrubField(const QString &objectName, double min, double max, int decimals, double step,
                           const QString &suffix, CustomEditor *editor)
{
    auto *field = new ScrubValue(editor);
    field->setObjectName(objectName);
    field->setRange(min, max);
    field->setDecimals(decimals);
    field->setStep(step);
    field->setSuffix(suffix);
    return field;
}

// Ties one field to a gesture: start opens it under undoTitle, each value change goes to `write`,
// finish closes it. The editor is the context object of all three connections, so none of them
// outlives it, and `write` is copied into its lambda because the caller's temporary is gone by the
// time it runs.
void bindScrubGesture(CustomEditor *editor, ScrubValue *field, const QString &undoTitle,
                      const std::function<void(double)> &write)
{
    QObject::connect(field, &HotText::editingStarted, editor, [editor, undoTitle] { editor->beginGesture(undoTitle); });
    QObject::connect(field, &ScrubValue::valueChanged, editor, [write](double v) { write(v); });
    QObject::connect(field, &HotText::editingFinished, editor, [editor] { editor->endGesture(); });
}

PitchFieldsEditor::PitchFieldsEditor(EffectBinding *binding, const EditorServices &services, QWidget *parent)
    : CustomEditor(binding, services, parent)
{
    // Only the maxima are read; the fields below mirror them, so a maximum of 24 gives -24 to 24.
    const double s = parameterMaximum(binding, kSemitones, 24.0);
    const double c = parameterMaximum(binding, kCents, 100.0);
    // The ratio field has to reach whatever both other fields reach together. With 24 semitones
    // and 100 cents this is (1 + 24) / 12 = 2.083 octaves, a ratio range of about 0.236 to 4.238.
    const double octaves = (c / 100.0 + s) / 12.0;
    QGridLayout *grid = makeFieldsGrid(this);
    m_semitones = makeScrubField(QStringLiteral("pitchSemitones"), -s, s, 0, 0.25, QStringLiteral(" st"), this);
    m_cents = makeScrubField(QStringLiteral("pitchCents"), -c, c, 1, 1.0, QStringLiteral(" ct"), this);
    m_ratio = makeScrubField(QStringLiteral("pitchRatio"), std::exp2(-octaves), std::exp2(octaves), 4, 0.002,
                             QString(), this);
    m_semitones->setShowPlus(true);
    m_cents->setShowPlus(true);
    m_ratio->setToolTip(tr("2 is one octave up, 0.5 one octave down."));
    m_octaveDown = makePushButton(tr("-1 Octave"), QStringLiteral("pitchOctaveDown"), this);
    m_octaveDown->setToolTip(tr("Transpose one octave down"));
    m_octaveUp = makePushButton(tr("+1 Octave"), QStringLiteral("pitchOctaveUp"), this);
    m_octaveUp->setToolTip(tr("Transpose one octave up"));

    grid->addWidget(makeFieldLabel(tr("Semitones"), this, kLabelWidth), 0, 0);
    grid->addWidget(m_semitones, 0, 1);
    grid->addWidget(m_octaveDown, 0, 2);
    grid->addWidget(m_octaveUp, 0, 3, Qt::AlignLeft);
    grid->addWidget(makeFieldLabel(tr("Cents"), this, kLabelWidth), 1, 0);
    grid->addWidget(m_cents, 1, 1);
    grid->addWidget(makeFieldLabel(tr("Frequency Ratio"), this, kLabelWidth), 2, 0);
    grid->addWidget(m_ratio, 2, 1);
    grid->setRowStretch(3, 1);

    // The constructor argument `binding` hides the method of the same name, hence `this->`. Asking
    // at edit time also lets the lambda cope with a binding that has become null.
    bindScrubGesture(this, m_semitones, tr("Edit Semitones"), [this](double v) {
        if (EffectBinding *b = this->binding())
            b->setValue(kSemitones, v);
    });
    bindScrubGesture(this, m_cents, tr("Edit Cents"), [this](double v) {
        if (EffectBinding *b = this->binding())
            b->setValue(kCents, v);
    });
    bindScrubGesture(this, m_ratio, tr("Edit Frequency Ratio"), [this](double v) { setFromRatio(v); });
    connect(m_octaveDown, &QPushButton::clicked, this, [this] { transpose(-12.0); });
    connect(m_octaveUp, &QPushButton::clicked, this, [this] { transpose(12.0); });
    refresh();
}

QStringList PitchFieldsEditor::coveredParameters() const
{
    return {kSemitones, kCents};
}

// Semitones and cents are the stored values; the ratio is recomputed from their sum, so 12 st and
// 0 ct show 2. An octave button is enabled only if the whole step fits: with a maximum of 24, +1
// Octave works at 12 st but not at 13.
void PitchFieldsEditor::refresh()
{
    EffectBinding *b = binding();
    if (!b || !m_semitones)
        return;
    const double s = b->value(kSemitones);
    const double c = b->value(kCents);
    m_semitones->setValue(s);
    m_cents->setValue(c);
    m_ratio->setValue(std::exp2((c / 100.0 + s) / 12.0));
    m_octaveDown->setEnabled(m_semitones->minimum() <= s - 12.0);
    m_octaveUp->setEnabled(m_semitones->maximum() >= s + 12.0);
}

// Does no clamping itself; it relies on refresh() having disabled a button whose step would leave
// the semitone range. Cents stay as they are.
void PitchFieldsEditor::transpose(double semitones)
{
    if (EffectBinding *b = binding())
        b->setValue(kSemitones, b->value(kSemitones) + semitones);
}

// Splits a ratio into whole semitones and a remainder in cents: 1.5 is 7.02 semitones, stored as 7
// st and about 1.96 ct. The negated test also rejects NaN, which `ratio <= 0.0` would let through.
void PitchFieldsEditor::setFromRatio(double ratio)
{
    EffectBinding *b = binding();
    if (!b || !(ratio > 0.0))
        return;
    const double twelfths = 12.0 * std::log2(ratio);
    const double semitones = std::clamp(std::round(twelfths), m_semitones->minimum(), m_semitones->maximum());
    // The remainder is taken from the clamped semitones, so cents can make up what the clamp cut
    // off. With limits of 24 and 100, a ratio of 4.238 is 25 semitones and becomes 24 st plus 100
    // ct.
    const double cents = std::clamp((twelfths - semitones) * 100.0, m_cents->minimum(), m_cents->maximum());
    // Both values go in one call, since either alone would describe a different pitch.
    b->setValues({{kSemitones, semitones}, {kCents, cents}});
}

StretchFieldsEditor::StretchFieldsEditor(EffectBinding *binding, const EditorServices &services, QWidget *parent)
    : CustomEditor(binding, services, parent)
{
    const core::ParamSpec *spec = binding ? binding->findParameter(kRatio) : nullptr;
    QGridLayout *grid = makeFieldsGrid(this);
    m_original = new QLabel(this);
    m_original->setObjectName(QStringLiteral("stretchOriginal"));
    m_ratio = makeScrubField(QStringLiteral("stretchRatio"), spec ? spec->minimum : 25.0,
                             spec ? spec->maximum : 400.0, 2, 0.5, QStringLiteral("%"), this);
    m_ratio->setToolTip(tr("The new duration in percent of the original: 200% is twice as long."));
    m_duration = new TimeEdit(this);
    m_duration->setObjectName(QStringLiteral("stretchDuration"));
    m_duration->setMaximumWidth(140);
    m_hint = makeHintLabel(tr("Open a file to set the new duration directly."), QStringLiteral("stretchHint"), this);

    grid->addWidget(makeFieldLabel(tr("Original Duration"), this, kLabelWidth), 0, 0);
    grid->addWidget(m_original, 0, 1, 1, 3);
    grid->addWidget(makeFieldLabel(tr("Ratio (%)"), this, kLabelWidth), 1, 0);
    grid->addWidget(m_ratio, 1, 1);
    grid->addWidget(makeFieldLabel(tr("New Duration"), this, kLabelWidth), 2, 0);
    grid->addWidget(m_duration, 2, 1, 1, 2);
    grid->addWidget(m_hint, 3, 0, 1, 4);
    grid->setRowStretch(4, 1);

    bindScrubGesture(this, m_ratio, tr("Edit Stretch Ratio"), [this](double v) {
        if (EffectBinding *b = this->binding())
            b->setValue(kRatio, v);
    });
    connect(m_duration, &TimeEdit::framesEdited, this, &StretchFieldsEditor::onDurationEdited);
    if (services::Session *session = services.session)
        connect(session, &services::Session::activeItemChanged, this, &StretchFieldsEditor::followActiveItem);
    // Has to come last: it ends in refresh(), which uses the widgets created above. Without a
    // session it leaves the editor in its "No file open" state.
    followActiveItem();
}

// QObject would drop these connections too, but only in its own destructor, when this class's
// members are already gone. Cutting them here keeps updateSource() from being called in between.
StretchFieldsEditor::~StretchFieldsEditor()
{
    for (const QMetaObject::Connection &c : std::as_const(m_itemConnections))
        disconnect(c);
}

QStringList StretchFieldsEditor::coveredParameters() const
{
    return {kRatio};
}

void StretchFieldsEditor::followActiveItem()
{
    // The previous item's connections go first; otherwise it would keep triggering updates, and
    // activating the same item again would double them.
    for (const QMetaObject::Connection &c : std::as_const(m_itemConnections))
        disconnect(c);
    m_itemConnections.clear();
    services::Session *session = services().session;
    m_item = session ? session->activeWaveItem() : nullptr;
    if (m_item) {
        m_itemConnections.append(
            connect(m_item->selection(), &model::WaveSelection::changed, this, &StretchFieldsEditor::updateSource));
        m_itemConnections.append(
            connect(m_item->document(), &model::WaveDocument::changed, this, &StretchFieldsEditor::updateSource));
    }
    updateSource();
}

// Caches the length and sample rate that refresh() and onDurationEdited() calculate with. Zero
// frames stands for "no source"; the rate then comes from the binding, or is 48000 without one.
void StretchFieldsEditor::updateSource()
{
    if (m_item) {
        m_sourceFrames = m_item->selection()->effectiveRange().length;
        m_sourceRate = m_item->document()->sampleRate();
    } else {
        m_sourceFrames = 0;
        m_sourceRate = binding() ? binding()->sampleRate() : 48000;
    }
    refresh();
}

void StretchFieldsEditor::refresh()
{
    EffectBinding *b = binding();
    if (!b || !m_ratio)
        return;
    const double r = b->value(kRatio);
    m_ratio->setValue(r);
    const core::Tempo tempo; // 120 BPM in 4/4
    const int format = services().timeFormat();
    m_duration->setTimeBase(m_sourceRate, format, tempo);
    m_duration->setEnabled(m_sourceFrames > 0);
    m_hint->setVisible(m_sourceFrames < 1);
    // With nothing to measure, the duration is pinned to 0 and its field disabled, while the ratio
    // above remains editable.
    if (m_sourceFrames < 1) {
        m_duration->setRange(0, 0);
        m_duration->setFrames(0);
        m_original->setText(tr("No file open"));
        return;
    }
    const double frames = double(m_sourceFrames);
    // Rounding inwards keeps every whole frame count in the range within the ratio limits. For
    // 1001 frames and a minimum of 25%, the bound 250.25 becomes 251; 250 would mean 24.98%.
    m_duration->setRange(core::Frames(std::ceil(frames * m_ratio->minimum() / 100.0)),
                         core::Frames(std::floor(frames * m_ratio->maximum() / 100.0)));
    m_duration->setFrames(std::llround(frames * r / 100.0));
    m_original->setText(core::formatTime(m_sourceFrames, m_sourceRate, core::TimeFormat(format), tempo));
}

// The inverse of the calculation in refresh(): 66150 frames from a source of 44100 store 150%. The
// guard prevents a division by zero, and the closing refresh() brings the ratio field in line with
// the new value.
void StretchFieldsEditor::onDurationEdited(core::Frames frames)
{
    EffectBinding *b = binding();
    if (!b || m_sourceFrames <= 0)
        return;
    b->setValue(kRatio, double(frames) * 100.0 / double(m_sourceFrames));
    refresh();
}

ChannelMatrixEditor::ChannelMatrixEditor(EffectBinding *binding, const EditorServices &services, QWidget *parent)
    : CustomEditor(binding, services, parent)
{
    int diagonal = 0;
    // Counts out1In1, out2In2 and so on up to the first missing one, which tells how many channels
    // the effect's matrix has.
    while (binding && diagonal < maxChannels && binding->findParameter(mixId(diagonal + 1, diagonal + 1)))
        ++diagonal;
    // The smaller of matrix and channel count wins, but never less than 1: six diagonal parameters
    // on a stereo binding give a 2 x 2 grid. The size is settled here and refresh() relies on it.
    m_size = std::max(1, std::min(std::max(diagonal, 1), binding ? binding->channelCount() : 2));
    const core::ChannelLayout layout = core::fromChannelCount(m_size);

    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(8, 4, 8, 4);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(4);
    for (int j = 0; j < m_size; ++j) {
        QLabel *label = makeFieldLabel(tr("In %1").arg(core::channelName(layout, j)), this);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        grid->addWidget(label, 0, j + 1);
        grid->setColumnStretch(j + 1, 1);
    }
    for (int i = 0; i < m_size; ++i) {
        grid->addWidget(makeFieldLabel(tr("Out %1").arg(core::channelName(layout, i)), this), i + 1, 0);
        for (int j = 0; j < m_size; ++j) {
            const QString id = mixId(i + 1, j + 1);
            const core::ParamSpec *spec = binding ? binding->findParameter(id) : nullptr;
            ScrubValue *cell = makeScrubField(QStringLiteral("mixCell_%1_%2").arg(i + 1).arg(j + 1),
                                              spec ? spec->minimum : -200.0, spec ? spec->maximum : 200.0, 1, 1.0,
                                              QStringLiteral("%"), this);
            cell->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            cell->setToolTip(tr("How much of input %1 goes to output %2. A negative value inverts it.")
                                 .arg(core::channelName(layout, j), core::channelName(layout, i)));
            // `id` is captured by value because it is local to this loop pass.
            bindScrubGesture(this, cell, tr("Edit Channel Mix"), [this, id](double v) {
                if (EffectBinding *b = this->binding())
                    b->setValue(id, v);
            });
            grid->addWidget(cell, i + 1, j + 1);
            // Cells are stored row by row, outputs as rows. refresh() finds them by i * m_size +
            // j, so in a 2 x 2 grid output 2, input 1 is index 2; keep both in step.
            m_cells.append(cell);
        }
    }
    grid->setRowStretch(m_size + 1, 1);
    refresh();
}

// Goes through all pairs up to maxChannels rather than just the m_size rows and columns on show,
// so mix parameters without a cell are reported as covered as well.
QStringList ChannelMatrixEditor::coveredParameters() const
{
    QStringList covered;
    const EffectBinding *b = binding();
    if (!b || !b->descriptor())
        return covered;
    for (int o = 1; o <= maxChannels; ++o) {
        for (int i = 1; i <= maxChannels; ++i) {
            if (b->findParameter(mixId(o, i)))
                covered.append(mixId(o, i));
        }
    }
    return covered;
}

void ChannelMatrixEditor::refresh()
{
    EffectBinding *b = binding();
    if (!b)
        return;
    // One snapshot serves all cells, with defaults filling in for values that are not set.
    const core::ParamValues state = b->stateWithDefaults();
    for (int i = 0; i < m_size; ++i) {
        for (int j = 0; j < m_size; ++j)
            m_cells[i * m_size + j]->setValue(state.number(mixId(i + 1, j + 1)));
    }
}

} // namespace cv::ui::panels
