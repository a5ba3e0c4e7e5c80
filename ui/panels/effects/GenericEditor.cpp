/*
 * Builds one row per effect parameter, once and in descriptor order, and from then on only carries
 * values between the rows and the binding. User input goes out through setValue, with a slider
 * drag framed by beginGesture and endGesture. The binding's valuesChanged comes back into sync,
 * which updates the controls, then the visibility of rows, then that of headings. Each row keeps a
 * pointer into the descriptor's parameter list, so that list has to stay in place for as long as
 * the editor syncs.
 */
#include "ui/panels/effects/GenericEditor.h"

#include "core/EffectDescriptor.h"
#include "ui/kit/SliderRow.h"
#include "ui/panels/effects/EffectBinding.h"
#include "ui/panels/framework/PanelWidgets.h"
#include "ui/panels/framework/ValueTexts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace cv::ui::panels {

namespace {

constexpr int kMinLabelWidth = 60;
// Wide enough for the longest label of the catalog ("Sensitivity (Over-Subtraction)"), so
// no row shows a label cut short; the rows then still leave the slider room in a window of
// the editors' least width.
constexpr int kMaxLabelWidth = 210;
constexpr int kValueWidth = 82;

bool isNumber(const core::ParamSpec &spec)
{
    return spec.kind == core::ParamKind::Continuous || spec.kind == core::ParamKind::Integer;
}

void configureSlider(SliderRow *slider, const core::ParamSpec &spec)
{
    slider->setRange(spec.minimum, spec.maximum);
    // A continuous frequency whose range ends below 1000 Hz shows one decimal: a maximum of 500
    // does, a maximum of 1000 falls back to decimalsFor.
    const bool hertzBelow1k = spec.unit == core::ParamUnit::Hertz && spec.kind == core::ParamKind::Continuous && spec.maximum < 1000.0;
    slider->setDecimals(hertzBelow1k ? 1 : decimalsFor(spec));
    // Integers move by whole units and otherwise the spec's own step wins. Without one the step is
    // 1/200 of the range, so 0 to 50 moves by 0.25; the floor of 0.0001 keeps the step above zero
    // when minimum and maximum are equal.
    if (spec.kind == core::ParamKind::Integer)
        slider->setStep(1.0);
    else if (spec.step > 0.0)
        slider->setStep(spec.step);
    else
        slider->setStep(std::max((spec.maximum - spec.minimum) / 200.0, 0.0001));
    // A logarithmic scale needs a positive minimum and a range that is not empty, so the spec's
    // wish is dropped when either fails.
    slider->setLogarithmic(spec.logarithmic == 1 && spec.minimum > 0.0 && spec.minimum < spec.maximum);
    slider->setSuffix(unitSuffix(spec.unit));
    slider->setDefaultValue(spec.defaultValue);
    // The plus sign helps only where both signs occur: -24 to 24 dB shows it, -60 to 0 dB does
    // not.
    slider->setShowPlus(spec.unit == core::ParamUnit::Decibels && spec.minimum < 0.0 && spec.maximum > 0.0);
}

// A row of a caption and one control, as choices, curves and data show.
QHBoxLayout *captionedRow(QWidget *row, const QString &label, int labelWidth)
{
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(makeFieldLabel(label, row, labelWidth));
    return layout;
}

} // namespace

GenericEditor::GenericEditor(EffectBinding *binding, const QStringList &hiddenIds, QWidget *parent)
    : QWidget(parent), m_binding(binding)
{
    setObjectName(QStringLiteral("genericEditor"));
    build(hiddenIds);
    if (binding) {
        connect(binding, &EffectBinding::valuesChanged, this, &GenericEditor::sync);
        // The rows stay on screen but take no more input once the binding reports that its target
        // is gone.
        connect(binding, &EffectBinding::gone, this, [this] { setEnabled(false); });
    }
    // The rows come out of build without values or visibility, so the first sync has to follow it
    // and not wait for a signal.
    sync();
}

// Asks isHidden, the row's own flag, because isVisible would be false for every row while the
// editor itself is not on screen. An id without a row gives false.
bool GenericEditor::isRowVisible(const QString &id) const
{
    const auto it = m_rows.constFind(id);
    return it != m_rows.cend() && !it->rowWidget->isHidden();
}

