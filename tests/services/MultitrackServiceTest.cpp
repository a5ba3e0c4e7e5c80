// The multitrack service over a real services Session and the engine's renderer: mixdowns
// against the sum of the clips and against a sox mix, scope ranges, bounces and the media
// files they write, inserts, recorded takes, automation and the clip-source selection.

#include "services/MultitrackService.h"

#include "core/EffectCatalog.h"
#include "dsp/fx/BuiltinEffects.h"
#include "model/Session.h"
#include "model/WaveDocument.h"
#include "model/WaveSelection.h"
#include "media/AudioReader.h"
#include "services/Preferences.h"
#include "services/SessionRenderer.h"
#include "services/WaveEditor.h"
#include "services/WaveItem.h"

#include "SessionFixture.h"
#include "support/ExternalTools.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <memory>
#include <sys/mount.h>
#include <unistd.h>

using namespace cv;
using namespace cv::services;
using cv::test::SessionFixture;
using Stage = SessionRenderRequest::Stage;

namespace {

// The sample that a file made by f.wav with this seed holds at a frame, brought from the 16-bit
// scale to float. Tests build their expected mixes from it without reading the sources back.
float ramp(int channel, core::Frames frame, int seed)
{
    return float(test::rampSample(channel, frame, seed)) / 32768.0f;
}

// Amplitude factor of a level: -6 dB gives about 0.501.
double dbGain(double db)
{
    return std::pow(10.0, db / 20.0);
}

// Starts each test with an empty stereo session at 48 kHz with two audio tracks, joined to a real
// renderer. Tests add clips with clipOf, start work through mt(), wait for it with f.finish and
// then look at the model or at the written files.
class MultitrackServiceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The session keeps a plain pointer to the renderer. Without this link a mixdown is
        // refused for want of an engine.
        f.session->setEngineLinks({nullptr, &renderer});
        ASSERT_TRUE(s().newSession(NewSessionSettings{QString(), 48000, 32, core::fromChannelCount(2), 2, {}}, &item).ok);
        // The session's track list also holds the master, so a fresh session counts three tracks;
        // only the two audio tracks are kept here.
        tracks = {model()->data()->tracks[0]->id, model()->data()->tracks[1]->id};
    }

    Session &s() { return *f.session; }
    MultitrackService &mt() { return *s().multitrackService(); }
    // Reads through item, so it must not be called once the item has been closed.
    model::Session *model() const { return item->session(); }

    // A clip of a new ramp file of `frames` frames on a track, at a start.
    core::Id clipOf(const QString &name, core::Id track, core::Frames start, core::Frames frames = 4800, int seed = 0,
                    int channels = 2)
    {
        // The caller gets an id to work with later. A failed insert is reported by EXPECT, since a
        // function with a return value cannot use ASSERT.
        core::Id clip = 0;
        const OpResult r = mt().insertFile(item, track, f.wav(name, channels, 48000, frames, seed), start, &clip);
        EXPECT_TRUE(r.ok) << r.message.toStdString();
        return clip;
    }

    // Saves the session as work/Song.cvaudio, so its media folder is work/Song_Media.
    QString saveAsSong()
    {
        const OpResult saved = s().saveSessionAs(item, f.file(QStringLiteral("Song.cvaudio")));
        EXPECT_TRUE(saved.ok) << saved.message.toStdString();
        return f.file(QStringLiteral("Song_Media"));
    }

    QStringList mediaFiles(const QString &folder) const
    {
        // Sorted by name, which lets tests compare whole lists. A folder that does not exist gives
        // an empty list too, so tests that care about the folder check it separately.
        return QDir(folder).entryList(QDir::Files, QDir::Name);
    }

    // Declared before the fixture that owns the session, and so destroyed after it: the session
    // never holds a pointer to a dead renderer.
    EngineSessionRenderer renderer;
    SessionFixture f;
    // Belongs to the session; a test that closes it has to stop using this pointer.
    SessionItem *item = nullptr;
    QList<core::Id> tracks;
};

// An argument left out stays empty, which means no limit of that kind. With all three empty the
// scope is the whole session.
MixdownScope scopeOf(model::FrameRange range = {}, QList<core::Id> tracks = {}, QList<core::Id> clips = {})
{
    MixdownScope scope;
    scope.range = range;
    scope.trackIds = std::move(tracks);
    scope.clipIds = std::move(clips);
    return scope;
}

// The format of the bounces. In float the comparisons can ask for 1e-6, while one 16-bit step is
// already about 3e-5.
media::ExportSpec floatWav()
{
    return bounceFileSpec();
}

// The clips overlap from frame 2000 to 4799, so the mix has stretches with one clip alone on
// either side of a true sum.
TEST_F(MultitrackServiceTest, AMixdownIsTheSumOfTheClips)
{
    clipOf(QStringLiteral("a.wav"), tracks[0], 0, 4800, 0);
    clipOf(QStringLiteral("b.wav"), tracks[1], 2000, 4800, 1);
    const QString out = f.file(QStringLiteral("mix.wav"));
    const OpResult result = f.finish(mt().mixdown(item, scopeOf(), out, floatWav()));
    ASSERT_TRUE(result.ok) << result.message.toStdString();
    // A successful mixdown can still carry a message; here there must be none.
    EXPECT_TRUE(result.message.isEmpty()) << result.message.toStdString();

    const core::AudioBuffer mix = test::readFile(out);
    ASSERT_EQ(mix.channels, 2);
    // The second clip ends last, at 2000 + 4800.
    ASSERT_EQ(mix.frames, 6800);
    // Wrong samples are counted and checked once, so a broken mix gives one failure instead of up
    // to 13,600.
    int wrong = 0;
    for (int c = 0; c < 2; ++c) {
        for (core::Frames k = 0; k < mix.frames; ++k) {
            const float a = k < 4800 ? ramp(c, k, 0) : 0.0f;
            // Clip b is read from its own start: mix frame 2500 holds its frame 500.
            const float b = k >= 2000 ? ramp(c, k - 2000, 1) : 0.0f;
            wrong += std::abs(mix.channel(c)[k] - (a + b)) > 1e-6f;
        }
    }
    EXPECT_EQ(wrong, 0);
}

