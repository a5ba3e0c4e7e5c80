/*
 * Shows one channel strip per track, with the master strip beside the scroll area so that it stays
 * in view. MixerView listens to the controller: changes to the set or order of tracks go through
 * rebuild, which matches strips to the snapshot by track id, while other changes only refresh the
 * strips there are. Each strip hands its controls to a TrackControlBinding and passes state,
 * values, selection and menus through it. After a rebuild or a width change, fitStripHeight
 * measures the strips and chooseStripForm decides whether all of them are shown whole or compact.
 */
#include "ui/multitrack/MixerView.h"

#include "model/SessionChange.h"
#include "model/SessionData.h"
#include "model/SessionSelection.h"
#include "ui/kit/ModalRun.h"
#include "ui/kit/SharedNames.h"
#include "ui/kit/Theme.h"
#include "ui/multitrack/Controller.h"
#include "ui/multitrack/DisplayHelpers.h"
#include "ui/multitrack/EqThumb.h"
#include "ui/multitrack/LevelMeter.h"
#include "ui/multitrack/RackStrip.h"
#include "ui/multitrack/StripControls.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QScrollArea>
#include <QVBoxLayout>

#include <utility>

namespace cv::ui::multitrack {

namespace {

QString stripText(const char *source)
{
    return QCoreApplication::translate("cv::ui::multitrack::ChannelStrip", source);
}

} // namespace

// ---- ChannelStrip

ChannelStrip::ChannelStrip(Controller *controller, core::Id trackId, QWidget *parent)
    : QWidget(parent), m_controller(controller), m_trackId(trackId)
{
    setObjectName(QStringLiteral("mixerStrip.%1").arg(trackId));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 8, 4, 4);
    layout->setSpacing(3);

    m_nameEdit = new QLineEdit(this);
    m_nameEdit->setObjectName(QStringLiteral("stripName"));
    m_nameEdit->setFrame(false);
    m_nameEdit->setAlignment(Qt::AlignCenter);
    m_nameEdit->setStyleSheet(QStringLiteral("QLineEdit { padding-top: 0px; padding-bottom: 0px; }"));
    m_nameEdit->setTextMargins(0, 0, 0, 0);
    // Text height plus 4 pixels, as the style sheet and margins above take away the vertical
    // padding.
    m_nameEdit->setMinimumHeight(m_nameEdit->fontMetrics().height() + 4);
    // Lets eventFilter see the field's key presses before the field does.
    m_nameEdit->installEventFilter(this);
    layout->addWidget(m_nameEdit);

    m_fxLabel = new QLabel(stripText("FX"), this);
    m_fxLabel->setFont(Theme::smallFont());
    layout->addWidget(m_fxLabel);
    m_rack = new RackStrip(controller, this);
    m_rack->setObjectName(QStringLiteral("rack"));
    m_rack->setRows(3);
    m_rack->setTarget(model::RackRef{trackId, 0});
    m_rack->setFixedHeight(54);
    layout->addWidget(m_rack);
    m_eqThumb = new EqThumb(controller, trackId, this);
    m_eqThumb->setFixedHeight(22);
    layout->addWidget(m_eqThumb);
    m_sendsLabel = new QLabel(stripText("Sends"), this);
    m_sendsLabel->setObjectName(QStringLiteral("sendsLabel"));
    m_sendsLabel->setFont(Theme::smallFont());
    layout->addWidget(m_sendsLabel);
    m_sends = new SendsStrip(controller, this);
    m_sends->setObjectName(QStringLiteral("sends"));
    m_sends->setRows(2);
    m_sends->setTrack(trackId);
    m_sends->setFixedHeight(36);
    layout->addWidget(m_sends);

