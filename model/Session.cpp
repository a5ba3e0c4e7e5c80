/*
 * Keeps the session as a series of immutable snapshots and reports changes through signals. An
 * edit copies the current snapshot, changes the copy and hands it to commit, which publishes it
 * under a new revision and records an undo step. Between beginGesture and endGesture commits
 * replace just the current state, and the whole gesture becomes one step at its end. Undo and redo
 * move an index through the history. The session is clean when the current and the clean snapshot
 * are the same object, so code that swaps snapshots must preserve their identity.
 */
#include "model/Session.h"

#include "model/ModelFile.h"
#include "model/SessionCommandsPrivate.h"
#include "model/SessionFile.h"
#include "model/SessionRepair.h"

#include <QCoreApplication>

#include <vector>

namespace cv::model {

using detail::sessionText;

namespace {

// `text` names the step that led to `snapshot`. Entry 0 is the state the history starts from, so
// its text is not offered for undo.
struct HistoryEntry {
    QString text;
    std::shared_ptr<const SessionData> snapshot;
};

} // namespace

struct Session::Private {
    explicit Private(Session *session) : owner(session) {}

    std::shared_ptr<const SessionData> current;
    std::vector<HistoryEntry> history;
    // Position of the current state in `history`. During a gesture `current` can run ahead of the
    // snapshot stored there.
    int index = 0;
    int historyLimit = Session::HistoryLimit;
    // Holding the pointer keeps the clean state alive even after its step has left the history, so
    // no other snapshot can take its address and pass for clean.
    std::shared_ptr<const SessionData> cleanSnapshot;
    bool clean = true;
    // Not set back by resetHistory, so a new session gets a higher revision than the states before
    // it.
    quint64 revisionCounter = 0;
    int gestureDepth = 0;
    QString gestureText;
    std::shared_ptr<const SessionData> gestureStart;
    int amendDepth = 0;
    Session *owner;
    // Kept outside the snapshots, so undo does not make used ids available again.
    core::Id nextId = 1;
    QString lastError;
    bool readOnly = false;

    std::shared_ptr<const SessionData> publish(SessionData data)
    {
        data.revision = ++revisionCounter;
        return std::make_shared<const SessionData>(std::move(data));
    }

    // Emits nothing. resetAndAnnounce adds the signals, while the constructor calls this directly.
    void resetHistory(const SessionData &data, const QString &text)
    {
        history.clear();
        gestureDepth = 0;
        gestureStart.reset();
        amendDepth = 0;
        current = publish(data);
        history.push_back({text, current});
        index = 0;
        cleanSnapshot = current;
        clean = true;
    }

    bool amendingLast() const
    {
        // Entry 0 cannot be amended, as no step leads to it, and neither can an entry with redo
        // steps after it.
        return amendDepth > 0 && index > 0 && index == int(history.size()) - 1;
    }

    void pushStep(const QString &text)
    {
        // The redo entries must go before the push, or the new step would land behind them.
        history.erase(history.begin() + index + 1, history.end());
        history.push_back({text, current});
        ++index;
        // The limit counts steps, so one more entry is kept for the starting state. With a limit
        // of 2, a third step drops entry 0, the next entry becomes the start and index falls from
        // 3 to 2. A limit of 0 or less turns trimming off.
        while (historyLimit > 0 && int(history.size()) - 1 > historyLimit && index > 0) {
            history.erase(history.begin());
            --index;
        }
    }

    void emitChange(const std::shared_ptr<const SessionData> &previous, qint32 kind, const QString &text)
    {
        SessionChange change = previous ? diffSessions(*previous, *current) : diffSessions(SessionData(), *current);
        change.kind = kind;
        change.undoText = text;
        change.revision = current->revision;
        // A diff against an empty session could miss parts that hold default values, so a reset
        // raises these flags itself.
        if (kind == SessionChange::Reset) {
            change.settingsChanged = true;
            change.tempoChanged = true;
            change.metronomeChanged = true;
            change.infoChanged = true;
            change.markersChanged = true;
            change.trackOrderChanged = true;
        }
        emit owner->changed(change);
    }

    // A whole new session and history, announced once the state is complete.
    void resetAndAnnounce(const SessionData &data, const QString &text)
    {
        resetHistory(data, text);
        emit owner->sessionReset();
        emitChange(nullptr, SessionChange::Reset, text);
        emit owner->undoStateChanged();
        emit owner->cleanChanged(true);
    }

