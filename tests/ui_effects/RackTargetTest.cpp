// The one door to a rack: a file's real-time rack (no history) and a track's or a clip's rack
// of a session (one undo step per change), read and changed through the same operations.
#include "EffectsFixture.h"

#include "model/Session.h"
#include "ui/panels/effects/RackSlotBinding.h"
#include "ui/panels/effects/RackTarget.h"

#include <QLabel>
#include <QSignalSpy>

#include <cmath>
#include <limits>
#include <memory>

using namespace cv;
using namespace cv::ui::panels;

namespace {

// Sets a single parameter; the target fills in the others when the effect is added.
core::ParamValues gain(double dB)
{
    core::ParamValues values;
    values.numbers.insert(QStringLiteral("gain"), dB);
    return values;
}

// Instance ids in rack order. They tell two instances of the same effect apart, which effectIds()
// cannot do.
QList<quint64> ids(const model::EffectRack &rack)
{
    QList<quint64> out;
    for (const model::EffectInstance &instance : rack.effects)
        out.append(instance.id);
    return out;
}

// Effect names in rack order, for checks after a load, when the instances have new ids that no
// test can foresee.
QStringList effectIds(const model::EffectRack &rack)
{
    QStringList out;
    for (const model::EffectInstance &instance : rack.effects)
        out.append(instance.effect);
    return out;
}

// Adds nothing to the shared fixture but gives these tests a group of their own. The targets are
// driven directly, without a panel, and googletest builds a new fixture for each test, so no rack
// carries over.
struct RackTargets : ::testing::Test, test::EffectsFixture {
};

} // namespace

TEST_F(RackTargets, ScopeTextsNameExactlyOneRackOfTheRightItem)
{
    services::WaveItem *wave = openTone();
    Multitrack m = multitrack();
    ASSERT_TRUE(wave && m.item);
    const QString track = QStringLiteral("track:%1").arg(m.track);
    const QString clip = QStringLiteral("clip:%1").arg(m.clip);
    // Kind 0 is a file, 1 a track and 2 a clip. The refused rows fix how strict the text is: it
    // must fit the type of item, match in case, and carry an id of plain digits that is not 0 and
    // fits 64 bits. 2^64 is refused instead of wrapping round to 0.
    const struct {
        QObject *item;
        QString scope;
        bool made;
        int kind;
        quint64 owner;
    } cases[] = {
        {wave, QStringLiteral("document"), true, 0, 0},
        {m.item, track, true, 1, m.track},
        {m.item, clip, true, 2, m.clip},
        {m.item, QStringLiteral("clip:7"), true, 2, 7}, // a clip that does not exist (yet)
        {nullptr, QStringLiteral("document"), false, 0, 0},
        {m.item, QStringLiteral("document"), false, 0, 0},
        {wave, track, false, 0, 0},
        {m.item, QStringLiteral("track:0"), false, 0, 0},
        {m.item, QStringLiteral("track:"), false, 0, 0},
        {m.item, QStringLiteral("track:12x"), false, 0, 0},
        {m.item, QStringLiteral("track:+5"), false, 0, 0},
        {m.item, QStringLiteral("track: 5"), false, 0, 0},
        {m.item, QStringLiteral("track:18446744073709551616"), false, 0, 0}, // 2^64
        {m.item, QStringLiteral("Track:5"), false, 0, 0},
        {m.item, QStringLiteral("Document"), false, 0, 0},
        {m.item, QString(), false, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.scope.toStdString());
        // The target belongs to the unique_ptr, as no parent is passed.
        std::unique_ptr<RackTarget> target(makeRackTarget(c.item, c.scope, nullptr));
        ASSERT_EQ(target != nullptr, c.made);
        if (!target)
            continue;
        EXPECT_EQ(int(target->kind()), c.kind);
        EXPECT_EQ(target->ownerId(), c.owner);
        EXPECT_EQ(target->item(), c.item);
        EXPECT_EQ(target->isSession(), c.kind != 0);
        // Reading the scope back matters because the text is what travels over the state bus to
        // name a rack; it has to lead to the same rack again.
        EXPECT_EQ(rackScope(target.get()), c.scope) << "the scope text reads back";
    }
    // The reference holds a track id and a clip id, with 0 for the one not meant. Both 0 names no
    // rack, so no target is made.
    EXPECT_EQ(makeSessionRackTarget(m.item, {0, 0}, nullptr), nullptr);
    EXPECT_EQ(makeSessionRackTarget(nullptr, {m.track, 0}, nullptr), nullptr);
    EXPECT_EQ(makeWaveRackTarget(nullptr, nullptr), nullptr);
    EXPECT_EQ(rackScope(nullptr), QString());

    // A target can be made for a clip that is not there. Existence is a matter for isValid(), so
    // callers must ask it as well as check for null. Such a target reads as a default rack and
    // refuses changes with a reason in lastError().
    std::unique_ptr<RackTarget> missing(makeRackTarget(m.item, QStringLiteral("clip:7"), nullptr));
    EXPECT_FALSE(missing->isValid());
    EXPECT_TRUE(missing->rack().effects.isEmpty());
    EXPECT_TRUE(missing->rack().preFader) << "the empty rack";
    EXPECT_EQ(missing->addEffect(QStringLiteral("amplify"), {}, -1, {}), 0u);
    EXPECT_FALSE(missing->lastError().isEmpty());
}

