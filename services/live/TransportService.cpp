/*
 * Turns transport commands for the active item into calls on one engine player, and keeps the
 * cursor, the start of the current play and the paused, loop and shuttle state beside it. Starting
 * commands go through prepareToPlay, which ends an effect preview, opens the output and installs
 * changed content before the player is told to run; a resume from pause does the last two itself.
 * Signals from the services session, the effect applier and the player come back through private
 * handlers that update the same state and pass it on as stateChanged and cursorChanged. While
 * previewActive is set, the player's position and state are not reported as the transport's own,
 * and installing content is put off until the preview ends.
 */
#include "services/live/TransportService.h"

#include "engine/live/Player.h"
#include "engine/live/PreviewSpec.h"
#include "model/SessionData.h"
#include "services/BlockStoreImpl.h"
#include "services/EffectApplier.h"
#include "services/Preferences.h"
#include "services/Session.h"
#include "services/SessionItem.h"
#include "services/WaveItem.h"
#include "services/live/DeviceService.h"

#include <QPointer>

#include <algorithm>
#include <cmath>

namespace cv::services {

namespace {

constexpr int kRateWithoutItem = 48000;

core::Frames transportRollFrames(double seconds, int rate)
{
    // At 48000 frames a second, 0.5 s gives 24000 frames. The test below is false for NaN as well
    // as for zero and negative values, so all of these become 0, and the cap keeps a huge or
    // infinite value from overflowing the conversion to an integer.
    const double frames = std::trunc(seconds * double(rate));
    return frames > 0.0 ? core::Frames(std::min(frames, 9.0e15)) : 0;
}

} // namespace

// State shared by the commands and the signal handlers, with helpers that answer for whichever
// kind of item is active. Without an item both casts give null, so the length is 0 and the rate is
// the fallback.
struct TransportService::Private {
    Session *session = nullptr;
    engine::Player *player = nullptr;
    DeviceService *devices = nullptr;
    // Becomes null by itself when the item is destroyed, so a test for null is enough before use.
    QPointer<OpenItem> current;
    QList<QMetaObject::Connection> itemConnections;
    // Cursors of items that were active before, by item id: takeItem fills it and itemClosing
    // removes the entry.
    QHash<QString, core::Frames> cursors;
    core::Frames cursor = 0;
    // Where the current play began. With return on stop the cursor goes back here, so a resume
    // from pause must not move it.
    core::Frames playStart = 0;
    bool paused = false;
    bool loop = false;
    bool previewActive = false;
    // The player does not hold the item's present content; the next start or the end of a preview
    // installs it.
    bool contentDirty = true;
    double shuttleSpeed = 0.0;