    void updateClean()
    {
        // The signal goes out just when the state flips, so further edits to an unclean session do
        // not repeat it.
        const bool now = current == cleanSnapshot;
        if (now == clean)
            return;
        clean = now;
        emit owner->cleanChanged(clean);
    }
};

Session::Session(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>(this))
{
    SessionData data = newSessionData(SessionSettings(), 0);
    repairSession(data, &d->nextId, nullptr);
    d->resetHistory(data, sessionText("New Session"));
}

Session::~Session() = default;

std::shared_ptr<const SessionData> Session::data() const
{
    return d->current;
}

quint64 Session::revision() const
{
    return d->current->revision;
}

QString Session::lastError() const
{
    return d->lastError;
}

bool Session::isReadOnly() const
{
    return d->readOnly;
}

bool Session::isClean() const
{
    // Read from the snapshots, not the flag: listeners of `changed` ask before the
    // flag catches up and emits `cleanChanged`.
    return d->current == d->cleanSnapshot;
}

bool Session::inGesture() const
{
    return d->gestureDepth > 0;
}

int Session::historyIndex() const
{
    return d->index;
}

bool Session::canUndo() const
{
    return !inGesture() && d->index >= 1;
}

bool Session::canRedo() const
{
    return !inGesture() && d->index < int(d->history.size()) - 1;
}

QString Session::undoText() const
{
    return !inGesture() && d->index > 0 ? d->history.at(size_t(d->index)).text : QString();
}

QString Session::redoText() const
{
    return canRedo() ? d->history.at(size_t(d->index) + 1).text : QString();
}

QStringList Session::historyTexts() const
{
    QStringList texts;
    for (const HistoryEntry &e : d->history)
        texts.append(e.text);
    return texts;
}

bool Session::undo()
{
    if (!canUndo())
        return false;
    return setHistoryIndex(d->index - 1);
}

bool Session::redo()
{
    if (!canRedo())
        return false;
    return setHistoryIndex(d->index + 1);
}

bool Session::setHistoryIndex(int target)
{
    if (inGesture() || target < 0 || target >= int(d->history.size()) || target == d->index)
        return false;
    // A step is named by the entry at its later end: undo from 3 to 2 and redo from 2 to 3 both
    // use entry 3. A longer jump uses the highest entry it touches.
    const QString text = d->history.at(size_t(std::max(d->index, target))).text;
    const auto previous = d->current;
    const bool back = target < d->index;
    // Index and state are in place before the signals go out, so listeners that query the session
    // see the target state.
    d->index = target;
    d->current = d->history.at(size_t(target)).snapshot;
    d->emitChange(previous, back ? SessionChange::Undo : SessionChange::Redo, text);
    emit undoStateChanged();
    d->updateClean();
    return true;
}

// Leaves the current state as the only entry. The current and the clean snapshot stay the same
// objects, so the clean state does not change.
void Session::clearHistory()
{
    if (inGesture() || d->history.size() == 1)
        return;
    HistoryEntry kept{d->history.at(size_t(d->index)).text, d->current};
    d->history.clear();
    d->history.push_back(kept);
    d->index = 0;
    emit undoStateChanged();
}

bool Session::mergeUndoSteps(int count, const QString &undoText)
{
    d->lastError.clear();
    const int last = int(d->history.size()) - 1;
    // `index < count` keeps entry 0 out of the merge. With entries 0 to 4 and count 3, entries 2
    // to 4 become one and index ends at 2.
    if (inGesture() || d->amendDepth > 0 || count <= 0 || d->index != last || d->index < count) {
        d->lastError = sessionText("These undo steps cannot be merged.");
        return false;
    }
    if (count == 1 && d->history.back().text == undoText)
        return true;
    d->history.erase(d->history.end() - count, d->history.end());
    d->history.push_back({undoText, d->current});
    d->index = int(d->history.size()) - 1;
    // The current state is the same as before, so there is no `changed` signal.
    emit undoStateChanged();
    return true;
}

bool Session::amendLastStep(const std::function<void()> &edit)
{
    const int last = int(d->history.size()) - 1;
    // With no last step to amend, the edit still runs, as an ordinary step or as part of the open
    // gesture, and false tells the caller so. A nested call ends here too, but its commits still
    // amend for the outer one.
    if (inGesture() || d->amendDepth > 0 || d->index <= 0 || d->index != last) {
        if (edit)
            edit();
        return false;
    }
    const auto before = d->current;
    const int index = d->index;
    ++d->amendDepth;
    if (edit)
        edit();
    --d->amendDepth;
    // True needs both a new state and an unmoved index, so an edit that calls undo, for example,
    // gives false.
    return d->index == index && d->current != before;
}

void Session::beginGesture(const QString &undoText)
{
    // Gestures nest, and the outermost one supplies the text and the state to return to.
    if (d->gestureDepth++ == 0) {
        d->gestureText = undoText;
        d->gestureStart = d->current;
    }
}

// True only when a step was recorded or amended. Inner ends, gestures without effect and calls
// without an open gesture give false.
bool Session::endGesture()
{
    if (d->gestureDepth == 0)
        return false;
    if (--d->gestureDepth > 0)
        return false;
    const auto start = std::move(d->gestureStart);
    d->gestureStart.reset();
    if (d->current == start)
        return false;
    if (*d->current == *start) {
        // Edits that cancel out leave no step, and a gesture begun clean ends clean.
        d->current = start;
        d->updateClean();
        return false;
    }
    // The commits have already sent their `changed` signals, so just the history and the clean
    // flag are left to update.
    if (d->amendingLast()) {
        d->history.back().snapshot = d->current;
    } else {
        d->pushStep(d->gestureText);
        emit undoStateChanged();
    }
    d->updateClean();
    return true;
}

void Session::cancelGesture()
{
    if (d->gestureDepth == 0)
        return;
    // Ends all nesting levels at once, so outer endGesture calls that follow return false.
    // Clearing the depth before the signal lets listeners find no gesture open.
    d->gestureDepth = 0;
    const auto start = std::move(d->gestureStart);
    d->gestureStart.reset();
    if (d->current != start) {
        const auto abandoned = d->current;
        // commit left the history alone during the gesture, so restoring the state is enough and
        // redo steps survive.
        d->current = start;
        d->emitChange(abandoned, SessionChange::GestureCancelled, d->gestureText);
    }
    d->updateClean();
}

void Session::markClean()
{
    d->cleanSnapshot = d->current;
    d->updateClean();
}

void Session::reset(const SessionData &data, const QString &undoText)
{
    SessionData copy = data;
    d->nextId = 1;
    repairSession(copy, &d->nextId, nullptr);
    d->lastError.clear();
    // Data handed over this way is writable, even when the session before it was read-only.
    d->readOnly = false;
    d->resetAndAnnounce(copy, undoText.isEmpty() ? sessionText("Open") : undoText);
}

bool Session::load(const QByteArray &json, LoadResult *report, const QString &baseFolder, const MediaProbe &probe)
{
    LoadResult local;
    LoadResult &result = report ? *report : local;
    SessionData data;
    // On failure the open session stays as it is and just `lastError` changes.
    if (!sessionFromJson(json, &data, &result, baseFolder, probe)) {
        d->lastError = result.error;
        return false;
    }
    // The read-only state and the id counter are set before any listener hears of
    // the new session, so none sees a newer version's file as writable.
    SessionData copy = data;
    core::Id counter = 1;
    repairSession(copy, &counter, nullptr);
    d->lastError.clear();
    // Takes the higher counter: 12 from the repair and 20 from the file give 20. Starting from the
    // lower one could hand out an id twice.
    d->nextId = std::max(counter, core::Id(result.nextId));
    d->readOnly = result.readOnly;
    d->resetAndAnnounce(copy, sessionText("Open"));
    return true;
}

QByteArray Session::toJson(const QString &baseFolder) const
{
    // The id counter is passed separately because it is not part of the snapshot.
    return sessionToJson(*d->current, baseFolder, d->nextId);
}

// Also clears the last error, so an edit that begins here does not carry over a message from an
// earlier call.
bool Session::checkWritable()
{
    d->lastError.clear();
    if (d->readOnly) {
        d->lastError = sessionText("This session was saved by a newer version and is read-only.");
        return false;
    }
    return true;
}

// Applies file moves to the history in place and without an undo step, so undo cannot bring back
// an old path.
bool Session::relocateMediaFiles(const QHash<QString, QString> &moves)
{
    if (moves.isEmpty() || d->readOnly)
        return false;
    // Each distinct state is rewritten once, so states the history shares stay shared.
    QHash<const SessionData *, std::shared_ptr<const SessionData>> rewritten;
    const auto relocate = [&](std::shared_ptr<const SessionData> &state) {
        if (!state)
            return;
        auto found = rewritten.constFind(state.get());
        if (found == rewritten.constEnd()) {
            SessionData copy = *state;
            bool changed = false;
            for (MediaRef &media : copy.media) {
                // Each path is looked up once: with moves from a to b and from b to c, a file at a
                // ends at b.
                const auto target = moves.constFind(media.path);
                if (media.kind != MediaKind::File || target == moves.constEnd())
                    continue;
                media.path = *target;
                media.relativePath.clear();
                changed = true;
            }
            // A state without a moved file keeps its pointer and its revision.
            found = rewritten.insert(state.get(), changed ? d->publish(std::move(copy)) : state);
        }
        state = *found;
    };
    const auto previous = d->current;
    for (HistoryEntry &entry : d->history)
        relocate(entry.snapshot);
    // These go through the same map as the history, so snapshots that were one object before still
    // are. The clean check and endGesture depend on that, as they compare pointers.
    relocate(d->current);
    relocate(d->cleanSnapshot);
    relocate(d->gestureStart);
    // False means the current state held no moved file. Other states in the history may still have
    // been rewritten.
    if (d->current == previous)
        return false;
    d->emitChange(previous, SessionChange::Edit, QString());
    return true;
}

// Checks neither for read-only nor for equal data. The apply functions do so through checkWritable
// and commitIfChanged.
void Session::commit(const QString &undoText, const SessionData &data)
{
    const auto previous = d->current;
    d->current = d->publish(data);
    // Inside a gesture the history and the clean flag wait for endGesture or cancelGesture.
    if (d->gestureDepth > 0) {
        d->emitChange(previous, SessionChange::Edit, d->gestureText);
        return;
    }
    // An amended step keeps its old text, and `undoText` goes unused.
    if (d->amendingLast()) {
        d->history.back().snapshot = d->current;
        d->emitChange(previous, SessionChange::Edit, d->history.back().text);
    } else {
        // The step is recorded before the signals, so listeners already read the new undo text.
        d->pushStep(undoText);
        d->emitChange(previous, SessionChange::Edit, undoText);
        emit undoStateChanged();
    }
    d->updateClean();
}

bool Session::commitIfChanged(const QString &undoText, const SessionData &data)
{
    if (!(data == *d->current))
        commit(undoText, data);
    // Unchanged data counts as success but leaves no step.
    return true;
}

// `edit` works on a local copy, so returning false drops its changes to the session. The clip is
// used again afterwards, so `edit` must not remove it from the data.
bool Session::applyClipEdit(core::Id clipId, const QString &undoText,
                            const std::function<bool(Clip &, SessionData &)> &edit)
{
    if (!checkWritable())
        return false;
    SessionData copy = *d->current;
    Clip *clip = clipForEdit(copy, clipId);
    if (!clip)
        return false;
    if (!edit(*clip, copy))
        return false;
    clip->normalize();
    return commitIfChanged(undoText, copy);
}

bool Session::applyClipsEdit(const QList<core::Id> &clipIds, const QString &undoText,
                             const std::function<void(Clip &)> &edit)
{
    if (!checkWritable())
        return false;
    SessionData copy = *d->current;
    bool any = false;
    // Unknown ids are skipped, and a non-empty list fails just when none of its ids exist. An id
    // listed twice is edited twice. The edits share one commit and so one undo step.
    for (core::Id id : clipIds) {
        const int index = copy.clipIndex(id);
        if (index < 0)
            continue;
        any = true;
        Clip &clip = detachClip(copy.clips[index]);
        edit(clip);
        clip.normalize();
    }
    if (!any) {
        if (clipIds.isEmpty())
            return true;
        d->lastError = sessionText("The clip does not exist.");
        return false;
    }
    return commitIfChanged(undoText, copy);
}

bool Session::applyTrackEdit(core::Id trackId, const QString &undoText,
                             const std::function<bool(Track &, SessionData &)> &edit)
{
    if (!checkWritable())
        return false;
    SessionData copy = *d->current;
    Track *track = trackForEdit(copy, trackId);
    if (!track)
        return false;
    if (!edit(*track, copy))
        return false;
    // Runs after the callback, so the track must still be in the copy at this point.
    track->normalize();
    return commitIfChanged(undoText, copy);
}

Track *Session::trackForEdit(SessionData &data, core::Id trackId)
{
    const int index = data.trackIndex(trackId);
    if (index < 0) {
        d->lastError = sessionText("The track does not exist.");
        return nullptr;
    }
    return &detachTrack(data.tracks[index]);
}

// The pointer leads into `data`, so it must not be used once that copy is gone.
Clip *Session::clipForEdit(SessionData &data, core::Id clipId)
{
    const int index = data.clipIndex(clipId);
    if (index < 0) {
        d->lastError = sessionText("The clip does not exist.");
        return nullptr;
    }
    return &detachClip(data.clips[index]);
}

// Fills in just the ids that are 0, so existing ones survive, and leaves the track's own id alone.
// Sends, effects and lanes draw on one counter, so no two new ones share an id.
void Session::assignTrackIds(Track &track)
{
    for (Send &s : track.sends) {
        if (s.id == 0)
            s.id = takeId();
    }
    for (EffectInstance &e : track.rack.effects) {
        if (e.id == 0)
            e.id = takeId();
    }
    for (Lane &l : track.lanes) {
        if (l.id == 0)
            l.id = takeId();
    }
}

// An id taken for an edit that is then dropped is not given back, so gaps are normal.
core::Id Session::takeId()
{
    return d->nextId++;
}

void Session::setLastError(const QString &message)
{
    d->lastError = message;
}

} // namespace cv::model
