/*
 * Turns the keyframe arguments of a tool call into model keyframes and applies one action to one
 * envelope of a session. Each list element is first split into its raw time, value and interp
 * parts, which are then checked and converted one by one. Arguments are read in full before the
 * session is first changed, so a malformed one leaves the envelope as it was. Messages about
 * arguments are made here or by the parsing helpers, while a change the session refuses is
 * reported with its lastError().
 */
#include "headless/KeyframeArguments.h"

#include "core/NumberText.h"
#include "headless/ArgReader.h"
#include "headless/ToolSchema.h"
#include "model/Session.h"

#include <QJsonArray>
#include <QLocale>

namespace cv::headless {

namespace {

// The parts of one keyframe as given; absent parts stay undefined.
struct KeyframeParts {
    QJsonValue time;
    QJsonValue value;
    QJsonValue interp;
};

// Only sorts out the shape of the element; the parts are checked later. An object without "value"
// therefore passes here with that part undefined and is refused by readOneKeyframe, while an array
// of one or four entries gets the message at the end.
bool splitKeyframe(const QJsonValue &element, const QString &label, KeyframeParts *parts, QString *error)
{
    if (element.isArray() && (element.toArray().size() == 2 || element.toArray().size() == 3)) {
        const QJsonArray array = element.toArray();
        *parts = KeyframeParts{array.at(0), array.at(1), array.size() == 3 ? array.at(2) : QJsonValue(QJsonValue::Undefined)};
        return true;
    }
    if (element.isObject()) {
        const QJsonObject object = element.toObject();
        if (QString unknown = checkToolKeys(object, QStringLiteral("keyframe"), label); !unknown.isEmpty()) {
            *error = unknown;
            return false;
        }
        *parts = KeyframeParts{object.value(QLatin1String("time")), object.value(QLatin1String("value")),
                               object.value(QLatin1String("interp"))};
        return true;
    }
    *error = QStringLiteral("%1 must be [time, value] or {\"time\", \"value\", \"interp\"}.").arg(label);
    return false;
}

bool readInterp(const QJsonValue &interp, const QString &label, model::Interp *out, QString *error)
{
    // Leaves *out alone, so the caller has to store the default interpolation beforehand.
    if (interp.isUndefined() || interp.isNull())
        return true;
    const QString word = interp.toString();
    // The position of a word is cast to model::Interp, so this order must match the enum's:
    // "spline" becomes the value 2.
    const QStringList words{QStringLiteral("linear"), QStringLiteral("hold"), QStringLiteral("spline")};
    if (!interp.isString() || !words.contains(word)) {
        *error = QStringLiteral("\"interp\" of %1 must be \"linear\", \"hold\" or \"spline\".").arg(label);
        return false;
    }
    *out = model::Interp(words.indexOf(word));
    return true;
}

bool readOneKeyframe(const QJsonValue &element, int number, const TimeContext &context, const KeyframeRange &range,
                     model::Keyframe *keyframe, QString *error)
{
    const QString label = QStringLiteral("keyframe %1").arg(number);
    KeyframeParts parts;
    if (!splitKeyframe(element, label, &parts, error))
        return false;
    if (!parseTime(parts.time, context, &keyframe->frame, QStringLiteral("the time of %1").arg(label), error))
        return false;
    const double value = parts.value.toDouble();
    if (!parts.value.isDouble() || !(value >= range.minimum && value <= range.maximum)) {
        const auto number = [](double x) { return core::numberText(x, 'g', QLocale::FloatingPointShortest); };
        *error = QStringLiteral("The value of %1 must be a number between %2 and %3%4.")
                     .arg(label, number(range.minimum), number(range.maximum),
                          range.unit.isEmpty() ? QString() : QLatin1Char(' ') + range.unit);
        return false;
    }
    keyframe->value = value;
    // Set before readInterp, which overwrites it only when the keyframe names an interpolation.
    keyframe->interp = range.holdByDefault ? model::Interp::Hold : model::Interp::Linear;
    return readInterp(parts.interp, label, &keyframe->interp, error);
}

bool removeKeyframes(model::Session *session, const model::EnvelopeRef &ref, const QJsonObject &args,
                     const TimeContext &context, QString *error)
{
    QList<core::Frames> frames;
    for (const QJsonValue &time : asArray(args.value(QLatin1String("times")))) {
        core::Frames frame = 0;
        if (!parseTime(time, context, &frame, QStringLiteral("\"times\""), error))
            return false;
        frames.append(frame);
    }
    // An empty list is an error, not a removal of nothing that reports success.
    if (frames.isEmpty()) {
        *error = QStringLiteral("remove needs \"times\": the times of the keyframes to remove.");
        return false;
    }
    const model::Envelope *envelope = session->data()->envelope(ref);
    // Every frame is looked up before any is removed, so one wrong time leaves all keyframes in
    // place. Without an envelope the first frame is already refused. The message gives the frame
    // the time was resolved to, not the time as written.
    for (core::Frames frame : std::as_const(frames)) {
        if (!envelope || envelope->indexOf(frame) < 0) {
            *error = QStringLiteral("There is no keyframe at frame %1.").arg(frame);
            return false;
        }
    }
    if (session->removeKeyframes(ref, frames))
        return true;
    *error = session->lastError();
    return false;
}

bool clearKeyframes(model::Session *session, const model::EnvelopeRef &ref, const QJsonObject &args,
                    const TimeContext &context, QString *error)
{
    bool done = false;
    // contains() is true for a null "range" as well, so that goes to parseRange; only a missing
    // key clears the whole envelope.
    if (args.contains(QLatin1String("range"))) {
        model::FrameRange range;
        if (!parseRange(args.value(QLatin1String("range")), context, {}, &range, QStringLiteral("\"range\""), error))
            return false;
        done = session->clearEnvelopeRange(ref, range);
    } else {
        done = session->setEnvelope(ref, model::Envelope{}, QStringLiteral("Clear Keyframes"));
    }
    if (!done)
        *error = session->lastError();
    return done;
}

} // namespace

bool readKeyframes(const QJsonValue &value, const TimeContext &context, const KeyframeRange &range,
                   QList<model::Keyframe> *keyframes, QString *error)
{
    const QJsonArray list = value.toArray();
    // toArray() gives an empty list for a value that is no array, so the type is tested too; both
    // cases share one message.
    if (!value.isArray() || list.isEmpty()) {
        *error = QStringLiteral("\"keyframes\" must be a list of [time, value] pairs or {\"time\", \"value\", "
                                "\"interp\"} objects.");
        return false;
    }
    for (int i = 0; i < list.size(); ++i) {
        model::Keyframe keyframe;
        // Stops at the first bad element, with the ones before it already appended to *keyframes.
        // The number in messages counts from 1, so list index 0 is "keyframe 1".
        if (!readOneKeyframe(list.at(i), i + 1, context, range, &keyframe, error))
            return false;
        keyframes->append(keyframe);
    }
    return true;
}

bool editKeyframes(model::Session *session, const model::EnvelopeRef &envelope, const QString &action,
                   const QJsonObject &args, const TimeContext &context, const KeyframeRange &range, QString *error)
{
    if (action == QLatin1String("remove"))
        return removeKeyframes(session, envelope, args, context, error);
    // Every word other than "remove", "set" and "add" is handled as a clear, so the action must
    // have been checked before the call.
    if (action != QLatin1String("set") && action != QLatin1String("add"))
        return clearKeyframes(session, envelope, args, context, error);
    model::Envelope given;
    if (!readKeyframes(args.value(QLatin1String("keyframes")), context, range, &given.keys, error))
        return false;
    if (action == QLatin1String("set")) {
        // The keyframes stand in the order given, which need not be that of their times, so the
        // envelope is normalized before it replaces the old one.
        given.normalize();
        if (session->setEnvelope(envelope, given))
            return true;
        *error = session->lastError();
        return false;
    }
    // Keyframes go in one by one: if the session refuses the third, the first two are already in,
    // and undoing them is left to the edit around the call.
    for (const model::Keyframe &keyframe : std::as_const(given.keys)) {
        if (!session->setKeyframe(envelope, keyframe)) {
            *error = session->lastError();
            return false;
        }
    }
    return true;
}

} // namespace cv::headless
