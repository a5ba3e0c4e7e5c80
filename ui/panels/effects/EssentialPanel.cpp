/*
 * Maps a few sliders and combo boxes to effects in a rack and reads them back. A control change
 * goes through applyEssential, which adds, updates or removes one tagged effect in the current
 * rack target; the target's change signal then runs refreshView, which sets the controls from the
 * rack, so slider values are not stored in the panel itself. updateTarget chooses the rack from
 * the active wave or the session selection and has to run before refreshView reads it. Loudness
 * matching runs beside this: a wave gets one normalize operation, while clips are measured in
 * separate jobs whose gains are applied together when the last job ends.
 */
#include "ui/panels/effects/EssentialPanel.h"

#include "core/EffectCatalog.h"
#include "core/NumberText.h"
#include "dsp/LoudnessMeter.h"
#include "model/Session.h"
#include "model/SessionSelection.h"
#include "services/AnalysisService.h"
#include "services/EffectApplier.h"
#include "services/Preferences.h"
#include "services/Session.h"
#include "services/SessionItem.h"
#include "services/WaveItem.h"
#include "ui/kit/ComboWidth.h"
#include "ui/kit/FlowLayout.h"
#include "ui/kit/SliderRow.h"
#include "ui/panels/effects/RackTarget.h"
#include "ui/panels/framework/OperationBar.h"
#include "ui/panels/framework/PanelRegistry.h"
#include "ui/panels/framework/PanelWidgets.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace cv::ui::panels {

namespace {

struct EssentialRow {
    const char *label;
    const char *objectName;
    const char *effectId;
};

// Indexed directly by EssentialKind, so the order must follow that enum. The labels are only
// marked for translation here; essentialLabel looks them up when they are shown.
const EssentialRow rows[EssentialKindCount] = {
    {QT_TRANSLATE_NOOP("cv::ui::panels::EssentialPanel", "Reduce Rumble"), "essentialRumble", "scientificFilter"},
    {QT_TRANSLATE_NOOP("cv::ui::panels::EssentialPanel", "DeHum"), "essentialHum", "deHummer"},
    {QT_TRANSLATE_NOOP("cv::ui::panels::EssentialPanel", "Reduce Noise"), "essentialNoise", "adaptiveNoiseReduction"},
    {QT_TRANSLATE_NOOP("cv::ui::panels::EssentialPanel", "DeEss"), "essentialDeEss", "deEsser"},
    {QT_TRANSLATE_NOOP("cv::ui::panels::EssentialPanel", "EQ"), "essentialEq", "parametricEq"},
    {QT_TRANSLATE_NOOP("cv::ui::panels::EssentialPanel", "Dynamics"), "essentialDynamics", "compressor"},
    {QT_TRANSLATE_NOOP("cv::ui::panels::EssentialPanel", "Reverb"), "essentialReverb", "studioReverb"},
};

// A kind outside the table falls back to row 0, so the reference is valid for any argument.
// essentialLabel, by contrast, returns an empty text for such a kind.
const EssentialRow &rowOf(int kind)
{
    return rows[kind >= 0 && kind < EssentialKindCount ? kind : 0];
}

// Brings a stored setting or a combo index into the four audio types: 7 becomes 3, and the -1 of a
// combo without a current item becomes 0.
int clampType(int type)
{
    return std::clamp(type, 0, 3);
}

const QString typeKey = QStringLiteral("panels/essential/type");

// The preset of an effect by its name; null when the descriptor has none of that name.
const core::EffectPreset *presetNamed(const core::EffectDescriptor *descriptor, const QString &name)
{
    if (!descriptor)
        return nullptr;
    for (const core::EffectPreset &preset : descriptor->presets)
        if (preset.name == name)
            return &preset;
    return nullptr;
}

QComboBox *makeSmallCombo(const QString &objectName, const QString &toolTip, QWidget *parent)
{
    auto *combo = new QComboBox(parent);
    combo->setObjectName(objectName);
    combo->setToolTip(toolTip);
    combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    combo->setMinimumContentsLength(5);
    return combo;
}

// Starts at 1 and so leaves out the descriptor's first preset. In the EQ combo "None" takes that
// place, which makes an item's index equal to its preset's index; the reverb combo has no such
// item, so its indexes are one lower. Both are looked up by name, not by index.
void addPresetNames(QComboBox *combo, const core::EffectDescriptor *descriptor)
{
    if (!descriptor)
        return;
    for (int i = 1; i < descriptor->presets.size(); ++i)
        combo->addItem(descriptor->presets.at(i).name);
}

} // namespace

