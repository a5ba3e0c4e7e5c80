// The handle every editor holds: values read and written by parameter id, gestures that make
// one undo step of a run of writes, an instance in memory and an instance in a rack slot.
#include "EffectsFixture.h"

#include "core/EffectCatalog.h"
#include "model/Session.h"
#include "ui/panels/effects/MemoryBinding.h"
#include "ui/panels/effects/RackSlotBinding.h"
#include "ui/panels/effects/RackTarget.h"

#include <QSignalSpy>

#include <limits>
#include <memory>

using namespace cv;
using namespace cv::ui::panels;

namespace {

// The id of the effect most tests here edit. They rely on it having the numbers flag, mode, taps,
// level and depth, the curve shape and the data blob print, with level at 0 and taps at 2 by
// default.
const QString bindingRows = QStringLiteral("test.rows");

// Counts the two notices of one binding apart: valuesChanged for parameters, stateChanged for
// things like the preset name, bypass and mix. The spies connect on construction, so whatever was
// written to the binding earlier is not counted.
struct Signals {
    QSignalSpy values;
    QSignalSpy state;
    explicit Signals(EffectBinding *binding)
        : values(binding, &EffectBinding::valuesChanged), state(binding, &EffectBinding::stateChanged)
    {
    }
    // Both counts keep adding up until this is called, so a step that expects an exact number
    // either clears first or counts on from the step before.
    void clear()
    {
        values.clear();
        state.clear();
    }
};

struct Bindings : ::testing::Test, test::EffectsFixture {
};

} // namespace

// GestureLog writes down each hook call as text, so the nesting can be read from the list. Depth
// goes 0, 1, 2, 1, 0: only the step from 0 to 1 logs a start, with the text "A", and only the step
// from 1 to 0 logs a finish. "B" is never logged.
TEST_F(Bindings, OnlyTheOutermostGestureReachesTheHooksWithItsText)
{
    test::GestureLog binding(bindingRows, nullptr);
    // An end with nothing open must not take the depth below zero. The depth of 2 after the two
    // begins below would otherwise come out as 1.
    binding.endGesture();
    EXPECT_TRUE(binding.calls.isEmpty()) << "nothing open";
    binding.beginGesture(QStringLiteral("A"));
    binding.beginGesture(QStringLiteral("B"));
    EXPECT_EQ(binding.gestureDepth(), 2);
    binding.endGesture();
    binding.endGesture();
    // One end more than there were begins: it must add no second "finish" to the log.
    binding.endGesture();
    EXPECT_EQ(binding.calls, (QStringList{QStringLiteral("start A"), QStringLiteral("finish")}));
    EXPECT_EQ(binding.gestureDepth(), 0);

    // For an effect the catalog lacks, the begin itself is refused. The depth stays 0, so the end
    // that follows has nothing to close and neither hook runs.
    test::GestureLog missing(QStringLiteral("noSuchEffect"), nullptr);
    missing.beginGesture(QStringLiteral("A"));
    EXPECT_EQ(missing.gestureDepth(), 0);
    missing.endGesture();
    EXPECT_TRUE(missing.calls.isEmpty());
}

