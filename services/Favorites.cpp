/*
 * Keeps the user's list of favorites, records new ones and runs them on an open file or directly
 * on a document. The list is loaded once at construction; each change to it goes through
 * saveAndAnnounce(), which writes the whole list and then signals. A run is one outer operation of
 * the session: runNextStep() starts a job for one step, waits for its operationFinished and then
 * calls itself for the next. Both ways of running build their edits with opForStep() and first ask
 * lengthRefusalOf() whether the result would be too long.
 */
#include "services/Favorites.h"

#include "core/EffectCatalog.h"
#include "core/NumberText.h"
#include "media/ResamplingSource.h"
#include "services/AppFolders.h"
#include "services/DocumentLimits.h"
#include "services/EffectRender.h"
#include "services/Operations.h"
#include "services/RackJson.h"
#include "services/SelectionSource.h"
#include "services/Session.h"
#include "services/StoreFile.h"
#include "services/WaveItem.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QPointer>
#include <QTimer>
#include <QUuid>

namespace cv::services {

namespace {

const char kFormat[] = "cvaudio-favorites";

// The context must equal the one in the QT_TRANSLATE_NOOP entries of kEdits, or their titles would
// not be found in the translations.
QString favoritesText(const char *text)
{
    return QCoreApplication::translate("cv::services::Favorites", text);
}

QString favoritesKey(const char *name)
{
    return QLatin1String(name);
}

QString newId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// The reverse of tailModeName(). A missing or unknown name counts as "cut".
int tailModeOf(const QString &name)
{
    if (name == QLatin1String("extend"))
        return TailExtend;
    if (name == QLatin1String("mix"))
        return TailMix;
    return TailCut;
}

// Writes only the fields that the kind uses. The last branch serves edits, conversions and kinds
// unknown here, whose op and arguments thus survive loading and saving.
QJsonObject stepToJson(const FavoriteStep &step)
{
    QJsonObject object{{favoritesKey("kind"), step.kind}};
    if (step.kind == QLatin1String("effect")) {
        object.insert(favoritesKey("effectId"), step.effectId);
        object.insert(favoritesKey("params"), paramValuesToJson(step.params));
        object.insert(favoritesKey("tail"), tailModeName(step.tailMode));
    } else if (step.kind == QLatin1String("rack")) {
        object.insert(favoritesKey("rack"), rackToJson(step.rack));
        object.insert(favoritesKey("tail"), tailModeName(step.tailMode));
    } else {
        if (!step.op.isEmpty())
            object.insert(favoritesKey("op"), step.op);
        object.insert(favoritesKey("args"), step.args);
    }
    return object;
}

// Missing keys read as empty values, so fields of other kinds can be read without a test. The kind
// is not checked here: favoriteFromJson() drops empty ones and opForStep() refuses unknown ones.
FavoriteStep stepFromJson(const QJsonObject &object)
{
    FavoriteStep step;
    step.kind = object.value(favoritesKey("kind")).toString();
    step.effectId = object.value(favoritesKey("effectId")).toString();
    step.params = paramValuesFromJson(object.value(favoritesKey("params")).toObject());
    step.tailMode = tailModeOf(object.value(favoritesKey("tail")).toString());
    step.op = object.value(favoritesKey("op")).toString();
    step.args = object.value(favoritesKey("args")).toObject();
    if (step.kind == QLatin1String("rack"))
        step.rack = rackFromJson(object.value(favoritesKey("rack")).toObject());
    return step;
}

double numberArg(const QJsonObject &args, const char *name, double fallback)
{
    const QJsonValue value = args.value(favoritesKey(name));
    return value.isDouble() ? value.toDouble() : fallback;
}

// The defaults of SilenceTrimOptions serve as fallbacks, so a step needs to hold only the values
// that differ.
SilenceTrimOptions silenceOptionsOf(const QJsonObject &args)
{
    SilenceTrimOptions options;
    options.thresholdDb = numberArg(args, "thresholdDb", options.thresholdDb);
    options.minSilenceMs = numberArg(args, "minSilenceMs", options.minSilenceMs);
    options.minAudioMs = numberArg(args, "minAudioMs", options.minAudioMs);
    options.keepMs = numberArg(args, "keepMs", options.keepMs);
    return options;
}

using EditMaker = std::function<DocOp(model::FrameRange range, unsigned channelMask)>;

// An edit on the selection as it stands when the operation renders: its range resolved
// against the document's length (all of it when empty) and its channels within the document's.
DocOp onTarget(const model::WaveSelectionState &selection, const QString &title, const EditMaker &make)
{
    DocOp op;
    op.title = title;
    // The selection and the maker are captured by value because the operation is rendered after
    // this function has returned.
    op.render = [selection, make](const std::shared_ptr<const model::WaveData> &snapshot, BlockStoreImpl *store,
                                  const core::ProgressFn &progress, QString *error) {
        const core::Frames length = snapshot ? snapshot->length() : 0;
        const int channels = snapshot ? snapshot->layout.channels : 0;
        const model::FrameRange range = resolveRange(selection.range, length);
        // Bits beyond the document's channels are dropped: with 2 channels the limit is (1 << 2) -
        // 1 = 3, so a mask of 7 becomes 3. From 32 channels on the shift would be undefined, and
        // the mask has no bits to drop.
        unsigned mask = selection.channelMask;
        if (channels < 32)
            mask &= (1u << channels) - 1u;
        // The real edit can be built only now that range and mask are known. Just its render is
        // used; the title is the outer operation's.
        const DocOp inner = make(range, mask);
        return inner.render(snapshot, store, progress, error);
    };
    return op;
}

// `op` is the name stored in favorites files, so changing one makes saved steps unknown. `title`
// is the untranslated text, translated where it is used.
struct EditKind {
    const char *op;
    const char *title;
};

// The edits a favorite can hold, with their undo titles.
constexpr EditKind kEdits[] = {
    {"reverse", QT_TRANSLATE_NOOP("cv::services::Favorites", "Reverse")},
    {"invert", QT_TRANSLATE_NOOP("cv::services::Favorites", "Invert")},
    {"silence", QT_TRANSLATE_NOOP("cv::services::Favorites", "Silence")},
    {"gain", QT_TRANSLATE_NOOP("cv::services::Favorites", "Gain")},
    {"trimSilence", QT_TRANSLATE_NOOP("cv::services::Favorites", "Trim Silence")},
    {"deleteSilence", QT_TRANSLATE_NOOP("cv::services::Favorites", "Delete Silence")},
};

const EditKind *editKind(const QString &op)
{
    for (const EditKind &edit : kEdits) {
        if (op == QLatin1String(edit.op))
            return &edit;
    }
    return nullptr;
}

// The caller must have found the op with editKind() first, because whatever is not matched above
// the end is built as silence removal. A new row in kEdits therefore needs a branch here as well.
EditMaker makerOf(const FavoriteStep &step)
{
    const QString &op = step.op;
    if (op == QLatin1String("reverse"))
        return [](model::FrameRange r, unsigned m) { return ops::reverse(r, m); };
    if (op == QLatin1String("invert"))
        return [](model::FrameRange r, unsigned m) { return ops::invert(r, m); };
    if (op == QLatin1String("silence"))
        return [](model::FrameRange r, unsigned m) { return ops::silence(r, m); };
    if (op == QLatin1String("gain")) {
        const double gainDb = numberArg(step.args, "gainDb", 0.0);
        return [gainDb](model::FrameRange r, unsigned m) { return ops::gain(r, gainDb, m); };
    }
    // Both silence edits share one operation and differ in `trimOnly`. The channel mask is not
    // passed on, so the selected channels have no influence on them.
    const SilenceTrimOptions options = silenceOptionsOf(step.args);
    const bool trimOnly = op == QLatin1String("trimSilence");
    return [options, trimOnly](model::FrameRange r, unsigned) { return ops::deleteSilence(r, options, trimOnly); };
}

} // namespace

struct Favorites::Private {
    Session *session = nullptr;
    StoreFile file;
    // In the user's order, which move() changes and the file keeps. Ids are never empty here:
    // load() and add() see to that.
    QList<Favorite> list;
    bool recording = false;
    QList<FavoriteStep> recorded;
    // Success until the first save, so reading the file does not show up as a save result.
    OpResult lastSave = OpResult::success();