QString essentialLabel(int kind)
{
    if (kind < 0 || kind >= EssentialKindCount)
        return {};
    // The context must be the same string as in the table's QT_TRANSLATE_NOOP marks, or the
    // translation is not found.
    return QCoreApplication::translate("cv::ui::panels::EssentialPanel", rows[kind].label);
}

QString essentialTag(int kind)
{
    return QStringLiteral("Essential: ") + essentialLabel(kind);
}

QString essentialEffectIdOf(int kind)
{
    return QString::fromLatin1(rowOf(kind).effectId);
}

// With untranslated labels, "Essential: Reverb - Vocal Booth" gives "Vocal Booth" for the reverb
// kind, while the bare tag "Essential: Reverb" gives an empty text.
QString essentialPresetSuffix(const QString &presetName, int kind)
{
    const QString head = essentialTag(kind) + QStringLiteral(" - ");
    return presetName.startsWith(head, Qt::CaseSensitive) ? presetName.mid(head.size()) : QString();
}

// Both the effect id and the preset prefix must match, so the same effect added under another
// preset name is left alone by the panel. The result points into rack.effects: the caller must
// keep that rack alive and unchanged while using it.
const model::EffectInstance *findEssentialEffect(const model::EffectRack &rack, int kind)
{
    const QString effect = essentialEffectIdOf(kind);
    const QString tag = essentialTag(kind);
    for (const model::EffectInstance &instance : rack.effects)
        if (instance.effect == effect && instance.preset.startsWith(tag, Qt::CaseSensitive))
            return &instance;
    return nullptr;
}

const core::EffectDescriptor *essentialDescriptor(int kind)
{
    return core::EffectCatalog::instance().find(essentialEffectIdOf(kind));
}

// Curve and data parameters are skipped, so only parameters of the other kinds get an entry in the
// numbers table.
core::ParamValues defaultNumbers(const core::EffectDescriptor &descriptor)
{
    core::ParamValues values;
    for (const core::ParamSpec &spec : descriptor.parameters)
        if (spec.kind != core::ParamKind::Curve && spec.kind != core::ParamKind::Data)
            values.numbers.insert(spec.id, spec.defaultValue);
    return values;
}

double essentialTargetLufs(int audioType)
{
    static const double targets[4] = {-23.0, -25.0, -21.0, -30.0};
    return targets[clampType(audioType)];
}

// Decides visibility and nothing else: an effect set under one audio type stays in the rack when
// another type hides its row.
bool essentialRowShown(int audioType, int kind)
{
    switch (clampType(audioType)) {
    case 1:
        return kind == EssentialRumble || kind == EssentialEq || kind == EssentialDynamics || kind == EssentialReverb;
    case 2:
        return kind != EssentialHum && kind != EssentialDeEss;
    case 3:
        return kind != EssentialDeEss && kind != EssentialDynamics;
    default:
        return true;
    }
}

// With a target of -23, a loudness of -30 and a true peak of -3, the gain of 7 would put the peak
// at 4, so it is cut to 2 and the peak lands on -1. With a peak of -10 the full 7 dB fit. A peak
// already above the ceiling gives a negative gain even when the clip is quieter than the target.
// `limited` may be null.
double essentialMatchGain(double targetLufs, double integratedLufs, double truePeakDb, bool *limited)
{
    double gain = targetLufs - integratedLufs;
    const bool over = truePeakDb + gain > kMatchTruePeakCeiling;
    if (over)
        gain = kMatchTruePeakCeiling - truePeakDb;
    if (limited)
        *limited = over;
    return gain;
}

// The registration is dereferenced at once, so "essentialBasics" must already be registered when a
// panel is built.
EssentialPanel::EssentialPanel(QObject *parent)
    : PanelBase(*findPanelRegistration(QStringLiteral("essentialBasics")), parent)
{
}

// The target goes while the panel's members still exist, because its signals lead to lambdas that
// use them. Deleting a null pointer does nothing, so no check is needed.
EssentialPanel::~EssentialPanel()
{
    delete m_target.data();
}

void EssentialPanel::addSectionHeader(QVBoxLayout *layout, const QString &text)
{
    // Made without a parent: adding it to the layout gives it the widget the layout is installed
    // on.
    auto *label = new QLabel(text);
    QFont font = label->font();
    font.setWeight(QFont::Weight(700));
    label->setFont(font);
    label->setContentsMargins(0, 6, 0, 0);
    layout->addWidget(label);
}