TEST_F(Bindings, ANumberIsClampedByItsKindAndWrittenOnlyWhenItChanges)
{
    MemoryBinding binding(bindingRows, nullptr);
    ASSERT_TRUE(binding.isValid());
    Signals spy(&binding);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char *id;
        double given;
        // Compared exactly, which also works for the NaN row because the default is stored there
        // and not the NaN, which would equal nothing.
        double stored;
        // Whether valuesChanged is expected once, or not at all because the clamped number equals
        // the one already held.
        bool written;
    } cases[] = {
        {"flag", 0.7, 1.0, true},    // a toggle rounds
        {"mode", 2.6, 2.0, true},    // a choice rounds, then stays in 0..2
        {"mode", 7.0, 2.0, false},   // already 2
        {"taps", 3.4, 3.0, true},    // an integer rounds
        {"taps", 3.0, 3.0, false},   // already there
        {"level", 30.0, 24.0, true}, // the range
        {"level", nan, 0.0, true},   // not a number: the default
        {"depth", -5.0, 0.0, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.id) + " " + std::to_string(c.given));
        spy.clear();
        binding.setValue(QString::fromLatin1(c.id), c.given);
        EXPECT_EQ(binding.value(QString::fromLatin1(c.id)), c.stored);
        EXPECT_EQ(spy.values.count(), c.written ? 1 : 0);
    }

    // Curves, data and ids the effect does not have are not numbers to set.
    const core::ParamValues before = binding.state();
    // The whole state is compared, not just the three ids, so a stray number filed under the name
    // of a curve or blob would show up too.
    spy.clear();
    binding.setValues({{QStringLiteral("shape"), 1.0}, {QStringLiteral("print"), 1.0}, {QStringLiteral("nope"), 1.0}});
    EXPECT_EQ(binding.state(), before);
    EXPECT_EQ(spy.values.count(), 0);
    EXPECT_EQ(binding.value(QStringLiteral("nope")), 0.0);

    // A number not stored yet is written even at its default.
    core::ParamValues partial = binding.state();
    partial.numbers.remove(QStringLiteral("level"));
    // setState keeps the gap as it is, unlike loadState, which fills missing parameters from the
    // defaults. If it filled this one, the write of 0.0 below would be no change and would give no
    // signal.
    binding.setState(partial, {});
    EXPECT_EQ(binding.value(QStringLiteral("level")), 0.0) << "the default stands in";
    // Drops what setState signalled, so the count below belongs to the write alone.
    spy.clear();
    binding.setValue(QStringLiteral("level"), 0.0);
    EXPECT_EQ(spy.values.count(), 1);
    EXPECT_TRUE(binding.state().numbers.contains(QStringLiteral("level")));
}

// A preset name holds only as long as the values are the ones loaded with it. loadState changes
// values and name together and gives one signal of each kind; so does the later edit, since it
// changes a number and drops the name.
TEST_F(Bindings, AHandEditAfterAPresetClearsItsName)
{
    MemoryBinding binding(bindingRows, nullptr);
    Signals spy(&binding);
    // Names level only, so every other parameter has to come from the defaults.
    core::ParamValues loud;
    loud.numbers.insert(QStringLiteral("level"), 12.0);
    binding.loadState(loud, QStringLiteral("Loud"));
    EXPECT_EQ(spy.values.count(), 1);
    EXPECT_EQ(spy.state.count(), 1);
    EXPECT_EQ(binding.presetName(), QStringLiteral("Loud"));
    EXPECT_EQ(binding.value(QStringLiteral("taps")), 2.0) << "completed by the defaults";

    spy.clear();
    binding.loadState(loud, QStringLiteral("Loud"));
    EXPECT_EQ(spy.values.count() + spy.state.count(), 0) << "the same values and name: nothing";

    // The spy was cleared before the repeated load, which gave no signals, so both counts here
    // come from this one edit.
    binding.setValue(QStringLiteral("level"), 6.0);
    EXPECT_EQ(spy.values.count(), 1);
    EXPECT_EQ(spy.state.count(), 1);
    EXPECT_EQ(binding.presetName(), QString());

    spy.clear();
    binding.setBypassed(true);
    // Setting the bypass it already has must stay silent: the two calls give one stateChanged.
    binding.setBypassed(true);
    EXPECT_TRUE(binding.isBypassed());
    EXPECT_EQ(spy.state.count(), 1);
    binding.setMix(0.3);
    EXPECT_EQ(binding.mix(), 1.0) << "an instance in memory has no mix";
    // The format describes the audio, not the effect, so it changes without a valuesChanged.
    binding.setFormat(44100, 6);
    EXPECT_EQ(binding.sampleRate(), 44100);
    EXPECT_EQ(binding.channelCount(), 6);
    EXPECT_EQ(spy.values.count(), 0);
    EXPECT_EQ(binding.instanceKey(), 0u);
    EXPECT_EQ(binding.contextName(), QStringLiteral("dialog"));
    EXPECT_EQ(binding.readout(QStringLiteral("gainReduction")), 0.0);
}

