// The media browser over a folder of sox-made files: the listing, the probe results as
// they arrive (damaged files with their message), previews heard on the fake device at the
// browser's volume, late decodes dropped, and the volume setting.

#include "services/MediaBrowserService.h"
#include "services/Preferences.h"
#include "services/PreviewEngine.h"

#include "LiveFixture.h"
#include "support/ExternalTools.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <cstring>

using namespace cv;
using namespace cv::services;
using cv::test::LiveFixture;

namespace {

// A macro rather than a function, because GTEST_SKIP returns from the function it stands in. From
// a helper it would leave only the helper, and the test would run on without its tool. It must
// therefore stand directly in the test body, before the first call that needs sox.
#define NEED_SOX()                                                                                                     \
    if (!test::haveTool("sox"))                                                                                        \
    GTEST_SKIP() << "sox is not installed"

// The ASSERT inside returns from this helper only. A failed run marks the test as failed, but the
// caller still goes on to its next line.
void sox(const QStringList &args)
{
    int code = 0;
    QByteArray err;
    test::runTool(QStringLiteral("sox"), args, &code, &err);
    ASSERT_EQ(code, 0) << err.toStdString();
}

// A file made by sox from a synthesised signal.
void synth(const QString &path, int rate, int channels, double seconds, const char *signal, int bits = 16)
{
    // The order matters to sox: -n stands for the absent input, the options after it describe the
    // output file named by path, and the effects follow that path. The closing vol 0.5 halves the
    // synthesised signal.
    sox({QStringLiteral("-n"), QStringLiteral("-r"), QString::number(rate), QStringLiteral("-c"),
         QString::number(channels), QStringLiteral("-b"), QString::number(bits), path, QStringLiteral("synth"),
         QString::number(seconds), QString::fromLatin1(signal), QStringLiteral("440"), QStringLiteral("vol"),
         QStringLiteral("0.5")});
}

// What sox decodes: interleaved 32-bit floats.
std::vector<float> soxSamples(const QString &path)
{
    int code = 0;
    // Raw f32 output on stdout has no header, so the byte count alone gives the sample count. One
    // second of 48 kHz stereo is 384000 bytes, or 96000 floats, with channel c of frame i at index
    // 2 * i + c.
    const QByteArray raw = test::runTool(
        QStringLiteral("sox"), {path, QStringLiteral("-t"), QStringLiteral("f32"), QStringLiteral("-")}, &code);
    // EXPECT and not ASSERT, since the fatal form can only be used in a function that returns
    // void.
    EXPECT_EQ(code, 0);
    std::vector<float> out(size_t(raw.size()) / sizeof(float));
    std::memcpy(out.data(), raw.constData(), out.size() * sizeof(float));
    return out;
}

void writeBytes(const QString &path, const QByteArray &bytes)
{
    // The local QFile closes when the function returns, so the bytes are on disk before the caller
    // lists the folder.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// A sox-made WAV file cut off inside its header.
void damagedWav(const QString &path)
{
    synth(path, 48000, 2, 0.1, "sine");
    QFile file(path);
    // ReadWrite keeps the existing content. WriteOnly would empty the file first, and resize would
    // then leave 30 bytes that no longer hold the start of a real header.
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // The RIFF header takes 12 bytes and the head of the format chunk 8 more, so 30 bytes leave 10
    // of the at least 16 that the chunk's body needs. This is what the expected "format chunk"
    // message rests on.
    ASSERT_TRUE(file.resize(30));
}

// Records what a preview was asked to play, for the cases the real engine need not hear.
class RecordingPreviewEngine : public PreviewEngine
{
public:
    bool playDocument(const DocumentPreview &, QString *) override { return false; }
    // Keeps the whole request, so a test can look at its audio, rate, loop flag and gain after the
    // preview has started. The starting gain stays in the request and is not added to gains.
    bool playBuffer(const BufferPreview &request, QString *) override
    {
        buffer = request;
        ++plays;
        playing = true;
        return true;
    }
    void setRack(const model::EffectRack &) override {}
    void setBypass(bool) override {}
    void setLoop(bool) override {}
    void stop() override { playing = false; }
    bool isPlaying() const override { return playing; }
    // Each call is appended, which lets a test count the changes sent while a preview plays as
    // well as read the last one.
    void setGainDb(double db) override { gains.push_back(db); }
    bool supportsChannelMask() const override { return false; }

    BufferPreview buffer;
    int plays = 0;
    bool playing = false;
    std::vector<double> gains;
};

// The folder belongs to the derived type, so it is removed before the host and session in the
// LiveFixture base are destroyed.
struct BrowserRig : LiveFixture {
    QTemporaryDir folder;

    MediaBrowserService &browser() const { return *session().mediaBrowser(); }
    QString path(const QString &name) const { return folder.filePath(name); }
};

} // namespace

TEST(MediaBrowserService, ListsAndProbesAFolderOfSoxFiles)
{
    NEED_SOX();
    BrowserRig rig;
    // The names are chosen to show the order: folders come first, and case is ignored within each
    // group. A case-sensitive sort would put Saw.aiff ahead of damaged.wav.
    ASSERT_TRUE(QDir(rig.folder.path()).mkdir(QStringLiteral("b takes")));
    ASSERT_TRUE(QDir(rig.folder.path()).mkdir(QStringLiteral("A loops")));
    synth(rig.path(QStringLiteral("tone.wav")), 44100, 2, 1.0, "sine");
    synth(rig.path(QStringLiteral("noise.flac")), 48000, 1, 0.5, "pinknoise");
    synth(rig.path(QStringLiteral("Saw.aiff")), 22050, 1, 0.2, "sawtooth", 24);
    damagedWav(rig.path(QStringLiteral("damaged.wav")));
    writeBytes(rig.path(QStringLiteral("notes.txt")), "not audio");
    // This is a complete WAV file, so only its name can keep it out of the listing, whereas
    // notes.txt has the wrong kind of name and content.
    synth(rig.path(QStringLiteral(".~partial.wav")), 8000, 1, 0.1, "sine");

    QSignalSpy changed(&rig.browser(), &MediaBrowserService::folderChanged);
    QSignalSpy probed(&rig.browser(), &MediaBrowserService::entryProbed);
    QSignalSpy finished(&rig.browser(), &MediaBrowserService::probeFinished);
    rig.browser().setFolder(rig.folder.path() + QStringLiteral("/./"));
    // No event loop has run yet, so the listing and its signal must be finished inside setFolder.
    // Only the probe results arrive later.
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(rig.browser().folder(), QDir::cleanPath(rig.folder.path()));
    QStringList names;
    for (const MediaBrowserService::Entry &entry : rig.browser().entries())
        names.append(entry.name + (entry.isFolder ? QStringLiteral("/") : QString()));
    EXPECT_EQ(names, (QStringList{QStringLiteral("A loops/"), QStringLiteral("b takes/"), QStringLiteral("damaged.wav"),
                                  QStringLiteral("noise.flac"), QStringLiteral("Saw.aiff"), QStringLiteral("tone.wav")}));

    ASSERT_TRUE(finished.wait(30000));
    EXPECT_EQ(finished.count(), 1);
    // The four audio files, the damaged one included; the two folders are listed but not probed.
    EXPECT_EQ(probed.count(), 4);
    EXPECT_FALSE(rig.browser().isProbing());
    // Every file is probed; the facts are sox's own.
    const struct {
        // The expected frames are rate times seconds: 48000 * 0.5 is 24000 and 22050 * 0.2 is
        // 4410.
        const char *name;
        int rate;
        int channels;
        qint64 frames;
    } files[] = {{"tone.wav", 44100, 2, 44100}, {"noise.flac", 48000, 1, 24000}, {"Saw.aiff", 22050, 1, 4410}};
    for (const auto &file : files) {
        SCOPED_TRACE(file.name);
        const auto &entries = rig.browser().entries();
        const auto it = std::find_if(entries.cbegin(), entries.cend(), [&file](const MediaBrowserService::Entry &e) {
            return e.name == QLatin1String(file.name);
        });
        ASSERT_NE(it, entries.cend());
        ASSERT_TRUE(it->probed);
        EXPECT_TRUE(it->info.valid) << it->info.error.toStdString();
        EXPECT_EQ(it->info.sampleRate, file.rate);
        EXPECT_EQ(it->info.channels, file.channels);
        EXPECT_EQ(it->info.frames, file.frames);
        int code = 0;
        // soxi -s prints the samples per channel, which is the frame count. The comparison is made
        // only when soxi reports success; the table's figures are checked either way.
        const QByteArray soxFrames =
            test::runTool(QStringLiteral("soxi"), {QStringLiteral("-s"), it->path}, &code).trimmed();
        if (code == 0) {
            EXPECT_EQ(it->info.frames, soxFrames.toLongLong());
        }
    }
    // Index 2 follows the two folders in the order asserted above.
    const MediaBrowserService::Entry &damaged = rig.browser().entries().at(2);
    EXPECT_TRUE(damaged.probed);
    EXPECT_FALSE(damaged.info.valid);
    EXPECT_EQ(damaged.info.error, QStringLiteral("The format chunk of damaged.wav is damaged."));

    // A folder without audio files is done at once.
    rig.browser().setFolder(rig.path(QStringLiteral("A loops")));
    EXPECT_EQ(finished.count(), 2);
    EXPECT_TRUE(rig.browser().entries().isEmpty());
}

TEST(MediaBrowserService, ResultsOfAFolderLeftWhileProbingNeverArrive)
{
    NEED_SOX();
    BrowserRig rig;
    synth(rig.path(QStringLiteral("first.wav")), 48000, 2, 2.0, "sine");
    for (int i = 1; i < 24; ++i)
        ASSERT_TRUE(QFile::copy(rig.path(QStringLiteral("first.wav")), rig.path(QStringLiteral("f%1.wav").arg(i))));
    QTemporaryDir other;
    ASSERT_TRUE(QFile::copy(rig.path(QStringLiteral("first.wav")), other.filePath(QStringLiteral("only.wav"))));

    QStringList probedPaths;
    // The index points into the list current when the signal arrives, so the path has to be looked
    // up inside the handler and not after the wait.
    QObject::connect(&rig.browser(), &MediaBrowserService::entryProbed, [&rig, &probedPaths](int index) {
        probedPaths.append(rig.browser().entries().at(index).path);
    });
    QSignalSpy finished(&rig.browser(), &MediaBrowserService::probeFinished);
    rig.browser().setFolder(rig.folder.path());
    // Called with no event loop in between, while the 24 files of the first folder are still to be
    // reported.
    rig.browser().setFolder(other.path());
    ASSERT_TRUE(finished.wait(30000));
    // The second folder's single file may finish before leftover work on the first, so late
    // results get time to show up.
    QTest::qWait(100);
    EXPECT_EQ(probedPaths, QStringList{QDir::cleanPath(other.filePath(QStringLiteral("only.wav")))});
}

TEST(MediaBrowserService, PreviewsAFileAtTheBrowserVolume)
{
    NEED_SOX();
    BrowserRig rig;
    const QString tone = rig.path(QStringLiteral("tone.wav"));
    synth(tone, 48000, 2, 1.0, "sine");
    const QString damaged = rig.path(QStringLiteral("damaged.wav"));
    damagedWav(damaged);
    rig.browser().setPreviewVolume(0.5);

    QSignalSpy started(&rig.browser(), &MediaBrowserService::previewStarted);
    QSignalSpy failed(&rig.browser(), &MediaBrowserService::previewFailed);
    rig.browser().preview(damaged, false);
    ASSERT_TRUE(failed.wait(30000));
    EXPECT_EQ(failed.at(0).at(0).toString(), damaged);
    EXPECT_EQ(failed.at(0).at(1).toString(), QStringLiteral("The format chunk of damaged.wav is damaged."));
    EXPECT_TRUE(rig.browser().previewPath().isEmpty());

    // Two quick requests: only the second plays.
    rig.browser().preview(damaged, false);
    rig.browser().preview(tone, false);
    ASSERT_TRUE(started.wait(30000));
    QTest::qWait(100);
    ASSERT_EQ(started.count(), 1);
    EXPECT_EQ(started.at(0).at(0).toString(), tone);
    // Still the one failure from the first request: the replaced request for the damaged file
    // reports nothing.
    EXPECT_EQ(failed.count(), 1);
    EXPECT_EQ(rig.browser().previewPath(), tone);

    const core::Frames start = rig.device.capturedFrames();
    rig.run(72000);
    // Heard at half the level sox decodes, from the file's first frame.
    const std::vector<float> reference = soxSamples(tone);
    ASSERT_EQ(reference.size(), 2u * 48000u);
    const float *out = rig.device.captured(1);
    core::Frames heard = -1;
    // Tries delays of up to 3840 frames, 80 ms at 48 kHz. Here d is where the file's frame 0 would
    // lie, but only frames 4800 to 9599 are compared, so the first 100 ms may differ in level. The
    // furthest read is below start + 13440, well inside the 72000 frames run.
    for (core::Frames d = start; d < start + 4 * 960 && heard < 0; ++d) {
        bool same = true;
        for (core::Frames j = 4800; j < 9600 && same; ++j)
            same = std::fabs(out[d + j] - 0.5f * reference[size_t(2 * j + 1)]) < 1e-6f;
        if (same)
            heard = d;
    }
    EXPECT_GE(heard, 0) << "the file at half its level";

    rig.browser().stopPreview();
    EXPECT_TRUE(rig.browser().previewPath().isEmpty());
    // No block is delivered after the stop, so the engine has to report it at once.
    EXPECT_FALSE(rig.session().engineLinks().preview->isPlaying());
}

TEST(MediaBrowserService, APreviewPlaysTheFirstThirtySecondsOfALongFile)
{
    NEED_SOX();
    test::SessionFixture f;
    RecordingPreviewEngine engine;
    f.session->setEngineLinks({&engine, nullptr});
    MediaBrowserService &browser = *f.session->mediaBrowser();
    const QString file = f.file(QStringLiteral("ten minutes.wav"));
    synth(file, 8000, 1, 600.0, "sine");
    QSignalSpy started(&browser, &MediaBrowserService::previewStarted);
    browser.preview(file, true);
    ASSERT_TRUE(started.wait(60000));
    ASSERT_TRUE(engine.buffer.audio);
    // The limit is thirty seconds at the file's own rate, 240000 of its 4800000 frames, and the
    // audio is handed over without a rate change.
    EXPECT_EQ(engine.buffer.audio->frames, 30 * 8000);
    EXPECT_EQ(engine.buffer.sampleRate, 8000);
    EXPECT_TRUE(engine.buffer.loop);
    EXPECT_DOUBLE_EQ(engine.buffer.gainDb, 0.0);

    // The volume reaches what plays in dB; silence is -144 dB.
    browser.setPreviewVolume(0.0);
    // The volume the preview began with travelled in the request, so this change is the first gain
    // recorded. The logarithm of 0 has no finite value, hence the fixed floor.
    ASSERT_EQ(engine.gains.size(), 1u);
    EXPECT_EQ(engine.gains.back(), -144.0);
    browser.setPreviewVolume(0.25);
    EXPECT_NEAR(engine.gains.back(), 20.0 * std::log10(0.25), 1e-12);

    // Without an engine nothing is decoded.
    f.session->setEngineLinks({});
    // The links were cleared while the engine still exists. It is declared after f and so is
    // destroyed before the session.
    QSignalSpy failed(&browser, &MediaBrowserService::previewFailed);
    browser.preview(file, false);
    // Checked without waiting, so the refusal must be emitted before preview returns.
    ASSERT_EQ(failed.count(), 1);
    EXPECT_EQ(failed.at(0).at(1).toString(), QStringLiteral("Audio playback is not available."));
}

TEST(MediaBrowserService, TheVolumeIsClampedAndKeptInTheSettings)
{
    test::SessionFixture f;
    MediaBrowserService &browser = *f.session->mediaBrowser();
    QSignalSpy changed(&browser, &MediaBrowserService::previewVolumeChanged);
    browser.setPreviewVolume(3.0);
    EXPECT_EQ(browser.previewVolume(), 2.0);
    EXPECT_EQ(f.session->preferences()->value(QStringLiteral("mediaBrowser/volume")).toDouble(), 2.0);
    browser.setPreviewVolume(2.0);
    EXPECT_EQ(changed.count(), 1) << "the same volume again emits nothing";

    // A stored 5 is read back as 2.
    f.session->preferences()->setValue(QStringLiteral("mediaBrowser/volume"), 5.0);
    // The old session goes before the new one is made, so the value read below can only come from
    // the stored settings. The browser reference dies with it, which is why the service is fetched
    // again.
    f.session.reset();
    f.session = std::make_unique<Session>();
    EXPECT_EQ(f.session->mediaBrowser()->previewVolume(), 2.0);
}