// Builds one row and files it by kind in m_rows and m_sliders, where refreshView finds it again.
// `trailing` may be null; otherwise it shares the row and is shown, hidden and disabled with it.
SliderRow *EssentialPanel::addSliderRow(QVBoxLayout *layout, int kind, int maximum, const QString &suffix,
                                        QWidget *trailing)
{
    auto *row = new QWidget;
    // The trailing box goes under the slider where the column has no room beside it.
    auto *rowLayout = new FlowLayout(row, 0, 4, 4);
    auto *slider = new SliderRow(essentialLabel(kind), row);
    slider->setObjectName(QString::fromLatin1(rowOf(kind).objectName));
    slider->setRange(0.0, maximum);
    slider->setDecimals(0);
    slider->setStep(1.0);
    slider->setDefaultValue(0.0);
    slider->setLabelWidth(96);
    slider->setValueWidth(48);
    if (!suffix.isEmpty())
        slider->setSuffix(suffix);
    if (const core::EffectDescriptor *descriptor = essentialDescriptor(kind))
        slider->setToolTip(tr("%1 (0 = off)").arg(descriptor->name));
    rowLayout->addWidget(slider, 1);
    if (trailing)
        rowLayout->addWidget(trailing);
    layout->addWidget(row);
    m_rows.insert(kind, row);
    m_sliders.insert(kind, slider);
    // A drag is enclosed in one gesture: it opens before the first valueChanged and closes at
    // editingFinished, so the many rack changes in between belong together under the kind's tag.
    connect(slider, &SliderRow::editingStarted, this, [this, kind] {
        if (m_target)
            m_target->beginGesture(essentialTag(kind));
    });
    // While refreshView moves the sliders their changes must not go back to the rack. Slider
    // values are rounded, so a noise reduction of 17 set elsewhere shows as 4 and would be written
    // back as 16.
    connect(slider, &SliderRow::valueChanged, this, [this, kind](double value) {
        if (!m_updating)
            applyEssential(kind, value);
    });
    connect(slider, &SliderRow::editingFinished, this, [this] {
        if (m_target)
            m_target->endGesture();
    });
    return slider;
}

