/*
 * Tests a store that adds the user's effect and rack presets to the built-in factory ones and
 * keeps them in effects.json and racks.json in one folder. Each test gets an empty temporary
 * folder and goes through the public calls, then looks at the returned OpResult, the change
 * signals and the files themselves. What counts is how these three agree: a refused save touches
 * none of them, while a failed write still changes the store and emits its signal. Tests that
 * prepare a file do so before they construct the store.
 */
#include "services/PresetStore.h"

#include "core/EffectCatalog.h"
#include "dsp/fx/BuiltinEffects.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace cv;
using services::OpResult;
using services::PresetStore;

namespace {

// Gives each test its own folder plus helpers to read and write files there without going through
// the store.
class PresetStoreTest : public ::testing::Test
{
protected:
    // Presets are looked up through the shared effect catalogue, so the effects must be registered
    // first. This runs before each test, so registering again in the same process has to be
    // harmless.
    void SetUp() override { dsp::fx::registerBuiltinEffects(); }

    QString path(const char *name) const { return QDir(dir.path()).filePath(QString::fromLatin1(name)); }

    // A missing file gives empty bytes, and json() then gives an empty object, so a test that must
    // tell missing from empty has to ask for more than emptiness.
    QByteArray contents(const char *name) const
    {
        QFile file(path(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QJsonObject json(const char *name) const { return QJsonDocument::fromJson(contents(name)).object(); }

    // ASSERT_TRUE needs a function returning void and leaves only this helper; the calling test
    // runs on.
    void write(const char *name, const QByteArray &bytes) const
    {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    static core::ParamValues gain(double db)
    {
        core::ParamValues v;
        v.numbers.insert(QStringLiteral("gain"), db);
        return v;
    }

    static QStringList names(const QList<core::EffectPreset> &presets)
    {
        QStringList list;
        for (const core::EffectPreset &p : presets)
            list.append(p.name);
        return list;
    }

    QTemporaryDir dir;
};

} // namespace

// Saves presets with one store and reads them with a second one, so the later checks rest on the
// file and not on memory.
TEST_F(PresetStoreTest, UserPresetsFollowTheFactoryOnesSortedAndSurviveARestart)
{
    const QList<core::EffectPreset> factory = core::EffectCatalog::instance().find("amplify")->presets;
    {
        PresetStore store(dir.path(), nullptr);
        EXPECT_EQ(store.effectPresets("amplify"), factory);
        // The names are out of order, in mixed case and padded with spaces, which tests sorting
        // and trimming together.
        for (const char *name : {"beta", "Alpha", " gamma "})
            ASSERT_TRUE(store.saveEffectPreset("amplify", QString::fromLatin1(name), gain(-3.0)).ok);
        ASSERT_TRUE(store.saveEffectPreset("amplify", "beta", gain(-7.5)).ok); // replaces
    }
    PresetStore reread(dir.path(), nullptr);
    const QList<core::EffectPreset> presets = reread.effectPresets("amplify");
    // Everything after the factory presets is the user's part. Saving beta twice left one entry,
    // and capital A sorts by letter and not by case.
    EXPECT_EQ(names(presets).mid(factory.size()), (QStringList{"Alpha", "beta", "gamma"}));
    EXPECT_EQ(names(presets).first(), "(Default)");

    core::ParamValues values;
    ASSERT_TRUE(reread.findEffectPreset("amplify", "beta", &values));
    // The second save wins: -7.5 and not -3.0.
    EXPECT_EQ(values.number("gain"), -7.5);
    // Only gain was saved, yet there is a number for each parameter of amplify, so whatever else
    // it declares was filled in.
    EXPECT_EQ(values.numbers.size(), core::EffectCatalog::instance().find("amplify")->parameters.size());
    EXPECT_EQ(json("effects.json").value("format").toString(), "cvaudio-effect-presets");
    EXPECT_EQ(json("effects.json").value("version").toInt(), 1);
}

// Each refused call returns its own message, emits no signal and does not even create a file.
TEST_F(PresetStoreTest, RefusalsChangeNothing)
{
    PresetStore store(dir.path(), nullptr);
    const QString factoryRack = services::factoryRackPresets().first().name;
    // The spies have to exist before the table below, because the store calls run while the table
    // is being initialized.
    QSignalSpy effects(&store, &PresetStore::effectPresetsChanged);
    QSignalSpy racks(&store, &PresetStore::rackPresetsChanged);
    struct Case {
        OpResult result;
        QString message;
    };
    // Names are trimmed before they are judged: two spaces count as no name, and " (Default) "
    // still collides with the factory preset. Removing a factory effect preset and removing a
    // factory rack give different messages.
    const Case cases[] = {
        {store.saveEffectPreset("amplify", "  ", {}), "Give the preset a name."},
        {store.saveEffectPreset("no.such", "x", {}), "The effect \"no.such\" is not available."},
        {store.saveEffectPreset("amplify", "(Default)", {}), "\"(Default)\" is a factory preset. Choose another name."},
        {store.saveEffectPreset("amplify", " (Default) ", {}), "\"(Default)\" is a factory preset. Choose another name."},
        {store.removeEffectPreset("amplify", "(Default)"), "Factory presets cannot be deleted."},
        {store.removeEffectPreset("amplify", "Mine"), "There is no preset named \"Mine\"."},
        {store.saveRackPreset("", {}), "Give the preset a name."},
        {store.saveRackPreset(factoryRack + " ", {}),
         QStringLiteral("\"%1\" is a factory preset. Choose another name.").arg(factoryRack)},
        {store.removeRackPreset(factoryRack), QStringLiteral("There is no user preset named \"%1\".").arg(factoryRack)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        EXPECT_FALSE(c.result.ok);
        EXPECT_EQ(c.result.message, c.message);
    }
    EXPECT_EQ(effects.count(), 0);
    EXPECT_EQ(racks.count(), 0);
    EXPECT_FALSE(QFile::exists(path("effects.json")));
    EXPECT_FALSE(QFile::exists(path("racks.json")));
}

// A saved rack takes its file form at once, so the same store returns it just as a later one
// would. At most 16 effects are kept, ids are renumbered from 1 and wetDry is limited to the range
// 0 to 1.
TEST_F(PresetStoreTest, RackPresetsAreStoredAsTheFileReadsThemBack)
{
    PresetStore store(dir.path(), nullptr);
    model::EffectRack rack;
    // Twenty entries exceed the limit of 16, the ids start at 100 to make the renumbering visible,
    // and the wetDry values lie on both sides of the range.
    for (int i = 0; i < 20; ++i) {
        model::EffectInstance entry;
        entry.id = core::Id(100 + i);
        entry.effect = QStringLiteral("amplify");
        entry.wetDry = i == 0 ? 1.7 : -0.2;
        rack.effects.append(entry);
    }
    ASSERT_TRUE(store.saveRackPreset(" Big ", rack, "twenty").ok);
    model::EffectRack back;
    // Found under the trimmed name, although it was saved with spaces around it.
    ASSERT_TRUE(store.findRackPreset("Big", &back));
    ASSERT_EQ(back.effects.size(), 16);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(back.effects[i].id, core::Id(i + 1));
    EXPECT_EQ(back.effects[0].wetDry, 1.0);
    EXPECT_EQ(back.effects[1].wetDry, 0.0);
    EXPECT_EQ(store.rackPresets().last().description, "twenty");
    EXPECT_FALSE(store.rackPresets().last().factory);

    ASSERT_TRUE(store.removeRackPreset("Big").ok);
    EXPECT_EQ(json("racks.json").value("racks").toArray().size(), 0);
    ASSERT_TRUE(store.saveEffectPreset("amplify", "x", {}).ok);
    ASSERT_TRUE(store.removeEffectPreset("amplify", "x").ok);
    // isObject() proves that the file is there and still has its effects member; the check for
    // emptiness alone would also pass without a file. The amplify entry goes away with its last
    // preset.
    EXPECT_TRUE(json("effects.json").value("effects").isObject());
    EXPECT_TRUE(json("effects.json").value("effects").toObject().isEmpty());
}

// Such a file cannot come from the store, which refuses factory names, so it is written by hand.
// The user's rack has no effects, which makes it easy to tell from the factory one.
TEST_F(PresetStoreTest, AFactoryRackWinsOverAUserRackOfTheSameName)
{
    const services::RackPreset factory = services::factoryRackPresets().first();
    const QJsonObject user{{"name", factory.name}, {"rack", QJsonObject{{"effects", QJsonArray{}}}}};
    write("racks.json", QJsonDocument(QJsonObject{{"format", "cvaudio-rack-presets"}, {"version", 1},
                                                  {"racks", QJsonArray{user}}})
                            .toJson());
    PresetStore store(dir.path(), nullptr);
    model::EffectRack rack;
    ASSERT_TRUE(store.findRackPreset(factory.name, &rack));
    EXPECT_EQ(rack, factory.rack);
    // Guards the comparison above: if the factory rack were empty too, it could not show which of
    // the two was found.
    EXPECT_FALSE(rack.effects.isEmpty());
}

// A file the store cannot read is never overwritten silently: it is kept beside the new
// one and the save says so. A newer version's file is never replaced at all.
TEST_F(PresetStoreTest, FilesItCannotReadAreKeptOrLeftAlone)
{
    struct Case {
        const char *name;
        QByteArray content;
        bool saved;
        const char *message;
    };
    // The format name is right and only the version is higher than the 1 that the store writes.
    const QByteArray newer = R"({"format": "cvaudio-effect-presets", "version": 2, "effects": {}})";
    // In the messages %1 is the file and %2 its backup. A save can succeed and still carry a
    // message, so ok and message are checked separately.
    const Case cases[] = {
        {"not JSON", "{ this is not json", true, "\"%1\" could not be read; it was kept as \"%2\" and a new file was started."},
        {"foreign format", R"({"format": "something-else", "version": 1})", true,
         "\"%1\" could not be read; it was kept as \"%2\" and a new file was started."},
        {"newer version", newer, false,
         "\"%1\" was written by a newer version of Wavelark and is left unchanged; the presets were not saved."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Clears out the previous case's file and backup, so that a leftover .bak cannot satisfy
        // the checks.
        QDir(dir.path()).removeRecursively();
        QDir().mkpath(dir.path());
        write("effects.json", c.content);
        PresetStore store(dir.path(), nullptr);
        const OpResult result = store.saveEffectPreset("amplify", "New", gain(-1.0));
        EXPECT_EQ(result.ok, c.saved);
        // Both paths go into one arg() call, so a percent sign inside the first is not taken for a
        // placeholder.
        EXPECT_EQ(result.message, QString::fromLatin1(c.message).arg(QDir::toNativeSeparators(path("effects.json")),
                                                                  QDir::toNativeSeparators(path("effects.json.bak"))));
        if (c.saved) {
            // The backup must match the unreadable file byte for byte.
            EXPECT_EQ(contents("effects.json.bak"), c.content);
            const QJsonObject effects = json("effects.json").value("effects").toObject();
            EXPECT_EQ(effects.keys(), QStringList{"amplify"});
            // The new file starts from nothing and holds just the preset that was saved.
            EXPECT_EQ(effects.value("amplify").toArray().size(), 1);
            EXPECT_TRUE(store.saveEffectPreset("amplify", "Second", {}).message.isEmpty()); // reported once
        } else {
            EXPECT_EQ(contents("effects.json"), c.content);
            // Unlike after a failed write, the refused preset is not kept in memory either.
            EXPECT_EQ(names(store.effectPresets("amplify")).count("New"), 0);
        }
    }
}

// When the disk fails, the result says so, but the preset stays usable in this store and the
// change is announced once.
TEST_F(PresetStoreTest, AFailedWriteIsReportedWhileTheChangeStaysInMemory)
{
    // A plain file takes the place of the parent folder, so the store's folder cannot be created
    // below it.
    write("blocker", "a file where the folder should be");
    PresetStore store(path("blocker") + "/presets", nullptr);
    QSignalSpy changed(&store, &PresetStore::effectPresetsChanged);
    const OpResult result = store.saveEffectPreset("amplify", "Kept", gain(-2.0));
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.message.isEmpty());
    EXPECT_TRUE(names(store.effectPresets("amplify")).contains("Kept"));
    EXPECT_EQ(changed.count(), 1);
}