void GenericEditor::build(const QStringList &hiddenIds)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 6, 8, 8);
    layout->setSpacing(3);
    const core::EffectDescriptor *descriptor = m_binding ? m_binding->descriptor() : nullptr;
    if (!descriptor) {
        layout->addWidget(makeHintLabel(tr("This effect is not available."), QString(), this));
        layout->addStretch(1);
        return;
    }

    // The label column fits the widest caption plus 12 pixels, held between the two limits: a
    // caption of 100 pixels gives 112, one of 230 gives 210.
    int labelWidth = kMinLabelWidth;
    const QFontMetrics metrics(font());
    // A choice's caption stands in the same column as the sliders' labels: it counts too, or
    // "Material (offline quality)" is squeezed into a column made for shorter names.
    for (const core::ParamSpec &spec : descriptor->parameters) {
        if ((isNumber(spec) || spec.kind == core::ParamKind::Choice) && !hiddenIds.contains(spec.id))
            labelWidth = std::max(labelWidth, metrics.horizontalAdvance(spec.label) + 12);
    }
    labelWidth = std::min(labelWidth, kMaxLabelWidth);

    for (const core::ParamSpec &spec : descriptor->parameters) {
        if (hiddenIds.contains(spec.id))
            continue;
        // A parameter of no group stays under the heading before it, where it stands anyway
        // as its own heading is hidden: the group after it, of the same text, then opens no
        // second heading ("Advanced" twice around a lone switch).
        if (m_groups.isEmpty() || (!spec.group.isEmpty() && spec.group != m_groups.last().header->text())) {
            auto *header = new QLabel(spec.group, this);
            header->setObjectName(QStringLiteral("paramGroup.%1").arg(m_groups.size()));
            QFont bold = header->font();
            bold.setWeight(QFont::Bold);
            header->setFont(bold);
            header->setContentsMargins(0, m_groups.isEmpty() ? 0 : 6, 0, 1);
            // A first parameter without a group still gets a heading, with empty text and hidden,
            // because the code below needs a group to add its id to.
            header->setVisible(!spec.group.isEmpty());
            layout->addWidget(header);
            m_groups.append(Group{header, {}});
        }
        Row row;
        // The loop variable is a reference into the descriptor's list, so this address stays good
        // after the loop; iterating over copies would leave it dangling.
        row.spec = &spec;
        row.rowWidget = makeRow(spec, labelWidth, &row);
        row.rowWidget->setToolTip(spec.label);
        layout->addWidget(row.rowWidget);
        // The hash stores a copy of the row, so the insertion has to come after makeRow has filled
        // in the control pointer.
        m_rows.insert(spec.id, row);
        m_shown.append(spec.id);
        m_groups.last().memberIds.append(spec.id);
    }
    layout->addStretch(1);
}

// Sets exactly one of the four control pointers in row, and sync chooses its branch by which one
// is set. The handlers capture the id by value and check m_binding on each call, as the QPointer
// turns null when the binding is destroyed.
QWidget *GenericEditor::makeRow(const core::ParamSpec &spec, int labelWidth, Row *row)
{
    const QString id = spec.id;
    const QString controlName = QStringLiteral("param.") + id;
    // The slider draws its own label and is the row widget itself, so it needs no surrounding
    // widget or caption.
    if (isNumber(spec)) {
        auto *slider = new SliderRow(spec.label, this);
        configureSlider(slider, spec);
        slider->setLabelWidth(labelWidth);
        slider->setValueWidth(kValueWidth);
        slider->setObjectName(controlName);
        const QString label = spec.label;
        connect(slider, &SliderRow::editingStarted, this, [this, label] {
            if (m_binding)
                m_binding->beginGesture(tr("Edit %1").arg(label));
        });
        connect(slider, &SliderRow::valueChanged, this, [this, id](double v) {
            if (m_binding)
                m_binding->setValue(id, v);
        });
        connect(slider, &SliderRow::editingFinished, this, [this] {
            if (m_binding)
                m_binding->endGesture();
        });
        row->slider = slider;
        return slider;
    }

    auto *widget = new QWidget(this);
    widget->setObjectName(QStringLiteral("paramRow.") + id);
    if (spec.kind == core::ParamKind::Toggle) {
        auto *layout = new QHBoxLayout(widget);
        // The check box carries its own text, so it is indented by the label column plus the 6
        // pixels of spacing in captionedRow and lines up with the other controls.
        layout->setContentsMargins(labelWidth + 6, 0, 0, 0);
        auto *check = new QCheckBox(spec.label, widget);
        check->setObjectName(controlName);
        layout->addWidget(check, 1);
        // A click is one write of its own: toggles and choices open no gesture.
        connect(check, &QCheckBox::clicked, this, [this, id](bool on) {
            if (m_binding)
                m_binding->setValue(id, on ? 1.0 : 0.0);
        });
        row->check = check;
    } else if (spec.kind == core::ParamKind::Choice) {
        QHBoxLayout *layout = captionedRow(widget, spec.label, labelWidth);
        auto *combo = new QComboBox(widget);
        combo->addItems(spec.choices);
        combo->setObjectName(controlName);
        // Strong focus leaves out focus by wheel, which a combo box accepts by default; otherwise
        // scrolling could focus it and get past the check in eventFilter.
        combo->setFocusPolicy(Qt::StrongFocus);
        combo->installEventFilter(this);
        layout->addWidget(combo, 1);
        // The signal activated comes only from the user's choice, so setting the index in sync
        // does not write back to the binding.
        connect(combo, &QComboBox::activated, this, [this, id](int index) {
            if (m_binding)
                m_binding->setValue(id, index);
        });
        row->combo = combo;
    } else {
        QHBoxLayout *layout = captionedRow(widget, spec.label, labelWidth);
        QLabel *summary = makeHintLabel(QString(), controlName, widget);
        layout->addWidget(summary, 1);
        row->summary = summary;
    }
    return widget;
}

