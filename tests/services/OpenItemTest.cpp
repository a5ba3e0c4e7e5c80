/*
 * Checks the state an open item keeps around its audio: nested busy marks, a cleaned file path,
 * the ids in its effect rack, the modified flag, the settings a save would use and a session's
 * media folder. Items are built directly, mostly without a host, and signal spies count the
 * notices, so a setter that reports a change where there is none fails the count. The rack checks
 * need the effect catalog filled first, because stored parameters are compared with values
 * normalised through it.
 */
#include "services/SessionItem.h"
#include "services/WaveItem.h"

#include "core/EffectCatalog.h"
#include "dsp/fx/BuiltinEffects.h"
#include "services/AppFolders.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace cv;
using services::SessionItem;
using services::WaveItem;

namespace {

// Stands in for the services Session that owns items.
class Host : public QObject, public services::ItemHost
{
public:
    // Not zero, so a save spec that took the host's dither can be told from one that left it at 0.
    int defaultDither() const override { return 2; }
};

// All entries use one effect and differ only in their ids, which leaves the id handling as the
// thing under test. An id of 0 leaves the choice to setRack.
model::EffectRack rackWithIds(std::initializer_list<core::Id> ids)
{
    model::EffectRack rack;
    for (const core::Id id : ids) {
        model::EffectInstance entry;
        entry.id = id;
        entry.effect = QStringLiteral("amplify");
        rack.effects.append(entry);
    }
    return rack;
}

QList<core::Id> idsOf(const model::EffectRack &rack)
{
    QList<core::Id> ids;
    for (const model::EffectInstance &e : rack.effects)
        ids.append(e.id);
    return ids;
}

} // namespace

// Busy marks are counted, and busyChanged comes only when the count leaves 0 or returns to it: the
// five calls move it 1, 2, 1, 0, 0 and give two signals.
TEST(OpenItemTest, BusyMarksNestAndPathsAreCleaned)
{
    WaveItem item(nullptr);
    QSignalSpy busy(&item, &services::OpenItem::busyChanged);
    item.setBusy(true);
    item.setBusy(true);
    item.setBusy(false);
    item.setBusy(false);
    item.setBusy(false); // one too many: stays idle, says nothing
    ASSERT_EQ(busy.count(), 2);
    EXPECT_TRUE(busy.at(0).at(0).toBool());
    EXPECT_FALSE(busy.at(1).at(0).toBool());
    EXPECT_EQ(item.busyCount(), 0);

    item.setUntitledName(QStringLiteral("Untitled 3"));
    EXPECT_EQ(item.displayName(), "Untitled 3");
    EXPECT_TRUE(item.folder().isEmpty());
    QSignalSpy path(&item, &services::OpenItem::filePathChanged);
    // The relative path is resolved against the current directory and "sub/.." drops out, so the
    // absolute spelling in the next call is the same path and raises no second signal.
    item.setFilePath(QStringLiteral("sub/../Take 1.wav"));
    item.setFilePath(QDir::current().filePath(QStringLiteral("Take 1.wav")));
    EXPECT_EQ(path.count(), 1);
    EXPECT_EQ(item.filePath(), QDir::cleanPath(QDir::current().filePath(QStringLiteral("Take 1.wav"))));
    EXPECT_EQ(item.displayName(), "Take 1.wav");
    EXPECT_EQ(item.folder(), QDir::current().absolutePath());
    EXPECT_NE(WaveItem(nullptr).id(), item.id());
}