    auto *panRow = new QHBoxLayout;
    panRow->setSpacing(2);
    m_panKnob = new Knob(this);
    m_panKnob->setObjectName(QStringLiteral("panKnob"));
    m_panKnob->setScale(ValueScale{ValueScale::Kind::Linear, -1.0, 1.0}, 0.0);
    m_panKnob->setBipolar(true);
    m_panKnob->setFixedSize(26, 26);
    m_panKnob->setToolTip(stripText("Pan"));
    m_panField = new PanField(this);
    m_panField->setObjectName(QStringLiteral("panField"));
    panRow->addStretch();
    panRow->addWidget(m_panKnob);
    panRow->addWidget(m_panField);
    panRow->addStretch();
    layout->addLayout(panRow);

    auto *faderRow = new QHBoxLayout;
    faderRow->setSpacing(4);
    m_fader = new Fader(this);
    m_fader->setObjectName(QStringLiteral("fader"));
    m_fader->setToolTip(stripText("Volume. Double-click for 0 dB; hold Shift for fine steps."));
    m_meter = new MeterBar(this);
    m_meter->setObjectName(QStringLiteral("meter"));
    m_meter->setFixedWidth(14);
    faderRow->addStretch();
    faderRow->addWidget(m_fader);
    faderRow->addWidget(m_meter);
    faderRow->addStretch();
    layout->addLayout(faderRow, 1);

    m_volumeField = new DbField(this);
    m_volumeField->setObjectName(QStringLiteral("volumeField"));
    layout->addWidget(m_volumeField);

    // The grid stays empty here; setWide puts the four buttons into it, since their cells depend
    // on the strip's width.
    m_buttonGrid = new QGridLayout;
    m_buttonGrid->setSpacing(2);
    const auto letter = [this](const char *text, int role, const char *name, const char *tip) {
        auto *button = new LetterButton(QString::fromLatin1(text), role, this);
        button->setObjectName(QString::fromLatin1(name));
        button->setToolTip(stripText(tip));
        return button;
    };
    m_muteButton = letter("M", Theme::warning, "mute", "Mute");
    m_soloButton = letter("S", Theme::labelBlue, "solo", "Solo");
    m_armButton = letter("R", Theme::error, "arm", "Arm for record");
    m_monitorButton = letter("I", Theme::labelOrange, "monitor", "Monitor input");
    layout->addLayout(m_buttonGrid);

    // Each call appends its button to the strip's column at once, so the order of the calls is the
    // order on screen.
    const auto flat = [this, layout](const char *name, const char *tip) {
        auto *button = new FlatButton(this);
        button->setObjectName(QString::fromLatin1(name));
        button->setIconName(QStringLiteral("chevron-down"));
        button->setToolTip(stripText(tip));
        layout->addWidget(button);
        return button;
    };
    m_automationModeButton = flat("automationMode", "Automation mode");
    m_outputButton = flat("output", "Output");

    TrackControls controls;
    controls.name = m_nameEdit;
    controls.mute = m_muteButton;
    controls.solo = m_soloButton;
    controls.arm = m_armButton;
    controls.monitor = m_monitorButton;
    controls.fader = m_fader;
    controls.volumeField = m_volumeField;
    controls.panKnob = m_panKnob;
    controls.panField = m_panField;
    controls.automationMode = m_automationModeButton;
    controls.output = m_outputButton;
    controls.meter = m_meter;
    // Needs every control to exist already, and must itself exist before the refresh below, which
    // goes straight to m_binding. The strip stays the parent of the controls; the binding is given
    // pointers to them.
    m_binding = std::make_unique<TrackControlBinding>(controller, trackId, this, controls, [this] { refresh(); });

    Theme::updateOnChange(this);
    // The controller is used unchecked here, so a strip can be built only with a live one.
    setWide(controller->viewState().wideStrips);
    refresh();
}

void ChannelStrip::setCompact(bool compact)
{
    if (compact == m_compact)
        return;
    m_compact = compact;
    // The same four sections must be listed in sectionsHeight, which tells fitStripHeight how much
    // height this switch gains or costs. The equalizer curve, pan, fader and buttons stay in both
    // forms.
    for (QWidget *section : {static_cast<QWidget *>(m_fxLabel), static_cast<QWidget *>(m_rack),
                             static_cast<QWidget *>(m_sendsLabel), static_cast<QWidget *>(m_sends)})
        section->setVisible(!compact);
    updateGeometry();
}