TEST_F(RackTargets, AFileRackInsertsMovesAndClampsAsAUserExpects)
{
    services::WaveItem *wave = openTone();
    ASSERT_TRUE(wave);
    std::unique_ptr<RackTarget> target(makeWaveRackTarget(wave, nullptr));
    EXPECT_EQ(target->displayName(), wave->displayName());
    EXPECT_EQ(target->sampleRate(), 48000);
    EXPECT_EQ(target->channelCount(), 2);

    // The order grows from a to a, b and then c, a, b. The preset name is only a label kept with
    // the instance; the gain comes from the values passed along.
    const quint64 a = target->addEffect(QStringLiteral("amplify"), gain(-3.0), -1, QStringLiteral("-3 dB Cut"));
    const quint64 b = target->addEffect(QStringLiteral("invert"), {}, 99, {});
    const quint64 c = target->addEffect(QStringLiteral("compressor"), {}, 0, {});
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(ids(target->rack()), (QList<quint64>{c, a, b})) << "-1 and 99 append, 0 inserts in front";
    const model::EffectInstance *amp = target->rack().effect(a);
    ASSERT_TRUE(amp);
    EXPECT_EQ(amp->params.number(QStringLiteral("gain")), -3.0);
    EXPECT_TRUE(amp->params.numbers.contains(QStringLiteral("link"))) << "completed to every parameter";
    EXPECT_EQ(amp->preset, QStringLiteral("-3 dB Cut"));

    // Refused before any change: unknown, offline-only (no real-time processor) and test effects.
    for (const char *id : {"noSuchEffect", "normalize", "reverse", "test.rows"}) {
        SCOPED_TRACE(id);
        // Both ways into the rack are tried, since a check in addEffect() alone would still let
        // replaceEffect() bring in an effect that cannot run in real time.
        EXPECT_EQ(target->addEffect(QString::fromLatin1(id), {}, -1, {}), 0u);
        EXPECT_FALSE(target->replaceEffect(a, QString::fromLatin1(id), {}, {}));
    }
    EXPECT_EQ(ids(target->rack()), (QList<quint64>{c, a, b}));

    // The spy starts here so that it counts the moves alone, not the insertions above.
    QSignalSpy changed(target.get(), &RackTarget::rackChanged);
    // The index is where the effect ends up, limited to the rack: 99 becomes 2 and -5 becomes 0.
    // Below zero this differs from addEffect(), where -1 means the end.
    EXPECT_TRUE(target->moveEffect(c, 99));
    EXPECT_EQ(ids(target->rack()), (QList<quint64>{a, b, c}));
    EXPECT_TRUE(target->moveEffect(b, -5));
    EXPECT_EQ(ids(target->rack()), (QList<quint64>{b, a, c}));
    EXPECT_EQ(changed.count(), 2);
    // a is already at index 1. The request counts as fulfilled, so the answer is true, but
    // rackChanged is not sent.
    EXPECT_TRUE(target->moveEffect(a, 1)) << "onto its own place";
    EXPECT_EQ(changed.count(), 2) << "and nothing stored";
    EXPECT_FALSE(target->moveEffect(4242, 0));

    // The rows depend on their order. Finite values are limited to 0 to 1, so 1.7 is stored as 1.0
    // and -0.2 as 0.0. NaN and infinity are refused, not limited, and the 0.0 expected there is
    // what the third row left behind.
    const struct {
        double given;
        double stored;
        bool accepted;
    } mixes[] = {{0.4, 0.4, true},
                 {1.7, 1.0, true},
                 {-0.2, 0.0, true},
                 {std::numeric_limits<double>::quiet_NaN(), 0.0, false},
                 {std::numeric_limits<double>::infinity(), 0.0, false}};
    for (const auto &mix : mixes) {
        SCOPED_TRACE(mix.given);
        EXPECT_EQ(target->setMix(a, mix.given), mix.accepted);
        EXPECT_EQ(target->rack().effect(a)->wetDry, mix.stored);
    }
    EXPECT_FALSE(target->setMix(4242, 0.5));

    EXPECT_TRUE(target->setBypass(a, true));
    // A replacement keeps the place of the instance in the rack: its id, the bypass set just above
    // and the mix of 0.0 from the last accepted row. The parameters and the preset name belong to
    // the effect and are exchanged.
    EXPECT_TRUE(target->replaceEffect(a, QStringLiteral("pan"), {}, QStringLiteral("Centre")));
    const model::EffectInstance *replaced = target->rack().effect(a);
    ASSERT_TRUE(replaced) << "the instance keeps its id";
    EXPECT_EQ(replaced->effect, QStringLiteral("pan"));
    EXPECT_TRUE(replaced->bypass);
    EXPECT_EQ(replaced->wetDry, 0.0);
    EXPECT_FALSE(replaced->params.numbers.contains(QStringLiteral("gain"))) << "the new effect's parameters";

    // The rack handed in has no effects at all. Only its pre-fader switch, bypass and two gains
    // are taken over, so a caller can pass a rack filled with nothing but settings.
    model::EffectRack options;
    options.preFader = false;
    options.bypass = true;
    options.inputGainDb = -6.0;
    options.outputGainDb = 3.0;
    EXPECT_TRUE(target->setRackOptions(options));
    const model::EffectRack rack = target->rack();
    EXPECT_EQ(ids(rack), (QList<quint64>{b, a, c})) << "options never touch the effects";
    EXPECT_FALSE(rack.preFader);
    EXPECT_TRUE(rack.bypass);
    EXPECT_EQ(rack.inputGainDb, -6.0);
    EXPECT_EQ(rack.outputGainDb, 3.0);

    EXPECT_TRUE(target->removeEffect(b));
    // The id is gone after the first removal, so a second one is refused.
    EXPECT_FALSE(target->removeEffect(b));
    // A file's rack has no history to group changes in, so a gesture does nothing here, yet
    // callers may use one without asking what kind of rack they have. lastError() is empty even
    // though a removal has just been refused.
    target->beginGesture(QStringLiteral("ignored"));
    target->endGesture();
    EXPECT_EQ(target->lastError(), QString());
}

