/*
 * Gives the two holders of an effects rack, an open audio file and a track or clip of a session,
 * one common interface. The file's target changes the rack through its item, partly by copying it,
 * editing the copy and storing it back; the session's target sends each change to the session as a
 * command. Neither reports its own writes: rackChanged comes from the item's signal or from
 * comparing racks after a session notice. The factory functions at the end pick the class from an
 * item and a scope text, and rackScope turns a target back into that text. Both classes hold their
 * item weakly and check it before use, because it can be destroyed first.
 */
#include "ui/panels/effects/RackTarget.h"

#include "core/EffectCatalog.h"
#include "model/Session.h"
#include "services/SessionItem.h"
#include "services/WaveItem.h"
#include "ui/panels/framework/PanelDialogs.h"
#include "ui/panels/framework/ValueTexts.h"

#include <QApplication>
#include <QFileInfo>
#include <QPointer>

namespace cv::ui::panels {

namespace {

// makeRackTarget reads these texts and rackScope writes them, so both must go on using the same
// constants. The prefixes include the colon: cutting "track:" from "track:12" leaves just the id.
const QString documentScope = QStringLiteral("document");
const QString trackPrefix = QStringLiteral("track:");
const QString clipPrefix = QStringLiteral("clip:");

// Gives null both for an id the catalog does not hold and for an effect that cannot run in a rack,
// so callers need a single test.
const core::EffectDescriptor *rackEffect(const QString &effectId)
{
    const core::EffectDescriptor *descriptor = core::EffectCatalog::instance().find(effectId);
    return descriptor && isRackCapable(*descriptor) ? descriptor : nullptr;
}

// Works on its own copy, so the caller's list keeps its ids. Clearing them stops the instances
// from carrying ids of the rack they came from into this one.
QList<model::EffectInstance> withoutIds(QList<model::EffectInstance> effects)
{
    for (model::EffectInstance &instance : effects)
        instance.id = 0;
    return effects;
}

// A file's rack is no document edit: replacing it cannot be undone, and its effects may
// hold what took the user work to get (a captured noise print, a loaded impulse).
bool confirmFileRackReplacement(const QString &fileName, int effectCount, const QString &undoText)
{
    // The undo text serves as the dialog's title and also as the label of the confirming button.
    const QString title = undoText.isEmpty() ? RackTarget::tr("Replace Effects") : undoText;
    const QString effects = countText(effectCount, RackTarget::tr("%1 effect"), RackTarget::tr("%1 effects"));
    // Both values go into one arg call, which replaces them in a single pass; a file name
    // containing "%2" is therefore not filled in by mistake.
    const QString text = RackTarget::tr("The effects rack of \"%1\" holds %2. They will be replaced, and this "
                                        "cannot be undone: noise prints captured or impulses loaded in them "
                                        "are lost.")
                             .arg(fileName, effects);
    // Only result 0, the place of the confirming button in the list, counts as consent.
    return messageDialog(QApplication::activeWindow(), title, text, {title, RackTarget::tr("Cancel")}) == 0;
}

// The rack of an open audio file. The item numbers the instances whenever the rack is stored.
class WaveRackTarget : public RackTarget
{
public:
    // The item must not be null, since it is connected to right away; makeWaveRackTarget checks
    // that.
    WaveRackTarget(services::WaveItem *item, QObject *parent)
        : RackTarget(parent), m_item(item)
    {
        connect(item, &services::WaveItem::rackChanged, this, &RackTarget::rackChanged);
        // Qt clears QPointers before it emits destroyed, so a receiver of gone already sees
        // isValid() return false.
        connect(item, &QObject::destroyed, this, &RackTarget::gone);
    }

