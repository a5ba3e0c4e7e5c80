/*
 * Builds three dialogs over the multitrack controller and writes their fields back. Each form is
 * filled once, in its constructor, from the controller's snapshot, the preferences or a given
 * colour. The clip and recording dialogs have an apply(), which takes a new snapshot and compares
 * the fields with that, so a session that changed meanwhile is judged as it stands now. Fields
 * show rounded values, so the clip dialog compares with tolerances or by text and leaves untouched
 * values exact. The colour dialog writes nothing itself; its caller reads color().
 */
#include "ui/multitrack/MultitrackDialogs.h"

#include "model/Session.h"
#include "model/SessionData.h"
#include "services/Preferences.h"
#include "services/Session.h"
#include "ui/kit/ColorPicker.h"
#include "ui/kit/Theme.h"
#include "ui/multitrack/Controller.h"
#include "ui/multitrack/DisplayHelpers.h"
#include "ui/multitrack/RackStrip.h"
#include "ui/panels/framework/PanelDialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QSpinBox>
#include <QVBoxLayout>

#include <cmath>

namespace cv::ui::multitrack {

namespace {

// Gains at or below the box's floor mean silence.
constexpr double kGainFloor = -96.0;

// Callers set the value after this returns. The box clamps and rounds a value when it is set, so
// range and decimals have to be in place first.
QDoubleSpinBox *spinBox(QWidget *parent, const char *name, double min, double max, int decimals, const QString &suffix)
{
    auto *box = new QDoubleSpinBox(parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setRange(min, max);
    box->setDecimals(decimals);
    box->setSuffix(suffix);
    return box;
}

// Each item carries its curve number as data, which apply() casts back to model::FadeCurve. A
// curve outside 0 to 2 gives findData() = -1 and selects the first item.
QComboBox *curveBox(QWidget *parent, const char *name, model::FadeCurve curve)
{
    auto *box = new QComboBox(parent);
    box->setObjectName(QString::fromLatin1(name));
    for (int i = 0; i < 3; ++i)
        box->addItem(fadeCurveName(i), i);
    box->setCurrentIndex(std::max(0, box->findData(int(curve))));
    return box;
}

} // namespace

// ---- clip properties

ClipPropertiesDialog::ClipPropertiesDialog(Controller *controller, core::Id clipId, QWidget *parent)
    : QDialog(parent), m_controller(controller), m_clipId(clipId)
{
    QVBoxLayout *layout = panels::setupDialog(this, QStringLiteral("multitrack.clipProperties"), tr("Clip Properties"));
    const std::shared_ptr<const model::SessionData> data = controller->snapshot();
    const model::Clip *found = data ? data->clip(clipId) : nullptr;
    // A missing clip gives a default one, so the form can still be built without null checks on
    // each field; apply() looks the clip up again and returns when it is gone.
    const model::Clip clip = found ? *found : model::Clip{};
    const int rate = data ? data->settings.sampleRate : 48000;
    auto *form = new QFormLayout;
    layout->addLayout(form);

    m_name = new QLineEdit(clip.name, this);
    m_name->setObjectName(QStringLiteral("clipName"));
    form->addRow(tr("Name"), m_name);

    m_color = new QComboBox(this);
    m_color->setObjectName(QStringLiteral("clipColor"));
    // The empty data string stands for no colour of the clip's own; apply() passes it on to the
    // session as it is.
    m_color->addItem(tr("Track Color"), QString());
    for (int label = 1; label <= 16; ++label) {
        QPixmap swatch(12, 12);
        swatch.fill(Theme::labelColor(label));
        // The data is the colour in #rrggbb form, the same form the clip's colour is brought to
        // below, so that findData() can match the two as plain strings.
        m_color->addItem(QIcon(swatch), Theme::labelColorName(label), Theme::labelColor(label).name(QColor::HexRgb));
    }
    // Going through QColor evens out spellings: "#FF0000" and "red" both become "#ff0000" before
    // the search.
    const QColor own = QColor::fromString(clip.color);
    const QString key = own.isValid() ? own.name(QColor::HexRgb) : QString();
    const int index = m_color->findData(key);
    if (index >= 0 || clip.color.isEmpty()) {
        m_color->setCurrentIndex(std::max(index, 0));
    } else if (own.isValid()) {
        // A valid colour that is not among the 16 labels gets an item of its own at the end.
        // Without it the box would stay on the first item and OK would drop the clip's colour.
        m_color->addItem(clip.color, clip.color);
        m_color->setCurrentIndex(m_color->count() - 1);
    }
    form->addRow(tr("Color"), m_color);

    m_gain = spinBox(this, "clipGain", kGainFloor, 40.0, 1, tr(" dB"));
    m_gain->setSingleStep(0.5);
    // Gains under the floor are shown as the floor: a stored -144 dB reads -96.0. The comparison
    // in apply() clamps the old gain in the same way.
    m_gain->setValue(std::max(clip.gainDb, kGainFloor));
    form->addRow(tr("Gain"), m_gain);

    m_start = new QLineEdit(controller->formatTime(clip.start), this);
    m_start->setObjectName(QStringLiteral("clipStart"));
    form->addRow(tr("Start"), m_start);
    m_length = new QLineEdit(controller->formatDuration(clip.length), this);
    m_length->setObjectName(QStringLiteral("clipLength"));
    form->addRow(tr("Length"), m_length);

    m_stretch = spinBox(this, "clipStretch", 50.0, 200.0, 1, tr(" %"));
    // The model holds a factor and the box a percentage: 1.25 shows as 125.0 %.
    m_stretch->setValue(clip.stretch * 100.0);
    form->addRow(tr("Stretch"), m_stretch);
    m_pitch = spinBox(this, "clipPitch", -12.0, 12.0, 2, tr(" semitones"));
    m_pitch->setSingleStep(1.0);
    // Semitones and cents share one box: 3 semitones and 50 cents show as 3.50. apply() splits
    // them again.
    m_pitch->setValue(clip.pitchSemitones + clip.pitchCents / 100.0);
    form->addRow(tr("Pitch"), m_pitch);

    // The clip's length is the upper limit of each fade: 96000 frames at 48000 Hz allow up to 2 s.
    // The limit is set once and does not follow edits of the Length field.
    const double seconds = double(clip.length) / rate;
    m_fadeIn = spinBox(this, "clipFadeIn", 0.0, seconds, 3, tr(" s"));
    m_fadeIn->setSingleStep(0.05);
    m_fadeIn->setValue(double(clip.fadeIn.length) / rate);
    form->addRow(tr("Fade In"), m_fadeIn);
    m_fadeInCurve = curveBox(this, "clipFadeInCurve", clip.fadeIn.curve);
    form->addRow(tr("Fade In Shape"), m_fadeInCurve);
    m_fadeOut = spinBox(this, "clipFadeOut", 0.0, seconds, 3, tr(" s"));
    m_fadeOut->setSingleStep(0.05);
    m_fadeOut->setValue(double(clip.fadeOut.length) / rate);
    form->addRow(tr("Fade Out"), m_fadeOut);
    m_fadeOutCurve = curveBox(this, "clipFadeOutCurve", clip.fadeOut.curve);
    form->addRow(tr("Fade Out Shape"), m_fadeOutCurve);

    const auto check = [this, form](const QString &text, const char *name, bool on) {
        auto *box = new QCheckBox(text, this);
        box->setObjectName(QString::fromLatin1(name));
        box->setChecked(on);
        form->addRow(QString(), box);
        return box;
    };
    m_loop = check(tr("Loop"), "clipLoop", clip.loop);
    m_mute = check(tr("Mute"), "clipMute", clip.mute);
    m_lock = check(tr("Lock in time"), "clipLock", clip.locked);

    m_rack = new RackStrip(controller, this);
    m_rack->setObjectName(QStringLiteral("clipRack"));
    m_rack->setRows(6);
    m_rack->setTarget(model::RackRef{0, clipId});
    form->addRow(tr("Clip Effects"), m_rack);
    // Effects added or removed change the height the rack asks for, so it is laid out again on
    // model changes. With m_rack as the context object the connection ends when the rack is
    // destroyed.
    connect(controller, &Controller::modelChanged, m_rack, [this] { refreshGeometry(m_rack); });

    // The rack is not in the list: it checks isEditable() itself before it edits, and its effects
    // can still be opened for viewing in a session that is not editable.
    const bool editable = controller->isEditable();
    for (QWidget *editor : std::initializer_list<QWidget *>{m_name, m_color, m_gain, m_start, m_length, m_stretch, m_pitch,
                                                            m_fadeIn, m_fadeInCurve, m_fadeOut, m_fadeOutCurve, m_loop,
                                                            m_mute, m_lock})
        editor->setEnabled(editable);
    panels::addDialogButtons(this, layout);
}

// Runs all edits inside one gesture and in a fixed order: unlock, stretch and pitch, then length,
// start and fades, and the lock last. The checks that can return stand before beginGesture(); a
// return added after it would leave the gesture open.
void ClipPropertiesDialog::apply()
{
    Controller *controller = m_controller.data();
    if (!controller || !controller->isEditable())
        return;
    const std::shared_ptr<const model::SessionData> data = controller->snapshot();
    const model::Clip *current = data ? data->clip(m_clipId) : nullptr;
    if (!current)
        return;
    const model::Clip old = *current;
    const int rate = data->settings.sampleRate > 0 ? data->settings.sampleRate : 48000;
    model::Session *session = controller->session();
    const QList<core::Id> ids{m_clipId};

    session->beginGesture(tr("Clip Properties"));
    session->setClipName(m_clipId, m_name->text());

    const QString color = m_color->currentData().toString();
    const QColor newColor = QColor::fromString(color);
    const QColor oldColor = QColor::fromString(old.color);
    const bool bothInvalid = !newColor.isValid() && !oldColor.isValid();
    // Colours are compared by value, so another spelling of the same colour is no change. Two
    // invalid colours compare equal, hence the second test, which still notices a change between
    // an empty string and an unreadable one.
    if (newColor != oldColor || (bothInvalid && color.isEmpty() != old.color.isEmpty()))
        session->setClipColor(ids, color);

    // The box has one decimal, so an untouched gain of -3.04 reads -3.0; the difference of 0.04
    // stays under the tolerance and the exact gain is kept. The box's floor is written as -144 dB.
    if (std::fabs(m_gain->value() - std::max(old.gainDb, kGainFloor)) > 0.049)
        session->setClipGain(ids, m_gain->value() <= kGainFloor ? -144.0 : m_gain->value());
    session->setClipLoop(m_clipId, m_loop->isChecked());
    session->setClipMute(ids, m_mute->isChecked());
    // The lock comes off before the edits that move or resize the clip and is set from the check
    // box at the end, so they run on an unlocked clip.
    if (old.locked)
        session->setClipLocked(ids, false);

    const double stretch = m_stretch->value() / 100.0;
    // The tolerance is half the box's step of 0.1 %: a factor of 1.2503 shows as 125.0 %, differs
    // by 0.0003 and is left alone.
    const bool stretched = std::fabs(stretch - old.stretch) > 0.0005;
    if (stretched)
        controller->reportIfRefused(session->setClipStretch(m_clipId, stretch, true));
    const double pitch = m_pitch->value();
    if (std::fabs(pitch - (old.pitchSemitones + old.pitchCents / 100.0)) > 0.004) {
        // trunc() rounds towards zero, so both parts have the same sign: -1.25 becomes -1 semitone
        // and -25 cents.
        const double semitones = std::trunc(pitch);
        controller->reportIfRefused(session->setClipPitch(m_clipId, semitones, (pitch - semitones) * 100.0));
    }

    // A changed stretch takes precedence, and the Length text is then not applied. Comparing the
    // texts, not parsed frames, leaves an untouched field out even where formatting dropped some
    // frames.
    if (!stretched && m_length->text() != controller->formatDuration(old.length)) {
        bool ok = false;
        const core::Frames length = controller->parseDuration(m_length->text(), old.length, &ok);
        // The edits above have already changed the session, so the end is counted from the clip as
        // it is now: a start of 48000 and a length of 96000 put the end at 144000. Unreadable,
        // zero or negative lengths leave the clip as it is.
        const std::shared_ptr<const model::SessionData> fresh = session->data();
        const model::Clip *now = ok && length > 0 ? fresh->clip(m_clipId) : nullptr;
        if (now)
            controller->reportIfRefused(session->trimClipEnd(m_clipId, now->start + length));
    }
    if (m_start->text() != controller->formatTime(old.start)) {
        bool ok = false;
        const core::Frames start = controller->parseTime(m_start->text(), old.start, &ok);
        // The session takes a distance, not a position: from 48000 to 72000 is a move by +24000
        // frames. Negative and unreadable times are ignored.
        if (ok && start >= 0 && start != old.start)
            controller->reportIfRefused(session->moveClips(ids, start - old.start, 0));
    }

    // An untouched box keeps the exact old length: the box only holds milliseconds.
    const auto fade = [rate](const model::Fade &before, const QDoubleSpinBox *box, const QComboBox *curve) {
        model::Fade out = before;
        const core::Frames length = std::llround(box->value() * rate);
        // At 48000 Hz the tolerance is 28.8 frames, more than the 24 that rounding to milliseconds
        // can cost and less than the 48 of one millisecond step. A fade of 1000 frames shows as
        // 0.021 s, which reads back as 1008, and stays 1000.
        if (std::fabs(double(length - before.length)) > 0.0006 * rate)
            out.length = length;
        out.curve = model::FadeCurve(curve->currentData().toInt());
        return out;
    };
    // Both fades are written after the stretch and the trim and start from the old fades, so the
    // clip is given the fades of the form whatever the earlier edits did to them.
    session->setClipFadeIn(m_clipId, fade(old.fadeIn, m_fadeIn, m_fadeInCurve));
    session->setClipFadeOut(m_clipId, fade(old.fadeOut, m_fadeOut, m_fadeOutCurve));
    session->setClipLocked(ids, m_lock->isChecked());
    session->endGesture();
}

// ---- colour

ColorDialog::ColorDialog(const QColor &initial, QWidget *parent) : QDialog(parent)
{
    QVBoxLayout *layout = panels::setupDialog(this, QStringLiteral("multitrack.colorPicker"), tr("Color"));
    m_picker = new ColorPicker(this);
    m_picker->setObjectName(QStringLiteral("colorPicker"));
    m_picker->setColor(initial);
    // The previous colour is the starting colour too, so the picker has it for comparison while
    // the new one is changed.
    m_picker->setPreviousColor(initial);
    layout->addWidget(m_picker);
    panels::addDialogButtons(this, layout);
}

QColor ColorDialog::color() const
{
    return m_picker->color();
}

// ---- recording options

RecordOptionsDialog::RecordOptionsDialog(Controller *controller, QWidget *parent)
    : QDialog(parent), m_controller(controller)
{
    QVBoxLayout *layout = panels::setupDialog(this, QStringLiteral("multitrack.recordOptions"), tr("Pre-Roll and Count-In"));
    auto *form = new QFormLayout;
    layout->addLayout(form);
    services::Session *services = controller->editorServices().session;
    // Without services or preferences the two roll boxes show 2.0 s, and apply() then has nowhere
    // to store them and skips them.
    services::Preferences *preferences = services ? services->preferences() : nullptr;
    m_preRoll = spinBox(this, "recordPreRoll", 0.0, 60.0, 1, tr(" s"));
    m_preRoll->setValue(preferences ? preferences->preRoll() : 2.0);
    form->addRow(tr("Pre-roll"), m_preRoll);
    m_postRoll = spinBox(this, "recordPostRoll", 0.0, 60.0, 1, tr(" s"));
    m_postRoll->setValue(preferences ? preferences->postRoll() : 2.0);
    form->addRow(tr("Post-roll"), m_postRoll);
    m_countIn = new QSpinBox(this);
    m_countIn->setObjectName(QStringLiteral("recordCountIn"));
    m_countIn->setRange(0, 8);
    m_countIn->setSuffix(tr(" bars"));
    const std::shared_ptr<const model::SessionData> data = controller->snapshot();
    m_countIn->setValue(data ? data->settings.metronome.countInBars : 0);
    // Only the count-in belongs to the session, so only it is disabled when the session cannot be
    // edited; the other fields stay usable.
    m_countIn->setEnabled(controller->isEditable());
    form->addRow(tr("Metronome count-in"), m_countIn);
    m_punch = new QCheckBox(tr("Punch in and out on the time selection"), this);
    m_punch->setObjectName(QStringLiteral("recordPunch"));
    m_punch->setChecked(controller->punch());
    form->addRow(QString(), m_punch);
    m_loopTakes = new QCheckBox(tr("Loop the time selection and record takes"), this);
    m_loopTakes->setObjectName(QStringLiteral("recordLoopTakes"));
    m_loopTakes->setChecked(controller->loopRecord());
    form->addRow(QString(), m_loopTakes);
    auto *note = new QLabel(tr("Pre-roll and post-roll apply to punch recording."), this);
    note->setWordWrap(true);
    layout->addWidget(note);
    panels::addDialogButtons(this, layout);
}

void RecordOptionsDialog::apply()
{
    Controller *controller = m_controller.data();
    if (!controller)
        return;
    services::Session *services = controller->editorServices().session;
    if (services::Preferences *preferences = services ? services->preferences() : nullptr) {
        preferences->setPreRoll(m_preRoll->value());
        preferences->setPostRoll(m_postRoll->value());
    }
    controller->setPunch(m_punch->isChecked());
    controller->setLoopRecord(m_loopTakes->isChecked());
    const std::shared_ptr<const model::SessionData> data = controller->snapshot();
    // An unchanged count-in is not written, so that OK alone makes no edit in the session.
    if (data && controller->isEditable() && m_countIn->value() != data->settings.metronome.countInBars) {
        // setMetronome() takes the whole structure, so the current one is copied and only the bar
        // count replaced.
        model::Metronome metronome = data->settings.metronome;
        metronome.countInBars = m_countIn->value();
        controller->reportIfRefused(controller->session()->setMetronome(metronome));
    }
}

} // namespace cv::ui::multitrack