void GenericEditor::sync()
{
    if (!m_binding || !m_binding->descriptor())
        return;
    const core::ParamValues state = m_binding->state();
    for (auto it = m_rows.begin(); it != m_rows.end(); ++it) {
        const Row &row = it.value();
        const core::ParamSpec &spec = *row.spec;
        // An id missing from the state shows its default. Choices and toggles are stored as
        // numbers too: 1.9999 rounds to entry 2, and a toggle is on from 0.5 upwards.
        const double v = state.numbers.value(spec.id, spec.defaultValue);
        if (row.slider && row.slider->value() != v) {
            row.slider->setValue(v);
        } else if (row.combo && row.combo->currentIndex() != int(std::lround(v))) {
            const QSignalBlocker block(row.combo);
            row.combo->setCurrentIndex(int(std::lround(v)));
        } else if (row.check && row.check->isChecked() != (v >= 0.5)) {
            const QSignalBlocker block(row.check);
            row.check->setChecked(v >= 0.5);
        } else if (row.summary && spec.kind == core::ParamKind::Curve) {
            const qsizetype n = state.curves.value(spec.id).size();
            row.summary->setText(n > 0 ? countText(n, tr("%1 point"), tr("%1 points")) : tr("No points"));
        } else if (row.summary) {
            const QByteArray bytes = state.data.value(spec.id);
            row.summary->setText(bytes.isEmpty() ? tr("Not set") : fileSizeText(bytes.size()));
        }
        // A channel the audio does not have takes no row (a mono file's Invert lists one).
        const bool visible = conditionHolds(spec.visibleWhen, state.numbers)
                             && (spec.channel == 0 || spec.channel <= m_binding->channelCount());
        // Equal flags mean the row is in the wrong state, so setVisible runs only on a real
        // change.
        if (row.rowWidget->isHidden() == visible)
            row.rowWidget->setVisible(visible);
    }
    // This has to follow the loop over the rows, because isRowVisible reads the flags set there.
    for (const Group &group : std::as_const(m_groups)) {
        bool anyShown = false;
        for (const QString &id : group.memberIds)
            anyShown = anyShown || isRowVisible(id);
        const bool show = !group.header->text().isEmpty() && anyShown;
        if (group.header->isHidden() == show)
            group.header->setVisible(show);
    }
}

bool GenericEditor::eventFilter(QObject *watched, QEvent *event)
{
    // A wheel over a choice the user is not working in scrolls the page, not the choice.
    if (event->type() == QEvent::Wheel) {
        if (auto *combo = qobject_cast<QComboBox *>(watched); combo && !combo->hasFocus()) {
            // Returning true keeps the wheel from the combo box, and ignoring the event lets it
            // travel on to the parent, where a scroll area can use it.
            event->ignore();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace cv::ui::panels
