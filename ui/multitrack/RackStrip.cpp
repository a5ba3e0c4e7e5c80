/*
 * Draws and edits two lists of small rows: the effects of a track's or clip's rack, and the sends
 * of a track. Neither widget keeps the entries; painting, hit tests and edits read the
 * controller's current snapshot, and changes go through the controller or its session. In both,
 * the entries come first and one "plus" row for adding follows while there is room. A press only
 * records where it began or opens a level gesture; moves and the release then decide between a
 * drag and a click, using the state the press left behind.
 */
#include "ui/multitrack/RackStrip.h"

#include "core/EffectCatalog.h"
#include "model/Session.h"
#include "model/SessionData.h"
#include "ui/kit/Theme.h"
#include "ui/multitrack/Controller.h"
#include "ui/multitrack/DisplayHelpers.h"
#include "ui/multitrack/StripControls.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace cv::ui::multitrack {

namespace {

// With this many entries the plus row goes away, and the rack's insert submenu is disabled.
constexpr int kMaxEntries = 16;
// Pixels (horizontal plus vertical) a press must travel before it becomes a drag, and the
// most a click may move.
constexpr int kDragDistance = 4;
// Pixels of sideways movement that take a send level through the whole fader range, from 0 to 1.
constexpr double kSendTravel = 200.0;

QString rackText(const char *source)
{
    return QCoreApplication::translate("cv::ui::multitrack::RackStrip", source);
}

QString sendsText(const char *source)
{
    return QCoreApplication::translate("cv::ui::multitrack::SendsStrip", source);
}

// Rows to draw for a number of entries: with 6 rows allowed, 2 entries give 3 rows, the last being
// the plus row, while 10 entries give 6 rows and no plus row. Painting and hit tests both rely on
// it, so they agree on where the plus row is.
int shownFor(int entries, int rows)
{
    return std::min(rows, entries < kMaxEntries ? entries + 1 : entries);
}

// At least one row; a change relays the strip out.
void storeRows(QWidget *strip, int *rows, int n)
{
    n = std::max(n, 1);
    if (n == *rows)
        return;
    *rows = n;
    strip->updateGeometry();
    strip->update();
}

// An effect the catalog does not know is shown by its id, so its row is still there to be moved or
// removed.
QString effectName(const QString &effectId)
{
    const core::EffectDescriptor *descriptor = core::EffectCatalog::instance().find(effectId);
    return descriptor ? descriptor->name : effectId;
}

} // namespace

// The size hints depend on the number of entries, so after a change of the model a repaint alone
// would leave the widget at its old height.
void refreshGeometry(QWidget *widget)
{
    widget->updateGeometry();
    widget->update();
}

// ---- RackStrip

RackStrip::RackStrip(Controller *controller, QWidget *parent) : QWidget(parent), m_controller(controller)
{
    // Without tracking, Qt reports moves only while a button is held, and the hover highlight
    // would not follow the pointer.
    setMouseTracking(true);
    Theme::updateOnChange(this);
}

void RackStrip::setRows(int n)
{
    storeRows(this, &m_rows, n);
}

// A clip id of 0 marks the rack of a track; showMenu() relies on that to offer the pre-fader
// switch. Only the ids are stored, so the effects are looked up anew at each use.
void RackStrip::setTarget(const model::RackRef &target)
{
    m_track = target.track;
    m_clip = target.clip;
    refreshGeometry(this);
}

model::RackRef RackStrip::ref() const
{
    return model::RackRef{m_track, m_clip};
}

// Returns a copy, because the snapshot that holds the rack may be released when this method
// returns. Empty when there is no controller, no session data or no such rack.
std::optional<model::EffectRack> RackStrip::rack() const
{
    const std::shared_ptr<const model::SessionData> data = m_controller ? m_controller->snapshot() : nullptr;
    const model::EffectRack *found = data ? data->rack(ref()) : nullptr;
    if (!found)
        return std::nullopt;
    return *found;
}

int RackStrip::effectCount() const
{
    const std::optional<model::EffectRack> r = rack();
    return r ? int(r->effects.size()) : 0;
}

int RackStrip::shownRows() const
{
    return shownFor(effectCount(), m_rows);
}

// The height follows the content up to the row limit: 2 effects with 6 rows allowed ask for 3
// rows, the plus row included. refreshGeometry() has to be called when the count changes.
QSize RackStrip::sizeHint() const
{
    return {90, kStripRowHeight * std::max(shownRows(), 1)};
}