// The rows follow the sections on screen, not the order of EssentialKind, which is why they are
// kept in hashes by kind. The equalizer row has a combo and no slider, so m_sliders has no entry
// for it.
void EssentialPanel::createContent()
{
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(8, 6, 8, 8);
    layout->setSpacing(4);

    // Each row puts its control under its label, or its button under its text, in a column
    // too narrow for them side by side.
    auto *typeRow = new FlowLayout(nullptr, 0, 4, 4);
    typeRow->addWidget(makeFieldLabel(tr("Audio type"), content, 96));
    m_typeCombo = new QComboBox(content);
    m_typeCombo->setObjectName(QStringLiteral("essentialType"));
    m_typeCombo->addItems({tr("Dialogue"), tr("Music"), tr("SFX"), tr("Ambience")});
    typeRow->addWidget(m_typeCombo, 1);
    layout->addLayout(typeRow);

    addSectionHeader(layout, tr("Loudness"));
    auto *loudRow = new FlowLayout(nullptr, 0, 4, 4);
    m_targetLabel = makeFieldLabel(QString(), content);
    m_targetLabel->setObjectName(QStringLiteral("essentialTarget"));
    m_autoMatchButton = makePushButton(tr("Auto-Match"), QStringLiteral("essentialLoudness"), content);
    loudRow->addWidget(m_targetLabel, 1);
    loudRow->addWidget(m_autoMatchButton);
    layout->addLayout(loudRow);
    m_operationBar = new OperationBar(content);
    layout->addWidget(m_operationBar);

    addSectionHeader(layout, tr("Repair"));
    addSliderRow(layout, EssentialNoise, 10, {}, nullptr);
    addSliderRow(layout, EssentialRumble, 10, {}, nullptr);
    // Has to exist before its slider row, which takes it as the trailing widget.
    m_humBaseCombo = makeSmallCombo(QStringLiteral("essentialHumBase"), tr("Mains frequency"), content);
    m_humBaseCombo->setMaximumWidth(96);
    m_humBaseCombo->addItems({tr("50 Hz"), tr("60 Hz")});
    addSliderRow(layout, EssentialHum, 10, {}, m_humBaseCombo);
    addSliderRow(layout, EssentialDeEss, 10, {}, nullptr);

    addSectionHeader(layout, tr("Clarity"));
    addSliderRow(layout, EssentialDynamics, 10, {}, nullptr);
    auto *eqRow = new QWidget(content);
    auto *eqLayout = new FlowLayout(eqRow, 0, 4, 4);
    eqLayout->addWidget(makeFieldLabel(essentialLabel(EssentialEq), eqRow, 96));
    m_eqCombo = makeSmallCombo(QStringLiteral("essentialEq"), tr("Parametric Equalizer preset"), eqRow);
    // Index 0 reaches applyEssential as a value of 0 and removes the equalizer effect; the items
    // after it add or change it.
    m_eqCombo->addItem(tr("None"));
    addPresetNames(m_eqCombo, essentialDescriptor(EssentialEq));
    eqLayout->addWidget(m_eqCombo, 1);
    layout->addWidget(eqRow);
    m_rows.insert(EssentialEq, eqRow);

    addSectionHeader(layout, tr("Creative"));
    m_reverbCombo = makeSmallCombo(QStringLiteral("essentialReverbPreset"), tr("Studio Reverb room"), content);
    addPresetNames(m_reverbCombo, essentialDescriptor(EssentialReverb));
    // 96 pixels cut "Vocal Booth": the rooms' names stand whole, the slider gives way.
    m_reverbCombo->setMaximumWidth(std::max(96, comboWidthForItems(m_reverbCombo)));
    keepComboItemsWhole(m_reverbCombo);
    // The range is 100 here and not 10 because the value goes unscaled into the effect's "mix".
    addSliderRow(layout, EssentialReverb, 100, QStringLiteral("%"), m_reverbCombo);

    m_hintLabel = makeHintLabel(QString(), QStringLiteral("essentialHint"), content);
    layout->addWidget(m_hintLabel);
    m_showRackButton = makePushButton(tr("Show Effects Rack"), QStringLiteral("essentialShowRack"), content);
    layout->addWidget(m_showRackButton, 0, Qt::AlignLeft);
    layout->addStretch(1);

    setContentWidget(content);
    wrapContentInScrollArea();

    // `activated` is sent only for a choice made by the user, so the setCurrentIndex calls in
    // setAudioType and refreshView do not come back through these connections.
    connect(m_typeCombo, &QComboBox::activated, this, [this](int index) { setAudioType(clampType(index)); });
    connect(m_autoMatchButton, &QPushButton::clicked, this, [this] { autoMatch(); });
    connect(m_showRackButton, &QPushButton::clicked, this, [this] { showPanel(QStringLiteral("effectsRack")); });
    connect(m_eqCombo, &QComboBox::activated, this, [this](int index) { applyEssential(EssentialEq, index); });
    // Changing the base only updates a hum effect that is already in the rack. With the slider at
    // 0 the choice just waits in the combo until essentialParams reads it; the reverb combo below
    // works the same way.
    connect(m_humBaseCombo, &QComboBox::activated, this, [this] {
        if (m_target && findEssentialEffect(m_target->rack(), EssentialHum))
            applyEssential(EssentialHum, m_sliders.value(EssentialHum)->value());
    });
    connect(m_reverbCombo, &QComboBox::activated, this, [this] {
        if (m_target && findEssentialEffect(m_target->rack(), EssentialReverb))
            applyEssential(EssentialReverb, m_sliders.value(EssentialReverb)->value());
    });
    // The view is refreshed after failure as well as success, since the end of the operation
    // decides whether Auto-Match can be pressed again.
    connect(m_operationBar, &OperationBar::finished, this, [this](int, const services::OpResult &result) {
        if (!result.ok)
            reportResult(result);
        refreshView();
    });
}

void EssentialPanel::connectServices()
{
    // The saved type is read on the first call only; later calls, with other services, keep the
    // type now in use.
    if (!m_settingsRead) {
        m_settingsRead = true;
        if (services::Preferences *prefs = preferences())
            m_audioType = clampType(prefs->value(typeKey, 0).toInt());
        m_typeCombo->setCurrentIndex(m_audioType);
    }
    m_operationBar->setSession(m_services.session);
    // Jobs of an earlier session would not be reported by the new one, and an entry left here
    // would keep Auto-Match disabled for good.
    m_pendingLoudness.clear();
    m_matchGains.clear();
    m_limitedClips.clear();
    if (m_services.session)
        m_itemConnections.append(connect(m_services.session, &services::Session::operationFinished, this,
                                         [this](int id, const services::OpResult &r) { onOperationFinished(id, r); }));
    updateTarget();
}

void EssentialPanel::refresh()
{
    updateTarget();
    refreshView();
}

// The change may have altered the selection or removed the target's track, so the target is
// settled before the view reads it.
void EssentialPanel::sessionChanged(const model::SessionChange &)
{
    updateTarget();
    refreshView();
}

