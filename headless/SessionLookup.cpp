/*
 * Resolves the track, clip and action references in a tool's JSON arguments against a session.
 * findTrack and findClip scan the whole session and succeed on exactly one match; the list readers
 * call them for each reference, stop at the first failure and hand its message on. The returned
 * pointers refer to objects the session data owns, so they must not outlive it. `error` is written
 * only on failure.
 */
#include "headless/SessionLookup.h"

#include "core/NumberText.h"
#include "headless/ArgReader.h"
#include "headless/ToolCatalogue.h"
#include "headless/ToolSchema.h"

namespace cv::headless {

namespace {

bool matchesName(const QString &name, const QJsonValue &reference)
{
    // The number test matters because toString() of a number is empty, and would otherwise match
    // an unnamed track or clip.
    return !reference.isDouble() && name == reference.toString();
}

bool matchesId(core::Id id, const QJsonValue &reference)
{
    // Nothing is rounded, so 2.5 matches no id, and the string "2" is looked up as a name, not as
    // an id.
    return reference.isDouble() && double(id) == reference.toDouble();
}

QString trackListText(const model::SessionData &data)
{
    QStringList entries;
    for (const std::shared_ptr<model::Track> &track : data.tracks)
        entries.append(QStringLiteral("%1 \"%2\"").arg(QString::number(track->id), track->name));
    return joinList(entries);
}

} // namespace

QString refText(const QJsonValue &reference)
{
    if (reference.isDouble())
        return core::fixedText(reference.toDouble(), 0);
    return QStringLiteral("\"%1\"").arg(reference.toString());
}

const model::Track *findTrack(const model::SessionData &data, const QJsonValue &reference, QString *error)
{
    const model::Track *found = nullptr;
    int matches = 0;
    for (const std::shared_ptr<model::Track> &track : data.tracks) {
        // The keyword joins the id and name tests in one condition, so a master track that is
        // itself named "master" counts once. If another track also has that exact name there are
        // two matches, and the caller is told to use the id.
        const bool keyword = track->kind == model::TrackKind::Master && reference.isString()
                             && reference.toString().compare(QLatin1String("master"), Qt::CaseInsensitive) == 0;
        if (matchesId(track->id, reference) || matchesName(track->name, reference) || keyword) {
            found = track.get();
            ++matches;
        }
    }
    // Matches are counted over the whole list instead of stopping at the first, so that a shared
    // name is refused and no arbitrary track gets edited.
    if (matches == 1)
        return found;
    *error = matches > 1 ? QStringLiteral("Several tracks are named %1: use the id.").arg(refText(reference))
                         : QStringLiteral("There is no track %1. Tracks (id and name): %2.")
                               .arg(refText(reference), trackListText(data));
    return nullptr;
}

const model::Clip *findClip(const model::SessionData &data, const QJsonValue &reference, QString *error)
{
    const model::Clip *found = nullptr;
    int matches = 0;
    for (const std::shared_ptr<model::Clip> &clip : data.clips) {
        if (matchesId(clip->id, reference) || matchesName(clip->name, reference)) {
            found = clip.get();
            ++matches;
        }
    }
    if (matches == 1)
        return found;
    *error = matches > 1 ? QStringLiteral("Several clips are named %1: use the id.").arg(refText(reference))
                         : QStringLiteral("There is no clip %1 (clips list shows ids and names).").arg(refText(reference));
    return nullptr;
}

// `ids` is added to, not cleared: ids already in it count as duplicates, and those found before a
// failing reference stay in it when this returns false.
bool readTrackList(const model::SessionData &data, const QJsonValue &value, QList<core::Id> *ids, QString *error)
{
    for (const QJsonValue &reference : asArray(value)) {
        const model::Track *track = findTrack(data, reference, error);
        if (!track)
            return false;
        if (!ids->contains(track->id))
            ids->append(track->id);
    }
    return true;
}

bool readClipList(const model::SessionData &data, const QJsonObject &args, bool required, QList<core::Id> *ids,
                  QString *error)
{
    QJsonArray references = asArray(args.value(QLatin1String("clips")));
    // The presence test is needed because appending an absent value to a QJsonArray stores null,
    // which would then be looked up as the empty name.
    if (args.contains(QLatin1String("clip")))
        references.append(args.value(QLatin1String("clip")));
    for (const QJsonValue &reference : std::as_const(references)) {
        const model::Clip *clip = findClip(data, reference, error);
        if (!clip)
            return false;
        if (!ids->contains(clip->id))
            ids->append(clip->id);
    }
    // Tested after the lookups, so an empty "clips" list fails just like leaving out both keys.
    if (required && ids->isEmpty()) {
        *error = QStringLiteral("\"clip\" or \"clips\" is needed.");
        return false;
    }
    return true;
}

TimeContext sessionTimeContext(const model::SessionData &data)
{
    return TimeContext{data.settings.sampleRate, data.length(), data.markers};
}

bool readToolAction(const QString &tool, const QJsonObject &args, QString *action, QString *error)
{
    // Only an absent action is the default: a number or null never lists in place of saving.
    const QJsonValue given = args.value(QLatin1String("action"));
    *action = given.isUndefined() ? QStringLiteral("list") : given.toString();
    // A null or a number has become empty text here and is refused unless the catalogue lists such
    // an action. An unknown tool has no spec and fails too, with an empty list in the message.
    // `action` is already set in either case.
    const ToolSpec *spec = findTool(tool);
    if (spec && spec->hasAction(*action))
        return true;
    *error = QStringLiteral("\"action\" must be one of: %1.").arg(spec ? joinList(spec->actions) : QString());
    return false;
}

} // namespace cv::headless