// One pixel less than the row pitch, which leaves a thin gap between rows.
QRect RackStrip::rowRect(int row) const
{
    return {0, row * kStripRowHeight, width(), kStripRowHeight - 1};
}

// A little larger than the 12 pixel icon paintEvent() draws at (3, 2) within the row, so the small
// target is easier to hit.
QRect RackStrip::dotHitRect(int row) const
{
    return {1, row * kStripRowHeight + 1, 16, 16};
}

int RackStrip::rowAt(const QPoint &point) const
{
    // Negative heights have to be caught before the division, which rounds towards zero and would
    // count a point just above the strip as row 0.
    if (point.y() < 0 || point.x() < 0 || point.x() > width() - 1)
        return -1;
    const int row = point.y() / kStripRowHeight;
    // The plus row counts as a row here, so callers compare the result with the number of effects
    // to tell the two apart.
    return row < shownRows() ? row : -1;
}

void RackStrip::toggleBypass(int index)
{
    // The rack is read again and the index checked against it, because a menu item can call this
    // some time after the row was picked.
    const std::optional<model::EffectRack> r = rack();
    if (!r || index < 0 || index >= r->effects.size() || !m_controller || !m_controller->isEditable())
        return;
    const model::EffectInstance &effect = r->effects.at(index);
    m_controller->reportIfRefused(m_controller->session()->setEffectBypass(ref(), effect.id, !effect.bypass));
}

void RackStrip::insertAt(int index)
{
    if (!m_controller || !m_controller->isEditable())
        return;
    QMenu menu(this);
    const model::RackRef target = ref();
    // The callback holds the target by value and the controller through a QPointer, so a
    // controller destroyed while the menu is open is noticed, and a strip given another target
    // does not redirect the insertion.
    QPointer<Controller> controller = m_controller;
    m_controller->fillEffectMenu(&menu, [controller, target, index](const QString &effectId) {
        if (controller)
            controller->addEffect(target, effectId, index);
    });
    if (!menu.isEmpty()) {
        // The menu opens just below the clicked row; the maximum keeps that a real row for an
        // index of -1.
        const QRect row = rowRect(std::max(index, 0));
        execMenu(&menu, mapToGlobal(row.bottomLeft() + QPoint(0, 1)));
    }
}

// On an effect's row the menu starts with the actions for that effect; elsewhere, as with index -1
// or the plus row, it has only the insert submenu and the switches of the whole rack.
void RackStrip::showMenu(int index, const QPoint &globalPos)
{
    const std::optional<model::EffectRack> r = rack();
    if (!r || !m_controller)
        return;
    const bool editable = m_controller->isEditable();
    const model::RackRef target = ref();
    QPointer<Controller> controller = m_controller;
    const int count = int(r->effects.size());
    QMenu menu(this);
    if (index >= 0 && index < count) {
        const model::EffectInstance effect = r->effects.at(index);
        menuItem(&menu, this, rackText("Edit Effect..."), QStringLiteral("rack.edit"), true,
                 [controller, target, id = effect.id](bool) {
                     if (controller)
                         controller->openEffectEditor(target, id);
                 });
        menuItem(&menu, this, rackText("Bypass"), QStringLiteral("rack.bypass"), editable,
                 [this, index](bool) { toggleBypass(index); }, effect.bypass ? 1 : 0);
        // Makes the handler for both move items. It holds the effect's id, so the effect picked is
        // the one moved even if its row has changed by then, and checks again that the session can
        // be edited.
        const auto move = [this, target, id = effect.id](int to) {
            return [this, target, id, to](bool) {
                if (m_controller && m_controller->isEditable())
                    m_controller->reportIfRefused(m_controller->session()->moveEffect(target, id, to));
            };
        };
        menuItem(&menu, this, rackText("Move Up"), QStringLiteral("rack.moveUp"), editable && index > 0, move(index - 1));
        menuItem(&menu, this, rackText("Move Down"), QStringLiteral("rack.moveDown"), editable && index + 1 < count,
                 move(index + 1));
        menuItem(&menu, this, rackText("Remove Effect"), QStringLiteral("rack.remove"), editable, [this, index](bool) {
            const std::optional<model::EffectRack> now = rack();
            if (!now || index >= now->effects.size() || !m_controller || !m_controller->isEditable())
                return;
            m_controller->reportIfRefused(m_controller->session()->removeEffect(ref(), now->effects.at(index).id));
        });
        menu.addSeparator();
    }
    QMenu *insert = submenu(&menu, rackText("Insert Effect"), QStringLiteral("rack.insert"));
    // On an effect the new one goes in at that effect's index; -1 says that no row was chosen.
    const int at = index >= 0 && index < count ? index : -1;
    m_controller->fillEffectMenu(insert, [controller, target, at](const QString &effectId) {
        if (controller)
            controller->addEffect(target, effectId, at);
    });
    insert->setEnabled(editable && count < kMaxEntries);
    menu.addSeparator();
    const model::EffectRack before = *r;
    // One factory serves both switches: the pointer to member says which flag to set. The handler
    // starts from a copy of the rack taken when the menu was built, so the other flag is passed on
    // as it was then.
    const auto setOption = [this, target, before](bool model::EffectRack::*flag) {
        return [this, target, before, flag](bool on) {
            if (!m_controller || !m_controller->isEditable())
                return;
            model::EffectRack options = before;
            options.*flag = on;
            m_controller->reportIfRefused(m_controller->session()->setRackOptions(target, options));
        };
    };
    // Only the rack of a track gets this switch; a clip's rack has a non-zero m_clip.
    if (m_clip == 0)
        menuItem(&menu, this, rackText("Pre-Fader Rack"), QStringLiteral("rack.preFader"), editable,
                 setOption(&model::EffectRack::preFader), before.preFader ? 1 : 0);
    menuItem(&menu, this, rackText("Bypass Rack"), QStringLiteral("rack.bypassAll"), editable,
             setOption(&model::EffectRack::bypass), before.bypass ? 1 : 0);
    execMenu(&menu, globalPos);
}