TEST_F(RackTargets, AFullFileRackRefusesTheSeventeenthEffect)
{
    services::WaveItem *wave = openTone();
    std::unique_ptr<RackTarget> target(makeWaveRackTarget(wave, nullptr));
    for (int i = 0; i < model::EffectRack::kMaxEffects; ++i)
        ASSERT_NE(target->addEffect(QStringLiteral("invert"), {}, -1, {}), 0u) << i;
    const model::EffectRack full = target->rack();
    QSignalSpy changed(target.get(), &RackTarget::rackChanged);
    // Index 0 is asked for, so a target that made room by pushing the last effect out would be
    // caught. The rack must equal the copy taken before, and no change is reported.
    EXPECT_EQ(target->addEffect(QStringLiteral("amplify"), {}, 0, {}), 0u);
    EXPECT_EQ(target->rack(), full);
    EXPECT_EQ(changed.count(), 0);
}

TEST_F(RackTargets, ReplacingAFileRackThatHoldsEffectsAsksFirstSinceNothingBringsItBack)
{
    services::WaveItem *wave = openTone();
    std::unique_ptr<RackTarget> target(makeWaveRackTarget(wave, nullptr));
    const quint64 kept = target->addEffect(QStringLiteral("amplify"), gain(-6.0), -1, {});
    target->addEffect(QStringLiteral("invert"), {}, -1, {});
    // The binding gets a second target for the same file. Both work on the one rack of that file,
    // so a change made through target reaches the binding.
    RackSlotBinding binding(makeWaveRackTarget(wave, nullptr), kept, nullptr);
    QSignalSpy gone(&binding, &EffectBinding::gone);

    model::EffectInstance preset;
    preset.id = kept; // an id handed in is never kept
    preset.effect = QStringLiteral("pan");
    // Refusal comes first because it leaves the rack alone; the accepted pass then starts from the
    // same two effects, and the question can name the same number both times.
    for (const bool agree : {false, true}) {
        SCOPED_TRACE(agree);
        QString question;
        // The hook captures this pass's variables by reference, so it must not outlive the pass.
        // It is set anew in each one and replaced after the loop before the next question.
        test::EffectsHooks::answer = [&](QDialog *dialog) {
            // The text is copied while the dialog is open and checked after setEffects() has
            // returned. Button 0 agrees and button 1 declines.
            question = dialog->findChild<QLabel *>(QStringLiteral("messageText"))->text();
            return agree ? QStringLiteral("messageButton0") : QStringLiteral("messageButton1");
        };
        const model::EffectRack before = target->rack();
        EXPECT_EQ(target->setEffects({preset, preset}, QStringLiteral("Load Rack Preset")), agree);
        // takeLast() also removes the entry, so each check sees only its own question and the list
        // is empty again for the last check of this test.
        EXPECT_EQ(test::EffectsHooks::asked.takeLast(), QStringLiteral("Load Rack Preset"));
        EXPECT_TRUE(question.contains(wave->displayName())) << question.toStdString();
        EXPECT_TRUE(question.contains(QStringLiteral("2 effects"))) << question.toStdString();
        if (!agree) {
            EXPECT_EQ(target->rack(), before) << "declined: the rack stays";
            EXPECT_EQ(gone.count(), 0);
        }
    }
    const model::EffectRack rack = target->rack();
    // The same instance was passed twice with the id of an existing one. Both copies get new ids,
    // different from each other, from 0 and from kept; otherwise the binding would go on with an
    // effect it was not made for.
    EXPECT_EQ(effectIds(rack), (QStringList{QStringLiteral("pan"), QStringLiteral("pan")}));
    EXPECT_FALSE(ids(rack).contains(kept));
    EXPECT_NE(rack.effects[0].id, rack.effects[1].id);
    EXPECT_NE(rack.effects[0].id, 0u);
    EXPECT_EQ(gone.count(), 1) << "the binding of a replaced instance ends";

    test::EffectsHooks::answer = [](QDialog *) { return QStringLiteral("messageButton0"); };
    // Removing all effects is setEffects() with an empty list, and it asks like a load, because
    // the effects are lost in the same way.
    EXPECT_TRUE(target->setEffects({}, QStringLiteral("Remove All Effects")));
    EXPECT_EQ(test::EffectsHooks::asked.takeLast(), QStringLiteral("Remove All Effects"));
    EXPECT_TRUE(target->rack().effects.isEmpty());

    // Nothing to lose: an empty rack is filled without a question.
    test::EffectsHooks::answer = nullptr;
    EXPECT_TRUE(target->setEffects({preset}, QStringLiteral("Load Rack Preset")));
    EXPECT_TRUE(test::EffectsHooks::asked.isEmpty());
    EXPECT_EQ(effectIds(target->rack()), QStringList{QStringLiteral("pan")});
}