TEST(OpenItemTest, RackEntriesKeepDistinctIds)
{
    // The catalog lookup of "amplify" further down is dereferenced, so the effects must be
    // registered by then.
    dsp::fx::registerBuiltinEffects();
    struct Case {
        const char *name;
        QList<core::Id> given;
        QList<core::Id> stored;
    };
    // New ids start above the largest id in the whole rack, including entries that come later: in
    // {0, 1} the largest is 1, so the first entry becomes 2. Of two equal ids the first entry
    // keeps its own.
    const Case cases[] = {
        {"fresh ids in order", {0, 0, 0}, {1, 2, 3}},
        {"after the largest id", {7, 0}, {7, 8}},
        {"a new id never repeats a later one", {0, 1}, {2, 1}},
        {"a repeated id is replaced", {3, 3}, {3, 4}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WaveItem item(nullptr);
        model::EffectRack rack;
        for (const core::Id id : c.given)
            rack.effects.append(rackWithIds({id}).effects.front());
        item.setRack(rack);
        EXPECT_EQ(idsOf(item.rack()), c.stored);
        EXPECT_GT(item.nextRackEntryId(), *std::max_element(c.stored.cbegin(), c.stored.cend()));
    }

    WaveItem item(nullptr);
    QSignalSpy changed(&item, &WaveItem::rackChanged);
    // A rack keeps at most 16 entries. The ones kept here are numbered from 1, so id 2 exists
    // below and id 99 does not.
    model::EffectRack twenty;
    for (int i = 0; i < 20; ++i)
        twenty.effects.append(rackWithIds({0}).effects.front());
    item.setRack(twenty);
    EXPECT_EQ(item.rack().effects.size(), 16);
    // Setting the rack the item already holds is no change and must not signal.
    item.setRack(item.rack());
    EXPECT_EQ(changed.count(), 1);

    EXPECT_FALSE(item.removeRackEntry(99));
    EXPECT_FALSE(item.setRackEntryBypassed(99, true));
    EXPECT_FALSE(item.setRackEntryParams(99, {}, {}));
    EXPECT_EQ(changed.count(), 1);

    // The stored parameters are the normalised ones, not the raw values passed in.
    core::ParamValues loud;
    loud.numbers.insert(QStringLiteral("gain"), 1000.0);
    ASSERT_TRUE(item.setRackEntryParams(2, loud, QStringLiteral("Loud")));
    const model::EffectInstance *entry = item.rack().effect(2);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->preset, "Loud");
    EXPECT_EQ(entry->params, core::normalizeParams(*core::EffectCatalog::instance().find("amplify"), loud));
    ASSERT_TRUE(item.setRackEntryBypassed(2, true));
    EXPECT_TRUE(item.rack().effect(2)->bypass);
    ASSERT_TRUE(item.removeRackEntry(2));
    EXPECT_EQ(item.rack().effect(2), nullptr);
    // One signal for the rack itself, then one each for the parameters, the bypass and the
    // removal.
    EXPECT_EQ(changed.count(), 4);
}

TEST(OpenItemTest, ModifiedStateAndSaveSettings)
{
    Host host;
    auto *item = new WaveItem(&host);
    EXPECT_FALSE(item->isModified());
    QSignalSpy modified(item, &services::OpenItem::modifiedChanged);
    item->document()->reset(model::WaveData(48000, core::fromChannelCount(2), 16, false), QStringLiteral("Open"));
    item->document()->markClean();
    ASSERT_TRUE(item->document()->insertSilence(0, 100));
    EXPECT_TRUE(item->isModified());
    EXPECT_GE(modified.count(), 1);
    EXPECT_TRUE(modified.last().at(0).toBool());
    item->document()->markClean();
    // The document was marked clean just before, so the forced flag alone has to keep the item
    // modified.
    item->setForcedModified(true);
    EXPECT_TRUE(item->isModified());

    // Untitled or raw: the default WAV spec whatever the document holds.
    EXPECT_EQ(item->saveSpec().format, "wav");
    EXPECT_EQ(item->saveSpec().sampleFormat, media::SampleS16);
    EXPECT_EQ(item->saveSpec().dither, 0);
    item->setFilePath(QStringLiteral("/music/take.flac"));
    // The path ends in .flac, yet a raw import still gets the WAV spec until the flag is cleared.
    item->setImportedRaw(true);
    EXPECT_EQ(item->saveSpec().format, "wav");
    item->setImportedRaw(false);
    // A 16-bit document never saved from a source: its source bits count as 32, so the
    // host's dither applies.
    const media::ExportSpec flac = item->saveSpec();
    EXPECT_EQ(flac.format, "flac");
    EXPECT_EQ(flac.sampleFormat, media::SampleS16);
    EXPECT_EQ(flac.dither, 2);
    // Same format and path as above but no host to ask, so dither falls back to 0.
    WaveItem orphan(nullptr);
    orphan.document()->reset(model::WaveData(48000, core::fromChannelCount(2), 16, false));
    orphan.setFilePath(QStringLiteral("/music/take.flac"));
    EXPECT_EQ(orphan.saveSpec().dither, 0);
}

TEST(OpenItemTest, SessionItems)
{
    QTemporaryDir data;
    qputenv("WAVELARK_SETTINGS_DIR", data.path().toUtf8());
    SessionItem first(nullptr);
    SessionItem second(nullptr);
    // An unsaved session's folder is named after its id, which keeps two unsaved sessions apart.
    EXPECT_EQ(first.mediaFolder(), QDir(services::dataFolder()).filePath("Unsaved Media/" + first.id()));
    EXPECT_NE(first.mediaFolder(), second.mediaFolder());
    // Only the last suffix is dropped, so "Mix.final" survives in the folder name.
    first.setFilePath(QStringLiteral("/x/Mix.final.cvaudio"));
    EXPECT_EQ(first.mediaFolder(), "/x/Mix.final_Media");
    // Later tests in this process must not inherit the path of a directory that is deleted when
    // this test ends.
    qunsetenv("WAVELARK_SETTINGS_DIR");

    EXPECT_FALSE(second.isModified());
    second.setDamagedSourcePath(QStringLiteral("/x/broken.cvaudio"));
    EXPECT_TRUE(second.isModified());
    EXPECT_FALSE(second.isReadOnly());
}
