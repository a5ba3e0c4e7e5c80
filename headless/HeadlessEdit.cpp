// The headless session: the edit tool, one editing operation on an open audio file.
//
// Every argument of a call, the target, the clipboard choice and the operation's own
// options, is read before anything changes: a refused call leaves the file, its
// selection, the clipboards and the history as they were.

#include "headless/HeadlessSession.h"

#include "core/EffectCatalog.h"
#include "headless/ArgReader.h"
#include "headless/EffectArguments.h"
#include "headless/ToolCatalogue.h"
#include "headless/WaveTarget.h"
#include "model/WaveDocument.h"
#include "services/Clipboards.h"
#include "services/EffectApplier.h"
#include "services/MixPaste.h"
#include "services/Operations.h"
#include "services/Session.h"
#include "services/WaveEditor.h"
#include "services/WaveItem.h"

#include <optional>

namespace cv::headless {

namespace {

// In the order of the tool's "op" names.
enum class EditOp {
    // edit() finds the index of the name in the tool's actions and casts it to this enum, so a new
    // operation has to go to the same place in both. An entry out of step would make one name run
    // another operation.
    Cut, Copy, Paste, MixPaste, Delete, Crop, Silence, InsertSilence, Reverse, Invert, TrimSilence,
    DeleteSilence, FadeIn, FadeOut, Gain, Normalize, Convert, Heal, CopyToNew, PasteToNew
};

// One call's operation with everything read from its arguments.
struct EditPlan {
    EditOp op = EditOp::Cut;
    // The name as the caller gave it, for messages and for "op" in the answer.
    QString name;
    WaveTarget target;
    int clipboard = -1; // 0..4: made the current clipboard before the operation
    // For insert_silence only, in frames; at least 1 once it has been read.
    core::Frames length = 0;
    double gainDb = 0.0;
    // The index of the chosen name in the list that readOperationOptions passes: 0 is linear, 3 is
    // s_curve.
    int curve = 0;
    services::SilenceTrimOptions silence;
    services::MixPasteOptions mix;
    // The complete values of the normalize effect, filled by readNormalizeOptions.
    core::ParamValues normalize;
    services::ConvertSpec convert;