// Works from size hints and limits, not from actual heights, so the answer also holds while the
// sections are hidden. The rack, fixed at 54 pixels, counts as 54 plus the layout spacing of 3,
// which makes 57.
int ChannelStrip::sectionsHeight() const
{
    int height = 0;
    for (const QWidget *section : {static_cast<const QWidget *>(m_fxLabel), static_cast<const QWidget *>(m_rack),
                                   static_cast<const QWidget *>(m_sendsLabel), static_cast<const QWidget *>(m_sends)})
        height += section->sizeHint().expandedTo(section->minimumSize()).boundedTo(section->maximumSize()).height()
                  + layout()->spacing();
    return height;
}

const model::Track *ChannelStrip::track() const
{
    const std::shared_ptr<const model::SessionData> data = m_controller ? m_controller->snapshot() : nullptr;
    return data ? data->track(m_trackId) : nullptr;
}

// Wide strips have the four buttons in one row, narrow ones in two rows of two: the arm button
// sits at row 0, column 2 when wide and at row 1, column 0 when narrow. The narrow form is
// therefore taller, and MixerView fits the height again after switching.
void ChannelStrip::setWide(bool wide)
{
    m_wide = wide;
    setFixedWidth(wide ? kWideWidth : kNarrowWidth);
    m_fader->setScaleVisible(wide);
    // Every button leaves its old cell before any gets a new one. On the constructor's call none
    // is in the grid yet and the removal does nothing.
    for (QWidget *button : {static_cast<QWidget *>(m_muteButton), static_cast<QWidget *>(m_soloButton),
                            static_cast<QWidget *>(m_armButton), static_cast<QWidget *>(m_monitorButton)})
        m_buttonGrid->removeWidget(button);
    m_buttonGrid->addWidget(m_muteButton, 0, 0);
    m_buttonGrid->addWidget(m_soloButton, 0, 1);
    m_buttonGrid->addWidget(m_armButton, wide ? 0 : 1, wide ? 2 : 0);
    m_buttonGrid->addWidget(m_monitorButton, wide ? 0 : 1, wide ? 3 : 1);
    // The label follows the sends list, so a change of width does not bring it back in a compact
    // strip. isHidden is asked because isVisible would also be false while only a parent is
    // hidden, as during construction.
    m_sendsLabel->setVisible(!m_sends->isHidden());
    updateGeometry();
}

void ChannelStrip::refresh()
{
    const std::shared_ptr<const model::SessionData> data = m_controller ? m_controller->snapshot() : nullptr;
    const model::Track *t = data ? data->track(m_trackId) : nullptr;
    // With the track gone, the strip keeps its last state and the binding is not touched.
    if (!t)
        return;
    // Kept for paintEvent, which draws the band at the top without looking the track up again.
    m_color = trackColor(*t, data->trackIndex(m_trackId));
    m_binding->refreshState();
    const bool master = t->kind == model::TrackKind::Master;
    // The master strip keeps its output button and sends, but disabled, so it has the same
    // sections and height as the others.
    m_outputButton->setEnabled(!master);
    m_sends->setEnabled(!master);
    refreshValues();
    refreshGeometry(m_rack);
    refreshGeometry(m_sends);
    update();
}

// The light path, run on every tick while the mixer is visible: control values and the equalizer
// curve, without the state, colour and geometry work of refresh.
void ChannelStrip::refreshValues()
{
    if (!track())
        return;
    m_binding->refreshValues();
    m_eqThumb->refresh();
}

bool ChannelStrip::eventFilter(QObject *watched, QEvent *event)
{
    // The binding's answer decides whether the key still reaches the name field: true swallows it.
    if (watched == m_nameEdit && event->type() == QEvent::KeyPress)
        return m_binding->handleNameKey(static_cast<QKeyEvent *>(event));
    return QWidget::eventFilter(watched, event);
}