// Which rack a wave uses depends on the active item and not on its contents, so the target is not
// looked up again here.
void EssentialPanel::documentChanged(const model::WaveChange &)
{
    refreshView();
}

RackTarget *EssentialPanel::target()
{
    ensureContent();
    return m_target.data();
}

int EssentialPanel::audioType()
{
    ensureContent();
    return m_audioType;
}

// Changes the rows shown and the loudness target, not the effects in the rack. The value is stored
// in the preferences at once.
void EssentialPanel::setAudioType(int index)
{
    ensureContent();
    m_audioType = clampType(index);
    m_typeCombo->setCurrentIndex(m_audioType);
    if (services::Preferences *prefs = preferences())
        prefs->setValue(typeKey, m_audioType);
    refreshView();
}

// Chooses the rack that the controls act on. An open wave gives its document rack. A session gives
// one track: that of the first selected clip, else the active track, else the first selected
// track. A target that still fits is kept along with its connections; otherwise it is deleted and
// replaced, or left null when there is nothing to edit.
void EssentialPanel::updateTarget()
{
    RackTarget *next = m_target.data();
    if (services::WaveItem *wave = waveItem()) {
        if (!m_target || m_target->kind() != RackKind::Document || m_target->item() != wave)
            next = makeWaveRackTarget(wave, this);
    } else if (services::SessionItem *item = sessionItem()) {
        const auto data = item->session()->data();
        const model::SessionSelection *selection = item->selection();
        core::Id track = 0;
        if (!selection->clips().isEmpty())
            if (const model::Clip *clip = data->clip(selection->clips().first()))
                track = clip->track;
        if (track == 0)
            track = selection->activeTrack();
        if (track == 0 && !selection->tracks().isEmpty())
            track = selection->tracks().first();
        // The selection can still name a track that the session no longer has; that counts as no
        // track and leaves the panel without a target.
        if (track != 0 && !data->track(track))
            track = 0;
        // All of these must hold, as the same track id can occur in another session item and a
        // target can turn invalid while its track id stays selected.
        const bool keep = track != 0 && m_target && m_target->item() == item && m_target->kind() == RackKind::Track
                          && m_target->ownerId() == track && m_target->isValid();
        if (!keep)
            next = track != 0 ? makeSessionRackTarget(item, {track, 0}, this) : nullptr;
    } else {
        next = nullptr;
    }
    // Leaving here also keeps the signals below from being connected twice to the same target.
    if (next == m_target.data())
        return;
    delete m_target.data();
    m_target = next;
    if (next) {
        connect(next, &RackTarget::rackChanged, this, [this] { refreshView(); });
        // Queued because updateTarget may delete the target, and a direct call would destroy the
        // sender in the middle of its own signal.
        connect(next, &RackTarget::gone, this, [this] {
            QMetaObject::invokeMethod(this, [this] {
                updateTarget();
                refreshView();
            }, Qt::QueuedConnection);
        });
    }
}

// Starts from `base`, so parameters the control does not drive keep their values, for example
// those the user adjusted in the same effect. sliderValueFromRack holds the inverse of each
// formula: change the two together, or a slider jumps after it is set. An unknown effect returns
// `base` as it is.
core::ParamValues EssentialPanel::essentialParams(int kind, double x, const core::ParamValues &base)
{
    ensureContent();
    const core::EffectDescriptor *descriptor = essentialDescriptor(kind);
    if (!descriptor)
        return base;
    core::ParamValues values = core::normalizeParams(*descriptor, base);
    auto set = [&values](const char *id, double v) { values.numbers.insert(QString::fromLatin1(id), v); };
    switch (kind) {
    // Slider 1 gives a frequency of 38 and slider 10 gives 200.
    case EssentialRumble:
        set("type", 1);
        set("order", 4);
        set("frequency", 20 + 18 * x);
        break;
    // The depth runs from 13.4 at 1 to 80 at 10. The clamp covers a combo without a current item,
    // whose index is -1.
    case EssentialHum:
        set("base", std::clamp(m_humBaseCombo->currentIndex(), 0, 1));
        set("depth", 6 + 7.4 * x);
        break;
    case EssentialNoise:
        set("reduction", 4 * x);
        break;
    case EssentialDeEss:
        set("amount", 3 * x);
        break;
    // Here x is the combo index, not an amount. The preset replaces all the values taken from
    // `base`; if no preset has that name, `base` stays.
    case EssentialEq:
        if (const core::EffectPreset *preset = presetNamed(descriptor, m_eqCombo->itemText(int(x))))
            values = core::normalizeParams(*descriptor, preset->values);
        break;
    // One control moves two parameters: at 1 the threshold is -13 and the ratio 1.95, at 10 they
    // are -40 and 6.
    case EssentialDynamics:
        set("threshold", -10 - 3 * x);
        set("ratio", 1.5 + 0.45 * x);
        set("autoMakeup", 1);
        break;
    // The preset must come first, since its values replace the whole set and would otherwise
    // overwrite the mix taken from the slider.
    case EssentialReverb:
        if (const core::EffectPreset *preset = presetNamed(descriptor, m_reverbCombo->currentText()))
            values = core::normalizeParams(*descriptor, preset->values);
        set("mix", x);
        break;
    default:
        break;
    }
    // Normalized again after the changes, because applyEssential compares this result with the
    // normalized parameters of the effect in the rack.
    return core::normalizeParams(*descriptor, values);
}

