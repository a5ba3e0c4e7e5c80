/*
 * Exercises the favorites from storage to replay. Favorites keeps named lists of steps in memory
 * and writes them to a JSON file with each change; a second object on the same path shows what
 * really reached the disk. Steps come from the builder functions or from recording session edits,
 * and a favorite is replayed either directly on a document with runFavoriteSync or through the
 * session with run, which returns an operation to wait for. The tests with a plain Favorites
 * object pass a null session, as naming, saving and recording need none.
 */
#include "services/Favorites.h"

#include "dsp/fx/BuiltinEffects.h"
#include "services/DocumentFixture.h"
#include "services/EffectApplier.h"
#include "services/SessionFixture.h"
#include "services/WaveEditor.h"
#include "services/ServicesFixtures.h"
#include "support/Signals.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

using namespace cv;
using services::Favorite;
using services::Favorites;
using services::FavoriteStep;

namespace {

QStringList namesOf(const Favorites &favorites)
{
    QStringList names;
    for (const Favorite &f : favorites.favorites())
        names.append(f.name);
    return names;
}

// Text that does not parse yields an empty object, so a broken file shows up as failed value
// checks.
QJsonObject fileObject(const QString &path)
{
    return QJsonDocument::fromJson(test::readFileBytes(path)).object();
}

// Gives each test a temporary folder of its own. The Favorites subfolder does not exist at first:
// saving creates it, but a test that writes the file by hand has to make the folder beforehand.
class FavoritesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Effects are looked up by id in a registry, so "amplify" and "invert" have to be
        // registered before steps naming them can be described or run.
        dsp::fx::registerBuiltinEffects();
        ASSERT_TRUE(dir.isValid());
    }
    QString path() const { return dir.filePath("Favorites/favorites.json"); }

    QTemporaryDir dir;
};

} // namespace

TEST_F(FavoritesTest, NamesStayUniqueAndKeysFindIdsFirst)
{
    Favorites favorites(nullptr, path());
    QSignalSpy changed(&favorites, &Favorites::changed);
    // A blank name falls back to "Favorite". The next blank one and the literal "Favorite" then
    // collide with it and become "Favorite 2" and "Favorite 3".
    const QString first = favorites.add("  ", {});
    favorites.add("", {});
    favorites.add("Favorite", {});
    const QString intro = favorites.add("Intro", {services::editStep("reverse")});
    EXPECT_EQ(namesOf(favorites), (QStringList{"Favorite", "Favorite 2", "Favorite 3", "Intro"}));
    EXPECT_EQ(changed.size(), 4);

    EXPECT_TRUE(favorites.rename(intro, " Intro "));
    EXPECT_EQ(changed.size(), 4); // its own name: nothing written
    // "Intro" belongs to the other favorite, so the rename succeeds but under a numbered name. The
    // caller gets true and has to read the name back to know it.
    EXPECT_TRUE(favorites.rename(first, "Intro"));
    EXPECT_EQ(namesOf(favorites).first(), "Intro 2");
    // Unlike add, a rename to blank text is refused rather than replaced by a default name.
    EXPECT_FALSE(favorites.rename(first, "   "));
    EXPECT_FALSE(favorites.rename("nobody", "X"));

    // A text that is one favorite's id and another's name finds the id.
    EXPECT_TRUE(favorites.rename(intro, first));
    Favorite found;
    ASSERT_TRUE(favorites.find(first, &found));
    EXPECT_EQ(found.id, first);
    EXPECT_EQ(found.name, "Intro 2");
    // An id that is not a plain UUID would parse to the null UUID and come back as different text.
    EXPECT_EQ(QUuid::fromString(found.id).toString(QUuid::WithoutBraces), found.id);

    EXPECT_TRUE(favorites.setSteps(intro, {services::editStep("reverse")}));
    // Counted after the first setSteps, so what is tested is the second call: equal steps succeed
    // without emitting changed.
    const int before = int(changed.size());
    EXPECT_TRUE(favorites.setSteps(intro, {services::editStep("reverse")}));
    EXPECT_EQ(changed.size(), before);
    EXPECT_FALSE(favorites.setSteps("nobody", {}));
    EXPECT_TRUE(favorites.remove(intro));
    EXPECT_FALSE(favorites.remove(intro));

    // A name is stored trimmed and numbered as it stands, "%1" and all.
    favorites.add(" F%1 ", {});
    // Numbering by chained arg calls would break here: once "F%1" has been inserted, the next arg
    // would put the number into the name's own "%1".
    favorites.add("F%1", {});
    EXPECT_EQ(namesOf(favorites).mid(namesOf(favorites).size() - 2), (QStringList{"F%1", "F%1 2"}));
}