// Changes nothing in the model yet: a press can still become a click or a drag, which
// mouseReleaseEvent() decides from the fields set here.
void RackStrip::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_pressPos = event->position().toPoint();
    m_pressRow = rowAt(m_pressPos);
    m_pressedOnPower = m_pressRow >= 0 && dotHitRect(m_pressRow).contains(m_pressPos);
    m_dragging = false;
    m_dropRow = -1;
}

// Does two jobs: without the left button it follows the hovered row, with it the drag of an
// effect. Both repaint only when the row changes.
void RackStrip::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    if (!event->buttons().testFlag(Qt::LeftButton)) {
        const int row = rowAt(pos);
        if (row != m_hoverRow) {
            m_hoverRow = row;
            update();
        }
        return;
    }
    const int count = effectCount();
    // Only rows with an effect can be dragged; a press on the plus row can only become a click.
    if (m_pressRow < 0 || m_pressRow >= count || !m_controller || !m_controller->isEditable())
        return;
    // Once set, the flag stays until the release, so bringing the pointer back to where it started
    // does not turn the drag into a click.
    if (!m_dragging && (pos - m_pressPos).manhattanLength() >= kDragDistance)
        m_dragging = true;
    if (!m_dragging)
        return;
    // The plus row is no place to drop on: with 3 effects, a pointer below the third row still
    // gives 2, and one above the strip gives 0.
    const int drop = std::clamp(pos.y() / kStripRowHeight, 0, count - 1);
    if (drop != m_dropRow) {
        m_dropRow = drop;
        update();
    }
}

void RackStrip::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // The press state is copied and reset before anything else, so each early return below leaves
    // the strip without a half-finished drag, and the drop line vanishes with the repaint.
    const int pressRow = m_pressRow;
    const bool dragged = m_dragging;
    const int dropRow = m_dropRow;
    m_pressRow = -1;
    m_dropRow = -1;
    m_dragging = false;
    update();
    const std::optional<model::EffectRack> r = rack();
    if (!r || pressRow < 0 || !m_controller || !m_controller->isEditable())
        return;
    const int count = int(r->effects.size());
    if (dragged) {
        // A drop on the effect's own row is no move. The drop row is the index passed to
        // moveEffect(), and the row is checked again because the rack is read anew at the release.
        if (pressRow < count && dropRow >= 0 && dropRow != pressRow)
            m_controller->reportIfRefused(
                m_controller->session()->moveEffect(ref(), r->effects.at(pressRow).id, dropRow));
        return;
    }
    // A click has to end in the row it began in; leaving it cancels the click.
    if (rowAt(event->position().toPoint()) != pressRow)
        return;
    if (pressRow < count) {
        // A single click on the name does nothing; the editor opens on a double click. The flag
        // was taken at the press, so a press on the name that slides onto the icon does not
        // toggle.
        if (m_pressedOnPower)
            toggleBypass(pressRow);
    } else {
        insertAt(pressRow);
    }
}