TEST_F(RackTargets, AFileRackEndsWithItsFile)
{
    services::WaveItem *wave = openTone(1);
    std::unique_ptr<RackTarget> target(makeWaveRackTarget(wave, nullptr));
    EXPECT_EQ(target->channelCount(), 1);
    const quint64 id = target->addEffect(QStringLiteral("amplify"), {}, -1, {});
    QSignalSpy gone(target.get(), &RackTarget::gone);
    // The close question is answered with Discard, so the file goes whatever state the rack left
    // it in.
    ASSERT_TRUE(session->close(wave, [](services::OpenItem *, bool) { return services::CloseAnswer::Discard; }).ok);
    EXPECT_EQ(gone.count(), 1);
    EXPECT_FALSE(target->isValid());
    EXPECT_EQ(target->item(), nullptr);
    EXPECT_EQ(target->displayName(), QString());
    EXPECT_TRUE(target->rack().effects.isEmpty());
    // Without a file the target falls back to 48000 Hz and two channels. The file had one channel,
    // so the 2 shows that the old format is not remembered.
    EXPECT_EQ(target->sampleRate(), 48000);
    EXPECT_EQ(target->channelCount(), 2);
    // Changes through a target that has lost its file are refused with 0 or false. The caller may
    // therefore keep the target for a while after gone and need not guard each call.
    EXPECT_EQ(target->addEffect(QStringLiteral("amplify"), {}, -1, {}), 0u);
    EXPECT_FALSE(target->setParams(id, {}, {}));
    EXPECT_FALSE(target->setMix(id, 0.5));
    EXPECT_FALSE(target->setEffects({}, {}));
}