void ChannelStrip::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && m_controller && m_controller->session())
        m_binding->selectByPress(event->modifiers().testFlag(Qt::ControlModifier));
}

void ChannelStrip::contextMenuEvent(QContextMenuEvent *event)
{
    m_binding->trackMenu(event->globalPos());
}

void ChannelStrip::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const model::SessionSelection *selection = m_controller ? m_controller->selection() : nullptr;
    const QColor panel = Theme::color(Theme::panel);
    const bool selected = selection && selection->tracks().contains(m_trackId);
    painter.fillRect(rect(), selected ? mixColor(panel, Theme::color(Theme::selection), 0.22) : panel);
    // The band is 5 pixels high and the layout's top margin is 8, so it stays clear of the name
    // field.
    painter.fillRect(QRect(0, 0, width(), 5), m_color);
    painter.fillRect(QRect(width() - 1, 0, 1, height()), Theme::color(Theme::border));
}

// ---- MixerView

MixerView::MixerView(Controller *controller, QWidget *parent) : QWidget(parent), m_controller(controller)
{
    setObjectName(QStringLiteral("multitrack.mixer"));
    m_outerLayout = new QHBoxLayout(this);
    m_outerLayout->setContentsMargins(0, 0, 0, 0);
    m_outerLayout->setSpacing(0);
    m_scrollArea = new QScrollArea(this);
    m_scrollArea->setObjectName(QStringLiteral("mixerScroll"));
    m_scrollArea->setFrameShape(QFrame::NoFrame);
    m_scrollArea->setWidgetResizable(true);
    m_scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_outerLayout->addWidget(m_scrollArea, 1);
    // Made without a parent, as setWidget below hands it to the scroll area. Its layout has to be
    // in place before that call.
    m_stripHost = new QWidget;
    m_stripLayout = new QHBoxLayout(m_stripHost);
    m_stripLayout->setContentsMargins(0, 0, 0, 0);
    m_stripLayout->setSpacing(0);
    // The stretch stays the last item and packs the strips to the left; rebuild inserts them in
    // front of it.
    m_stripLayout->addStretch(1);
    m_scrollArea->setWidget(m_stripHost);
    // Without a session the page would be an empty grey area that tells nothing.
    m_emptyNote = new QLabel(this);
    m_emptyNote->setObjectName(QStringLiteral("mixerEmptyNote"));
    m_emptyNote->setWordWrap(true);
    m_emptyNote->setAlignment(Qt::AlignCenter);
    m_emptyNote->setContentsMargins(16, 16, 16, 16);
    m_outerLayout->addWidget(m_emptyNote, 1);

    // A newly bound session replaces every strip, even where a track id equals one from the
    // session before.
    connect(controller, &Controller::sessionBound, this, &MixerView::resetStrips);
    connect(controller, &Controller::openItemsChanged, this, &MixerView::updateEmptyNote);
    connect(controller, &Controller::layoutChanged, this, &MixerView::rebuild);
    connect(controller, &Controller::modelChanged, this, [this](const model::SessionChange &change) {
        // Only an added, removed or moved track needs the matching of strips to tracks; an edit
        // within a track just refreshes.
        const bool tracksChanged = change.trackOrderChanged
                                   || std::any_of(change.tracks.cbegin(), change.tracks.cend(),
                                                  [](const model::TrackChange &t) { return t.added || t.removed; });
        if (tracksChanged)
            rebuild();
        else
            refreshStrips();
    });
    connect(controller, &Controller::busyChanged, this, &MixerView::refreshStrips);
    // The selection affects nothing but the strips' background, so a repaint is enough.
    connect(controller, &Controller::selectionChanged, this, [this] { forEachStrip([](ChannelStrip *s) { s->update(); }); });
    connect(controller, &Controller::uiStateChanged, this, [this] {
        const bool wide = m_controller->viewState().wideStrips;
        forEachStrip([wide](ChannelStrip *s) { s->setWide(wide); });
        fitStripHeight();
    });
    // Ticks are ignored while the mixer is hidden.
    connect(controller, &Controller::tick, this, [this] {
        if (isVisible())
            forEachStrip([](ChannelStrip *s) { s->refreshValues(); });
    });
    Theme::updateOnChange(this);
    rebuild();
}