    RackKind kind() const override { return RackKind::Document; }
    quint64 ownerId() const override { return 0; }
    QObject *item() const override { return m_item.data(); }
    bool isValid() const override { return !m_item.isNull(); }
    QString displayName() const override { return m_item ? m_item->displayName() : QString(); }
    model::EffectRack rack() const override { return m_item ? m_item->rack() : model::EffectRack(); }
    bool isSession() const override { return false; }
    bool isReadOnly() const override { return false; }
    // Here and in channelCount the fallback lets callers go on with usable numbers after the file
    // has closed.
    int sampleRate() const override { return m_item ? m_item->document()->sampleRate() : 48000; }
    int channelCount() const override { return m_item ? m_item->document()->channelCount() : 2; }

    quint64 addEffect(const QString &effectId, const core::ParamValues &params, int index,
                      const QString &presetName) override
    {
        const core::EffectDescriptor *descriptor = rackEffect(effectId);
        // All refusals come before setRack, so a refused effect leaves the rack as it was and
        // sends no notice.
        if (!m_item || !descriptor)
            return 0;
        model::EffectRack copy = m_item->rack();
        if (copy.effects.size() >= model::EffectRack::kMaxEffects)
            return 0;
        model::EffectInstance instance;
        instance.effect = effectId;
        instance.params = core::normalizeParams(*descriptor, params);
        instance.preset = presetName;
        // With three effects, index 1 inserts before the second, 3 appends, and -1 or 7 append as
        // well.
        const int at = index < 0 || index > copy.effects.size() ? int(copy.effects.size()) : index;
        copy.effects.insert(at, instance);
        m_item->setRack(copy);
        // The new id exists only in the stored rack, so it is read back from the position used for
        // the insertion. The item is tested again because receivers of its change notice run in
        // between and may have closed it.
        const model::EffectRack stored = m_item ? m_item->rack() : model::EffectRack();
        return at < stored.effects.size() ? stored.effects.at(at).id : 0;
    }

    bool removeEffect(quint64 instanceId) override { return m_item && m_item->removeRackEntry(instanceId); }

    bool moveEffect(quint64 instanceId, int newIndex) override
    {
        return m_item && m_item->moveRackEntry(instanceId, newIndex);
    }

    bool replaceEffect(quint64 instanceId, const QString &effectId, const core::ParamValues &params,
                       const QString &presetName) override
    {
        // The descriptor is needed just as a yes or no here; the values go to the item as they
        // came.
        return m_item && rackEffect(effectId) && m_item->replaceRackEntry(instanceId, effectId, params, presetName);
    }

    bool setParams(quint64 instanceId, const core::ParamValues &params, const QString &presetName) override
    {
        return m_item && m_item->setRackEntryParams(instanceId, params, presetName);
    }

    bool setBypass(quint64 instanceId, bool bypassed) override
    {
        return m_item && m_item->setRackEntryBypassed(instanceId, bypassed);
    }

    bool setMix(quint64 instanceId, double wetDry) override
    {
        return m_item && m_item->setRackEntryMix(instanceId, wetDry);
    }

    bool setRackOptions(const model::EffectRack &options) override
    {
        if (!m_item)
            return false;
        // Starts from the current rack and takes over four fields, so the effects and their ids
        // stay and whatever list `options` carries is ignored.
        model::EffectRack copy = m_item->rack();
        copy.preFader = options.preFader;
        copy.bypass = options.bypass;
        copy.inputGainDb = options.inputGainDb;
        copy.outputGainDb = options.outputGainDb;
        m_item->setRack(copy);
        return true;
    }

    bool setEffects(const QList<model::EffectInstance> &effects, const QString &undoText) override
    {
        if (!m_item)
            return false;
        // An empty rack has nothing to lose and is filled without a question.
        const qsizetype held = m_item->rack().effects.size();
        if (held > 0 && !confirmFileRackReplacement(m_item->displayName(), int(held), undoText))
            return false;
        // The question turns the event loop: the file may have closed meanwhile.
        if (!m_item)
            return false;
        // The rack is read after the dialog, not before it, so option changes made while the
        // question was open are kept.
        model::EffectRack copy = m_item->rack();
        copy.effects = withoutIds(effects);
        m_item->setRack(copy);
        return true;
    }