// Works back from the rack to the control value. No target, an invalid one or no tagged effect all
// give 0, the off position.
double EssentialPanel::sliderValueFromRack(int kind) const
{
    if (!m_target || !m_target->isValid())
        return 0.0;
    // A named copy, because the pointer found next points into it.
    const model::EffectRack rack = m_target->rack();
    const model::EffectInstance *effect = findEssentialEffect(rack, kind);
    if (!effect)
        return 0.0;
    auto number = [effect](const char *id) { return effect->params.numbers.value(QString::fromLatin1(id), 0.0); };
    double value = 0.0;
    switch (kind) {
    case EssentialRumble:
        value = (number("frequency") - 20) / 18;
        break;
    case EssentialHum:
        value = (number("depth") - 6) / 7.4;
        break;
    case EssentialNoise:
        value = number("reduction") * 0.25;
        break;
    case EssentialDeEss:
        value = number("amount") / 3;
        break;
    // The combo index is recovered from the preset name after the tag. A name that is not in the
    // list gives -1 from findText and is shown as "None".
    case EssentialEq: {
        const int index = m_eqCombo->findText(essentialPresetSuffix(effect->preset, kind), Qt::MatchExactly | Qt::MatchCaseSensitive);
        value = index >= 1 ? index : 0;
        break;
    }
    // Only the threshold is read: -25 gives 5, whatever the ratio has been set to.
    case EssentialDynamics:
        value = (-10 - number("threshold")) / 3;
        break;
    case EssentialReverb:
        value = number("mix");
        break;
    default:
        break;
    }
    // The sliders move in whole steps, so a threshold of -20, which works out at 3.33, shows as 3.
    // Rounding also removes the small residue of factors such as 7.4.
    return std::round(value);
}

// The way from a control to the rack: a value of 0 or less removes the kind's effect, any other
// updates it or adds it. The request is dropped when the target is missing, invalid or read-only,
// or while the item is busy.
void EssentialPanel::applyEssential(int kind, double x)
{
    if (!m_target || !m_target->isValid() || m_target->isReadOnly() || isItemBusy())
        return;
    const core::EffectDescriptor *descriptor = essentialDescriptor(kind);
    if (!descriptor)
        return;
    // A copy, so `existing` and the positions worked out below refer to one fixed state of the
    // rack.
    const model::EffectRack rack = m_target->rack();
    const model::EffectInstance *existing = findEssentialEffect(rack, kind);
    if (x <= 0) {
        if (existing)
            m_target->removeEffect(existing->id);
        return;
    }
    // The tag is what findEssentialEffect recognises later. For the equalizer and the reverb the
    // preset name is appended too, since refreshView sets their combos from it.
    QString name = essentialTag(kind);
    if (kind == EssentialEq)
        name += QStringLiteral(" - ") + m_eqCombo->itemText(int(x));
    else if (kind == EssentialReverb)
        name += QStringLiteral(" - ") + m_reverbCombo->currentText();
    // An existing effect keeps what the user changed beyond the control; a new one starts from the
    // defaults.
    const core::ParamValues params =
        essentialParams(kind, x, existing ? existing->params : defaultNumbers(*descriptor));
    if (existing) {
        // The name is compared as well, because two presets could have equal parameters and the
        // combo is restored from the name. If nothing differs the rack is not touched.
        if (core::normalizeParams(*descriptor, existing->params) == params && existing->preset == name)
            return;
        m_target->setParams(existing->id, params, name);
        return;
    }
    if (rack.effects.size() >= model::EffectRack::kMaxEffects) {
        showMessage(tr("The rack is full (%1 effects).").arg(model::EffectRack::kMaxEffects));
        // The effect was not added, so this puts the control back to what the rack holds.
        refreshView();
        return;
    }
    // Essential effects keep the panel's order among themselves, wherever the user put others.
    int before = -1;
    int after = -1;
    // `before` becomes the last position held by any kind that comes earlier in the enum, and
    // `after` the position of the nearest later kind that is present. The loop goes by kind, not
    // by position, since the user may have moved the effects.
    for (int other = 0; other < EssentialKindCount; ++other) {
        const model::EffectInstance *found = findEssentialEffect(rack, other);
        if (!found)
            continue;
        // The index comes from pointer distance, which works because `found` and constData() refer
        // to the same unmodified list.
        const int at = int(found - rack.effects.constData());
        if (other < kind)
            before = std::max(before, at);
        else if (other > kind && after < 0)
            after = at;
    }
    // With hum at 0, a user's effect at 1 and the equalizer at 2, noise reduction goes in at 1,
    // right behind hum. Without an earlier kind it takes the place of the later one, and with
    // neither the index is -1.
    const int index = before >= 0 ? before + 1 : after;
    m_target->addEffect(descriptor->id, params, index, name);
}