void RackStrip::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint pos = event->position().toPoint();
    const int row = rowAt(pos);
    // Qt sends another release after the double click; without a pressed row mouseReleaseEvent()
    // ignores it.
    m_pressRow = -1;
    const std::optional<model::EffectRack> r = rack();
    // The power icon is excluded because quick clicks on it are meant for the bypass and should
    // not open the editor. The session need not be editable for an editor to open.
    if (!r || row < 0 || row >= r->effects.size() || dotHitRect(row).contains(pos) || !m_controller)
        return;
    m_controller->openEffectEditor(ref(), r->effects.at(row).id);
}

void RackStrip::leaveEvent(QEvent *event)
{
    // No move event arrives once the pointer is outside, so the highlight has to be taken off
    // here.
    if (m_hoverRow != -1) {
        m_hoverRow = -1;
        update();
    }
    QWidget::leaveEvent(event);
}

void RackStrip::contextMenuEvent(QContextMenuEvent *event)
{
    showMenu(rowAt(event->pos()), event->globalPos());
}

void RackStrip::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setFont(Theme::smallFont());
    const std::optional<model::EffectRack> r = rack();
    const int count = r ? int(r->effects.size()) : 0;
    // Worked out from the copy read above and not with shownRows(), which would read the rack
    // again; count and rows thus belong to the same state.
    const int shown = shownFor(count, m_rows);
    const QFontMetrics metrics(Theme::smallFont());
    for (int i = 0; i < shown; ++i) {
        const QRect row = rowRect(i);
        painter.fillRect(row, Theme::color(i == m_hoverRow ? Theme::hover : Theme::input));
        const QRectF dot(3, row.top() + 2, 12, 12);
        const QRect textRect = row.adjusted(19, 0, -2, 0);
        if (i < count) {
            const model::EffectInstance &effect = r->effects.at(i);
            // An effect is drawn as active only when neither it nor the whole rack is bypassed.
            const bool active = !effect.bypass && !r->bypass;
            Theme::paintIcon(&painter, dot, QStringLiteral("fx-power"),
                             Theme::color(active ? Theme::success : Theme::textDisabled));
            painter.setPen(Theme::color(active ? Theme::text : Theme::textDisabled));
            // The 21 pixels are the insets of textRect, 19 on the left and 2 on the right, so long
            // names are cut where the text area ends.
            painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
                             metrics.elidedText(effectName(effect.effect), Qt::ElideRight, width() - 21));
        } else {
            Theme::paintIcon(&painter, dot, QStringLiteral("plus"),
                             Theme::color(isEnabled() ? Theme::textDim : Theme::textDisabled));
            // The caption stands only in an empty rack; below existing effects the plus icon is
            // enough.
            if (count == 0) {
                painter.setPen(Theme::color(Theme::textDim));
                painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, rackText("Effect"));
            }
        }
    }
    if (m_dragging && m_dropRow >= 0) {
        // The line shows where the effect will land: under the target row when moving down, above
        // it when moving up. From row 0 to row 2 it is drawn at the lower edge of row 2; from row
        // 2 to row 0 the result is -1 and is clamped to 0. The upper limit keeps the 2 pixel line
        // inside the widget.
        const int y = std::clamp((m_dropRow + (m_pressRow < m_dropRow ? 1 : 0)) * kStripRowHeight - 1, 0,
                                 std::max(height() - 2, 0));
        painter.fillRect(QRect(0, y, width(), 2), Theme::color(Theme::accent));
    }
}

// ---- SendsStrip

SendsStrip::SendsStrip(Controller *controller, QWidget *parent) : QWidget(parent), m_controller(controller)
{
    Theme::updateOnChange(this);
}

void SendsStrip::setRows(int n)
{
    storeRows(this, &m_rows, n);
}

void SendsStrip::setTrack(core::Id track)
{
    m_trackId = track;
    refreshGeometry(this);
}