    // True when the target is limited in frequency. Delete and gain then run as spectral jobs, and
    // heal is possible only then.
    bool band() const { return target.state.spectralMode != model::SpectralMode::None; }
};

// The result is dereferenced directly, so the catalogue has to hold a tool named "edit".
const ToolSpec &editTool()
{
    return *findTool(QStringLiteral("edit"));
}

// Callers count clipboards from 1 and the program from 0, so 3 becomes 2. Without the argument the
// plan keeps -1, and the current clipboard is used.
bool readClipboardChoice(ArgReader &reader, EditPlan *plan)
{
    int number = 0;
    if (reader.has("clipboard") && reader.readInt("clipboard", &number))
        plan->clipboard = number - 1;
    return reader.ok();
}

// Parses the length in the time context of the item. A length that parses but comes to less than
// one frame is refused as well.
void readInsertLength(ArgReader &reader, const QJsonObject &args, services::WaveItem *item, EditPlan *plan)
{
    if (!reader.require("length"))
        return;
    QString error;
    if (!parseTime(args.value(QLatin1String("length")), waveTimeContext(item), &plan->length,
                   QStringLiteral("\"length\""), &error))
        reader.fail(error);
    else if (plan->length < 1)
        reader.fail(QStringLiteral("\"length\" must be longer than nothing."));
}

void readSilenceOptions(ArgReader &reader, EditPlan *plan)
{
    reader.readNumber("threshold_db", &plan->silence.thresholdDb);
    reader.readNumber("min_silence_ms", &plan->silence.minSilenceMs);
    reader.readNumber("keep_ms", &plan->silence.keepMs);
}

void readMixOptions(ArgReader &reader, services::Session *session, EditPlan *plan)
{
    services::MixPasteOptions &mix = plan->mix;
    int mode = int(mix.mode);
    // The index of the name is cast to MixPasteMode below, so this list must follow the order of
    // that enum.
    reader.readChoice("mode", &mode,
                      {QStringLiteral("insert"), QStringLiteral("overlap"), QStringLiteral("overwrite"),
                       QStringLiteral("modulate")});
    mix.mode = services::MixPasteMode(mode);
    reader.readNumber("clipboard_gain_db", &mix.clipboardGainDb);
    reader.readNumber("existing_gain_db", &mix.existingGainDb);
    reader.readBool("invert", &mix.invert);
    reader.readNumber("crossfade_ms", &mix.crossfadeMs);
    reader.readInt("repeat", &mix.repeat);
    // The chosen clipboard is not current yet at this point, so its number is passed to the test.
    // Testing here refuses the call before anything changes.
    if (reader.ok() && session->clipboards()->isEmpty(plan->clipboard))
        reader.fail(QStringLiteral("The clipboard is empty: copy or cut something first."));
}

// Turns the few arguments of the tool into a full set of effect values: the catalog's defaults
// first, then the five that the tool controls.
void readNormalizeOptions(ArgReader &reader, EditPlan *plan)
{
    // The presence of "lufs" alone selects loudness mode; "true_peak_db" does not.
    const bool loudness = reader.has("lufs");
    double peakDb = -0.1;
    double lufs = -16.0;
    double truePeakDb = -1.0;
    bool linked = true;
    reader.readNumber("peak_db", &peakDb);
    reader.readNumber("lufs", &lufs);
    reader.readNumber("true_peak_db", &truePeakDb);
    reader.readBool("linked", &linked);
    // The two name different targets, so giving both is ambiguous. Giving neither normalizes the
    // peak to -0.1 dB.
    if (reader.ok() && loudness && reader.has("peak_db")) {
        reader.fail(QStringLiteral("normalize takes \"peak_db\" or \"lufs\", not both (with lufs, \"true_peak_db\" is "
                                   "the ceiling)."));
    }
    const core::EffectDescriptor *effect = effectCatalog().find(QStringLiteral("normalize"));
    plan->normalize = effect ? defaultParamValues(*effect) : core::ParamValues();
    // All five values are set in either mode and "mode" picks which apply: "lufs" of -14 gives
    // mode 1, loudness -14 and a true peak of -1.
    plan->normalize.numbers.insert(QStringLiteral("mode"), loudness ? 1.0 : 0.0);
    plan->normalize.numbers.insert(QStringLiteral("peakLevel"), peakDb);
    plan->normalize.numbers.insert(QStringLiteral("loudness"), lufs);
    plan->normalize.numbers.insert(QStringLiteral("truePeak"), truePeakDb);
    plan->normalize.numbers.insert(QStringLiteral("linked"), linked ? 1.0 : 0.0);
}

// A sample rate, channel count or bit depth of 0 stands for one that was not asked for.
void readConvertSpec(ArgReader &reader, EditPlan *plan)
{
    services::ConvertSpec &spec = plan->convert;
    reader.readInt("sample_rate", &spec.sampleRate);
    reader.readInt("channel_count", &spec.channels);
    reader.readInt("bits", &spec.bitDepth);
    reader.readBool("float", &spec.floatSamples);
    reader.readChoice("resample_quality", &spec.quality,
                      {QStringLiteral("fast"), QStringLiteral("medium"), QStringLiteral("high"), QStringLiteral("best")});
    if (!reader.ok())
        return;
    // Float samples are 32 bits wide whatever "bits" says. This comes before the next test, so
    // "float": true is enough for a conversion by itself.
    if (spec.floatSamples)
        spec.bitDepth = 32;
    if (spec.sampleRate == 0 && spec.channels == 0 && spec.bitDepth == 0)
        reader.fail(QStringLiteral("convert needs \"sample_rate\", \"channel_count\" or \"bits\"."));
}

// The options of the operation itself, read after the target and the clipboard choice.
void readOperationOptions(ArgReader &reader, const QJsonObject &args, services::WaveItem *item,
                          services::Session *session, EditPlan *plan)
{
    // Operations that take no options of their own, such as cut or reverse, fall through to the
    // default and leave the plan as it is.
    switch (plan->op) {
    case EditOp::InsertSilence:
        readInsertLength(reader, args, item, plan);
        break;
    case EditOp::Gain:
        // There is no sensible default for a gain, so a missing value is refused.
        if (reader.require("gain_db"))
            reader.readNumber("gain_db", &plan->gainDb);
        break;
    case EditOp::FadeIn:
    case EditOp::FadeOut:
        reader.readChoice("curve", &plan->curve,
                          {QStringLiteral("linear"), QStringLiteral("logarithmic"), QStringLiteral("cosine"),
                           QStringLiteral("s_curve")});
        break;
    case EditOp::TrimSilence:
    case EditOp::DeleteSilence:
        readSilenceOptions(reader, plan);
        break;
    case EditOp::MixPaste:
        readMixOptions(reader, session, plan);
        break;
    case EditOp::Normalize:
        readNormalizeOptions(reader, plan);
        break;
    case EditOp::Convert:
        readConvertSpec(reader, plan);
        break;
    case EditOp::Heal:
        // The band comes from the target, which is why the target has to be read before these
        // options.
        if (!plan->band())
            reader.fail(QStringLiteral("heal needs a frequency band: \"range\" with \"low_hz\" and \"high_hz\"."));
        break;
    default:
        break;
    }
}

// What an operation gave: the result of a direct edit, or the id of a job to wait for.
struct Started {
    services::OpResult result = services::OpResult::success();
    // When set, the outcome is known only after awaitJob and `result` is a mere placeholder. When
    // empty, the edit is already done and `result` is final.
    std::optional<int> job;
};

// Wraps a job id; the success beside it says nothing about how the job will end.
Started job(int id)
{
    return Started{services::OpResult::success(), id};
}

// Runs the operation on the item's (temporary) selection.
Started startOperation(services::Session *session, services::WaveItem *item, const EditPlan &plan)
{
    services::WaveEditor *editor = session->waveEditor();
    switch (plan.op) {
    case EditOp::Cut: return {editor->cut(item), {}};
    case EditOp::Copy: return {editor->copy(item), {}};
    case EditOp::Paste: return {editor->paste(item), {}};
    case EditOp::MixPaste: return job(editor->mixPaste(item, plan.mix));
    case EditOp::Delete:
        return plan.band() ? job(editor->deleteSpectralSelection(item)) : Started{editor->deleteSelection(item), {}};
    case EditOp::Crop: return {editor->crop(item), {}};
    case EditOp::Silence: return {editor->silence(item), {}};
    case EditOp::InsertSilence: return {editor->insertSilence(item, plan.length), {}};
    case EditOp::Reverse: return {editor->reverse(item), {}};
    case EditOp::Invert: return {editor->invert(item), {}};
    case EditOp::TrimSilence:
    case EditOp::DeleteSilence:
        // Both operations use the same job and options; the last argument tells trimming from
        // deleting.
        return job(editor->deleteSilence(item, plan.silence, plan.op == EditOp::TrimSilence));
    case EditOp::FadeIn:
    case EditOp::FadeOut:
        // The range is read from the selection in force now, which is the temporary one that
        // edit() has set. The flag is true for a fade out.
        return job(editor->fade(item, plan.op == EditOp::FadeOut, item->selection()->effectiveRange(), plan.curve));
    case EditOp::Gain:
        return plan.band() ? job(editor->spectralGain(item, plan.gainDb)) : Started{editor->gain(item, plan.gainDb), {}};
    case EditOp::Normalize:
        return job(session->effectApplier()->apply(
            item, services::EffectRequest::forEffect(QStringLiteral("normalize"), plan.normalize, services::TailCut)));
    case EditOp::Convert: return job(editor->convertSampleType(item, plan.convert));
    case EditOp::Heal: return job(editor->autoHeal(item));
    // edit() hands these two to editNewFile before a plan gets here; they are listed so that the
    // switch names every operation.
    case EditOp::CopyToNew:
    case EditOp::PasteToNew: break;
    }
    return {services::OpResult::failure(QStringLiteral("Failed.")), {}};
}

// The clipboard a call chose, made current for the operation; it stays current only when
// the operation went through, so a refused call leaves the clipboards as they were.
class ClipboardChoice
{
public:
    // The previous number is stored before the body changes the current clipboard. A negative
    // choice changes nothing.
    ClipboardChoice(services::Clipboards *clipboards, int chosen)
        : m_clipboards(clipboards), m_previous(clipboards->current())
    {
        if (chosen >= 0)
            m_clipboards->setCurrent(chosen);
    }
    // Runs on every way out of the caller, so the early returns after a failed operation need no
    // code of their own to restore the clipboard.
    ~ClipboardChoice()
    {
        if (!m_kept)
            m_clipboards->setCurrent(m_previous);
    }
    // A copy would restore the previous clipboard a second time, even after keep() was called on
    // the other object.
    ClipboardChoice(const ClipboardChoice &) = delete;
    ClipboardChoice &operator=(const ClipboardChoice &) = delete;
    void keep() { m_kept = true; }

private:
    services::Clipboards *m_clipboards;
    int m_previous;
    bool m_kept = false;
};

// The length of the first channel stands for the whole fragment; a fragment without channels
// counts as 0 frames.
qint64 clipboardFrames(services::Session *session)
{
    const model::AudioFragment fragment = session->clipboards()->fragment();
    return fragment.channels.isEmpty() ? 0 : qint64(fragment.channels.front().length());
}

} // namespace

HeadlessSession::Result HeadlessSession::editedFile(services::WaveItem *item, const QJsonObject &extra) const
{
    QJsonObject json = fileInfoJson(item, false);
    json.insert(QStringLiteral("selection"), selectionJson(item));
    // Inserted last, so a key in `extra` replaces one of the same name from the file's
    // description.
    for (auto it = extra.constBegin(); it != extra.constEnd(); ++it)
        json.insert(it.key(), it.value());
    return Result::success(json);
}

// Works in three stages: read everything into a plan, start the operation under the chosen
// clipboard and a temporary selection, then wait for a job if there is one. Refusals of arguments
// all happen in the first stage.
HeadlessSession::Result HeadlessSession::edit(const QJsonObject &args)
{
    QString error;
    services::WaveItem *item = resolveFile(args, &error);
    if (!item)
        return Result::failure(error);
    EditPlan plan;
    plan.name = args.value(QLatin1String("op")).toString();
    const qsizetype index = editTool().actions.indexOf(plan.name);
    if (index < 0)
        return Result::failure(QStringLiteral("\"op\" must be one of: %1.").arg(editTool().actions.join(QLatin1String(", "))));
    plan.op = EditOp(index);
    // These two open a file instead of changing this one and accept other arguments, so they leave
    // before the checks below.
    if (plan.op == EditOp::CopyToNew || plan.op == EditOp::PasteToNew)
        return editNewFile(item, plan.name, args);

    if (args.contains(QLatin1String("at")) && args.contains(QLatin1String("range")))
        return Result::failure(QStringLiteral("Give \"range\" or \"at\", not both."));
    if (!readWaveTarget(item, args, false, &plan.target, &error))
        return Result::failure(error);
    ArgReader reader(args, QStringLiteral("edit %1").arg(plan.name), ArgRows::ofTool(QStringLiteral("edit")));
    // The return value is not needed: an error stays in the reader and is tested once after the
    // options.
    readClipboardChoice(reader, &plan);
    readOperationOptions(reader, args, item, m_session.get(), &plan);
    if (!reader.ok())
        return Result::failure(reader.error());

    // Created only after the last argument check. From here on, each return without keep() puts
    // the previous clipboard back.
    ClipboardChoice choice(m_session->clipboards(), plan.clipboard);
    model::WaveSelectionState state = plan.target.state;
    // Silence is inserted at the start of the target and replaces nothing: a range from 1000 to
    // 5000 becomes an empty one at 1000.
    if (plan.op == EditOp::InsertSilence)
        state.range.length = 0;
    Started started;
    {
        // The inner block limits the temporary selection to the start of the operation; it has
        // ended before the wait for a job begins.
        SelectionOverride override(item, state, plan.target.given);
        started = startOperation(m_session.get(), item, plan);
    }
    Result failure;
    if (started.job && !awaitJob(*started.job, &failure))
        return failure;
    // Only direct edits are judged by `result`; for a job it is the placeholder, and awaitJob has
    // already decided.
    if (!started.job && !started.result.ok)
        return failureFrom(started.result);
    // Reached only when the operation went through, whether as a direct edit or as a job.
    choice.keep();
    QJsonObject extra{{QStringLiteral("op"), plan.name}};
    if (plan.op == EditOp::Copy)
        extra.insert(QStringLiteral("clipboard_frames"), clipboardFrames(m_session.get()));
    return editedFile(item, extra);
}

// Has three outcomes: no value when the call is not such a normalisation, false when it is one but
// is refused with `failure` set, and true when `item`, `request` and `target` are filled. A caller
// must test for a value before reading it. Nothing is run or changed here.
std::optional<bool> HeadlessSession::readEditedEffect(const QJsonObject &args, services::WaveItem **item,
                                                     services::EffectRequest *request,
                                                     model::WaveSelectionState *target, Result *failure)
{
    // Only a normalisation is an effect over its target; a clipboard choice is a change of
    // its own that the call would keep.
    if (args.value(QLatin1String("op")).toString() != QLatin1String("normalize")
        || args.contains(QLatin1String("clipboard")))
        return std::nullopt;
    QString error;
    // The false returned here becomes an optional that holds false, which differs from the empty
    // one above.
    const auto refuse = [failure](const QString &text) {
        *failure = Result::failure(text);
        return false;
    };
    *item = resolveFile(args, &error);
    if (!*item)
        return refuse(error);
    // The operation is set by hand because readOperationOptions chooses what to read by it.
    EditPlan plan;
    plan.op = EditOp::Normalize;
    plan.name = QStringLiteral("normalize");
    if (!readWaveTarget(*item, args, false, &plan.target, &error))
        return refuse(error);
    // The reader gets the same name as in edit(), so a refused option is reported in the same
    // words on both paths.
    ArgReader reader(args, QStringLiteral("edit %1").arg(plan.name), ArgRows::ofTool(QStringLiteral("edit")));
    readOperationOptions(reader, args, *item, m_session.get(), &plan);
    if (!reader.ok())
        return refuse(reader.error());
    *request = services::EffectRequest::forEffect(QStringLiteral("normalize"), plan.normalize, services::TailCut);
    *target = plan.target.state;
    return true;
}

// Serves copy_to_new and paste_to_new. Both give a new item, which becomes the active one and is
// the file the answer describes.
HeadlessSession::Result HeadlessSession::editNewFile(services::WaveItem *item, const QString &op,
                                                     const QJsonObject &args)
{
    // A batch is taken back through gestures on the items that were open when it began, and those
    // do not cover a file opened on the way.
    if (m_batchDepth >= 1)
        return Result::failure(QStringLiteral("%1 opens a file: that is not possible inside a batch.").arg(op));
    const bool fromClipboard = op == QLatin1String("paste_to_new");
    // Pasting uses the whole clipboard, so arguments that pick a part of the file are refused
    // instead of being ignored.
    if (fromClipboard && (args.contains(QLatin1String("range")) || args.contains(QLatin1String("at"))
                          || args.contains(QLatin1String("channels"))))
        return Result::failure(QStringLiteral("paste_to_new takes only \"clipboard\"."));
    ArgReader reader(args, QStringLiteral("edit %1").arg(op), ArgRows::ofTool(QStringLiteral("edit")));
    EditPlan plan;
    if (!readClipboardChoice(reader, &plan))
        return Result::failure(reader.error());
    QString error;
    // Only a copy has a target to read; for a paste the plan's target stays untouched and unused.
    if (!fromClipboard && !readWaveTarget(item, args, false, &plan.target, &error))
        return Result::failure(error);

    ClipboardChoice choice(m_session->clipboards(), plan.clipboard);
    services::OpenItem *created = nullptr;
    services::OpResult outcome;
    if (fromClipboard) {
        outcome = m_session->waveEditor()->pasteToNew(&created);
    } else {
        // A band plays no part: the new file holds the whole spectrum of the range.
        plan.target.state.spectralMode = model::SpectralMode::None;
        // Lives to the end of this branch, so the copy is made from the target and not from the
        // user's selection.
        SelectionOverride override(item, plan.target.state, plan.target.given);
        outcome = m_session->waveEditor()->copyToNew(item, &created);
    }
    if (!outcome.ok)
        return failureFrom(outcome);
    choice.keep();
    auto *file = qobject_cast<services::WaveItem *>(created);
    if (!file)
        return Result::failure(QString());
    // "from" is the source file's handle, or the word "clipboard" when the audio came from there.
    const QString from = fromClipboard ? QStringLiteral("clipboard") : ensureHandle(item);
    ensureHandle(file);
    m_session->setActiveItem(file);
    return editedFile(file, QJsonObject{{QStringLiteral("op"), op}, {QStringLiteral("from"), from}});
}

} // namespace cv::headless