MixerView::~MixerView() = default;

// Visits the strips in the container's own order, not left to right, and the master last. The
// action must not add or remove strips, as the container is being walked.
void MixerView::forEachStrip(const std::function<void(ChannelStrip *)> &action) const
{
    for (ChannelStrip *strip : m_strips)
        action(strip);
    if (m_masterStrip)
        action(m_masterStrip);
}

// Reads the layout, so the result is the order on screen. The trailing stretch has no widget and
// drops out in the cast; the master sits in the outer layout and is not included.
QList<ChannelStrip *> MixerView::orderedStrips() const
{
    QList<ChannelStrip *> out;
    for (int i = 0; i < m_stripLayout->count(); ++i)
        if (auto *strip = qobject_cast<ChannelStrip *>(m_stripLayout->itemAt(i)->widget()))
            out.append(strip);
    return out;
}

// Brings the strips in line with the snapshot and keeps the widget of each track that is still
// there, so its state survives. Strips of missing tracks go first, then new ones are made, then
// the order is set and the master strip is exchanged if its id changed. Without a snapshot the id
// list is empty and masterId is 0, which removes everything and leaves the note.
void MixerView::rebuild()
{
    const std::shared_ptr<const model::SessionData> data = m_controller ? m_controller->snapshot() : nullptr;
    QList<core::Id> ids;
    core::Id masterId = 0;
    if (data) {
        for (const auto &track : data->tracks) {
            if (track->kind == model::TrackKind::Master)
                masterId = track->id;
            else
                ids.append(track->id);
        }
    }
    // erase returns the next entry, so the iterator is advanced by hand only for a strip that
    // stays.
    for (auto it = m_strips.begin(); it != m_strips.end();) {
        if (ids.contains(it.key())) {
            ++it;
            continue;
        }
        m_stripLayout->removeWidget(it.value());
        retireWidget(it.value());
        it = m_strips.erase(it);
    }
    for (const core::Id id : std::as_const(ids))
        if (!m_strips.contains(id))
            m_strips.insert(id, new ChannelStrip(m_controller, id, m_stripHost));
    // A new track always makes the lists differ, so this is also where a strip just created enters
    // the layout. All strips are taken out and put back at 0, 1, 2 and so on, ahead of the
    // stretch: going from 4, 7, 9 to 4, 9, 7 reinserts all three.
    if (ids != m_stripOrder) {
        for (ChannelStrip *strip : std::as_const(m_strips))
            m_stripLayout->removeWidget(strip);
        for (int i = 0; i < ids.size(); ++i)
            m_stripLayout->insertWidget(i, m_strips.value(ids.at(i)));
        m_stripOrder = ids;
    }
    // An id of 0 means no master, so this covers a master that appears, goes or is replaced.
    if (masterId != m_masterTrackId) {
        if (m_masterStrip) {
            m_outerLayout->removeWidget(m_masterStrip);
            // The member is null before retireWidget runs, so forEachStrip can no longer reach the
            // old strip.
            retireWidget(std::exchange(m_masterStrip, nullptr));
        }
        m_masterTrackId = masterId;
        if (masterId != 0) {
            m_masterStrip = new ChannelStrip(m_controller, masterId, this);
            m_masterStrip->setObjectName(QStringLiteral("mixerStrip.master"));
            m_outerLayout->addWidget(m_masterStrip);
        }
    }
    // A child made after its parent was shown starts hidden, and layouts skip hidden widgets.
    // Showing the strips here lets fitStripHeight count them below.
    for (ChannelStrip *strip : std::as_const(m_strips)) {
        strip->show();
        strip->refresh();
    }
    if (m_masterStrip)
        m_masterStrip->refresh();
    m_scrollArea->setVisible(data != nullptr);
    m_emptyNote->setVisible(data == nullptr);
    updateEmptyNote();
    fitStripHeight();
}