// A copy, so it stays valid after the snapshot is released; empty when the track is not found.
QList<model::Send> SendsStrip::sends() const
{
    const std::shared_ptr<const model::SessionData> data = m_controller ? m_controller->snapshot() : nullptr;
    const model::Track *track = data ? data->track(m_trackId) : nullptr;
    return track ? track->sends : QList<model::Send>();
}

// Names the level of one send for the controller. Beginning, changing and ending a gesture, as
// well as painting, all build the target here, so they mean the same value.
model::AutomationTarget SendsStrip::levelTarget(core::Id send) const
{
    model::AutomationTarget target;
    target.kind = model::TargetKind::SendLevel;
    target.send = send;
    return target;
}

int SendsStrip::shownRows() const
{
    return shownFor(int(sends().size()), m_rows);
}

QSize SendsStrip::sizeHint() const
{
    return {90, kStripRowHeight * std::max(shownRows(), 1)};
}

QRect SendsStrip::levelBox(int row) const
{
    // A third of the width, held between 28 and 40 pixels: a strip 90 wide gets a box of 30 that
    // starts at 33 and ends one pixel before the badge at 64.
    const int w = std::clamp(width() / 3, 28, 40);
    return {width() - w - 27, row * kStripRowHeight, w, kStripRowHeight - 1};
}

QRect SendsStrip::badgeRect(int row) const
{
    return {width() - 26, row * kStripRowHeight + 1, 25, 15};
}

void SendsStrip::showMenu(int row, const QPoint &globalPos)
{
    const std::shared_ptr<const model::SessionData> data = m_controller ? m_controller->snapshot() : nullptr;
    const model::Track *track = data ? data->track(m_trackId) : nullptr;
    if (!track)
        return;
    const bool editable = m_controller->isEditable();
    const bool onSend = row >= 0 && row < track->sends.size();
    // The handlers below keep this copy of the send, change one field and write the whole send
    // back, so the remaining fields go back as they were when the menu was built.
    const model::Send send = onSend ? track->sends.at(row) : model::Send{};
    const core::Id trackId = m_trackId;
    const auto setSend = [this, trackId](const model::Send &changed) {
        if (m_controller && m_controller->isEditable())
            m_controller->reportIfRefused(m_controller->session()->setSend(trackId, changed));
    };
    QMenu menu(this);
    bool anyBus = false;
    for (const auto &bus : data->tracks) {
        // Only buses can receive a send, and a bus is not offered to itself.
        if (bus->kind != model::TrackKind::Bus || bus->id == trackId)
            continue;
        anyBus = true;
        const core::Id busId = bus->id;
        menuItem(&menu, this, (onSend ? sendsText("To %1") : sendsText("Send to %1")).arg(bus->name),
                 QStringLiteral("send.target%1").arg(busId), editable,
                 [this, onSend, send, setSend, trackId, busId](bool) {
                     // The same list serves two purposes: from the plus row it adds a send to the
                     // chosen bus, from an existing send it changes the target and keeps level and
                     // flags.
                     if (!onSend) {
                         if (m_controller)
                             m_controller->addSend(trackId, busId);
                         return;
                     }
                     model::Send changed = send;
                     changed.target = busId;
                     setSend(changed);
                 },
                 onSend ? (send.target == busId ? 1 : 0) : -1);
    }
    // Without a bus to choose, a disabled line tells what is needed first.
    if (!anyBus)
        menu.addAction(sendsText("Add a bus track first"))->setEnabled(false);
    if (onSend) {
        menu.addSeparator();
        menuItem(&menu, this, sendsText("Pre-Fader"), QStringLiteral("send.preFader"), editable,
                 [send, setSend](bool on) {
                     model::Send changed = send;
                     changed.preFader = on;
                     setSend(changed);
                 },
                 send.preFader ? 1 : 0);
        menuItem(&menu, this, sendsText("Enabled"), QStringLiteral("send.enabled"), editable,
                 [send, setSend](bool on) {
                     model::Send changed = send;
                     changed.enabled = on;
                     setSend(changed);
                 },
                 send.enabled ? 1 : 0);
        menuItem(&menu, this, sendsText("Show Level Automation Lane"), QStringLiteral("send.lane"), editable,
                 [this, trackId, id = send.id](bool) {
                     if (m_controller)
                         m_controller->ensureAutomationLane(trackId, levelTarget(id));
                 });
        menuItem(&menu, this, sendsText("Remove Send"), QStringLiteral("send.remove"), editable,
                 [this, trackId, id = send.id](bool) {
                     if (m_controller && m_controller->isEditable())
                         m_controller->reportIfRefused(m_controller->session()->removeSend(trackId, id));
                 });
    }
    execMenu(&menu, globalPos);
}