    int indexOf(const QString &key) const;
    QString uniqueName(const QString &name, const QString &exceptId) const;
    void load();
    OpResult save();
};

// Ids are searched through the whole list before names, so a favorite named like another's id
// cannot hide that one. Among equal names, which a file may contain, the first is found.
int Favorites::Private::indexOf(const QString &key) const
{
    for (int i = 0; i < list.size(); ++i) {
        if (list.at(i).id == key)
            return i;
    }
    for (int i = 0; i < list.size(); ++i) {
        if (list.at(i).name == key)
            return i;
    }
    return -1;
}

// `exceptId` leaves out the favorite being renamed, so that its own name does not count as taken;
// an empty id leaves out none. A blank name becomes the translated "Favorite".
QString Favorites::Private::uniqueName(const QString &name, const QString &exceptId) const
{
    QString base = name.trimmed();
    if (base.isEmpty())
        base = favoritesText("Favorite");
    const auto taken = [&](const QString &candidate) {
        return std::any_of(list.cbegin(), list.cend(),
                           [&](const Favorite &f) { return f.id != exceptId && f.name == candidate; });
    };
    QString candidate = base;
    // Counting starts at 2: with "Clean" and "Clean 2" taken, the result is "Clean 3". Both
    // arguments go into one arg() call, so a "%1" within the name itself is not replaced.
    for (int counter = 2; taken(candidate); ++counter)
        candidate = QStringLiteral("%1 %2").arg(base, QString::number(counter));
    return candidate;
}

void Favorites::Private::load()
{
    // Read whatever the file holds, our format or not; writing decides what may be replaced.
    for (const QJsonValue &element : file.read().value(favoritesKey("favorites")).toArray()) {
        Favorite favorite;
        if (!favoriteFromJson(element.toObject(), &favorite))
            continue;
        // The new id is not written at once; it reaches the file with the next change to the list.
        if (favorite.id.isEmpty())
            favorite.id = newId();
        list.append(favorite);
    }
}

// Writes the complete list, not a difference. If the file cannot be made writable nothing is
// written, and the list in memory keeps the change.
OpResult Favorites::Private::save()
{
    const StoreFile::Texts texts{
        favoritesText("\"%1\" was written by a newer version of Wavelark and is left unchanged; the favorites were "
                      "not saved."),
        favoritesText("\"%1\" could not be read and could not be moved aside; the favorites were not saved."),
        favoritesText("\"%1\" could not be read; it was kept as \"%2\" and a new file was started.")};
    QString notice;
    // Has to come before the write, since it decides whether the present file may be replaced. Its
    // notice is handed on to write().
    lastSave = file.makeWritable(texts, &notice);
    if (lastSave.ok) {
        QJsonArray array;
        for (const Favorite &favorite : std::as_const(list))
            array.append(favoriteToJson(favorite));
        lastSave = file.write({{favoritesKey("favorites"), array}}, notice);
    }
    return lastSave;
}

Favorites::Favorites(Session *session) : Favorites(session, favoritesFilePath())
{
}

Favorites::Favorites(Session *session, const QString &filePath) : d(std::make_unique<Private>())
{
    d->session = session;
    // The file must be set before load() reads from it.
    d->file = StoreFile(filePath, kFormat);
    d->load();
}

Favorites::~Favorites() = default;

QList<Favorite> Favorites::favorites() const
{
    return d->list;
}

// Gives a copy, which later changes to the list do not touch. `out` may be null to ask only
// whether the key exists.
bool Favorites::find(const QString &key, Favorite *out) const
{
    const int index = d->indexOf(key);
    if (index < 0)
        return false;
    if (out)
        *out = d->list.at(index);
    return true;
}

// The id is returned even when saving fails, because the favorite is in the list all the same; the
// failure is told through saveReported. A name already in use gets a number.
QString Favorites::add(const QString &name, const QList<FavoriteStep> &steps)
{
    Favorite favorite;
    favorite.id = newId();
    favorite.name = d->uniqueName(name, QString());
    favorite.steps = steps;
    d->list.append(favorite);
    saveAndAnnounce();
    return favorite.id;
}

// Call it after the list has been changed. A save that succeeded but has a message is reported
// too, and the report comes before changed().
void Favorites::saveAndAnnounce()
{
    const OpResult result = d->save();
    if (!result.ok || !result.message.isEmpty())
        emit saveReported(result);
    emit changed();
}

bool Favorites::remove(const QString &key)
{
    const int index = d->indexOf(key);
    if (index < 0)
        return false;
    d->list.removeAt(index);
    saveAndAnnounce();
    return true;
}

bool Favorites::rename(const QString &key, const QString &newName)
{
    const int index = d->indexOf(key);
    if (index < 0 || newName.trimmed().isEmpty())
        return false;
    // The reference stays valid through uniqueName(), which only reads the list.
    Favorite &favorite = d->list[index];
    const QString unique = d->uniqueName(newName, favorite.id);
    // Reached also when the new name differs only in outer spaces. Nothing has changed, so neither
    // a save nor a signal follows, yet the call counts as done.
    if (unique == favorite.name)
        return true;
    favorite.name = unique;
    saveAndAnnounce();
    return true;
}

// `to` is the position the favorite has afterwards: moving 0 to 2 in A, B, C gives B, C, A.
// Indexes are checked before the comparison, so an equal pair out of range still fails.
bool Favorites::move(int from, int to)
{
    const int count = int(d->list.size());
    if (from < 0 || from >= count || to < 0 || to >= count)
        return false;
    if (from == to)
        return true;
    d->list.move(from, to);
    saveAndAnnounce();
    return true;
}

bool Favorites::setSteps(const QString &key, const QList<FavoriteStep> &steps)
{
    const int index = d->indexOf(key);
    if (index < 0)
        return false;
    // Equal steps, compared field by field, are not written again.
    if (d->list.at(index).steps == steps)
        return true;
    d->list[index].steps = steps;
    saveAndAnnounce();
    return true;
}

bool Favorites::isRecording() const
{
    return d->recording;
}

QList<FavoriteStep> Favorites::recordedSteps() const
{
    return d->recorded;
}

// During a recording this starts over: the steps so far are dropped, but recordingChanged is not
// emitted, since the state stays the same.
void Favorites::startRecording()
{
    d->recorded.clear();
    emit recordedStepsChanged();
    if (!d->recording) {
        d->recording = true;
        emit recordingChanged(true);
    }
}

void Favorites::recordStep(const FavoriteStep &step)
{
    // Callers may offer steps at any time; outside a recording they are ignored.
    if (!d->recording)
        return;
    d->recorded.append(step);
    emit recordedStepsChanged();
}

QString Favorites::stopRecording(const QString &name)
{
    if (!d->recording)
        return QString();
    // The flag and the steps are both settled before the signals go out, so a slot that looks at
    // the recording sees it finished, and one that calls stopRecording() again gets an empty id.
    d->recording = false;
    const QList<FavoriteStep> steps = std::exchange(d->recorded, {});
    emit recordedStepsChanged();
    emit recordingChanged(false);
    // An empty recording makes no favorite and returns an empty id, the same as when none was
    // running.
    return steps.isEmpty() ? QString() : add(name, steps);
}

void Favorites::cancelRecording()
{
    if (!d->recording)
        return;
    d->recording = false;
    d->recorded.clear();
    emit recordedStepsChanged();
    emit recordingChanged(false);
}

// One running favorite, shared by its cancel function, its start timer and the connection
// that waits for each step's job.
struct Favorites::Run {
    // The outer operation, whose id run() returns; it covers all the steps.
    int operationId = 0;
    QList<FavoriteStep> steps; // taken at the start: later edits of the favorite do not reach it
    // Becomes null when the item is destroyed, which can happen between two steps.
    QPointer<WaveItem> item;
    int index = 0;
    // The session's id for the step now running, 0 while there is none.
    int jobId = 0;
    // Read at the start of each step; it is the only sign of a cancel that comes while no job
    // runs.
    bool cancelled = false;
    QMetaObject::Connection waiting;
};

namespace {

// The refusal of the first step that would make the document outgrow the longest document,
// behind the step's name as a failed step's message is, so that a favorite too long for
// the file is refused before any of its steps runs. Worked out only as far as the length
// each step leaves is known beforehand: once a step changes it (or may, as removing
// silence does), the selection the later steps work on is known only when they run, and
// their own renders refuse them then.
QString lengthRefusalOf(const QList<FavoriteStep> &steps, const model::WaveData &document,
                        const model::WaveSelectionState &selection)
{
    // An empty result means no refusal, not that the run will fit. For a gain, a rate conversion
    // and then an effect, the gain leaves the length alone, the conversion is checked, and the
    // effect is not looked at if the conversion changed the rate.
    const core::Frames length = document.length();
    const int rate = document.sampleRate;
    const int channels = int(document.lanes.size());
    for (const FavoriteStep &step : steps) {
        // Holds for edits such as reverse or gain, which leave the length as it is.
        core::Frames result = length;
        int resultRate = rate;
        if (step.kind == QLatin1String("convert")) {
            // A rate of 0 means that the document's own is kept, and then the length is too.
            const int target = step.convertSpec().sampleRate;
            resultRate = target > 0 ? target : rate;
            result = media::resampledFrames(length, rate, resultRate);
        } else if (step.kind == QLatin1String("effect") || step.kind == QLatin1String("rack")) {
            const EffectRequest request = step.kind == QLatin1String("rack")
                                              ? EffectRequest::forRack(step.rack, step.tailMode)
                                              : EffectRequest::forEffect(step.effectId, step.params, step.tailMode);
            // Without a selected channel, or with a spectral selection, no length is predicted,
            // and the check ends without a refusal.
            const auto selected = channelList(selection.channelMask, channels).size();
            if (selected < 1 || selection.spectralMode != model::SpectralMode::None)
                return {};
            // A negative count means that the length cannot be told beforehand.
            result = effectResultFrames(request, rate, int(selected), resolveRange(selection.range, length), length);
            if (result < 0)
                return {};
        } else if (step.op == QLatin1String("trimSilence") || step.op == QLatin1String("deleteSilence")) {
            return {};
        }
        if (const QString tooLong = lengthRefusal(result, length, resultRate); !tooLong.isEmpty())
            return QStringLiteral("%1: %2").arg(describeStep(step), tooLong);
        // From here on, length and selection are no longer those passed in, so later steps cannot
        // be judged by them.
        if (result != length || resultRate != rate)
            return {};
    }
    return {};
}

} // namespace

// Checks everything that can be refused at once, then opens the outer operation and leaves the
// steps to the event loop. Each refusal is also set as the session's last result.
int Favorites::run(const QString &key, WaveItem *item)
{
    Session *session = d->session;
    Favorite favorite;
    if (!find(key, &favorite))
        return session->setLastResult(OpResult::failure(favoritesText("There is no favorite named \"%1\".").arg(key)));
    // Must come before the item is used: the list of open items is searched for the pointer
    // itself, without reading through it.
    if (!item || !session->waveItems().contains(item))
        return session->setLastResult(OpResult::failure(favoritesText("No audio file is open.")));
    if (item->isBusy())
        return session->setLastResult(OpResult::failure(busyText(*item)));
    if (favorite.steps.isEmpty())
        return session->setLastResult(
            OpResult::failure(favoritesText("The favorite \"%1\" is empty.").arg(favorite.name)));
    if (const QString tooLong =
            lengthRefusalOf(favorite.steps, *item->document()->data(), item->selection()->state());
        !tooLong.isEmpty())
        return session->setLastResult(OpResult::failure(tooLong));

    auto run = std::make_shared<Run>();
    run->steps = favorite.steps;
    run->item = item;
    // The session's cancel function holds the run only weakly, so it does not keep it alive. The
    // timer owns it at first, then the connection of the current step; a cancel after the end
    // finds nothing and returns.
    const std::weak_ptr<Run> weak = run;
    run->operationId = session->beginOperation(item, [session, weak] {
        const auto held = weak.lock();
        if (!held)
            return;
        // Set before the job is cancelled: should that job still end well, runNextStep() sees the
        // flag and does not start another step.
        held->cancelled = true;
        if (held->jobId != 0)
            session->cancelOperation(held->jobId);
    });
    // From the event loop, so that the caller holds the id before any step starts.
    QTimer::singleShot(0, this, [this, run] { runNextStep(run); });
    return run->operationId;
}

// Starts the step at run->index or ends the outer operation. Each way out either calls
// finishOperation() or leaves a connection waiting for the job.
void Favorites::runNextStep(const std::shared_ptr<Run> &run)
{
    Session *session = d->session;
    const auto end = [&](const OpResult &result) { session->finishOperation(run->operationId, result); };
    if (run->cancelled)
        return end(OpResult());
    if (run->index >= run->steps.size())
        return end(OpResult::success());
    // Asked again before each step, since the file can be closed while the event loop runs between
    // them.
    if (!run->item || !session->waveItems().contains(run->item))
        return end(OpResult::failure(favoritesText("The file was closed.")));
    const FavoriteStep step = run->steps.at(run->index);
    QString error;
    // The selection is read anew, so a step works on what the steps before it have left.
    const DocOp op = opForStep(step, run->item->selection()->state(), &error);
    if (!op.render)
        return end(OpResult::failure(error));
    // The id has to be stored before the connection below is used, because its slot compares with
    // it. An id of 0 means that no job was started, and the reason is the session's last result.
    run->jobId = session->runDocOp(run->item, op, true);
    if (run->jobId == 0)
        return end(session->lastResult());
    run->waiting = connect(session, &Session::operationFinished, this,
                           [this, run, step](int id, const OpResult &result) {
                               // The signal comes for other operations of the session as well, the
                               // outer one among them.
                               if (id != run->jobId)
                                   return;
                               // Needed before the next step connects: jobId is shared through the
                               // run, so an old connection would also match the next job and
                               // advance the index twice.
                               disconnect(run->waiting);
                               // Between two steps a cancel must not reach for a job that has
                               // ended.
                               run->jobId = 0;
                               if (result.ok) {
                                   ++run->index;
                                   runNextStep(run);
                                   return;
                               }
                               // A message gets the step's name in front, as in "Reverse: ...", so
                               // the user can tell which step failed. A result without a message
                               // is passed on unchanged.
                               d->session->finishOperation(
                                   run->operationId,
                                   result.message.isEmpty()
                                       ? result
                                       : OpResult::failure(
                                             QStringLiteral("%1: %2").arg(describeStep(step), result.message)));
                           });
}

OpResult Favorites::lastSaveResult() const
{
    return d->lastSave;
}

QString Favorites::filePath() const
{
    return d->file.path();
}

QString favoritesFilePath()
{
    return QDir(favoritesFolder()).filePath(QStringLiteral("favorites.json"));
}

QJsonObject favoriteToJson(const Favorite &favorite)
{
    QJsonArray steps;
    for (const FavoriteStep &step : favorite.steps)
        steps.append(stepToJson(step));
    return {{favoritesKey("id"), favorite.id}, {favoritesKey("name"), favorite.name}, {favoritesKey("steps"), steps}};
}

// Fails only for a missing or empty name, and then leaves `out` untouched. An empty id is
// accepted, and load() replaces it.
bool favoriteFromJson(const QJsonObject &object, Favorite *out)
{
    Favorite favorite;
    favorite.id = object.value(favoritesKey("id")).toString();
    favorite.name = object.value(favoritesKey("name")).toString();
    if (favorite.name.isEmpty())
        return false;
    for (const QJsonValue &element : object.value(favoritesKey("steps")).toArray()) {
        FavoriteStep step = stepFromJson(element.toObject());
        // Steps without a kind are dropped, while unknown kinds are kept, so that a favorite can
        // be listed and saved although it cannot run here.
        if (!step.kind.isEmpty())
            favorite.steps.append(step);
    }
    *out = favorite;
    return true;
}

// These names are stored in the favorites file, and tailModeOf() must know the same ones. A value
// outside the enum is written as "cut".
QString tailModeName(int tailMode)
{
    if (tailMode == TailExtend)
        return QStringLiteral("extend");
    if (tailMode == TailMix)
        return QStringLiteral("mix");
    return QStringLiteral("cut");
}

// Turns a step into an operation without running it. On refusal the returned operation has no
// render function, which is what callers test; `error` may be null.
DocOp opForStep(const FavoriteStep &step, const model::WaveSelectionState &selection, QString *error)
{
    if (step.kind == QLatin1String("effect"))
        return ops::effect(EffectRequest::forEffect(step.effectId, step.params, step.tailMode), selection);
    if (step.kind == QLatin1String("rack"))
        return ops::effect(EffectRequest::forRack(step.rack, step.tailMode), selection);
    // A conversion takes no selection: it concerns the document as a whole.
    if (step.kind == QLatin1String("convert"))
        return ops::convertSampleType(step.convertSpec());
    // The op is looked up only for the kind "edit", so an unknown kind is refused even if its op
    // has a familiar name.
    const EditKind *edit = step.kind == QLatin1String("edit") ? editKind(step.op) : nullptr;
    if (!edit) {
        // Names kind and op together; trimming removes the space left behind when the op is empty.
        if (error) {
            *error = favoritesText("This version does not know the step \"%1\".")
                         .arg(QStringList{step.kind, step.op}.join(QLatin1Char(' ')).trimmed());
        }
        return {};
    }
    return onTarget(selection, favoritesText(edit->title), makerOf(step));
}

// Runs the steps one after the other on the caller's thread, each with a default selection. It
// stops at the first failure, when the steps before it have already run on the document. A
// favorite without steps succeeds.
bool runFavoriteSync(const Favorite &favorite, model::WaveDocument *document, BlockStoreImpl *store,
                     const core::ProgressFn &progress, QString *error)
{
    if (const QString tooLong = lengthRefusalOf(favorite.steps, *document->data(), model::WaveSelectionState());
        !tooLong.isEmpty()) {
        if (error)
            *error = tooLong;
        return false;
    }
    const int count = int(favorite.steps.size());
    for (int i = 0; i < count; ++i) {
        const FavoriteStep &step = favorite.steps.at(i);
        QString message;
        const DocOp op = opForStep(step, model::WaveSelectionState(), &message);
        // Gives each step an equal share of the whole: step 1 of 4, counted from 0, at half its
        // way reports (1 + 0.5) / 4 = 0.375. Without a progress function the answer is true, so
        // the work goes on.
        const core::ProgressFn stepProgress = [&progress, i, count](double p) {
            return progress ? progress((double(i) + p) / double(count)) : true;
        };
        // The test of render comes first, so a refused step is never run; `message` then holds the
        // text from opForStep().
        if (!op.render || !runDocOpSync(document, store, op, stepProgress, &message)) {
            if (error)
                *error = QStringLiteral("%1: %2").arg(describeStep(step), message);
            return false;
        }
    }
    return true;
}

// Used for display and as the prefix of failure messages, so it has an answer for unknown steps as
// well: the bare effect id or op.
QString describeStep(const FavoriteStep &step)
{
    if (step.kind == QLatin1String("effect")) {
        const core::EffectDescriptor *effect = core::EffectCatalog::instance().find(step.effectId);
        return effect ? effect->name : step.effectId;
    }
    if (step.kind == QLatin1String("rack"))
        return favoritesText("Effects Rack (%1)").arg(step.rack.effects.size());
    if (step.kind == QLatin1String("convert"))
        return favoritesText("Convert Sample Type");
    // Comes before the table lookup, which would give just "Gain". The fallback of 0.0 is the same
    // as in makerOf(), so the text shows the gain that is applied.
    if (step.op == QLatin1String("gain"))
        return favoritesText("Gain %1 dB").arg(core::fixedText(numberArg(step.args, "gainDb", 0.0), 1));
    if (const EditKind *edit = editKind(step.op))
        return favoritesText(edit->title);
    return step.op;
}

} // namespace cv::services