    // Each change to a file's rack is stored at once and there is no history to group, so callers
    // can bracket gestures without asking which kind of target they hold.
    void beginGesture(const QString &) override {}
    void endGesture() override {}
    QString lastError() const override { return {}; }

private:
    QPointer<services::WaveItem> m_item;
};

// The rack of one track or clip of a session. Every change is a model command; the target
// compares the rack after every change notice of the session to tell its own changes apart.
class SessionRackTarget : public RackTarget
{
public:
    SessionRackTarget(services::SessionItem *item, const model::RackRef &ref, QObject *parent)
        : RackTarget(parent), m_item(item), m_ref(ref)
    {
        // The starting state is taken before connecting, so the first notice has something to be
        // compared with. An owner missing from the start leaves m_present false, and no gone is
        // sent for it.
        m_present = isValid();
        m_cachedRack = rack();
        connect(item->session(), &model::Session::changed, this, [this] { onSessionChanged(); });
        connect(item, &QObject::destroyed, this, &RackTarget::gone);
    }

    ~SessionRackTarget() override
    {
        // A drag cut short by its window closing still leaves exactly one undo step.
        while (m_gestureDepth > 0) {
            // A nesting depth of 2 needs two ends, so the loop runs once per open begin. The
            // inGesture test skips the call when the session has no gesture open any more.
            --m_gestureDepth;
            if (model::Session *s = session(); s && s->inGesture())
                s->endGesture();
        }
    }

    // A clip id takes precedence over a track id. The other look-ups in this class test the clip
    // first too, and must agree for a target to address one owner throughout.
    RackKind kind() const override { return m_ref.clip != 0 ? RackKind::Clip : RackKind::Track; }
    quint64 ownerId() const override { return m_ref.clip != 0 ? m_ref.clip : m_ref.track; }
    QObject *item() const override { return m_item.data(); }

    bool isValid() const override
    {
        const model::Session *s = session();
        if (!s)
            return false;
        const auto data = s->data();
        // A living session is not enough: the track or clip must still be in its data, since it
        // can be deleted while the item stays open.
        return m_ref.clip != 0 ? data->clip(m_ref.clip) != nullptr : data->track(m_ref.track) != nullptr;
    }

    QString displayName() const override
    {
        const model::Session *s = session();
        if (!s)
            return {};
        const auto data = s->data();
        if (m_ref.clip == 0) {
            const model::Track *track = data->track(m_ref.track);
            return track ? track->name : QString();
        }
        const model::Clip *clip = data->clip(m_ref.clip);
        if (!clip)
            return {};
        if (!clip->name.isEmpty())
            return clip->name;
        if (const model::MediaRef *media = data->mediaRef(clip->media)) {
            // Only the last suffix is dropped: "take.01.wav" gives "take.01". A path without a
            // base name falls through to the numbered name.
            const QString base = QFileInfo(media->path).completeBaseName();
            if (!base.isEmpty())
                return base;
        }
        return tr("Clip %1").arg(clip->id);
    }

    model::EffectRack rack() const override
    {
        const model::Session *s = session();
        if (!s)
            return {};
        const auto data = s->data();
        if (m_ref.clip != 0) {
            const model::Clip *clip = data->clip(m_ref.clip);
            return clip ? clip->rack : model::EffectRack();
        }
        const model::Track *track = data->track(m_ref.track);
        return track ? track->rack : model::EffectRack();
    }

    bool isSession() const override { return true; }
    bool isReadOnly() const override { return session() && session()->isReadOnly(); }
    int sampleRate() const override { return session() ? session()->data()->settings.sampleRate : 48000; }

    int channelCount() const override
    {
        const model::Session *s = session();
        if (!s)
            return 2;
        const auto data = s->data();
        core::Id trackId = m_ref.track;
        if (m_ref.clip != 0) {
            const model::Clip *clip = data->clip(m_ref.clip);
            if (!clip)
                return 2;
            // A clip has no channel count of its own here; it reports that of the track it lies
            // on, so moving it to another track can change the answer.
            trackId = clip->track;
        }
        const model::Track *track = data->track(trackId);
        return track ? track->channels.channels : 2;
    }