TEST_F(RackTargets, EverySessionRackChangeIsOneUndoStepWithItsText)
{
    Multitrack m = multitrack();
    ASSERT_TRUE(m.item);
    // Both kinds of session rack go through the same steps. The history index is read anew in each
    // pass, as the second pass starts from the history the first one left.
    for (const bool clipRack : {false, true}) {
        SCOPED_TRACE(clipRack);
        const model::RackRef ref = clipRack ? model::RackRef{0, m.clip} : model::RackRef{m.track, 0};
        std::unique_ptr<RackTarget> target(makeSessionRackTarget(m.item, ref, nullptr));
        EXPECT_TRUE(target->isValid());
        model::Session *s = m.model();
        const int before = s->historyIndex();
        QStringList texts;
        // The undo text is read right after each change, so the list shows one text per operation;
        // its size is then the number of steps the history must have grown by, here 10.
        const auto step = [&](bool ok) {
            EXPECT_TRUE(ok) << target->lastError().toStdString();
            texts.append(s->undoText());
        };
        // 60 dB lies above the range of the parameter and is stored as 48. The change still
        // succeeds, so callers should read the value back and not count on the one they passed.
        const quint64 a = target->addEffect(QStringLiteral("amplify"), gain(60.0), -1, {});
        step(a != 0);
        EXPECT_EQ(target->rack().effect(a)->params.number(QStringLiteral("gain")), 48.0) << "clamped to +48 dB";
        // b goes in front, giving b, a. That makes the move of a to index 0 further down a real
        // change, which leaves a step.
        const quint64 b = target->addEffect(QStringLiteral("invert"), {}, 0, {});
        step(b != 0);
        step(target->setParams(a, gain(-6.0), QStringLiteral("-6 dB Cut")));
        step(target->setBypass(a, true));
        step(target->setMix(a, 0.25));
        // The refused mix must not leave an empty step, which the total at the end would also
        // count.
        const int mixed = s->historyIndex();
        EXPECT_FALSE(target->setMix(a, std::numeric_limits<double>::quiet_NaN())) << "refused as on a file's rack";
        EXPECT_EQ(s->historyIndex(), mixed);
        EXPECT_EQ(target->rack().effect(a)->wetDry, 0.25);
        step(target->moveEffect(a, 0));
        step(target->replaceEffect(b, QStringLiteral("pan"), {}, {}));
        model::EffectRack options;
        options.outputGainDb = -3.0;
        step(target->setRackOptions(options));
        step(target->removeEffect(b));
        model::EffectInstance preset;
        preset.effect = QStringLiteral("invert");
        // The id of an instance still in the rack is handed in on purpose; it must not be taken
        // over.
        preset.id = a;
        step(target->setEffects({preset}, QStringLiteral("Load Rack Preset")));
        EXPECT_EQ(texts, (QStringList{QStringLiteral("Add Effect"), QStringLiteral("Add Effect"),
                                      QStringLiteral("Edit Effect"), QStringLiteral("Bypass Effect"),
                                      QStringLiteral("Effect Mix"), QStringLiteral("Reorder Effects"),
                                      QStringLiteral("Replace Effect"), QStringLiteral("Rack Settings"),
                                      QStringLiteral("Remove Effect"), QStringLiteral("Load Rack Preset")}));
        EXPECT_EQ(s->historyIndex(), before + texts.size());
        EXPECT_TRUE(test::EffectsHooks::asked.isEmpty()) << "a session rack is undoable: no question";
        const model::EffectRack rack = target->rack();
        ASSERT_EQ(rack.effects.size(), 1);
        EXPECT_NE(rack.effects[0].id, a) << "a rack preset gets fresh ids";
        EXPECT_NE(rack.effects[0].id, 0u);
        // Undoing the load alone brings back the rack as it stood after b was removed, with only
        // the amplify effect in it.
        ASSERT_TRUE(s->undo());
        EXPECT_EQ(target->rack().effects.size(), 1);
        EXPECT_EQ(target->rack().effects[0].effect, QStringLiteral("amplify"));
    }
}