// Track volumes and a balance pan against sox: the panned file is made by sox's remix, the
// mix by sox -m with each track's gain as -v.
TEST_F(MultitrackServiceTest, AGainAndPanMixdownEqualsASoxMix)
{
    if (!test::haveTool("sox"))
        GTEST_SKIP() << "sox is not installed";
    const QString a = f.wav(QStringLiteral("a.wav"), 2, 48000, 4800, 0);
    const QString b = f.wav(QStringLiteral("b.wav"), 2, 48000, 4800, 1);
    ASSERT_TRUE(mt().insertFile(item, tracks[0], a, 0).ok);
    ASSERT_TRUE(mt().insertFile(item, tracks[1], b, 1000).ok);
    ASSERT_TRUE(model()->setTrackVolume(tracks[0], -6.0));
    ASSERT_TRUE(model()->setTrackVolume(tracks[1], -3.0));
    // On a stereo track a pan of 0.5 to the right halves the left channel and leaves the right one
    // alone, which is what the remix below does.
    ASSERT_TRUE(model()->setTrackPan(tracks[1], 0.5));
    const QString out = f.file(QStringLiteral("mix.wav"));
    ASSERT_TRUE(f.finish(mt().mixdown(item, scopeOf(), out, floatWav())).ok);

    const QString panned = f.file(QStringLiteral("b-panned.wav"));
    const QString reference = f.file(QStringLiteral("sox-mix.wav"));
    // Keeps the intermediate and the reference in 32-bit float, so sox adds no 16-bit rounding of
    // its own.
    const QStringList asFloat = {QStringLiteral("-e"), QStringLiteral("floating-point"), QStringLiteral("-b"),
                                 QStringLiteral("32")};
    // "1v0.5" takes channel 1 at half level and "2" takes channel 2 as it is. The pad puts 1000
    // samples of silence in front, standing for the start of the clip on the timeline.
    test::runProgram(QStringLiteral("sox"), QStringList{b} + asFloat + QStringList{panned, QStringLiteral("remix"),
                                            QStringLiteral("1v0.5"), QStringLiteral("2"), QStringLiteral("pad"),
                                            QStringLiteral("1000s")});
    // Explicit -v factors also replace the scaling that sox -m otherwise applies to its inputs.
    // Seventeen digits carry the double over without loss.
    test::runProgram(QStringLiteral("sox"), QStringList{QStringLiteral("-m"), QStringLiteral("-v"),
                                                        QString::number(dbGain(-6.0), 'g', 17), a, QStringLiteral("-v"),
                                                        QString::number(dbGain(-3.0), 'g', 17), panned}
                                                + asFloat + QStringList{reference});
    const core::AudioBuffer ours = test::readFile(out);
    const core::AudioBuffer theirs = test::readFile(reference);
    ASSERT_EQ(ours.channels, 2);
    ASSERT_EQ(ours.frames, theirs.frames);
    // Two programs round at different places, so the limit is 2e-6 here, twice that of the plain
    // sum.
    int wrong = 0;
    for (int c = 0; c < 2; ++c)
        for (core::Frames k = 0; k < ours.frames; ++k)
            wrong += std::abs(ours.channel(c)[k] - theirs.channel(c)[k]) > 2e-6f;
    EXPECT_EQ(wrong, 0);
}