    quint64 addEffect(const QString &effectId, const core::ParamValues &params, int index,
                      const QString &presetName) override
    {
        const core::EffectDescriptor *descriptor = rackEffect(effectId);
        model::Session *s = session();
        if (!s || !descriptor)
            return 0;
        // The values are completed here, but the index is passed on as it came, because placing
        // the effect is left to the session.
        return s->addEffect(m_ref, effectId, core::normalizeParams(*descriptor, params), index, presetName);
    }

    bool removeEffect(quint64 instanceId) override
    {
        model::Session *s = session();
        return s && s->removeEffect(m_ref, instanceId);
    }

    bool moveEffect(quint64 instanceId, int newIndex) override
    {
        model::Session *s = session();
        return s && s->moveEffect(m_ref, instanceId, newIndex);
    }

    bool replaceEffect(quint64 instanceId, const QString &effectId, const core::ParamValues &params,
                       const QString &presetName) override
    {
        const core::EffectDescriptor *descriptor = rackEffect(effectId);
        model::Session *s = session();
        // The order of the tests matters: the descriptor is dereferenced for the values only after
        // it is known not to be null.
        return s && descriptor
               && s->replaceEffect(m_ref, instanceId, effectId, core::normalizeParams(*descriptor, params), presetName);
    }

    bool setParams(quint64 instanceId, const core::ParamValues &params, const QString &presetName) override
    {
        model::Session *s = session();
        return s && s->setEffectParams(m_ref, instanceId, params, presetName);
    }

    bool setBypass(quint64 instanceId, bool bypassed) override
    {
        model::Session *s = session();
        return s && s->setEffectBypass(m_ref, instanceId, bypassed);
    }

    bool setMix(quint64 instanceId, double wetDry) override
    {
        model::Session *s = session();
        return s && s->setEffectWetDry(m_ref, instanceId, wetDry);
    }

    bool setRackOptions(const model::EffectRack &options) override
    {
        model::Session *s = session();
        // The whole rack is handed over, including its effects; picking out the options is the
        // session command's task.
        return s && s->setRackOptions(m_ref, options);
    }

    bool setEffects(const QList<model::EffectInstance> &effects, const QString &undoText) override
    {
        model::Session *s = session();
        if (!s)
            return false;
        // No question is asked here, unlike for a file, because the replacement becomes an
        // undoable step named by the text. Both lambdas hold `fresh` by reference, so they depend
        // on being run before the edit call returns.
        const QList<model::EffectInstance> fresh = withoutIds(effects);
        if (m_ref.clip != 0) {
            return s->editClip(m_ref.clip, undoText, [&fresh](model::Clip &clip) {
                clip.rack.effects = fresh;
                return true;
            });
        }
        return s->editTrack(m_ref.track, undoText, [&fresh](model::Track &track) {
            track.rack.effects = fresh;
            return true;
        });
    }

    void beginGesture(const QString &undoText) override
    {
        model::Session *s = session();
        if (!s)
            return;
        // Only a begin that reached a session is counted, so the depth equals the number of ends
        // this target still owes.
        s->beginGesture(undoText);
        ++m_gestureDepth;
    }

    void endGesture() override
    {
        // An end without a counted begin is ignored; otherwise it could close a gesture that
        // someone else opened on the same session.
        if (m_gestureDepth == 0)
            return;
        // The depth drops even if the session has gone, so the destructor does not try to end the
        // same gesture again.
        --m_gestureDepth;
        if (model::Session *s = session(); s && s->inGesture())
            s->endGesture();
    }

    QString lastError() const override { return session() ? session()->lastError() : QString(); }

private:
    model::Session *session() const { return m_item ? m_item->session() : nullptr; }