TEST_F(RackTargets, AFullSessionRackRefusesWithTheModelsReason)
{
    Multitrack m = multitrack();
    std::unique_ptr<RackTarget> target(makeSessionRackTarget(m.item, {0, m.clip}, nullptr));
    for (int i = 0; i < model::EffectRack::kMaxEffects; ++i)
        ASSERT_NE(target->addEffect(QStringLiteral("invert"), {}, -1, {}), 0u) << target->lastError().toStdString();
    EXPECT_EQ(target->addEffect(QStringLiteral("invert"), {}, -1, {}), 0u);
    // The text is the model's own refusal passed on by the target, worded differently from the
    // message the panel shows for a full rack.
    EXPECT_EQ(target->lastError(), QStringLiteral("A rack holds at most 16 effects."));
    EXPECT_EQ(target->rack().effects.size(), 16);
}

TEST_F(RackTargets, ASessionTargetReportsChangesOfItsOwnRackAndItsDisappearance)
{
    Multitrack m = multitrack();
    std::unique_ptr<RackTarget> target(makeSessionRackTarget(m.item, {0, m.clip}, nullptr));
    QSignalSpy changed(target.get(), &RackTarget::rackChanged);
    QSignalSpy gone(target.get(), &RackTarget::gone);
    QStringList order;
    // The spies count each signal separately; only a shared list can show which of the two came
    // first.
    QObject::connect(target.get(), &RackTarget::rackChanged, [&] { order.append(QStringLiteral("changed")); });
    QObject::connect(target.get(), &RackTarget::gone, [&] { order.append(QStringLiteral("gone")); });

    // Neither edit touches the effects or rack settings of the clip, though the second changes the
    // clip itself. The target reports a change only when its own rack differs from before.
    ASSERT_TRUE(m.model()->setTrackName(m.otherTrack, QStringLiteral("Other")));
    ASSERT_TRUE(m.model()->setClipGain({m.clip}, -3.0));
    EXPECT_EQ(changed.count(), 0) << "edits that leave the rack equal";
    ASSERT_NE(target->addEffect(QStringLiteral("amplify"), {}, -1, {}), 0u);
    EXPECT_EQ(changed.count(), 1);

    order.clear();
    // The rack first turns empty, which is reported as a change, and then the target is reported
    // gone. A listener that redraws on the first signal therefore already reads an empty rack.
    ASSERT_TRUE(m.model()->deleteClips({m.clip}));
    EXPECT_EQ(order, (QStringList{QStringLiteral("changed"), QStringLiteral("gone")}));
    EXPECT_FALSE(target->isValid());
    EXPECT_TRUE(target->rack().effects.isEmpty());
    ASSERT_TRUE(m.model()->setTrackName(m.otherTrack, QStringLiteral("Again")));
    EXPECT_EQ(order.size(), 2) << "nothing more while it is gone";

    // Undoing the deletion brings the rack back, and a second deletion is reported again.
    order.clear();
    // The rename came after the deletion, so it has to be undone first.
    ASSERT_TRUE(m.model()->undo()); // the name
    ASSERT_TRUE(m.model()->undo()); // the deletion
    EXPECT_TRUE(target->isValid());
    // For a clip or track, gone is not final. The target becomes valid again when an undo restores
    // its owner, and rackChanged is the only signal of it, so a listener should ask isValid()
    // there and not drop the target for good.
    EXPECT_EQ(order, (QStringList{QStringLiteral("changed")}));
    EXPECT_EQ(target->rack().effects.size(), 1);
    ASSERT_TRUE(m.model()->deleteClips({m.clip}));
    EXPECT_EQ(order, (QStringList{QStringLiteral("changed"), QStringLiteral("changed"), QStringLiteral("gone")}));
    EXPECT_EQ(gone.count(), 2);
}

