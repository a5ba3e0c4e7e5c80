// The headless session: the tool "favorites", which lists the favorites, runs one on an
// open file, saves one from step objects and deletes one.

#include "headless/HeadlessSession.h"

#include "headless/ArgReader.h"
#include "headless/EffectArguments.h"
#include "headless/ToolSchema.h"
#include "model/WaveDocument.h"
#include "services/BlockStoreImpl.h"
#include "services/Favorites.h"
#include "services/Session.h"
#include "services/WaveItem.h"

#include <QJsonArray>
#include <QPointer>

#include <functional>
#include <initializer_list>

namespace cv::headless {

namespace {

QJsonArray favoritesJson(const QList<services::Favorite> &favorites)
{
    QJsonArray list;
    for (const services::Favorite &favorite : favorites) {
        QJsonArray steps;
        for (const services::FavoriteStep &step : favorite.steps)
            steps.append(services::describeStep(step));
        list.append(QJsonObject{{QStringLiteral("name"), favorite.name}, {QStringLiteral("steps"), steps}});
    }
    return list;
}

QString favoriteNames(const QList<services::Favorite> &favorites)
{
    QStringList names;
    for (const services::Favorite &favorite : favorites)
        names.append(QStringLiteral("\"%1\"").arg(favorite.name));
    return names.isEmpty() ? QStringLiteral("none") : joinList(names);
}

// An "op" step: the edit's stored name and arguments.
bool readEditStep(ArgReader &reader, services::FavoriteStep *step)
{
    static const QStringList ops{QStringLiteral("reverse"), QStringLiteral("invert"), QStringLiteral("silence"),
                                 QStringLiteral("gain"), QStringLiteral("trim_silence"), QStringLiteral("delete_silence")};
    int op = -1;
    if (!reader.readChoice("op", &op, ops))
        return false;
    if (ops.at(op) == QLatin1String("gain")) {
        double gain = 0.0;
        reader.require("gain_db");
        reader.readNumber("gain_db", &gain);
        *step = services::editStep(QStringLiteral("gain"), {{QStringLiteral("gainDb"), gain}});
        return reader.ok();
    }
    if (op >= 4) {
        double threshold = -60.0;
        double minSilence = 100.0;
        double keep = 0.0;
        reader.readNumber("threshold_db", &threshold);
        reader.readNumber("min_silence_ms", &minSilence);
        reader.readNumber("keep_ms", &keep);
        *step = services::editStep(op == 4 ? QStringLiteral("trimSilence") : QStringLiteral("deleteSilence"),
                                   {{QStringLiteral("thresholdDb"), threshold},
                                    {QStringLiteral("minSilenceMs"), minSilence},
                                    {QStringLiteral("minAudioMs"), 50.0},
                                    {QStringLiteral("keepMs"), keep}});
        return reader.ok();
    }
    *step = services::editStep(ops.at(op));
    return reader.ok();
}

// A "convert" step: the sample type to convert to; what is not given stays as it is.
bool readConvertStep(const QJsonValue &value, const QString &where, services::FavoriteStep *step, QString *error)
{
    const QString place = QStringLiteral("\"convert\" of %1").arg(where);
    if (!value.isObject()) {
        *error = QStringLiteral("%1 must be an object.").arg(place);
        return false;
    }
    const QJsonObject object = value.toObject();
    if (const QString unknown = checkToolKeys(object, QStringLiteral("convert"), place); !unknown.isEmpty()) {
        *error = unknown;
        return false;
    }
    services::ConvertSpec spec;
    ArgReader reader(object, place, ArgRows::ofGroup(QStringLiteral("convert")));
    reader.readInt("sample_rate", &spec.sampleRate);
    reader.readInt("channel_count", &spec.channels);
    reader.readInt("bits", &spec.bitDepth);
    reader.readBool("float", &spec.floatSamples);
    if (reader.ok() && spec.floatSamples && spec.bitDepth != 32)
        reader.fail(QStringLiteral("\"float\" of %1 needs \"bits\": 32.").arg(place));
    spec.quality = 2;
    *error = reader.error();
    *step = services::convertStep(spec);
    return reader.ok();
}

// Runs every part, even after one has thrown, and drops what they throw: it runs while an
// exception is handled, and that one, the cause, is what the caller is to get.
void eachOf(std::initializer_list<std::function<void()>> parts)
{
    for (const std::function<void()> &part : parts) {
        try {
            part();
        } catch (...) {
        }
    }
}

} // namespace

bool HeadlessSession::readFavoriteStep(const QJsonValue &value, const QString &where, services::FavoriteStep *step,
                                       QString *error) const
{
    if (!value.isObject()) {
        *error = QStringLiteral("%1 must be an object.").arg(where);
        return false;
    }
    const QJsonObject object = value.toObject();
    if (const QString unknown = checkToolKeys(object, QStringLiteral("favorite_step"), where); !unknown.isEmpty()) {
        *error = unknown;
        return false;
    }
    ArgReader reader(object, where, ArgRows::ofGroup(QStringLiteral("favorite_step")));
    int tail = 0;
    if (!reader.readTailMode(&tail)) {
        *error = reader.error();
        return false;
    }
    int kinds = 0;
    for (const char *key : {"effect", "rack", "op", "convert"})
        kinds += object.contains(QLatin1String(key)) ? 1 : 0;
    if (kinds != 1) {
        *error = QStringLiteral("%1 needs exactly one of \"effect\", \"rack\", \"op\", \"convert\".").arg(where);
        return false;
    }
    if (object.contains(QLatin1String("effect"))) {
        QString effect;
        if (!reader.readString("effect", &effect)) {
            *error = reader.error();
            return false;
        }
        core::ParamValues values;
        if (!readEffectParams(*this, effect, object, where, &values, error))
            return false;
        *step = services::effectStep(effect, values, tail);
        return true;
    }
    if (object.contains(QLatin1String("rack"))) {
        model::EffectRack rack;
        rack.preFader = true;
        if (!readRackEffects(*this, object.value(QLatin1String("rack")), QStringLiteral("\"rack\" of %1").arg(where),
                             &rack.effects, error))
            return false;
        *step = services::rackStep(rack, tail);
        return true;
    }
    if (object.contains(QLatin1String("op"))) {
        if (!readEditStep(reader, step)) {
            *error = reader.error();
            return false;
        }
        return true;
    }
    return readConvertStep(object.value(QLatin1String("convert")), where, step, error);
}

HeadlessSession::Result HeadlessSession::favorites(const QJsonObject &args)
{
    services::Favorites *favorites = m_session->favorites();
    const QStringList &actions = findTool(QStringLiteral("favorites"))->actions;
    const QJsonValue actionValue = args.value(QLatin1String("action"));
    const QString action = actionValue.isString() ? actionValue.toString() : QStringLiteral("list");
    if (!actions.contains(action))
        return Result::failure(QStringLiteral("\"action\" must be one of: %1.").arg(joinList(actions)));
    if (action == QLatin1String("list"))
        return Result::success({{QStringLiteral("favorites"), favoritesJson(favorites->favorites())}});

    // Saved names are stored trimmed, so a save looks them up and answers them trimmed.
    const QString given = args.value(QLatin1String("name")).toString();
    const QString name = action == QLatin1String("save") ? given.trimmed() : given;
    if (name.isEmpty())
        return Result::failure(QStringLiteral("%1 needs \"name\".").arg(action));
    services::Favorite found;
    const bool exists = favorites->find(name, &found);
    const QString missing =
        QStringLiteral("There is no favorite \"%1\". Favorites: %2.").arg(name, favoriteNames(favorites->favorites()));

    if (action == QLatin1String("run")) {
        QString error;
        services::WaveItem *item = resolveFile(args, &error);
        if (!item)
            return Result::failure(error);
        if (!exists)
            return Result::failure(missing);
        // Each step is an undo step of its own, and the run is all or nothing: a step that
        // fails, or a cancel before the run's end, takes back the steps it made, so that the
        // call leaves the file as every failed or cancelled call does (a cancelled one gets no
        // answer to tell otherwise). Inside a batch the batch's gesture does that.
        const QPointer<model::WaveDocument> document = item->document();
        const bool checkpoint = document->setCheckpoint();
        int run = 0;
        Result failure;
        bool done = false;
        // An exception escaping the run's start or its wait (the server answers it and serves
        // on) ends the run as a cancelled one, which the steps still to come no longer reach: its
        // steps go back, and neither a checkpoint nor the run is left to refuse undo, redo and
        // history jumps on the file for the rest of the run. That is done in the handler, not by
        // a guard while the exception unwinds: taking back announces the change and the run's
        // end, and a listener throwing then would end the program. A listener that throws here
        // stops none of the parts after its own.
        try {
            run = favorites->run(found.id, item);
            done = awaitJob(run, &failure);
        } catch (...) {
            eachOf({[&] {
                        if (run != 0)
                            m_session->cancelOperation(run);
                    },
                    [&] {
                        if (checkpoint && document && document->hasCheckpoint())
                            document->rollBackToCheckpoint();
                    },
                    [&] {
                        if (run != 0)
                            m_session->finishOperation(run, services::OpResult());
                    }});
            throw;
        }
        const bool keep = done && !cancelledBeforeCommit();
        if (checkpoint && document) {
            // What the steps rendered, often gigabytes, is freed after the answer.
            const services::BlockStoreImpl::DeferredDeletes later(m_session->blockStore());
            keep ? document->releaseCheckpoint() : document->rollBackToCheckpoint();
        }
        if (!done)
            return failure;
        if (!keep)
            return cancelledResult();
        QJsonObject answer = fileInfoJson(item, false);
        answer.insert(QStringLiteral("favorite"), found.name);
        answer.insert(QStringLiteral("steps"), int(found.steps.size()));
        return Result::success(answer);
    }

    // Both rewrite the favorites file.
    if (const std::optional<Result> refusal = refuseFileWrite())
        return *refusal;
    if (action == QLatin1String("delete")) {
        if (!exists)
            return Result::failure(missing);
        favorites->remove(found.id);
        if (const services::OpResult written = favorites->lastSaveResult(); !written.ok)
            return failureFrom(written);
        return Result::success({{QStringLiteral("deleted"), found.name},
                                {QStringLiteral("favorites"), favoritesJson(favorites->favorites())}});
    }

    const QJsonArray list = args.value(QLatin1String("steps")).toArray();
    if (list.isEmpty())
        return Result::failure(QStringLiteral("save needs \"steps\": a list of favorite_step objects."));
    QList<services::FavoriteStep> steps;
    for (qsizetype i = 0; i < list.size(); ++i) {
        services::FavoriteStep step;
        QString error;
        if (!readFavoriteStep(list.at(i), QStringLiteral("step %1").arg(i + 1), &step, &error))
            return Result::failure(error);
        steps.append(step);
    }
    const QString id = exists ? found.id : favorites->add(name, steps);
    if (exists)
        favorites->setSteps(id, steps);
    if (const services::OpResult written = favorites->lastSaveResult(); !written.ok)
        return failureFrom(written);
    services::Favorite stored;
    favorites->find(id, &stored);
    return Result::success({{QStringLiteral("saved"), stored.name},
                            {QStringLiteral("steps"), int(steps.size())},
                            {QStringLiteral("favorites"), favoritesJson(favorites->favorites())}});
}

} // namespace cv::headless