// Empty means different things for the two kinds: an emptied curve stays in the state as an empty
// entry, while an emptied blob loses its entry. Writing an id of the wrong kind stores nothing.
TEST_F(Bindings, CurvesAndDataAreStoredAsGivenAndAnEmptyPrintIsRemoved)
{
    MemoryBinding binding(bindingRows, nullptr);
    Signals spy(&binding);
    binding.setPoints(QStringLiteral("shape"), {});
    EXPECT_EQ(spy.values.count(), 0) << "an empty curve where none was";
    const QList<QPointF> points{{0.0, 1.0}, {0.5, 0.25}};
    binding.setPoints(QStringLiteral("shape"), points);
    // The same points again are no change, so the two calls give one signal.
    binding.setPoints(QStringLiteral("shape"), points);
    EXPECT_EQ(spy.values.count(), 1);
    EXPECT_EQ(binding.points(QStringLiteral("shape")), points);
    binding.setPoints(QStringLiteral("shape"), {});
    EXPECT_EQ(spy.values.count(), 2);
    EXPECT_TRUE(binding.state().curves.contains(QStringLiteral("shape"))) << "an empty curve is kept";
    binding.setPoints(QStringLiteral("level"), points);
    EXPECT_FALSE(binding.state().curves.contains(QStringLiteral("level"))) << "not a curve parameter";

    spy.clear();
    binding.setData(QStringLiteral("print"), QByteArray("noise"));
    EXPECT_EQ(binding.data(QStringLiteral("print")), QByteArray("noise"));
    binding.setData(QStringLiteral("print"), {});
    EXPECT_FALSE(binding.state().data.contains(QStringLiteral("print")));
    // One signal for storing the blob and one for removing it.
    EXPECT_EQ(spy.values.count(), 2);
    binding.setData(QStringLiteral("shape"), QByteArray("x"));
    EXPECT_TRUE(binding.state().data.isEmpty()) << "not a data parameter";
}