TEST_F(RackTargets, ASessionTargetEndsWithItsItem)
{
    Multitrack m = multitrack();
    std::unique_ptr<RackTarget> target(makeSessionRackTarget(m.item, {m.track, 0}, nullptr));
    QSignalSpy gone(target.get(), &RackTarget::gone);
    // Closing the session is final, unlike deleting the clip: the item itself is gone, so the
    // target has nothing left to come back to.
    ASSERT_TRUE(session->close(m.item, [](services::OpenItem *, bool) { return services::CloseAnswer::Discard; }).ok);
    EXPECT_EQ(gone.count(), 1);
    EXPECT_FALSE(target->isValid());
    EXPECT_EQ(target->item(), nullptr);
    EXPECT_EQ(target->sampleRate(), 48000);
    EXPECT_EQ(target->channelCount(), 2);
    // Read before the refused setEffects() below, so this shows that losing the item is not itself
    // recorded as an error.
    EXPECT_EQ(target->lastError(), QString());
    EXPECT_FALSE(target->setEffects({}, QStringLiteral("Remove All Effects")));
    // A gesture begun after the session is gone must pass without touching it.
    target->beginGesture(QStringLiteral("Nothing"));
    target->endGesture();
}

TEST_F(RackTargets, SessionRacksAreNamedAfterTheirTrackOrClip)
{
    Multitrack m = multitrack();
    model::Session *s = m.model();
    ASSERT_TRUE(s->setTrackName(m.track, QStringLiteral("Vocals")));
    std::unique_ptr<RackTarget> track(makeSessionRackTarget(m.item, {m.track, 0}, nullptr));
    EXPECT_EQ(track->displayName(), QStringLiteral("Vocals"));
    EXPECT_EQ(track->sampleRate(), s->data()->settings.sampleRate);
    EXPECT_EQ(track->channelCount(), 2);

    // A medium at ".../take 3.final.wav" names its clip "take 3.final": only the last suffix goes.
    model::MediaRef take;
    // The clip gets no name of its own here, so the name can only come from the path. The second
    // dot shows that the cut is made at the last one.
    take.path = file(QStringLiteral("take 3.final.wav"));
    take.frames = 48000;
    take.channels = 1;
    take.sampleRate = 48000;
    const core::Id takeMedia = s->addMedia(take);
    const core::Id takeClip = s->addMediaClip(m.otherTrack, takeMedia, 0, 0, 4800);
    ASSERT_NE(takeClip, 0u) << s->lastError().toStdString();
    std::unique_ptr<RackTarget> clip(makeSessionRackTarget(m.item, {0, takeClip}, nullptr));
    EXPECT_EQ(clip->displayName(), QStringLiteral("take 3.final"));
    // A name set on the clip wins over the file name, and the same target shows it at once, so the
    // name is looked up at each call and not kept from when the target was made.
    ASSERT_TRUE(s->setClipName(takeClip, QStringLiteral("Chorus")));
    EXPECT_EQ(clip->displayName(), QStringLiteral("Chorus"));

    model::MediaRef nameless;
    nameless.kind = model::MediaKind::Block; // recorded audio held in a block: no path to name it
    nameless.blockToken = QStringLiteral("take");
    nameless.frames = 48000;
    nameless.channels = 1;
    nameless.sampleRate = 48000;
    const core::Id namelessMedia = s->addMedia(nameless);
    const core::Id namelessClip = s->addMediaClip(m.otherTrack, namelessMedia, 24000, 0, 4800);
    ASSERT_NE(namelessClip, 0u) << s->lastError().toStdString();
    std::unique_ptr<RackTarget> bare(makeSessionRackTarget(m.item, {0, namelessClip}, nullptr));
    // With neither a name nor a path, the id serves as the last resort, so an existing clip always
    // has something to show. An empty name, as checked next, means the clip does not exist.
    EXPECT_EQ(bare->displayName(), QStringLiteral("Clip %1").arg(namelessClip));

    std::unique_ptr<RackTarget> missing(makeSessionRackTarget(m.item, {0, 99999}, nullptr));
    EXPECT_EQ(missing->displayName(), QString());
    EXPECT_EQ(missing->channelCount(), 2);
}