    void onSessionChanged()
    {
        // The notice covers the whole session, so an edit of another track also arrives here. The
        // rack then equals the cached one and nothing is emitted.
        if (isValid()) {
            m_present = true;
            const model::EffectRack now = rack();
            if (!(now == m_cachedRack)) {
                // The cache is updated before the signal, so a receiver that changes the rack
                // again is compared with the new state and not the old one.
                m_cachedRack = now;
                emit rackChanged();
            }
            return;
        }
        // Without this test each later session change would report the missing owner again. If
        // undo brings the owner back, m_present becomes true and a second removal is reported as
        // well.
        if (!m_present)
            return;
        m_present = false;
        // With the cached effects cleared, an owner that returns with effects differs from the
        // cache and causes a rackChanged.
        m_cachedRack.effects.clear();
        emit rackChanged();
        emit gone();
    }

    QPointer<services::SessionItem> m_item;
    model::RackRef m_ref;
    model::EffectRack m_cachedRack;
    bool m_present = false;
    int m_gestureDepth = 0;
};

// A non-zero decimal id and nothing else: "12x", " 5" and "+5" name no owner.
quint64 parseOwnerId(const QString &text)
{
    if (text.isEmpty())
        return 0;
    // The digits are checked by hand because toULongLong also accepts a sign and surrounding
    // spaces.
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return 0;
    }
    bool ok = false;
    const quint64 id = text.toULongLong(&ok);
    // A number too large for 64 bits clears `ok` and gives 0, the same answer as for malformed
    // text. Leading zeros are accepted: "007" is 7.
    return ok ? id : 0;
}

} // namespace

RackTarget::RackTarget(QObject *parent)
    : QObject(parent)
{
}

bool isRackCapable(const core::EffectDescriptor &descriptor)
{
    // The catalog is asked by id, so a descriptor built elsewhere under an unknown id is refused.
    // The last test only checks that a processor factory is set; it does not call it.
    return core::EffectCatalog::instance().find(descriptor.id) && descriptor.realtime
           && bool(descriptor.makeProcessor);
}

RackTarget *makeWaveRackTarget(services::WaveItem *item, QObject *parent)
{
    return item ? new WaveRackTarget(item, parent) : nullptr;
}

RackTarget *makeSessionRackTarget(services::SessionItem *item, const model::RackRef &ref, QObject *parent)
{
    // Checks the form of the ref, not whether the owner exists: an id the session does not hold
    // gives a target whose isValid() is false, not a null pointer.
    if (!item || (ref.track == 0 && ref.clip == 0))
        return nullptr;
    return new SessionRackTarget(item, ref, parent);
}

RackTarget *makeRackTarget(QObject *item, const QString &scope, QObject *parent)
{
    if (!item)
        return nullptr;
    // A session item with this scope fails the cast, and the null result makes makeWaveRackTarget
    // return null too.
    if (scope == documentScope)
        return makeWaveRackTarget(qobject_cast<services::WaveItem *>(item), parent);
    auto *sessionItem = qobject_cast<services::SessionItem *>(item);
    if (!sessionItem)
        return nullptr;
    if (scope.startsWith(trackPrefix)) {
        const quint64 id = parseOwnerId(scope.mid(trackPrefix.size()));
        // The ref takes the track first and the clip second: "track:12" becomes {12, 0} and
        // "clip:12" below becomes {0, 12}. "track:" alone parses to 0 and gives null.
        return id != 0 ? makeSessionRackTarget(sessionItem, {id, 0}, parent) : nullptr;
    }
    if (scope.startsWith(clipPrefix)) {
        const quint64 id = parseOwnerId(scope.mid(clipPrefix.size()));
        return id != 0 ? makeSessionRackTarget(sessionItem, {0, id}, parent) : nullptr;
    }
    return nullptr;
}

QString rackScope(const RackTarget *target)
{
    if (!target)
        return {};
    switch (target->kind()) {
    case RackKind::Document:
        return documentScope;
    case RackKind::Track:
        return trackPrefix + QString::number(target->ownerId());
    case RackKind::Clip:
        return clipPrefix + QString::number(target->ownerId());
    }
    // Reached only by a kind outside the three listed; the switch has no default.
    return {};
}

} // namespace cv::ui::panels