// Works on bare session data, with no service, files or audio. The cases fix the precedence: a
// range first, then clips, then tracks, then the whole session.
TEST(MultitrackScope, RenderRanges)
{
    model::SessionData session = model::newSessionData({}, 2);
    const core::Id t1 = session.tracks[0]->id;
    const core::Id t2 = session.tracks[1]->id;
    const auto add = [&](core::Id id, core::Id track, core::Frames start, core::Frames length) {
        auto clip = std::make_shared<model::Clip>();
        clip->id = id;
        clip->track = track;
        clip->start = start;
        clip->length = length;
        session.clips.append(clip);
    };
    // The ids are set by hand so that the cases can name clips: 3 covers 100 to 200, 9 covers 500
    // to 600 and 12 covers 50 to 70. No clip has id 77.
    add(3, t1, 100, 100);
    add(9, t1, 500, 100);
    add(12, t2, 50, 20);
    struct Case {
        const char *name;
        MixdownScope scope;
        model::FrameRange expected;
    };
    // Ranges are a start and a length, so clips 3 and 9 span 100 to 600 and give {100, 500}. The
    // whole session counts from frame 0, not from the first clip at 50. A list that names only
    // unknown clips renders nothing and does not fall back to the whole session.
    const Case cases[] = {
        {"a range of its own wins", scopeOf({10, 20}, {t1}, {3}), {10, 20}},
        {"the span of the listed clips", scopeOf({}, {}, {3, 9}), {100, 500}},
        {"unknown clips are left out", scopeOf({}, {}, {77, 9}), {500, 100}},
        {"only unknown clips render nothing", scopeOf({}, {}, {77}), {0, 0}},
        {"no tracks: the whole session", scopeOf(), {0, 600}},
        {"the span of the listed tracks' clips", scopeOf({}, {t2}), {50, 20}},
        {"both tracks", scopeOf({}, {t2, t1}), {50, 550}},
        {"a track without clips renders nothing", scopeOf({}, {session.master()->id}), {0, 0}},
        {"an empty range counts as none", scopeOf({400, 0}, {}, {9}), {500, 100}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(renderRange(session, c.scope), c.expected);
    }
}

// A refused mixdown returns 0 in place of an id and leaves its reason in the session's last
// result.
TEST_F(MultitrackServiceTest, MixdownRefusalsStartNothing)
{
    const QString mediaFile = f.wav(QStringLiteral("unused.wav"));
    // Another path to a medium of the session, for the case in which the output name differs but
    // the file behind it is the same.
    const QString mediaLink = f.file(QStringLiteral("link.wav"));
    ASSERT_TRUE(QFile::link(mediaFile, mediaLink));
    model::MediaRef unused;
    ASSERT_TRUE(readMediaRef(mediaFile, &unused, nullptr));
    const QString open = f.wav(QStringLiteral("open.wav"));
    f.openWave(open);

    // An empty session first, then one with a clip.
    EXPECT_EQ(mt().mixdown(item, scopeOf(), f.file(QStringLiteral("x.wav")), floatWav()), 0);
    EXPECT_EQ(s().lastResult().message, QStringLiteral("There is nothing to mix down."));
    clipOf(QStringLiteral("a.wav"), tracks[0], 0);
    // Adds the medium to the session without a clip, because a listed medium must be protected
    // even while no clip plays it.
    ASSERT_NE(model()->addMedia(unused), 0u);

    media::ExportSpec noFormat = floatWav();
    noFormat.format.clear();
    struct Case {
        const char *name;
        SessionItem *target;
        QString path;
        media::ExportSpec spec;
        QString message;
    };
    const Case cases[] = {
        {"no item", nullptr, f.file(QStringLiteral("x.wav")), floatWav(), QStringLiteral("No session is open.")},
        {"no path", item, QString(), floatWav(), QStringLiteral("Choose a file name and a format.")},
        {"no format", item, f.file(QStringLiteral("x.wav")), noFormat, QStringLiteral("Choose a file name and a format.")},
        {"an open file", item, open, floatWav(),
         QStringLiteral("\"open.wav\" is open. Close it first, or choose another name.")},
        {"a medium of the session, used by no clip", item, mediaFile, floatWav(),
         QStringLiteral("\"unused.wav\" is used by the session itself. Choose another name.")},
        {"a link to a medium of the session", item, mediaLink, floatWav(),
         QStringLiteral("\"link.wav\" is used by the session itself. Choose another name.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the message of the case before. Two neighbouring cases expect the same text, and
        // a stale one would let the second pass without a refusal.
        s().setLastResult(OpResult::success());
        EXPECT_EQ(mt().mixdown(c.target, scopeOf(), c.path, c.spec), 0);
        EXPECT_EQ(s().lastResult().message, c.message);
    }
    // Comes last, since no mixdown of this session can start after the engine is gone.
    s().setEngineLinks({});
    EXPECT_EQ(mt().mixdown(item, scopeOf(), f.file(QStringLiteral("x.wav")), floatWav()), 0);
    EXPECT_EQ(s().lastResult().message, QStringLiteral("Mixdown is not available: there is no audio engine."));
    EXPECT_FALSE(QFileInfo::exists(f.file(QStringLiteral("x.wav"))));
}

// A render the disk cannot hold is refused before it writes anything, with what it needs and
// what there is: here a 10 s stereo float mixdown (3,840,000 bytes) onto a disk of 1 MiB.
TEST_F(MultitrackServiceTest, AMixdownTheDiskCannotHoldIsRefusedBeforeItWrites)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small disk needs root";
    const QString disk = f.file(QStringLiteral("small"));
    ASSERT_TRUE(QDir().mkpath(disk));
    if (::mount("tmpfs", QFile::encodeName(disk).constData(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "this system lets no tmpfs be mounted";
    // A shared pointer runs its deleter even for a null pointer, so this unmounts the disk on
    // every way out, a failed ASSERT included, and before the fixture is torn down.
    const std::shared_ptr<void> unmount(nullptr, [&](void *) { ::umount(QFile::encodeName(disk).constData()); });
    // 480,000 frames of two channels at four bytes each make the 3,840,000 bytes, shown as 4 MB in
    // the message.
    clipOf(QStringLiteral("a.wav"), tracks[0], 0, 480000);
    const QString out = disk + QStringLiteral("/mix.wav");
    const OpResult result = f.finish(mt().mixdown(item, scopeOf(), out, floatWav()));
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, QStringLiteral("There is not enough free space for this render: it needs 4 MB in %1, "
                                             "where 1 MB are free.")
                                  .arg(disk));
    // Hidden entries are listed too, so a temporary file under a dotted name would also be found.
    EXPECT_TRUE(QDir(disk).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
}

// Two bounces started one right after the other, before either has written anything, get
// files of their own.
TEST_F(MultitrackServiceTest, BouncesToNewTracksWriteTheirOwnFilesIntoTheMediaFolder)
{
    clipOf(QStringLiteral("a.wav"), tracks[0], 300, 4800, 0);
    // Set so that a bounce taken after the master would differ clearly from the clip: -12 dB
    // leaves about a quarter of the level.
    ASSERT_TRUE(model()->setTrackVolume(model()->data()->master()->id, -12.0));
    const QString folder = saveAsSong();
    const int first = mt().bounceToNewTrack(item, scopeOf());
    // Started before the first is waited for, so looking for an existing file might not be enough
    // to keep the two names apart.
    const int second = mt().bounceToNewTrack(item, scopeOf());
    ASSERT_TRUE(f.finish(first).ok);
    ASSERT_TRUE(f.finish(second).ok);
    // The numbered file comes first because a space sorts before a dot.
    EXPECT_EQ(mediaFiles(folder), QStringList({QStringLiteral("Song Bounce (2).wav"), QStringLiteral("Song Bounce.wav")}));

    const auto data = model()->data();
    int bounces = 0;
    for (const auto &track : data->tracks) {
        if (track->name != QStringLiteral("Bounce"))
            continue;
        ++bounces;
        EXPECT_EQ(track->channels.channels, 2);
        const QList<const model::Clip *> clips = data->clipsOnTrack(track->id);
        ASSERT_EQ(clips.size(), 1);
        // The whole session, from frame 0 to the end of the last clip.
        EXPECT_EQ(clips[0]->start, 0);
        // The clip starts at 300 and lasts 4800, and the bounce runs from frame 0, so 300 + 4800.
        EXPECT_EQ(clips[0]->length, 5100);
    }
    EXPECT_EQ(bounces, 2);
    EXPECT_EQ(model()->undoText(), QStringLiteral("Bounce to New Track"));

    // The master's volume is not in the bounce.
    const core::AudioBuffer bounced = test::readFile(QDir(folder).filePath(QStringLiteral("Song Bounce.wav")));
    ASSERT_EQ(bounced.frames, 5100);
    // 300 frames of silence, then the ramp at its full level.
    int wrong = 0;
    for (int c = 0; c < 2; ++c)
        for (core::Frames k = 0; k < bounced.frames; ++k)
            wrong += std::abs(bounced.channel(c)[k] - (k < 300 ? 0.0f : ramp(c, k - 300, 0))) > 1e-6f;
    EXPECT_EQ(wrong, 0);
}

TEST_F(MultitrackServiceTest, WhatAnUntitledSessionWroteGoesWhenItClosesUnsaved)
{
    // A bounce and an inserted untitled document land in the session's own folder of the
    // data folder; the user's file stays where it is.
    const QString own = f.wav(QStringLiteral("take.wav"));
    // Noted now, because the item cannot be asked once it is closed.
    const QString folder = item->mediaFolder();
    core::Id clip = 0;
    ASSERT_TRUE(mt().insertFile(item, tracks[0], own, 0, &clip).ok);
    ASSERT_TRUE(f.finish(mt().bounceToNewTrack(item, scopeOf())).ok);
    OpenItem *made = nullptr;
    ASSERT_TRUE(s().newFile(NewFileSettings{}, &made).ok);
    auto *untitled = qobject_cast<WaveItem *>(made);
    // An empty document is refused on insert, so it gets 480 frames of silence first.
    ASSERT_TRUE(s().waveEditor()->insertSilence(untitled, 480).ok);
    ASSERT_TRUE(f.finish(mt().insertDocument(item, tracks[1], untitled, 0)).ok);
    // One file from the bounce and one from the untitled document. The user's own take was
    // inserted where it lies and is not among them.
    ASSERT_EQ(mediaFiles(folder).size(), 2) << mediaFiles(folder).join(' ').toStdString();

    // Another open session that plays one of those files keeps that one.
    SessionItem *other = nullptr;
    ASSERT_TRUE(s().newSession(NewSessionSettings{QString(), 48000, 32, core::fromChannelCount(2), 1, {}}, &other).ok);
    // Either of the two will do; the point is that a second open session now plays a file of the
    // first one's folder.
    const QString shared = QDir(folder).filePath(mediaFiles(folder).first());
    ASSERT_TRUE(mt().insertFile(other, other->session()->data()->tracks[0]->id, shared, 0).ok);

    ASSERT_TRUE(s().close(item).ok);
    // Drops the pointer to the closed item, through which model() would read.
    item = nullptr;
    // Of the two written files only the one that the other session plays is left.
    EXPECT_EQ(mediaFiles(folder), QStringList{QFileInfo(shared).fileName()});
    EXPECT_TRUE(QFileInfo(own).isFile());

    // Saved, its media move beside the session file, and closing it leaves them there.
    const QString saved = f.file(QStringLiteral("Other.cvaudio"));
    const QString otherFolder = other->mediaFolder();
    ASSERT_TRUE(f.finish(mt().bounceToNewTrack(other, scopeOf())).ok);
    ASSERT_EQ(mediaFiles(otherFolder).size(), 1);
    ASSERT_TRUE(s().saveSessionAs(other, saved).ok);
    // Saving takes the files out of the session's unsaved folder and removes that folder as well.
    EXPECT_FALSE(QFileInfo::exists(otherFolder));
    ASSERT_TRUE(s().close(other).ok);
    EXPECT_EQ(mediaFiles(f.file(QStringLiteral("Other_Media"))).size(), 1);
    EXPECT_TRUE(QFileInfo(shared).isFile()); // the saved session still plays it
}

// A cancelled bounce leaves neither its file nor the media folder it made; a media folder
// that was there stays.
TEST_F(MultitrackServiceTest, AFailedBounceLeavesNoFileBehind)
{
    // Five seconds of audio, so the bounce has real work ahead when the cancel follows its start.
    const core::Id clip = clipOf(QStringLiteral("a.wav"), tracks[0], 0, 48000 * 5);
    const QString folder = saveAsSong();
    struct Case {
        const char *what;
        bool inPlace;
        bool folderThere;
    };
    const Case cases[] = {
        {"to a new track", false, false},
        {"to a new track, into a folder that was there", false, true},
        {"in place", true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The folder is made before the bounce, so it is not the bounce's to remove.
        if (c.folderThere) {
            ASSERT_TRUE(QDir().mkpath(folder));
        }
        const int job = c.inPlace ? mt().bounceInPlace(item, {clip}, RenderQuality::AsPlayed)
                                  : mt().bounceToNewTrack(item, scopeOf());
        ASSERT_NE(job, 0);
        s().cancelOperation(job);
        const OpResult result = s().waitFor(job, 60000);
        EXPECT_FALSE(result.ok);
        // A cancel is no failure to report: the result is not ok, but its message is empty.
        EXPECT_TRUE(result.message.isEmpty()) << result.message.toStdString();
        // Files are removed in the background; without this wait the listing could still show one
        // that is on its way out.
        s().blockStore()->waitForRemovals();
        EXPECT_TRUE(mediaFiles(folder).isEmpty()) << mediaFiles(folder).join(' ').toStdString();
        EXPECT_EQ(QFileInfo(folder).isDir(), c.folderThere);
        // Two audio tracks and the master: the cancelled bounce added no track, and the next case
        // starts from the same session.
        EXPECT_EQ(model()->data()->tracks.size(), 3);
        // Clears the folder kept by the middle case, so the last one starts without it again.
        QDir(folder).removeRecursively();
    }
}

TEST_F(MultitrackServiceTest, BounceInPlaceRefusals)
{
    const core::Id a = clipOf(QStringLiteral("a.wav"), tracks[0], 0);
    const core::Id b = clipOf(QStringLiteral("b.wav"), tracks[1], 0);
    const QString folder = saveAsSong();
    struct Case {
        const char *name;
        QList<core::Id> clips;
        QString message;
    };
    // One unknown id beside a known one refuses the whole request, instead of bouncing just the
    // known clip. An unknown id alone gives a different message from an empty list.
    const Case cases[] = {
        {"clips of two tracks", {a, b}, QStringLiteral("Bounce in place works on clips of one track.")},
        {"an empty list", {}, QStringLiteral("The clip does not exist.")},
        {"an unknown clip beside a known one", {a, 999}, QStringLiteral("The clip does not exist.")},
        {"only unknown clips", {999}, QStringLiteral("There is nothing to mix down.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mt().bounceInPlace(item, c.clips, RenderQuality::AsPlayed), 0);
        EXPECT_EQ(s().lastResult().message, c.message);
    }
    // A refusal comes before any side effect: no media folder is made and the session is not left
    // marked as busy.
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_FALSE(item->isBusy());
}

TEST_F(MultitrackServiceTest, BounceInPlaceReplacesTheClipsByTheirSound)
{
    // A mono track with a name and a volume of its own: the file must follow the first two and
    // leave out the third.
    ASSERT_TRUE(model()->editTrack(tracks[0], QStringLiteral("Mono"), [](model::Track &t) {
        t.channels = core::fromChannelCount(1);
        t.name = QStringLiteral("Voice");
        t.volumeDb = -20.0;
        return true;
    }));
    // The clips cover 1000 to 3000 and 4000 to 5000, with a gap of 1000 frames between them that
    // has to become silence in the file.
    const core::Id first = clipOf(QStringLiteral("a.wav"), tracks[0], 1000, 2000, 0, 1);
    const core::Id second = clipOf(QStringLiteral("b.wav"), tracks[0], 4000, 1000, 1, 1);
    const QString folder = saveAsSong();
    const int job = mt().bounceInPlace(item, {first, second}, RenderQuality::AsPlayed);
    ASSERT_NE(job, 0) << s().lastResult().message.toStdString();
    // The session is busy from the start of the job until its result has been put in place.
    EXPECT_TRUE(item->isBusy());
    ASSERT_TRUE(f.finish(job).ok);
    EXPECT_FALSE(item->isBusy());

    const auto data = model()->data();
    const QList<const model::Clip *> clips = data->clipsOnTrack(tracks[0]);
    ASSERT_EQ(clips.size(), 1);
    EXPECT_EQ(clips[0]->start, 1000);
    // From the start of the first clip to the end of the last one: 5000 - 1000.
    EXPECT_EQ(clips[0]->length, 4000);
    EXPECT_EQ(model()->undoText(), QStringLiteral("Bounce in Place"));
    EXPECT_EQ(mediaFiles(folder), QStringList(QStringLiteral("Voice Bounce.wav")));

    // Mono, without the track's volume: the two clips with silence between them.
    const core::AudioBuffer bounced = test::readFile(QDir(folder).filePath(QStringLiteral("Voice Bounce.wav")));
    ASSERT_EQ(bounced.channels, 1);
    ASSERT_EQ(bounced.frames, 4000);
    int wrong = 0;
    for (core::Frames k = 0; k < 4000; ++k) {
        // File frame 0 is session frame 1000, so the second clip begins at file frame 3000, and
        // frame 3200 holds its sample 200. With the track's -20 dB the values would be a tenth of
        // these.
        const float expected = k < 2000 ? ramp(0, k, 0) : k >= 3000 ? ramp(0, k - 3000, 1) : 0.0f;
        wrong += std::abs(bounced.channel(0)[k] - expected) > 1e-6f;
    }
    EXPECT_EQ(wrong, 0);
}

TEST_F(MultitrackServiceTest, ABounceInPlaceOfAChangedSessionReplacesNothing)
{
    const core::Id clip = clipOf(QStringLiteral("a.wav"), tracks[0], 0, 48000);
    const QString folder = saveAsSong();
    const int job = mt().bounceInPlace(item, {clip}, RenderQuality::AsPlayed);
    ASSERT_NE(job, 0);
    // Moves the very clip being bounced while its job is pending, so the finished audio no longer
    // fits the session.
    ASSERT_TRUE(model()->moveClips({clip}, 100, 0));
    const OpResult result = f.finish(job);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, QStringLiteral("The session was changed while the bounce was running. Nothing was "
                                             "replaced; the bounced file is in the session's media folder."));
    // The user's move wins: the clip is still there, at its new place.
    EXPECT_EQ(model()->data()->clip(clip)->start, 100);
    // The finished file is kept, as the message says, so the rendered work is not lost.
    EXPECT_EQ(mediaFiles(folder), QStringList(QStringLiteral("Track 1 Bounce.wav")));
}

TEST_F(MultitrackServiceTest, InsertedFilesFollowEachOtherOrNoneIsInserted)
{
    const QStringList files = {f.wav(QStringLiteral("a.wav"), 2, 48000, 1000), f.wav(QStringLiteral("b.wav"), 2, 24000, 500),
                               f.wav(QStringLiteral("c.wav"), 1, 48000, 700)};
    QList<core::Id> ids;
    // A start before the session is taken as 0, and each clip begins where the one before it ends.
    ASSERT_TRUE(mt().insertFiles(item, tracks[0], files, -50, &ids).ok);
    ASSERT_EQ(ids.size(), 3);
    const auto data = model()->data();
    // b.wav at half the rate lasts 1000 session frames.
    const core::Frames starts[] = {0, 1000, 2000};
    const core::Frames lengths[] = {1000, 1000, 700};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(data->clip(ids[i])->start, starts[i]);
        EXPECT_EQ(data->clip(ids[i])->length, lengths[i]);
    }
    EXPECT_EQ(model()->undoText(), QStringLiteral("Insert Clip"));

    // The history index tells whether an attempt left a step behind, which the undo text alone
    // might not show.
    const int index = model()->historyIndex();
    QList<core::Id> none;
    const QString broken = f.file(QStringLiteral("broken.wav"));
    ASSERT_TRUE(test::writeFileBytes(broken, "RIFF....WAVE"));
    // The broken file stands between two good ones, so inserting file by file would leave the
    // first one in the session.
    const OpResult refused = mt().insertFiles(item, tracks[1], {files[0], broken, files[2]}, 0, &none);
    EXPECT_FALSE(refused.ok);
    EXPECT_TRUE(refused.message.startsWith(QStringLiteral("\"broken.wav\" cannot be used: "))) << refused.message.toStdString();
    EXPECT_TRUE(none.isEmpty());
    EXPECT_EQ(model()->historyIndex(), index);
    EXPECT_TRUE(data->clipsOnTrack(tracks[1]).isEmpty());
    EXPECT_EQ(mt().insertFiles(item, tracks[1], {}, 0).message, QStringLiteral("There is nothing to insert."));

    // A model refusal (a bus cannot hold clips) rolls back what was already added.
    const core::Id bus = model()->addTrack(model::TrackKind::Bus, core::fromChannelCount(2));
    // Taken after the bus was added, so the comparison covers only what the refused insert did.
    const auto before = model()->data();
    const OpResult onBus = mt().insertFiles(item, bus, files, 0, &none);
    EXPECT_FALSE(onBus.ok);
    EXPECT_EQ(onBus.message, QStringLiteral("Clips go on audio tracks."));
    EXPECT_EQ(*model()->data(), *before);
    EXPECT_TRUE(none.isEmpty());
}

TEST_F(MultitrackServiceTest, InsertingAnOpenFile)
{
    // Saved and unchanged: the file itself, through an operation.
    const QString path = f.wav(QStringLiteral("take.wav"), 2, 48000, 1200, 3);
    WaveItem *saved = f.openWave(path);
    const int direct = mt().insertDocument(item, tracks[0], saved, 500);
    // A negative number is the id of an operation, while 0 would be a refusal.
    ASSERT_LT(direct, 0);
    ASSERT_TRUE(f.finish(direct).ok);
    auto data = model()->data();
    // value(0) gives a null pointer for an empty list, which the next check catches, where an
    // index would run out of range.
    const model::Clip *clip = data->clipsOnTrack(tracks[0]).value(0);
    ASSERT_NE(clip, nullptr);
    EXPECT_EQ(clip->start, 500);
    EXPECT_EQ(data->mediaRef(clip->media)->path, path);

    // Changed: a 32-bit float copy of the edited audio in the media folder.
    ASSERT_TRUE(saved->document()->amplify({0, 1200}, 0.5, ~0u, QStringLiteral("Gain")));
    const QString folder = saveAsSong();
    const OpResult copied = f.finish(mt().insertDocument(item, tracks[1], saved, 0));
    ASSERT_TRUE(copied.ok) << copied.message.toStdString();
    data = model()->data();
    clip = data->clipsOnTrack(tracks[1]).value(0);
    ASSERT_NE(clip, nullptr);
    const QString copy = QDir(folder).filePath(QStringLiteral("take.wav"));
    EXPECT_EQ(data->mediaRef(clip->media)->path, copy);
    const core::AudioBuffer written = test::readFile(copy);
    const media::AudioFileInfo info = media::probeFile(copy);
    EXPECT_EQ(info.sampleType, media::SampleF32);
    ASSERT_EQ(written.frames, 1200);
    // Compared without tolerance: halving a 16-bit value is exact in float.
    int wrong = 0;
    for (int c = 0; c < 2; ++c)
        for (core::Frames k = 0; k < 1200; ++k)
            wrong += written.channel(c)[k] != 0.5f * ramp(c, k, 3);
    EXPECT_EQ(wrong, 0);

    // A name from outside becomes a file name by the name rule: separators, control
    // characters, leading and trailing dots and spaces go; braces are the name's own, not tokens.
    saved->setFilePath(QString());
    // Traced through: the leading dots go, the slash becomes "_", "b {index}" stays, the colon and
    // the control character become "_" each, and the trailing spaces and dot go. That gives "_b
    // {index}__".
    saved->setUntitledName(QStringLiteral("../b {index}:\x01 . "));
    const OpResult named = f.finish(mt().insertDocument(item, tracks[1], saved, 2000));
    ASSERT_TRUE(named.ok) << named.message.toStdString();
    data = model()->data();
    clip = data->clipsOnTrack(tracks[1]).value(1);
    ASSERT_NE(clip, nullptr);
    EXPECT_EQ(data->mediaRef(clip->media)->path, QDir(folder).filePath(QStringLiteral("_b {index}__.wav")));

    // A new document has no audio yet, so there is nothing to insert, and the call returns 0.
    OpenItem *untitled = nullptr;
    ASSERT_TRUE(s().newFile(NewFileSettings{}, &untitled).ok);
    EXPECT_EQ(mt().insertDocument(item, tracks[1], qobject_cast<WaveItem *>(untitled), 0), 0);
    EXPECT_EQ(s().lastResult().message, QStringLiteral("The file is empty."));
}

TEST_F(MultitrackServiceTest, RecordedTakesBecomeClipsEarlierByTheInputLatency)
{
    // 10 ms at 48 kHz are 480 frames, by which each take moves earlier.
    s().preferences()->setInputLatencyOffsetMs(10.0);
    const QString good = f.wav(QStringLiteral("Take 1.wav"), 2, 48000, 2000);
    const QString second = f.wav(QStringLiteral("Take 2.wav"), 2, 48000, 1000);
    const QString empty = f.wav(QStringLiteral("Take 3.wav"), 2, 48000, 0);
    const QString missing = f.file(QStringLiteral("Take 4.wav"));

    QList<core::Id> ids;
    // Two usable takes and one whose file does not exist. The good ones are still committed, and
    // the message names the one left out.
    const OpResult some = mt().commitRecording(
        item, {{tracks[0], good, 100, 1, {}}, {tracks[1], second, 5000, 2, QStringLiteral("Lead")}, {tracks[0], missing, 0, 3, {}}},
        &ids);
    EXPECT_TRUE(some.ok);
    EXPECT_TRUE(some.message.startsWith(QStringLiteral("Take 4.wav: "))) << some.message.toStdString();
    ASSERT_EQ(ids.size(), 2);
    const auto data = model()->data();
    const model::Clip *first = data->clip(ids[0]);
    EXPECT_EQ(first->start, 0);
    // Recorded at 100, the take would start at 100 - 480 = -380. A clip cannot start before 0, so
    // those 380 frames are skipped in the file and come off the length, which keeps the rest in
    // time.
    EXPECT_EQ(first->sourceOffset, 380);
    EXPECT_EQ(first->length, 2000 - 380);
    EXPECT_EQ(first->name, QStringLiteral("Take 1"));
    EXPECT_EQ(first->take, 1);
    // 5000 - 480, with room enough that nothing is cut.
    EXPECT_EQ(data->clip(ids[1])->start, 4520);
    EXPECT_EQ(data->clip(ids[1])->name, QStringLiteral("Lead"));
    EXPECT_EQ(model()->undoText(), QStringLiteral("Record"));

    // Nothing that produced a clip: a failure naming every take, and the session as it was.
    const auto before = model()->data();
    const int index = model()->historyIndex();
    const OpResult none = mt().commitRecording(item, {{tracks[0], empty, 0, 5, {}}, {tracks[0], missing, 0, 6, {}}});
    EXPECT_FALSE(none.ok);
    // One line for each failed take, in the order given.
    const QStringList lines = none.message.split('\n');
    ASSERT_EQ(lines.size(), 2) << none.message.toStdString();
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Take 3.wav: ")));
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("Take 4.wav: ")));
    EXPECT_EQ(*model()->data(), *before);
    EXPECT_EQ(model()->historyIndex(), index);

    // A recording without takes is a success with nothing to say, unlike one in which each take
    // failed.
    const OpResult nothing = mt().commitRecording(item, {});
    EXPECT_TRUE(nothing.ok);
    EXPECT_TRUE(nothing.message.isEmpty());
}

// A punched-in take replaces what it covers on its track: the clips under it are cut at its
// edges and their parts inside removed, so the mix there is the take and the other tracks
// alone; outside it the mix is what it was, a crossfade away from the take included. The
// recording stays one undo step.
TEST_F(MultitrackServiceTest, APunchedInTakeReplacesWhatItCovers)
{
    // Track 1: A spans the take, B overlaps A after it, C lies under it, E reaches past its
    // end. Track 2: D, under the take too, is another track's.
    const core::Id a = clipOf(QStringLiteral("a.wav"), tracks[0], 0, 12000, 0);
    const core::Id b = clipOf(QStringLiteral("b.wav"), tracks[0], 10000, 6000, 1);
    clipOf(QStringLiteral("c.wav"), tracks[0], 5000, 2000, 2);
    const core::Id e = clipOf(QStringLiteral("e.wav"), tracks[0], 6000, 3000, 5);
    const core::Id d = clipOf(QStringLiteral("d.wav"), tracks[1], 4000, 6000, 3);
    const QString before = f.file(QStringLiteral("before.wav"));
    // Both mixes are rendered over a fixed range, so they have the same length and can be compared
    // frame by frame.
    ASSERT_TRUE(f.finish(mt().mixdown(item, scopeOf({0, 16000}), before, floatWav())).ok);
    // A snapshot that later edits do not change; it serves for the media ids below and for the
    // check after the undo.
    const auto old = model()->data();
    const int index = model()->historyIndex();

    const QString take = f.wav(QStringLiteral("Take 1.wav"), 2, 48000, 4000, 4);
    QList<core::Id> ids;
    // The last value marks the take as punched in. It covers frames 4000 to 8000, and no input
    // latency is set here, so it stays at its recorded start.
    const OpResult result = mt().commitRecording(item, {{tracks[0], take, 4000, 0, {}, true}}, &ids);
    ASSERT_TRUE(result.ok) << result.message.toStdString();
    EXPECT_TRUE(result.message.isEmpty()) << result.message.toStdString();
    ASSERT_EQ(ids.size(), 1);
    EXPECT_EQ(model()->historyIndex(), index + 1);
    EXPECT_EQ(model()->undoText(), QStringLiteral("Record"));

    // A keeps its id for the part before the take, and its part after it is a new clip. E began at
    // 6000, so what is left of it from 8000 on starts 2000 frames into its file.
    const struct {
        core::Id clip; // 0: a piece cut off the clip of the media below
        core::Id media;
        core::Frames start, length, sourceOffset;
    } expected[] = {
        {a, 0, 0, 4000, 0},
        {ids[0], 0, 4000, 4000, 0},
        {0, old->clip(a)->media, 8000, 4000, 8000},
        {0, old->clip(e)->media, 8000, 1000, 2000},
        {b, 0, 10000, 6000, 0},
    };
    const auto data = model()->data();
    const QList<const model::Clip *> onTrack = data->clipsOnTrack(tracks[0]);
    // Exactly five clips, which also shows that C, lying wholly under the take, is gone.
    ASSERT_EQ(onTrack.size(), std::size(expected));
    for (const auto &want : expected) {
        SCOPED_TRACE(want.start * 100 + want.length);
        const auto found = std::find_if(onTrack.cbegin(), onTrack.cend(), [&](const model::Clip *c) {
            // The ids of the cut-off pieces are not known beforehand, so those are found by their
            // medium and start.
            return want.clip != 0 ? c->id == want.clip : c->media == want.media && c->start == want.start;
        });
        ASSERT_NE(found, onTrack.cend());
        EXPECT_EQ((*found)->start, want.start);
        EXPECT_EQ((*found)->length, want.length);
        EXPECT_EQ((*found)->sourceOffset, want.sourceOffset);
    }
    EXPECT_EQ(*data->clip(d), *old->clip(d));

    const QString after = f.file(QStringLiteral("after.wav"));
    ASSERT_TRUE(f.finish(mt().mixdown(item, scopeOf({0, 16000}), after, floatWav())).ok);
    const core::AudioBuffer was = test::readFile(before);
    const core::AudioBuffer mix = test::readFile(after);
    ASSERT_EQ(mix.frames, 16000);
    ASSERT_EQ(was.frames, 16000);
    int wrong = 0;
    for (int c = 0; c < 2; ++c) {
        for (core::Frames k = 0; k < mix.frames; ++k) {
            const bool under = k >= 4000 && k < 8000;
            // Under the take only the take and D sound, and both start at 4000, so both ramps are
            // read at k - 4000. Elsewhere the earlier mix is the reference, the overlap of A and B
            // at 10000 to 12000 included.
            const float want = under ? ramp(c, k - 4000, 4) + ramp(c, k - 4000, 3) : was.channel(c)[k];
            wrong += std::abs(mix.channel(c)[k] - want) > 1e-6f;
        }
    }
    EXPECT_EQ(wrong, 0);

    // A single undo must bring back the cut clips as well as take the new one away.
    ASSERT_TRUE(model()->undo());
    EXPECT_EQ(*model()->data(), *old);
}

TEST_F(MultitrackServiceTest, WrittenAutomationIsOneStep)
{
    const core::Id lane = model()->addLane(tracks[0], model::AutomationTarget{});
    ASSERT_NE(lane, 0u);
    model::Envelope unsorted;
    // Given out of order on purpose: the stored lane must have its keys sorted by frame.
    unsorted.keys = {model::Keyframe{900, -6.0}, model::Keyframe{0, 0.0}};
    model::Envelope pan;
    pan.keys = {model::Keyframe{0, 0.5}};
    const int index = model()->historyIndex();
    // The first write is valid and the second names no lane of its track, so this shows whether
    // the valid one is held back too.
    const OpResult refused =
        mt().writeAutomation(item, {{{tracks[0], lane, 0, false}, unsorted}, {{tracks[1], 0, 0, false}, pan}}, 0);
    EXPECT_FALSE(refused.ok);
    EXPECT_FALSE(refused.message.isEmpty());
    EXPECT_EQ(model()->historyIndex(), index) << "a refused write keeps none of the others";

    const OpResult ok = mt().writeAutomation(item, {{{tracks[0], lane, 0, false}, unsorted}}, 0);
    ASSERT_TRUE(ok.ok) << ok.message.toStdString();
    EXPECT_EQ(model()->historyIndex(), index + 1);
    EXPECT_EQ(model()->undoText(), QStringLiteral("Write Automation"));
    const model::Envelope *stored = model()->data()->envelope({tracks[0], lane, 0, false});
    ASSERT_NE(stored, nullptr);
    ASSERT_EQ(stored->keys.size(), 2);
    // The key at frame 0 was given second and now comes first.
    EXPECT_EQ(stored->keys[0].frame, 0);
    EXPECT_EQ(stored->keys[1].frame, 900);
}

TEST_F(MultitrackServiceTest, OpeningAClipSourceSelectsWhatTheClipPlays)
{
    const QString path = f.wav(QStringLiteral("slow.wav"), 2, 44100, 44100 * 3);
    core::Id clip = 0;
    ASSERT_TRUE(mt().insertFile(item, tracks[0], path, 0, &clip).ok);
    // The clip's offset and length count session frames at 48 kHz, while its file runs at 44.1
    // kHz.
    ASSERT_TRUE(model()->editClip(clip, QStringLiteral("Stretch"), [](model::Clip &c) {
        c.stretch = 2.0;
        c.sourceOffset = 48000;
        c.length = 96000;
        return true;
    }));
    WaveItem *opened = nullptr;
    const OpResult result = mt().openClipSource(item, clip, &opened);
    ASSERT_TRUE(result.ok) << result.message.toStdString();
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->filePath(), path);
    // The offset of 48000 session frames is one second, so file frame 44100. The clip lasts two
    // seconds, but stretched to double length it uses only one second of its source: 44100 frames.
    EXPECT_EQ(opened->selection()->state().range, (model::FrameRange{44100, 44100}));

    ASSERT_TRUE(QFile::remove(path));
    // With the document closed the source can only be reached through its path, where the file is
    // gone.
    s().close(opened);
    EXPECT_EQ(mt().openClipSource(item, clip).message,
              QStringLiteral("The clip's audio file \"%1\" cannot be found.").arg(QDir::toNativeSeparators(path)));
    EXPECT_EQ(mt().openClipSource(item, 999).message, QStringLiteral("The clip does not exist."));
}

// The notice of a best-quality render names effects with an offline mode only when they sound.
TEST(MultitrackQuality, OfflineQualityEffectsCountOnlyWhenTheyPlay)
{
    dsp::fx::registerBuiltinEffects();
    const QString offline = QStringLiteral("noiseReduction");
    // These two checks hold up the cases below: if the catalog changed its mind about either
    // effect, the cases would test something else.
    ASSERT_TRUE(core::EffectCatalog::instance().find(offline)->offlineQuality);
    ASSERT_FALSE(core::EffectCatalog::instance().find(QStringLiteral("amplify"))->offlineQuality);

    struct Case {
        const char *name;
        // Changes the clip, the effect or neither, starting from a clip that does count.
        std::function<void(model::Clip &, model::EffectInstance &)> change;
        bool expected;
    };
    const Case cases[] = {
        {"an active effect", [](model::Clip &, model::EffectInstance &) {}, true},
        {"on a muted clip", [](model::Clip &c, model::EffectInstance &) { c.mute = true; }, false},
        {"a bypassed instance", [](model::Clip &, model::EffectInstance &e) { e.bypass = true; }, false},
        {"wet/dry 0", [](model::Clip &, model::EffectInstance &e) { e.wetDry = 0.0; }, false},
        {"a bypassed rack", [](model::Clip &c, model::EffectInstance &) { c.rack.bypass = true; }, false},
        {"an effect without an offline mode",
         [](model::Clip &, model::EffectInstance &e) { e.effect = QStringLiteral("amplify"); }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        model::SessionData session = model::newSessionData({}, 1);
        auto clip = std::make_shared<model::Clip>();
        clip->id = 50;
        clip->track = session.tracks[0]->id;
        clip->length = 100;
        model::EffectInstance effect;
        effect.id = 1;
        effect.effect = offline;
        // Has to run before the effect is put into the rack, because the rack takes a copy. Only
        // the list of effects is assigned after it, so a bypass set on the rack itself stays.
        c.change(*clip, effect);
        clip->rack.effects = {effect};
        session.clips = {clip};
        EXPECT_EQ(MultitrackService::hasOfflineQualityEffect(session, scopeOf(), Stage::Mixdown), c.expected);
    }
}

TEST_F(MultitrackServiceTest, AMixdownIntoANewFileOpensIt)
{
    // Both the session and the path are empty; the missing audio is reported first.
    EXPECT_EQ(mt().mixdownToNewFile(item, scopeOf(), QString(), floatWav()), 0);
    EXPECT_EQ(s().lastResult().message, QStringLiteral("There is nothing to mix down."));
    clipOf(QStringLiteral("a.wav"), tracks[0], 0);
    EXPECT_EQ(mt().mixdownToNewFile(item, scopeOf(), QString(), floatWav()), 0);
    EXPECT_EQ(s().lastResult().message, QStringLiteral("Choose a file name and a format."));

    const QString out = f.file(QStringLiteral("mix.wav"));
    const int operation = mt().mixdownToNewFile(item, scopeOf(), out, floatWav());
    // The whole course, from rendering to opening the result, is one operation with a negative id.
    ASSERT_LT(operation, 0);
    const OpResult result = s().waitFor(operation, 60000);
    ASSERT_TRUE(result.ok) << result.message.toStdString();
    // Looked up by path, which shows that the session opened the written file and not a copy under
    // another name.
    auto *opened = qobject_cast<WaveItem *>(s().itemForPath(out));
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->document()->length(), 4800);

    // Cancelled: no file and nothing opened.
    clipOf(QStringLiteral("long.wav"), tracks[1], 0, 48000 * 20);
    const QString cancelled = f.file(QStringLiteral("cancelled.wav"));
    const int second = mt().mixdownToNewFile(item, scopeOf(), cancelled, floatWav());
    ASSERT_LT(second, 0);
    // Cancelled right after the start, with 20 seconds of audio still to render.
    s().cancelOperation(second);
    const OpResult stopped = s().waitFor(second, 60000);
    EXPECT_FALSE(stopped.ok);
    // As with a cancelled bounce, the result is not ok but carries no message.
    EXPECT_TRUE(stopped.message.isEmpty()) << stopped.message.toStdString();
    EXPECT_EQ(s().itemForPath(cancelled), nullptr);
    EXPECT_FALSE(QFileInfo::exists(cancelled));
}

} // namespace