void SendsStrip::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // The old drag state is cleared before the checks, so a press that is turned away cannot be
    // continued by mouseMoveEvent().
    m_dragRow = -1;
    m_dragSend = 0;
    m_dragging = false;
    m_pressPos = event->position().toPoint();
    const std::shared_ptr<const model::SessionData> data = m_controller ? m_controller->snapshot() : nullptr;
    const model::Track *track = data ? data->track(m_trackId) : nullptr;
    if (!track || !m_controller->isEditable())
        return;
    const int row = m_pressPos.y() / kStripRowHeight;
    // Only the level box starts a gesture; presses elsewhere are handled as clicks on release. The
    // test for negative heights is needed because the division would turn them into row 0.
    if (m_pressPos.y() < 0 || row >= shownRows() || row >= track->sends.size() || !levelBox(row).contains(m_pressPos))
        return;
    m_dragRow = row;
    // The drag holds on to the send's id and not its row, so it stays with the same send if the
    // list changes meanwhile.
    m_dragSend = track->sends.at(row).id;
    m_lastX = event->position().x();
    // The drag runs in fader positions from 0 to 1 and not in dB, so equal distances give equal
    // steps of the fader's scale.
    m_dragPos = volumeToPosition(m_controller->gestureValue(*track, levelTarget(m_dragSend)));
    // Has to be matched by endGesture() for the same target, which mouseReleaseEvent() calls while
    // m_dragging is set.
    m_controller->beginGesture(m_trackId, levelTarget(m_dragSend));
    m_dragging = true;
}

void SendsStrip::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_dragging || !m_controller)
        return;
    const std::shared_ptr<const model::SessionData> data = m_controller->snapshot();
    const model::Track *track = data ? data->track(m_trackId) : nullptr;
    // The send can disappear during the drag; moves then write nothing, and the release still ends
    // the gesture.
    if (!track || !track->send(m_dragSend))
        return;
    const double x = event->position().x();
    // Movement is added up from event to event, so pressing or letting go of Shift in mid-drag
    // changes the speed without making the level jump.
    const double dx = x - m_lastX;
    m_lastX = x;
    const double fine = event->modifiers().testFlag(Qt::ShiftModifier) ? 0.1 : 1.0;
    // 20 pixels move the position by 0.1, or by 0.01 with Shift. Clamping the sum at each step
    // lets the level react at once when the pointer turns back after going past an end.
    m_dragPos = std::clamp(m_dragPos + dx / kSendTravel * fine, 0.0, 1.0);
    m_controller->setGestureValue(m_trackId, levelTarget(m_dragSend), clampDb(positionToVolume(m_dragPos)));
    update();
}

void SendsStrip::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    if (m_dragging) {
        // A press in the level box ends here even if the pointer never moved, so it opens no menu.
        // The flag falls before endGesture(), so later moves write nothing more.
        m_dragging = false;
        if (m_controller)
            m_controller->endGesture(m_trackId, levelTarget(m_dragSend));
        m_dragRow = -1;
        update();
        return;
    }
    const QPoint pos = event->position().toPoint();
    const std::shared_ptr<const model::SessionData> data = m_controller ? m_controller->snapshot() : nullptr;
    const model::Track *track = data ? data->track(m_trackId) : nullptr;
    if (!track || !m_controller->isEditable() || pos.y() < 0)
        return;
    const int row = pos.y() / kStripRowHeight;
    // Movement beyond kDragDistance means the press was no click; unlike in the rack there is
    // nothing to reorder, so it is dropped.
    if (row >= shownRows() || (pos - m_pressPos).manhattanLength() > kDragDistance)
        return;
    // The badge switches between pre and post fader at once, without the menu.
    if (row < track->sends.size() && badgeRect(row).contains(pos)) {
        model::Send changed = track->sends.at(row);
        changed.preFader = !changed.preFader;
        m_controller->reportIfRefused(m_controller->session()->setSend(m_trackId, changed));
        return;
    }
    // A click on the name opens that send's menu, and one on the plus row the list of buses for a
    // new send. The menu appears at the lower edge of the row.
    showMenu(row, mapToGlobal(QPoint(0, (row + 1) * kStripRowHeight)));
}