// Brings the controls into line with the rack, the audio type and the running work. It only reads
// the rack, so it can be called after any change.
void EssentialPanel::refreshView()
{
    const bool hasTarget = m_target && m_target->isValid();
    const bool editable = hasTarget && !isItemBusy() && !m_target->isReadOnly();
    // Set for as long as the sliders are being moved, so that their valueChanged handlers do
    // nothing.
    m_updating = true;
    for (int kind = 0; kind < EssentialKindCount; ++kind) {
        QWidget *row = m_rows.value(kind);
        const bool shown = essentialRowShown(m_audioType, kind);
        // Asked relative to the content widget: plain isVisible() would be false for every row
        // while the panel itself is hidden.
        if (row->isVisibleTo(m_contentWidget.data()) != shown)
            row->setVisible(shown);
        row->setEnabled(editable);
        if (SliderRow *slider = m_sliders.value(kind)) {
            const double value = sliderValueFromRack(kind);
            if (slider->value() != value)
                slider->setValue(value);
        }
    }
    // Without a target an empty rack stands in, so the lookups below find nothing. The hum and
    // reverb combos then keep their last choice, while the equalizer combo returns to "None".
    const model::EffectRack rack = hasTarget ? m_target->rack() : model::EffectRack();
    if (const model::EffectInstance *hum = findEssentialEffect(rack, EssentialHum))
        m_humBaseCombo->setCurrentIndex(
            std::clamp(int(std::lround(hum->params.numbers.value(QStringLiteral("base"), 0.0))), 0, 1));
    m_eqCombo->setCurrentIndex(int(sliderValueFromRack(EssentialEq)));
    if (const model::EffectInstance *reverb = findEssentialEffect(rack, EssentialReverb)) {
        const int index = m_reverbCombo->findText(essentialPresetSuffix(reverb->preset, EssentialReverb),
                                                  Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (index >= 0)
            m_reverbCombo->setCurrentIndex(index);
    }
    m_updating = false;

    m_targetLabel->setText(tr("Target %1 LUFS").arg(core::fixedText(essentialTargetLufs(m_audioType), 0)));
    services::WaveItem *wave = waveItem();
    const model::SessionSelection *selection = sessionSelection();
    const bool hasClips = selection && !selection->clips().isEmpty();
    // A second match must wait both for the operation in the bar and for the loudness jobs still
    // pending.
    m_autoMatchButton->setEnabled(!isItemBusy() && m_operationBar->operationId() == 0 && m_pendingLoudness.isEmpty()
                                  && (wave || hasClips));
    m_autoMatchButton->setToolTip(wave ? tr("Normalize the selection (or the file) to the target loudness")
                                       : tr("Set the gain of the selected clips from the loudness of their source files"));
    m_typeCombo->setEnabled(m_activeItem != nullptr);
    m_showRackButton->setEnabled(hasTarget);

    QString hint;
    if (!m_activeItem)
        hint = tr("Open a file or a session to use Essential Basics.");
    else if (wave)
        hint = tr("The sliders build the Effects Rack of this file: you hear them at once. Use Apply in the Effects "
                  "Rack to make them part of the file.");
    else if (hasTarget)
        hint = tr("Track: %1").arg(m_target->displayName());
    else
        hint = tr("Select a clip or a track.");
    m_hintLabel->setText(hint);
}

// For a wave this starts one operation and returns 1. For a session it starts a loudness job per
// usable clip and returns their number; no gain changes yet, that follows in applyMatchGains.
int EssentialPanel::autoMatch()
{
    ensureContent();
    if (!m_services.session || isItemBusy())
        return 0;
    const double target = essentialTargetLufs(m_audioType);
    if (services::WaveItem *wave = waveItem()) {
        core::ParamValues params;
        params.numbers = {{QStringLiteral("mode"), 1.0}, {QStringLiteral("loudness"), target}};
        services::EffectRequest request = services::EffectRequest::forEffect(QStringLiteral("normalize"), params);
        request.name = tr("Match Loudness");
        const int job = m_services.session->effectApplier()->apply(wave, request);
        // A job id of 0 means nothing was started; the session's last result says why.
        if (job == 0) {
            reportResult(m_services.session->lastResult());
            return 0;
        }
        m_operationBar->start(job, tr("Matching loudness"));
        refreshView();
        return 1;
    }
    services::SessionItem *item = sessionItem();
    if (!item || !m_pendingLoudness.isEmpty())
        return 0;
    const model::SessionSelection *selection = item->selection();
    const auto data = item->session()->data();
    m_matchGains.clear();
    m_limitedClips.clear();
    // Remembered because the user may switch to another item before the jobs end. The pointer is
    // guarded and becomes null if the item is destroyed in the meantime.
    m_matchItem = item;
    int started = 0;
    for (core::Id clipId : selection->clips()) {
        const model::Clip *clip = data->clip(clipId);
        const model::MediaRef *media = clip ? data->mediaRef(clip->media) : nullptr;
        // Only clips whose media is a file that is present can be measured; the others are passed
        // over without stopping the match.
        if (!media || media->kind != model::MediaKind::File || item->missingMedia().contains(media->id))
            continue;
        const int job = m_services.session->analysisService()->loudnessOfFile(media->path);
        if (job == 0)
            continue;
        m_pendingLoudness.insert(job, clipId);
        ++started;
    }
    if (started == 0)
        showMessage(tr("Select clips that play audio files."));
    refreshView();
    return started;
}

// Called for each operation the session finishes, so ids that are not pending loudness jobs are
// ignored first.
void EssentialPanel::onOperationFinished(int operationId, const services::OpResult &result)
{
    if (!m_pendingLoudness.contains(operationId))
        return;
    // Taken out before the result is examined: a failed job must count as done too, or the last
    // one would never trigger the gains.
    const quint64 clip = m_pendingLoudness.take(operationId);
    if (result.ok && m_services.session) {
        const dsp::LoudnessResult loudness = m_services.session->analysisService()->takeLoudness(operationId);
        // A reading of -199 or lower gets no gain. For Dialogue it would ask for a boost of at
        // least 176 dB before the ceiling is applied.
        if (loudness.integratedLufs > -199.0) {
            bool limited = false;
            // Uses the audio type selected now, when the job ends, and the level of the source
            // file; the clip's present gain does not enter into it.
            m_matchGains.insert(clip, essentialMatchGain(essentialTargetLufs(m_audioType), loudness.integratedLufs,
                                                         loudness.truePeakDb, &limited));
            if (limited)
                m_limitedClips.insert(clip);
        }
    }
    if (m_pendingLoudness.isEmpty())
        applyMatchGains();
}

// Writes the collected gains to the session the match was started on, which need not be the active
// one any more. If that item is gone or nothing could be measured, the gains are dropped.
void EssentialPanel::applyMatchGains()
{
    auto *item = qobject_cast<services::SessionItem *>(m_matchItem.data());
    if (item && !m_matchGains.isEmpty()) {
        model::Session *session = item->session();
        const auto data = session->data();
        QStringList limitedNames;
        // One gesture holds all the clips, so the match counts as a single edit.
        session->beginGesture(tr("Match Loudness"));
        for (auto it = m_matchGains.cbegin(); it != m_matchGains.cend(); ++it) {
            // A clip may have been deleted while its file was being measured.
            const model::Clip *clip = data->clip(it.key());
            if (!clip)
                continue;
            session->setClipGain({it.key()}, it.value());
            if (m_limitedClips.contains(it.key()))
                limitedNames.append(clip->name.isEmpty() ? tr("Clip %1").arg(it.key()) : clip->name);
        }
        session->endGesture();
        if (!limitedNames.isEmpty())
            showMessage(tr("Held below %1 dBTP, so quieter than the target: %2")
                            .arg(core::fixedText(kMatchTruePeakCeiling, 0))
                            .arg(limitedNames.join(QStringLiteral(", "))));
    }
    // Cleared whether or not anything was applied, so no gain is carried into the next match.
    m_matchGains.clear();
    m_limitedClips.clear();
    refreshView();
}

} // namespace cv::ui::panels