// Shared blobs are equal without reading them; blobs apart are still compared by their bytes.
TEST_F(Bindings, ValuesCompareDataBlobsByTheirBytes)
{
    const QByteArray print(1 << 20, 'n');
    // Building from pointer and size copies the bytes into a buffer of its own. A plain assignment
    // would share the buffer of `print`, and the case of equal bytes in separate buffers would not
    // be tested.
    const QByteArray copy(print.constData(), print.size());
    QByteArray lastByte = copy;
    // Writing through the index detaches lastByte from the buffer it shares with `copy`, so `copy`
    // still equals `print`. The change sits in the very last byte, where a comparison that looks
    // at only the size or the beginning would miss it.
    lastByte[lastByte.size() - 1] = 'm';
    // level is always inserted, so two results differ in their blobs alone unless another level is
    // passed.
    const auto values = [](std::initializer_list<std::pair<const char *, QByteArray>> blobs, double level = 0.0) {
        core::ParamValues v;
        v.numbers.insert(QStringLiteral("level"), level);
        for (const auto &[id, bytes] : blobs)
            v.data.insert(QString::fromLatin1(id), bytes);
        return v;
    };
    const core::ParamValues base = values({{"print", print}});
    const struct {
        const char *name;
        core::ParamValues other;
        bool same;
    } cases[] = {
        {"the same blob", values({{"print", print}}), true},
        {"an equal copy", values({{"print", copy}}), true},
        {"the last byte differs", values({{"print", lastByte}}), false},
        {"another key", values({{"impulse", print}}), false},
        {"one blob more", values({{"print", print}, {"impulse", print}}), false},
        {"no blob", values({}), false},
        {"a number differs", values({{"print", print}}, 1.0), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(base == c.other, c.same);
        // Asked both ways round, because a comparison that walks only the left side's keys would
        // call {print} equal to {print, impulse} and notice the extra blob only when swapped.
        EXPECT_EQ(c.other == base, c.same);
    }

    MemoryBinding binding(bindingRows, nullptr);
    // Stored before the spies exist, so this first change is not counted.
    binding.setState(base, QString());
    Signals spy(&binding);
    // The same comparison seen from a binding: equal bytes in another buffer are no change, while
    // the differing last byte below is one.
    binding.setState(values({{"print", copy}}), QString());
    EXPECT_EQ(spy.values.count(), 0);
    binding.setState(values({{"print", lastByte}}), QString());
    EXPECT_EQ(spy.values.count(), 1);
}

// An invalid binding can still be called: reads give empty or zero results, and writes of each
// kind are dropped without a signal.
TEST_F(Bindings, AnEffectTheCatalogLacksIsNoInstanceToEdit)
{
    MemoryBinding binding(QStringLiteral("noSuchEffect"), nullptr);
    Signals spy(&binding);
    EXPECT_FALSE(binding.isValid());
    EXPECT_EQ(binding.descriptor(), nullptr);
    EXPECT_EQ(binding.state(), core::ParamValues());
    binding.setValue(QStringLiteral("gain"), 3.0);
    binding.loadState({}, QStringLiteral("Name"));
    binding.setData(QStringLiteral("print"), QByteArray("x"));
    EXPECT_EQ(binding.state(), core::ParamValues());
    EXPECT_EQ(spy.values.count() + spy.state.count(), 0);
    EXPECT_EQ(binding.readout(QStringLiteral("gainReduction")), 0.0);
    EXPECT_EQ(binding.findParameter(QStringLiteral("gain")), nullptr);
}

// The binding holds on to the key of its instance. Moving the slot or editing its neighbour leaves
// it alone, but putting another effect under the same key ends it for good.
TEST_F(Bindings, ASlotBindingFollowsItsInstanceByKeyNotByPlace)
{
    services::WaveItem *wave = openTone();
    RackTarget *target = makeWaveRackTarget(wave, nullptr);
    const quint64 first = target->addEffect(QStringLiteral("invert"), {}, -1, {});
    const quint64 bound = target->addEffect(QStringLiteral("amplify"), {}, -1, {});
    // A second target on the same file's rack, kept by the test. Changes through it reach the
    // binding as edits made elsewhere, and it lets the test read what the rack really stores.
    std::unique_ptr<RackTarget> rack(makeWaveRackTarget(wave, nullptr));
    RackSlotBinding binding(target, bound, nullptr);
    EXPECT_EQ(target->parent(), &binding) << "the binding owns its target";
    ASSERT_TRUE(binding.isValid());
    EXPECT_EQ(binding.descriptor()->id, QStringLiteral("amplify"));
    EXPECT_EQ(binding.instanceKey(), bound);
    EXPECT_EQ(binding.contextName(), QStringLiteral("document"));
    EXPECT_EQ(binding.channelCount(), 2);
    Signals spy(&binding);
    QSignalSpy gone(&binding, &EffectBinding::gone);

    ASSERT_TRUE(rack->moveEffect(bound, 0));
    ASSERT_TRUE(rack->setParams(first, {}, QStringLiteral("Other")));
    EXPECT_TRUE(binding.isValid());
    EXPECT_EQ(spy.values.count() + spy.state.count(), 0) << "moves and other slots change nothing here";

    // Writes go to the rack and come back through its notice, as stored there.
    binding.setValue(QStringLiteral("gain"), 99.0);
    EXPECT_EQ(rack->rack().effect(bound)->params.number(QStringLiteral("gain")), 48.0);
    EXPECT_EQ(binding.value(QStringLiteral("gain")), 48.0);
    // The write goes out and its notice comes back, yet listeners hear of it once.
    EXPECT_EQ(spy.values.count(), 1);
    binding.setMix(0.5);
    binding.setBypassed(true);
    EXPECT_EQ(rack->rack().effect(bound)->wetDry, 0.5);
    EXPECT_TRUE(binding.isBypassed());
    EXPECT_EQ(binding.mix(), 0.5);
    // Mix and bypass are announced by stateChanged, one each, and not by valuesChanged.
    EXPECT_EQ(spy.state.count(), 2);

    // Replaced by another effect, the slot is no longer this instance although its id stays.
    ASSERT_TRUE(rack->replaceEffect(bound, QStringLiteral("pan"), {}, {}));
    EXPECT_EQ(gone.count(), 1);
    EXPECT_FALSE(binding.isValid());
    binding.setValue(QStringLiteral("gain"), 1.0);
    // Key and effect id now both match what the binding was made for, which shows that its end is
    // remembered and not worked out again from the rack.
    ASSERT_TRUE(rack->replaceEffect(bound, QStringLiteral("amplify"), {}, {}));
    EXPECT_FALSE(binding.isValid()) << "a binding never comes back";
    EXPECT_EQ(gone.count(), 1);
}

TEST_F(Bindings, ASlotBindingOnAKeyTheRackLacksIsBornDead)
{
    services::WaveItem *wave = openTone();
    RackSlotBinding binding(makeWaveRackTarget(wave, nullptr), 77, nullptr);
    EXPECT_FALSE(binding.isValid());
    EXPECT_EQ(binding.descriptor(), nullptr);
    // A dead binding opens no gesture, just like one whose effect is not in the catalog.
    binding.beginGesture(QStringLiteral("x"));
    EXPECT_EQ(binding.gestureDepth(), 0);
    RackSlotBinding none(nullptr, 1, nullptr);
    EXPECT_FALSE(none.isValid());
    EXPECT_EQ(none.readout(QStringLiteral("gainReduction")), 0.0);
}

// The writes inside a gesture become one step named after the gesture. Outside one, a write that
// changes something is a step of its own, and a write that changes nothing leaves the history
// alone.
TEST_F(Bindings, OnASessionADragIsOneUndoStepAndUnchangedWritesAreNone)
{
    Multitrack m = multitrack();
    model::Session *s = m.model();
    RackTarget *target = makeSessionRackTarget(m.item, {0, m.clip}, nullptr);
    const quint64 id = target->addEffect(QStringLiteral("amplify"), {}, -1, {});
    target->addEffect(QStringLiteral("invert"), {}, -1, {});
    RackSlotBinding binding(target, id, nullptr);
    EXPECT_EQ(binding.contextName(), QStringLiteral("clip:%1").arg(m.clip));
    // Taken after both effects are added, so only steps made through the binding count from here.
    const int before = s->historyIndex();

    binding.beginGesture(QStringLiteral("Edit Gain"));
    // Three different values, each a real change, so a single step can only come from the gesture.
    for (double dB : {-1.0, -2.0, -3.5})
        binding.setValue(QStringLiteral("gain"), dB);
    binding.endGesture();
    EXPECT_EQ(s->historyIndex(), before + 1);
    EXPECT_EQ(s->undoText(), QStringLiteral("Edit Gain"));
    EXPECT_EQ(binding.value(QStringLiteral("gain")), -3.5);

    binding.setMix(1.0);            // the mix it has
    binding.setState(binding.state(), binding.presetName()); // reaches the model, which finds no change
    binding.setValue(QStringLiteral("gain"), -3.5);
    EXPECT_EQ(s->historyIndex(), before + 1);

    binding.setMix(0.4);
    EXPECT_EQ(s->undoText(), QStringLiteral("Effect Mix"));
    ASSERT_TRUE(s->undo());
    EXPECT_EQ(binding.mix(), 1.0) << "an undo reaches the binding too";
}

// Two ways to lose the instance: its rack is filled anew, or the track that holds the rack goes.
// Either way `gone` must come exactly once, since listeners act on it.
TEST_F(Bindings, ASlotBindingEndsOnceWhenItsRackIsReplacedOrItsTrackDeleted)
{
    Multitrack m = multitrack();
    {
        RackTarget *target = makeSessionRackTarget(m.item, {m.track, 0}, nullptr);
        const quint64 id = target->addEffect(QStringLiteral("amplify"), {}, -1, {});
        RackSlotBinding binding(target, id, nullptr);
        QSignalSpy gone(&binding, &EffectBinding::gone);
        // A full copy of the instance, its id included. The binding still ends, because setEffects
        // does not keep the ids it is given.
        model::EffectInstance same = target->rack().effects.first();
        ASSERT_TRUE(target->setEffects({same}, QStringLiteral("Load Rack Preset")));
        EXPECT_EQ(gone.count(), 1) << "a rack preset gives new ids";
    }
    RackTarget *target = makeSessionRackTarget(m.item, {m.track, 0}, nullptr);
    const quint64 id = target->addEffect(QStringLiteral("amplify"), {}, -1, {});
    RackSlotBinding binding(target, id, nullptr);
    QSignalSpy gone(&binding, &EffectBinding::gone);
    ASSERT_TRUE(m.model()->deleteTracks({m.track}));
    EXPECT_EQ(gone.count(), 1) << "refresh finds no instance, and the target's own notice follows";
    // The undo brings the track back, but the binding stays ended and `gone` is not sent again.
    ASSERT_TRUE(m.model()->undo());
    EXPECT_FALSE(binding.isValid());
    EXPECT_EQ(gone.count(), 1);
}