void SendsStrip::mouseDoubleClickEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    const std::shared_ptr<const model::SessionData> data = m_controller ? m_controller->snapshot() : nullptr;
    const model::Track *track = data ? data->track(m_trackId) : nullptr;
    if (!track || !m_controller->isEditable() || pos.y() < 0)
        return;
    const int row = pos.y() / kStripRowHeight;
    if (row >= track->sends.size() || row >= shownRows() || !levelBox(row).contains(pos))
        return;
    // Sets the level back to 0 dB with a direct edit of the send, not as a gesture.
    model::Send changed = track->sends.at(row);
    changed.levelDb = 0.0;
    m_controller->reportIfRefused(m_controller->session()->setSend(m_trackId, changed));
}

void SendsStrip::contextMenuEvent(QContextMenuEvent *event)
{
    const int row = event->pos().y() < 0 ? -1 : event->pos().y() / kStripRowHeight;
    // Below the last row nothing opens, unlike in the rack, whose menu also has items for the rack
    // as a whole.
    if (row < 0 || row >= shownRows())
        return;
    showMenu(row, event->globalPos());
}

void SendsStrip::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setFont(Theme::smallFont());
    const QFontMetrics metrics(Theme::smallFont());
    const std::shared_ptr<const model::SessionData> data = m_controller ? m_controller->snapshot() : nullptr;
    const model::Track *track = data ? data->track(m_trackId) : nullptr;
    const QList<model::Send> list = track ? track->sends : QList<model::Send>();
    const int shown = shownFor(int(list.size()), m_rows);
    for (int i = 0; i < shown; ++i) {
        const QRect row(0, i * kStripRowHeight, width(), kStripRowHeight - 1);
        painter.fillRect(row, Theme::color(Theme::input));
        if (i >= list.size()) {
            Theme::paintIcon(&painter, QRectF(3, row.top() + 2, 12, 12), QStringLiteral("plus"), Theme::color(Theme::textDim));
            if (list.isEmpty()) {
                painter.setPen(Theme::color(Theme::textDim));
                painter.drawText(QRect(19, row.top(), width() - 21, kStripRowHeight - 1), Qt::AlignLeft | Qt::AlignVCenter,
                                 sendsText("Send"));
            }
            continue;
        }
        const model::Send &send = list.at(i);
        const QRect box = levelBox(i);
        // data is not null here: the list has entries only when the track was found in it. The
        // target may be gone all the same, and the row then reads "(none)".
        const model::Track *target = data->track(send.target);
        const QRect nameRect(4, row.top(), box.left() - 6, kStripRowHeight - 1);
        painter.setPen(Theme::color(send.enabled ? Theme::text : Theme::textDisabled));
        painter.drawText(nameRect, Qt::AlignLeft | Qt::AlignVCenter,
                         metrics.elidedText(target ? target->name : sendsText("(none)"), Qt::ElideRight, nameRect.width()));
        painter.setPen(Theme::color(send.enabled ? Theme::textBright : Theme::textDisabled));
        // Asks the controller for the value instead of reading the send's own level, so the number
        // follows a gesture in progress.
        painter.drawText(box, Qt::AlignRight | Qt::AlignVCenter,
                         dbText(m_controller->gestureValue(*track, levelTarget(send.id)), 1));
        const QRect badge = badgeRect(i);
        painter.setPen(Theme::color(Theme::borderLight));
        // The filled badge marks a pre-fader send; a post-fader one keeps the background of the
        // row.
        painter.setBrush(send.preFader ? mixColor(Theme::color(Theme::input), Theme::color(Theme::accent), 0.5)
                                       : Theme::color(Theme::input));
        painter.drawRect(badge.adjusted(2, 0, -1, 0));
        painter.setPen(Theme::color(send.preFader ? Theme::textBright : Theme::textDim));
        painter.drawText(badge.adjusted(2, 0, 0, 0), Qt::AlignCenter, send.preFader ? sendsText("Pre") : sendsText("Post"));
    }
}

} // namespace cv::ui::multitrack