    WaveItem *wave() const { return qobject_cast<WaveItem *>(current.data()); }
    SessionItem *sessionItem() const { return qobject_cast<SessionItem *>(current.data()); }
    bool playerRunning() const { return player->state() != engine::TransportState::Stopped; }
    core::Frames length() const
    {
        if (const WaveItem *item = wave())
            return item->document()->length();
        if (const SessionItem *item = sessionItem())
            return item->session()->data()->length();
        return 0;
    }
    // The end itself is allowed: in content of 96000 frames the cursor may be 96000, one past the
    // last frame.
    core::Frames clamp(core::Frames frame) const { return std::clamp<core::Frames>(frame, 0, length()); }
    int rate() const
    {
        if (const WaveItem *item = wave())
            return item->document()->sampleRate();
        if (const SessionItem *item = sessionItem())
            return item->session()->data()->settings.sampleRate;
        return kRateWithoutItem;
    }
    model::FrameRange wholeContent() const { return {0, length()}; }
    void loopOverContent() const
    {
        const model::FrameRange whole = wholeContent();
        // Empty content is never looped, whatever the loop flag says.
        player->setLoop(whole, loop && whole.length > 0);
    }
    void resetRolls() const
    {
        player->setPreRollFrames(0);
        player->setPostRollFrames(0);
    }
};

TransportService::TransportService(Session *session, engine::Player *player, DeviceService *devices, QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
    d->session = session;
    d->player = player;
    d->devices = devices;
    connect(session, &Session::activeItemChanged, this, &TransportService::takeItem);
    connect(session, &Session::itemAboutToClose, this, &TransportService::itemClosing);
    connect(session->effectApplier(), &EffectApplier::previewChanged, this, &TransportService::previewChanged);
    connect(player, &engine::Player::stateChanged, this, &TransportService::playerStateChanged);
    connect(player, &engine::Player::waitingChanged, this, &TransportService::playerStateChanged);
    connect(player, &engine::Player::finished, this, &TransportService::playerFinished);
    // Read before takeItem, which asks this flag whether it may stop the player and install
    // content.
    d->previewActive = session->effectApplier()->isPreviewing();
    takeItem(session->activeItem());
}

TransportService::~TransportService() = default;

core::Frames TransportService::cursor() const
{
    return d->cursor;
}

core::Frames TransportService::position() const
{
    // During an effect preview the player's position belongs to the preview, so the cursor stands
    // in for it.
    if (!d->previewActive && d->playerRunning())
        return d->player->position();
    return d->cursor;
}

bool TransportService::isPlaying() const
{
    return !d->previewActive && d->playerRunning();
}

bool TransportService::isWaiting() const
{
    return !d->previewActive && d->player->isWaitingForPlan();
}

bool TransportService::isPaused() const
{
    return d->paused;
}

bool TransportService::isLooping() const
{
    return d->loop;
}

double TransportService::shuttleSpeed() const
{
    return d->shuttleSpeed;
}

core::Frames TransportService::contentLength() const
{
    return d->length();
}

model::FrameRange TransportService::selectionRange() const
{
    model::FrameRange range;
    if (const WaveItem *item = d->wave())
        range = item->selection()->state().range;
    else if (const SessionItem *item = d->sessionItem())
        range = item->selection()->timeRange();
    // A selection of no length still has a start; returning the default range keeps callers from
    // using that start.
    return range.length > 0 ? range : model::FrameRange{};
}

void TransportService::contentTaken()
{
    d->contentDirty = true;
}

bool TransportService::prepareToPlay()
{
    if (!d->current)
        return false;
    // The preview ends first, because refreshContent only marks the content dirty while
    // previewActive is set.
    d->session->effectApplier()->stopPreview();
    if (!d->devices->isOutputOpen() && !d->devices->openOutput().ok)
        return false;
    if (d->contentDirty)
        refreshContent();
    return true;
}

void TransportService::refreshContent()
{
    // Installing now would replace what the preview plays. The mark stays until
    // previewChanged(false) calls this again.
    if (d->previewActive) {
        d->contentDirty = true;
        return;
    }
    d->contentDirty = false;
    if (WaveItem *item = d->wave()) {
        d->player->setPreview(
            engine::PreviewSpec::forDocument(item->document()->data(), d->session->blockStore(), item->rack()));
    } else if (SessionItem *item = d->sessionItem()) {
        d->player->setSession(item->session()->data());
    } else {
        d->player->setSession(nullptr);
    }
}

// Plays the selection, looped if the loop flag is set, or from the cursor when nothing is
// selected. Nothing of the transport's own play state is changed before prepareToPlay has
// succeeded.
bool TransportService::play()
{
    if (!prepareToPlay())
        return false;
    // Where the cursor lands after a play is decided in stopRunning and playerFinished from the
    // user's preference, not by the player.
    d->player->setReturnToStart(false);
    // Clears the roll lengths that an earlier playSelection may have set.
    d->resetRolls();
    d->paused = false;
    d->shuttleSpeed = 0.0;
    const model::FrameRange selection = selectionRange();
    if (selection.length <= 0) {
        // Left at the end by a play that ran out, the cursor would play nothing: Play starts
        // the content again.
        const bool fromTheStart = d->cursor > 0 && d->cursor >= d->length();
        if (fromTheStart)
            d->cursor = 0;
        d->playStart = d->cursor;
        d->loopOverContent();
        d->player->playFrom(d->cursor);
        if (fromTheStart)
            emit cursorChanged(d->cursor);
    } else {
        d->playStart = d->cursor = selection.start;
        d->player->setLoop(selection, false);
        d->player->playRange(selection, d->loop);
    }
    emit stateChanged();
    return true;
}

bool TransportService::playFrom(qint64 frame)
{
    if (!prepareToPlay())
        return false;
    d->cursor = d->clamp(frame);
    d->playStart = d->cursor;
    d->paused = false;
    d->shuttleSpeed = 0.0;
    d->player->setReturnToStart(false);
    d->loopOverContent();
    d->player->playFrom(d->cursor);
    emit cursorChanged(d->cursor);
    emit stateChanged();
    return true;
}

bool TransportService::playSelection()
{
    const model::FrameRange selection = selectionRange();
    // Without a selection there is nothing to put the rolls around, so this is an ordinary play,
    // which does its own preparing.
    if (selection.length <= 0)
        return play();
    if (!prepareToPlay())
        return false;
    const int rate = d->rate();
    d->playStart = d->cursor = selection.start;
    d->paused = false;
    d->shuttleSpeed = 0.0;
    d->player->setReturnToStart(false);
    const Preferences *prefs = d->session->preferences();
    d->player->setPreRollFrames(transportRollFrames(prefs->preRoll(), rate));
    d->player->setPostRollFrames(transportRollFrames(prefs->postRoll(), rate));
    // Plays once even when the loop flag is set.
    d->player->playRange(selection, false);
    emit stateChanged();
    return true;
}

void TransportService::stop()
{
    // Only the preview ends here; the cursor stays, and the state change is announced by
    // previewChanged.
    if (d->previewActive) {
        d->session->effectApplier()->stopPreview();
        return;
    }
    stopRunning();
}

// Stop from the player's side: where it stopped becomes the cursor, or, with return on
// stop, where it began.
void TransportService::stopRunning()
{
    const bool running = d->playerRunning();
    // Read before the player is stopped, since the cursor is derived from it below.
    const core::Frames stoppedAt = running ? d->player->position() : d->cursor;
    if (running)
        d->player->stop();
    d->resetRolls();
    const bool wasPaused = d->paused;
    d->paused = false;
    d->shuttleSpeed = 0.0;
    // A stop while paused also counts, so return on stop works from there. Started at 48000 and
    // stopped at 72000, the cursor becomes 48000 with return on stop and 72000 without. When
    // nothing ran or was paused the cursor stays.
    if (running || wasPaused) {
        d->cursor = d->session->preferences()->returnOnStop() ? d->playStart : d->clamp(stoppedAt);
        emit cursorChanged(d->cursor);
    }
    emit stateChanged();
}

void TransportService::pause()
{
    if (d->previewActive)
        return;
    // A second call resumes from the cursor, so a locate made while paused moves the point of
    // resuming. The play's origin is kept: begun at 1000, paused at 5000 and resumed, a stop with
    // return on stop still goes to 1000.
    if (d->paused) {
        d->paused = false;
        if (d->current && (d->devices->isOutputOpen() || d->devices->openOutput().ok)) {
            if (d->contentDirty)
                refreshContent();
            const core::Frames start = d->playStart;
            d->player->playFrom(d->cursor);
            d->playStart = start;
        }
        emit stateChanged();
        return;
    }
    if (!d->playerRunning())
        return;
    const core::Frames at = d->player->position();
    d->player->pause();
    d->paused = true;
    d->shuttleSpeed = 0.0;
    d->cursor = d->clamp(at);
    emit cursorChanged(d->cursor);
    emit stateChanged();
}

void TransportService::togglePlay()
{
    // During a preview this takes the other branch, and play ends the preview before it starts.
    if (!d->previewActive && d->playerRunning())
        stopRunning();
    else
        play();
}

void TransportService::locate(qint64 frame)
{
    d->cursor = d->clamp(frame);
    // The cursor moves during a preview too, but the player is left to the preview.
    if (!d->previewActive)
        d->player->locate(d->cursor);
    emit cursorChanged(d->cursor);
}

void TransportService::setLoop(bool on)
{
    if (on == d->loop)
        return;
    d->loop = on;
    // A running play gets the new loop at once, over the selection or else the whole content.
    // Otherwise the flag is just stored and the next play hands it over.
    if (!d->previewActive && d->playerRunning()) {
        const model::FrameRange selection = selectionRange();
        d->player->setLoop(selection.length > 0 ? selection : d->wholeContent(), on);
    }
    emit stateChanged();
}

void TransportService::shuttle(double speed)
{
    if (!prepareToPlay())
        return;
    // std::clamp would let NaN through, since its comparisons are all false, so NaN becomes 0
    // first. A speed of 12 becomes 8.
    d->shuttleSpeed = std::isnan(speed) ? 0.0 : std::clamp(speed, -8.0, 8.0);
    d->paused = false;
    // Changing speed while already running keeps the original start for return on stop.
    if (!d->playerRunning())
        d->playStart = d->cursor;
    d->player->shuttle(d->shuttleSpeed);
    emit stateChanged();
}

void TransportService::scrubBegin(qint64 frame)
{
    if (!prepareToPlay())
        return;
    d->paused = false;
    d->cursor = d->clamp(frame);
    d->player->scrubBegin(d->cursor);
    emit cursorChanged(d->cursor);
    emit stateChanged();
}

void TransportService::scrubTo(qint64 frame)
{
    if (d->previewActive)
        return;
    d->cursor = d->clamp(frame);
    d->player->scrubTo(d->cursor);
    emit cursorChanged(d->cursor);
}

void TransportService::scrubEnd()
{
    if (d->previewActive)
        return;
    d->player->scrubEnd();
    emit stateChanged();
}

// Leaves the old item and takes up the new one. The old cursor is saved while current still names
// its item, and the signals come last so that listeners find the new state complete. Taking the
// item already held does nothing.
void TransportService::takeItem(OpenItem *item)
{
    if (item == d->current.data())
        return;
    if (d->playerRunning() && !d->previewActive)
        d->player->stop();
    if (d->current)
        d->cursors.insert(d->current->id(), d->cursor);
    // Some of these connections go to lambdas, which can be told apart only by the stored handles.
    // Left connected, edits of an inactive item would reinstall content and move the cursor.
    for (const QMetaObject::Connection &connection : std::as_const(d->itemConnections))
        disconnect(connection);
    d->itemConnections.clear();
    d->current = item;
    d->paused = false;
    d->shuttleSpeed = 0.0;
    // An item seen for the first time starts at 0.
    d->cursor = item ? d->cursors.value(item->id(), 0) : 0;
    if (WaveItem *wave = d->wave()) {
        d->itemConnections.append(
            connect(wave->document(), &model::WaveDocument::changed, this, [this](const model::WaveChange &change) {
                // Other changes leave the installed content alone, but the cursor is checked after
                // each one: at 90000 in a file cut to 60000 frames it moves to 60000.
                if (change.audioChanged || change.formatChanged)
                    refreshContent();
                const core::Frames clamped = d->clamp(d->cursor);
                if (clamped != d->cursor) {
                    d->cursor = clamped;
                    emit cursorChanged(d->cursor);
                }
            }));
        d->itemConnections.append(connect(wave, &WaveItem::rackChanged, this, &TransportService::refreshContent));
    } else if (SessionItem *sessionItem = d->sessionItem()) {
        d->itemConnections.append(connect(sessionItem->session(), &model::Session::changed, this,
                                          [this](const model::SessionChange &change) {
                                              if (change.affectsPlayback())
                                                  refreshContent();
                                          }));
    }
    d->contentDirty = true;
    refreshContent();
    emit itemChanged();
    emit cursorChanged(d->cursor);
    emit stateChanged();
}

// Forgets a closing item. One that is not active loses only its remembered cursor; the active one
// is also taken out of the player and the transport.
void TransportService::itemClosing(OpenItem *item)
{
    if (!item)
        return;
    d->cursors.remove(item->id());
    if (item != d->current.data())
        return;
    if (d->playerRunning() && !d->previewActive)
        d->player->stop();
    d->player->setSession(nullptr);
    // The item is gone for good: what becomes active next starts afresh, and when nothing
    // does, the transport is left with no item now rather than a dangling one.
    for (const QMetaObject::Connection &connection : std::as_const(d->itemConnections))
        disconnect(connection);
    d->itemConnections.clear();
    // With current null, the takeItem that follows saves no cursor for the closed item, so the
    // entry removed above does not come back.
    d->current = nullptr;
    d->paused = false;
    d->shuttleSpeed = 0.0;
    d->cursor = 0;
    emit itemChanged();
    emit cursorChanged(d->cursor);
    emit stateChanged();
}

void TransportService::previewChanged(bool active)
{
    // Set before refreshContent, which would otherwise still see the preview as active and put off
    // the install.
    d->previewActive = active;
    if (!active) {
        d->contentDirty = true;
        refreshContent();
    }
    emit stateChanged();
}

void TransportService::playerStateChanged()
{
    // The player's changes during a preview are not the transport's: isPlaying and isWaiting
    // answer false throughout it.
    if (!d->previewActive)
        emit stateChanged();
}

void TransportService::playerFinished()
{
    if (d->previewActive)
        return;
    d->paused = false;
    d->shuttleSpeed = 0.0;
    // A play that ran out by itself (at the selection's end or the file's) leaves the cursor
    // where it ended, or, for a user who returns on stop, where it began.
    d->cursor = d->session->preferences()->returnOnStop() ? d->clamp(d->playStart) : d->clamp(d->player->position());
    // The cursor is final before finished is emitted, so a listener that reads it there gets the
    // place where the play left it.
    emit cursorChanged(d->cursor);
    emit finished();
    emit stateChanged();
}

} // namespace cv::services