TEST_F(RackTargets, AnInterruptedGestureStillClosesWhenTheTargetGoes)
{
    Multitrack m = multitrack();
    model::Session *s = m.model();
    // The unique_ptr owns only the QPointer, and a QPointer does not own what it points to. The
    // delete below is therefore the one that ends the target.
    auto target = std::make_unique<QPointer<RackTarget>>(makeSessionRackTarget(m.item, {m.track, 0}, nullptr));
    RackTarget *t = target->data();
    const quint64 id = t->addEffect(QStringLiteral("amplify"), {}, -1, {});
    // Read after the insertion, so that only the steps of the gesture are counted.
    const int before = s->historyIndex();
    t->beginGesture(QStringLiteral("Edit Gain"));
    // Gestures nest: the inner text is dropped, the outer one names the undo step, and the session
    // stays in the gesture until each begin has been matched.
    t->beginGesture(QStringLiteral("nested"));
    t->setParams(id, gain(-1.0), {});
    t->setParams(id, gain(-2.0), {});
    t->endGesture();
    EXPECT_TRUE(s->inGesture()) << "one of two levels closed";
    // One level is still open. Deleting the target has to close it, or the session would stay in
    // the gesture and later edits would be merged into it.
    delete t;
    EXPECT_FALSE(s->inGesture());
    // The two changes to -1 and -2 dB make one step under the outer text, and the last value is
    // kept: an interrupted gesture is completed, not rolled back.
    EXPECT_EQ(s->historyIndex(), before + 1);
    EXPECT_EQ(s->undoText(), QStringLiteral("Edit Gain"));
    EXPECT_EQ(s->data()->track(m.track)->rack.effect(id)->params.number(QStringLiteral("gain")), -2.0);
}