TEST_F(FavoritesTest, MoveTakesOutAndPutsBack)
{
    // The target index counts in the list after the entry was taken out. For 0 to 2, removing A
    // leaves B, C, and inserting at 2 gives B, C, A. Moving an entry onto itself is a success,
    // while an index outside the list is refused and changes nothing.
    struct Case {
        int from, to;
        bool ok;
        QStringList expected;
    } cases[] = {
        {2, 0, true, {"C", "A", "B"}}, {0, 2, true, {"B", "C", "A"}}, {1, 1, true, {"A", "B", "C"}},
        {3, 0, false, {"A", "B", "C"}}, {0, -1, false, {"A", "B", "C"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
        // The cases share one path. With the previous file still there, its three names would be
        // loaded and the new ones numbered.
        QFile::remove(path());
        Favorites favorites(nullptr, path());
        for (const char *name : {"A", "B", "C"})
            favorites.add(name, {});
        EXPECT_EQ(favorites.move(c.from, c.to), c.ok);
        EXPECT_EQ(namesOf(favorites), c.expected);
        // A fresh object reads the order from disk, which has to match in the refused cases too.
        EXPECT_EQ(namesOf(Favorites(nullptr, path())), c.expected);
    }
}

TEST_F(FavoritesTest, FileRoundTripAndLenientReading)
{
    model::EffectRack rack;
    // The last two values are bypass and the wet/dry mix. They differ between the two effects so
    // that swapped or defaulted fields are noticed below.
    rack.effects.append({1, "amplify", {}, {}, true, 0.5});
    rack.effects.append({2, "limiter", {}, {}, false, 1.0});
    core::ParamValues params;
    params.numbers.insert("gain", -4.5);
    // The length is given because the data starts with a zero byte; taken as a C string it would
    // be empty.
    params.data.insert("noisePrint", QByteArray("\0\1\2", 3));
    services::ConvertSpec convert;
    convert.sampleRate = 44100;
    const QList<FavoriteStep> steps{services::effectStep("amplify", params, services::TailMix),
                                    services::rackStep(rack, services::TailExtend),
                                    services::editStep("gain", QJsonObject{{"gainDb", -3}}),
                                    services::convertStep(convert)};
    {
        // The scope ends this object before the file is examined, so the checks below rest on the
        // file alone.
        Favorites favorites(nullptr, path());
        favorites.add("Chain", steps);
    }
    const QJsonObject object = fileObject(path());
    EXPECT_EQ(object.value("format").toString(), "cvaudio-favorites");
    EXPECT_EQ(object.value("version").toInt(), 1);
    const QJsonArray written = object.value("favorites").toArray().at(0).toObject().value("steps").toArray();
    EXPECT_EQ(written.at(0).toObject().value("tail").toString(), "mix");
    EXPECT_EQ(written.at(1).toObject().value("tail").toString(), "extend");
    // The tail is written for effect and rack steps. Edit and convert steps leave the key out, and
    // the convert step has no "op" either; keys() returns its names sorted.
    EXPECT_FALSE(written.at(2).toObject().contains("tail"));
    EXPECT_EQ(written.at(3).toObject().keys(), (QStringList{"args", "kind"}));
    Favorite back;
    ASSERT_TRUE(Favorites(nullptr, path()).find("Chain", &back));
    ASSERT_EQ(back.steps.size(), 4);
    EXPECT_EQ(back.steps.at(0).tailMode, services::TailMix);
    EXPECT_EQ(back.steps.at(0).params, params);
    EXPECT_EQ(back.steps.at(1).rack.effects.size(), 2);
    EXPECT_EQ(back.steps.at(1).rack.effects.at(0).wetDry, 0.5);
    EXPECT_TRUE(back.steps.at(1).rack.effects.at(0).bypass);
    EXPECT_EQ(back.steps.at(2), steps.at(2));
    EXPECT_EQ(back.steps.at(3).convertSpec().sampleRate, 44100);

    // Another format is still read; nameless entries and kindless steps are dropped; an
    // entry without an id gets one, which reaches the file with the next change.
    QDir().mkpath(dir.filePath("Favorites"));
    // Each flaw appears once: the first entry has an id but no name, the second has a name but no
    // id, and its first step lacks a kind. One entry with one step should survive.
    const QJsonObject foreign{{"format", "someone-else"},
                              {"favorites", QJsonArray{QJsonObject{{"id", "x"}},
                                                       QJsonObject{{"name", "Keep"},
                                                                   {"steps", QJsonArray{QJsonObject{{"op", "gain"}},
                                                                                        QJsonObject{{"kind", "edit"},
                                                                                                    {"op", "reverse"},
                                                                                                    {"tail", "MIX"}}}}}}}};
    ASSERT_TRUE(test::writeFileBytes(path(), QJsonDocument(foreign).toJson()));
    Favorites lenient(nullptr, path());
    ASSERT_EQ(namesOf(lenient), QStringList{"Keep"});
    const Favorite keep = lenient.favorites().first();
    // A generated id has 32 hex digits and 4 hyphens, which makes 36 characters.
    EXPECT_EQ(keep.id.size(), 36);
    ASSERT_EQ(keep.steps.size(), 1);
    // The "MIX" on this edit step is neither an error nor a reason to drop the step; the mode
    // falls back to TailCut.
    EXPECT_EQ(keep.steps.first().tailMode, services::TailCut);
}

TEST_F(FavoritesTest, FilesItCannotOwnAreNeverOverwrittenSilently)
{
    QDir().mkpath(dir.filePath("Favorites"));
    // The format name is right and the version is one above the 1 that is written. This separates
    // a file from the future, which must be kept in place, from one that cannot be understood,
    // which is moved aside.
    const QByteArray newer = R"({"format":"cvaudio-favorites","version":2,"favorites":[{"id":"a","name":"Old"}]})";
    struct Case {
        const char *name;
        QByteArray content;
        bool saved;
        QString message;
        bool keptAside;
    } cases[] = {
        {"not JSON", "{ broken", true,
         QStringLiteral("\"%1\" could not be read; it was kept as \"%1.bak\" and a new file was started."), true},
        {"another format", R"({"format":"other","favorites":[]})", true,
         QStringLiteral("\"%1\" could not be read; it was kept as \"%1.bak\" and a new file was started."), true},
        {"a newer version", newer, false,
         QStringLiteral("\"%1\" was written by a newer version of Wavelark and is left unchanged; the favorites were "
                        "not saved."),
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A backup left by the case before would make the check for this case's backup
        // meaningless.
        QFile::remove(path() + ".bak");
        ASSERT_TRUE(test::writeFileBytes(path(), c.content));
        Favorites favorites(nullptr, path());
        // Connected after loading and before add, so the single report counted below comes from
        // the first save.
        QSignalSpy reported(&favorites, &Favorites::saveReported);
        favorites.add("New", {});
        // Holds for the refused save as well: the list in memory changes whether or not the file
        // could be written.
        EXPECT_TRUE(namesOf(favorites).contains("New"));
        ASSERT_EQ(reported.size(), 1);
        const services::OpResult result = favorites.lastSaveResult();
        EXPECT_EQ(result.ok, c.saved);
        // One arg call replaces both "%1" in the message, and the path appears with the platform's
        // own separators.
        EXPECT_EQ(result.message, c.message.arg(QDir::toNativeSeparators(path())));
        EXPECT_EQ(QFile::exists(path() + ".bak"), c.keptAside);
        if (c.keptAside) {
            // The backup has to match byte for byte, since it is the user's one remaining copy of
            // the old content.
            EXPECT_EQ(test::readFileBytes(path() + ".bak"), c.content);
            favorites.add("Again", {});
            EXPECT_EQ(reported.size(), 1); // the file is ours now
        } else {
            // After the refused save the file must still hold exactly what the newer version
            // wrote.
            EXPECT_EQ(test::readFileBytes(path()), c.content);
        }
    }

    // A write that fails is reported with the file's reason; the change stays in memory.
    const QString blocked = dir.filePath("Blocked/favorites.json");
    QDir().mkpath(blocked); // a folder where the file should be
    Favorites favorites(nullptr, blocked);
    QSignalSpy reported(&favorites, &Favorites::saveReported);
    favorites.add("Lost", {});
    ASSERT_EQ(reported.size(), 1);
    EXPECT_FALSE(favorites.lastSaveResult().ok);
    EXPECT_FALSE(favorites.lastSaveResult().message.isEmpty());
    // The failed save must not clear the obstacle away by deleting or replacing the folder.
    EXPECT_TRUE(QFileInfo(blocked).isDir());
    EXPECT_EQ(namesOf(favorites), QStringList{"Lost"});
}

TEST_F(FavoritesTest, RecordingKeepsStepsOnlyWhileOn)
{
    Favorites favorites(nullptr, path());
    QSignalSpy recording(&favorites, &Favorites::recordingChanged);
    QSignalSpy steps(&favorites, &Favorites::recordedStepsChanged);
    // Recording is off, so the step is dropped without a signal; callers may report steps without
    // asking first.
    favorites.recordStep(services::editStep("invert"));
    EXPECT_EQ(steps.size(), 0);
    EXPECT_EQ(favorites.stopRecording("None"), QString());

    favorites.startRecording();
    favorites.recordStep(services::editStep("invert"));
    favorites.startRecording(); // restarts empty, stays on
    // The second start empties the list but emits no recordingChanged, because the state did not
    // change.
    EXPECT_EQ(recording.size(), 1);
    EXPECT_TRUE(favorites.recordedSteps().isEmpty());
    // Stopping with nothing recorded returns an empty id and adds no favorite, yet recording still
    // ends and says so, which makes the second signal.
    EXPECT_EQ(favorites.stopRecording("Empty"), QString());
    EXPECT_TRUE(favorites.favorites().isEmpty());
    EXPECT_EQ(recording.size(), 2);
    EXPECT_FALSE(recording.last().first().toBool());

    favorites.startRecording();
    favorites.recordStep(services::editStep("invert"));
    favorites.recordStep(services::editStep("reverse"));
    const QString id = favorites.stopRecording("Flip");
    Favorite flip;
    ASSERT_TRUE(favorites.find(id, &flip));
    EXPECT_EQ(flip.steps.size(), 2);
    EXPECT_FALSE(favorites.isRecording());

    favorites.startRecording();
    favorites.recordStep(services::editStep("invert"));
    // Cancelling discards the recorded step, so the one favorite left is "Flip" from the round
    // before.
    favorites.cancelRecording();
    EXPECT_FALSE(favorites.isRecording());
    EXPECT_EQ(favorites.favorites().size(), 1);
}

TEST_F(FavoritesTest, StepsDescribeThemselves)
{
    model::EffectRack rack;
    // Three default effects are enough, as the description of a rack uses just their number.
    rack.effects.resize(3);
    services::FavoriteStep fast = services::editStep("convert");
    // Known steps and effects get a readable name, unknown ones show their raw id so the user can
    // still tell them apart. A gain step without "gainDb" reads as 0.0 dB.
    struct Case {
        FavoriteStep step;
        QString text;
    } cases[] = {
        {services::editStep("gain", QJsonObject{{"gainDb", -3}}), "Gain -3.0 dB"},
        {services::editStep("gain"), "Gain 0.0 dB"},
        {services::rackStep(rack, 0), "Effects Rack (3)"},
        {services::effectStep("amplify", {}, 0), "Amplify"},
        {services::effectStep("noSuchEffect", {}, 0), "noSuchEffect"},
        {services::convertStep({}), "Convert Sample Type"},
        {services::editStep("trimSilence"), "Trim Silence"},
        {services::editStep("deleteSilence"), "Delete Silence"},
        {services::editStep("warp"), "warp"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(services::describeStep(c.step), c.text);

    QString error;
    // An operation whose render function is empty means the step cannot be run, with the reason in
    // error. Callers have to test render before using it.
    EXPECT_FALSE(services::opForStep(services::editStep("warp"), {}, &error).render);
    EXPECT_EQ(error, "This version does not know the step \"edit warp\".");
    FavoriteStep unknown;
    // Without an op the message names the kind alone, where the edit step above gives both kind
    // and op.
    unknown.kind = "morph";
    EXPECT_FALSE(services::opForStep(unknown, {}, &error).render);
    EXPECT_EQ(error, "This version does not know the step \"morph\".");
}

TEST_F(FavoritesTest, ReplayedStepsGiveTheSamplesOfTheDirectEdits)
{
    // Gain -6.0206 dB halves every sample; reverse runs the file backwards; an edit step
    // without a selection works on the whole file and every channel.
    const core::AudioBuffer x = test::bufferOf({test::sine(440.0, 48000, 5000, -3.0),
                                                test::whiteNoise(5000, -12.0, 7)});
    Favorite favorite;
    favorite.name = "Half backwards";
    favorite.steps = {services::editStep("gain", QJsonObject{{"gainDb", 20.0 * std::log10(0.5)}}),
                      services::editStep("reverse"), services::effectStep("invert", {}, 0)};
    test::DocumentFixture f;
    f.load(x);
    QList<double> progress;
    QString error;
    ASSERT_TRUE(services::runFavoriteSync(favorite, &f.document, &f.store,
                                          [&](double p) { progress.append(p); return true; }, &error))
        << error.toStdString();
    const core::AudioBuffer out = f.samples();
    ASSERT_EQ(out.frames, x.frames);
    // The three steps combine to a factor of 0.5 times -1 on reversed frames: with 5000 frames,
    // output frame 0 is -0.5 times input frame 4999.
    for (int c = 0; c < 2; ++c)
        for (core::Frames i = 0; i < x.frames; ++i)
            ASSERT_FLOAT_EQ(out.channel(c)[i], -0.5f * x.channel(c)[x.frames - 1 - i]) << c << " " << i;
    EXPECT_EQ(f.document.historyIndex(), 3); // one undo step per step
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_LE(progress.last(), 1.0);
    // Progress covers the favorite as a whole, so it must not fall back when the next step begins.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));

    // A failing step leaves the earlier ones applied and names itself in the error.
    favorite.steps = {services::editStep("invert"), services::editStep("warp")};
    EXPECT_FALSE(services::runFavoriteSync(favorite, &f.document, &f.store, {}, &error));
    EXPECT_EQ(error, "warp: This version does not know the step \"edit warp\".");
    // The document already held -0.5 times the reversed input; the invert before the failing step
    // turns that into +0.5. If the steps were rolled back, the sign would be negative.
    EXPECT_FLOAT_EQ(f.samples().channel(0)[0], 0.5f * x.channel(0)[x.frames - 1]);
}

// A conversion past the longest document (4294967295 frames) is refused before anything is
// converted, with the length at the new rate; inside a batch's favorite before any step
// runs. The long document is silence inserted after a short tone: nothing of it is written.
TEST_F(FavoritesTest, AConversionTooLongIsRefusedBeforeAnythingIsWritten)
{
    test::DocumentFixture f;
    f.load(test::bufferOf({test::sine(440.0, 48000, 4800, -6.0)}));
    // Brings the length to 4294967285 frames, 10 below the limit, so the document itself is
    // allowed and only its conversion is too long.
    ASSERT_TRUE(f.document.insertSilence(4800, 4294967285 - 4800));
    // Taken after the insertion, so the comparisons at the end cover the two refused runs and
    // nothing else.
    const int history = f.document.historyIndex();
    const int blocks = f.blockFiles();
    // 4294967285 frames at 96 kHz are twice as many; 89478 s and 44739 s long.
    const QString refusal = "The file would be 8589934570 frames long (24:51:18 at 96000 Hz); a file grows to at "
                            "most 4294967295 frames (12:25:39).";
    services::ConvertSpec spec;
    spec.sampleRate = 96000;
    QString error;
    EXPECT_FALSE(services::runDocOpSync(&f.document, &f.store, services::opForStep(services::convertStep(spec), {}), {},
                                        &error));
    EXPECT_EQ(error, refusal);
    Favorite favorite;
    // The gain could run by itself and stands first on purpose: an unchanged history index shows
    // that the length was checked before it.
    favorite.steps = {services::editStep("gain", QJsonObject{{"gainDb", -6.0}}), services::convertStep(spec)};
    EXPECT_FALSE(services::runFavoriteSync(favorite, &f.document, &f.store, {}, &error));
    // Inside a favorite the same refusal is prefixed with the description of the step that caused
    // it.
    EXPECT_EQ(error, "Convert Sample Type: " + refusal);
    EXPECT_EQ(f.document.historyIndex(), history);
    EXPECT_EQ(f.document.length(), 4294967285);
    // No new block files means that no converted audio was written to the store and left behind.
    EXPECT_EQ(f.blockFiles(), blocks);
}

TEST(FavoritesRunTest, RecordedEditsReplayedOnAnotherFileGiveTheSameSamples)
{
    test::SessionFixture f;
    // Both files are made with the same arguments and so start with equal samples, which the
    // comparison at the end depends on.
    services::WaveItem *recorded = f.openWave(f.wav("recorded.wav", 2, 48000, 9600, 5));
    services::WaveItem *replayed = f.openWave(f.wav("replayed.wav", 2, 48000, 9600, 5));
    Favorites *favorites = f.session->favorites();
    favorites->startRecording();
    // Direct edits on a selection, then an effect on the whole file.
    recorded->selection()->setRange({1000, 3000});
    EXPECT_TRUE(f.session->waveEditor()->gain(recorded, -4.5).ok);
    // Bit 1 alone is set, so the reverse touches just the second channel, still within the range
    // chosen above.
    recorded->selection()->setChannelMask(0b10);
    EXPECT_TRUE(f.session->waveEditor()->reverse(recorded).ok);
    // Clears the selection so that the amplify runs on the whole file.
    recorded->selection()->setState({});
    core::ParamValues gain;
    gain.numbers.insert("gain", 2.0);
    // Applying an effect returns before it is done; finish waits for the result, so the step is
    // complete before recording stops.
    EXPECT_TRUE(f.finish(f.session->effectApplier()->apply(recorded, services::EffectRequest::forEffect("amplify", gain)))
                    .ok);
    const QString id = favorites->stopRecording("Recorded");
    Favorite favorite;
    ASSERT_TRUE(favorites->find(id, &favorite));
    ASSERT_EQ(favorite.steps.size(), 3);

    // The replay reads the selection as each step starts: the same selections as recorded.
    replayed->selection()->setRange({1000, 3000});
    // Stays 0 until run has returned, and the handler below does nothing while it is 0.
    int operation = 0;
    // Replays the selection changes made while recording. Steps finish with positive numbers, the
    // favorite as a whole has a negative one. After the gain the channel mask is still all ones,
    // so it is narrowed to the second channel; after the reverse it is 0b10, so the selection is
    // cleared for the amplify.
    QObject::connect(f.session.get(), &services::Session::operationFinished, [&](int finished, const services::OpResult &) {
        if (finished > 0 && operation != 0 && replayed->selection()->state().channelMask == 0xffffffffu)
            replayed->selection()->setChannelMask(0b10);
        else if (finished > 0 && operation != 0)
            replayed->selection()->setState({});
    });
    operation = favorites->run(id, replayed);
    EXPECT_LT(operation, 0);
    // The file counts as busy from the moment run returns, before any waiting, and is released
    // once the whole favorite has finished.
    EXPECT_TRUE(replayed->isBusy());
    EXPECT_TRUE(f.session->waitFor(operation, 60000).ok);
    EXPECT_FALSE(replayed->isBusy());
    // Compared for exact equality, not within a tolerance: a replay has to do the same arithmetic
    // as the direct edits.
    EXPECT_EQ(f.samples(replayed).samples, f.samples(recorded).samples);
    EXPECT_EQ(replayed->document()->historyIndex(), 3);
}

TEST(FavoritesRunTest, RefusalsAndAFailingStep)
{
    test::SessionFixture f;
    services::WaveItem *item = f.openWave(f.wav("a.wav"));
    Favorites *favorites = f.session->favorites();
    const QString empty = favorites->add("Empty", {});
    // Building a step with an unknown effect id is allowed; the failure comes when the step is
    // run.
    FavoriteStep broken = services::effectStep("noSuchEffect", {}, 0);
    const QString failing = favorites->add("Fails second", {services::editStep("invert"), broken});
    struct Case {
        QString key;
        services::WaveItem *item;
        QString message;
    } cases[] = {
        {"Nothing", item, "There is no favorite named \"Nothing\"."},
        {failing, nullptr, "No audio file is open."},
        {empty, item, "The favorite \"Empty\" is empty."},
    };
    for (const Case &c : cases) {
        // A refusal returns 0 instead of an operation number, so there is nothing to wait for, and
        // the reason is in the session's last result.
        EXPECT_EQ(favorites->run(c.key, c.item), 0);
        EXPECT_EQ(f.session->lastResult().message, c.message);
    }
    const core::AudioBuffer before = f.samples(item);
    const int operation = favorites->run(failing, item);
    // This has to come before waitFor: the first run must still hold the file for the second to be
    // refused.
    EXPECT_EQ(favorites->run(failing, item), 0);
    EXPECT_EQ(f.session->lastResult().message, "Another operation is still running on \"a.wav\".");
    const services::OpResult result = f.session->waitFor(operation, 60000);
    EXPECT_FALSE(result.ok);
    // The prefix is the step's description, which for an unknown effect is its id. The rest of the
    // message is left open.
    EXPECT_TRUE(result.message.startsWith("noSuchEffect: ")) << result.message.toStdString();
    // The first step stays applied.
    EXPECT_FLOAT_EQ(f.samples(item).channel(0)[7], -before.channel(0)[7]);
}