void MixerView::updateEmptyNote()
{
    // A session open in another tab than the one in front: opening one would be no answer.
    const bool elsewhere = m_controller && m_controller->hasOpenSession();
    m_emptyNote->setText(elsewhere ? QCoreApplication::translate("cv::ui::multitrack",
                                                                 "The Mixer shows the tracks of the multitrack session in "
                                                                 "front. Bring a session's tab to the front to see its "
                                                                 "tracks.")
                                   : QCoreApplication::translate("cv::ui::multitrack",
                                                                 "The Mixer shows the tracks of a multitrack session. Open "
                                                                 "a session, or make one with File > New > Multitrack "
                                                                 "Session."));
}

void MixerView::fitStripHeight()
{
    // The strips scroll sideways only: the page is never lower than a compact strip and the
    // scroll bar under it, so no strip loses its fader or buttons under the bar; it asks for
    // the height of whole strips, which it shows wherever it gets it. A dock lower than the
    // compact strips scrolls the whole page.
    ChannelStrip *sample = m_masterStrip ? m_masterStrip : (m_strips.isEmpty() ? nullptr : *m_strips.cbegin());
    // Carries out pending layout work first, so that the hint read next includes strips just added
    // or changed.
    m_stripHost->layout()->activate();
    int strips = std::max(m_stripHost->minimumSizeHint().height(), sample ? sample->minimumSizeHint().height() : 0);
    const int sections = sample ? sample->sectionsHeight() : 0;
    // Both branches arrive at the same two heights, whichever form is showing. With sections of
    // 120, compact strips measuring 300 give whole = 420, and whole strips measuring 420 give
    // strips = 300.
    int whole = strips;
    if (sample && sample->isCompact())
        whole += sections;
    else
        strips -= sections;
    // Added whether or not the bar is showing, so the heights do not jump when it appears. With a
    // bar of 14, the example above asks for 434 and never goes below 314.
    const int bar = m_scrollArea->horizontalScrollBar()->sizeHint().height();
    m_wholeHeight = sample ? whole + bar : 0;
    setProperty(wantedHeightProperty, m_wholeHeight);
    m_scrollArea->setMinimumHeight(sample ? strips + bar : 0);
    chooseStripForm();
}

// A whole height of 0 means there are no strips, and compact stays false. With a whole height of
// 434, a view 434 high shows whole strips and one of 433 compact ones.
void MixerView::chooseStripForm()
{
    const bool compact = m_wholeHeight > 0 && height() < m_wholeHeight;
    forEachStrip([compact](ChannelStrip *s) { s->setCompact(compact); });
}

void MixerView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Only the choice is made again, against the height measured earlier. As setCompact ignores a
    // form already set, a resize caused by the switch itself does not go round in circles.
    chooseStripForm();
}

// Removes all strips and then builds them from the current snapshot.
void MixerView::resetStrips()
{
    for (ChannelStrip *strip : std::as_const(m_strips)) {
        m_stripLayout->removeWidget(strip);
        retireWidget(strip);
    }
    if (m_masterStrip) {
        m_outerLayout->removeWidget(m_masterStrip);
        retireWidget(std::exchange(m_masterStrip, nullptr));
    }
    m_strips.clear();
    // The order and the master id have to be forgotten along with the strips. If they were kept
    // and the next session had the same ids, rebuild would find nothing changed: the new strips
    // would not enter the layout and no master strip would be made.
    m_stripOrder.clear();
    m_masterTrackId = 0;
    rebuild();
}

void MixerView::refreshStrips()
{
    forEachStrip([](ChannelStrip *s) { s->refresh(); });
}

} // namespace cv::ui::multitrack
