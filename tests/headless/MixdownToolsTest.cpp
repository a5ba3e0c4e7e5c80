#include "SessionToolsSupport.h"

#include "core/ReadToBuffer.h"
#include "media/AudioReader.h"
#include "support/ExternalTools.h"
#include "support/PipeReader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>
#include <functional>

#include <sys/stat.h>

using namespace cv;
using test::jsonObject;
using test::Refusal;

namespace {

class MixdownToolsTest : public test::SessionToolsFixture
{
protected:
    // A stereo 16-bit file of two sines made by sox; its path.
    QString soxTone(const char *name, double seconds, int left, int right, double volume)
    {
        const QString path = filePath(name);
        int code = -1;
        test::runTool("sox", {"-n", "-r", "48000", "-c", "2", "-b", "16", path, "synth", QString::number(seconds), "sine",
                              QString::number(left), "sine", QString::number(right), "vol", QString::number(volume)},
                      &code);
        EXPECT_EQ(code, 0);
        return path;
    }
    // Runs sox with the inputs, writing 32-bit float samples to the output with the effects.
    QString sox(const QStringList &inputs, const QString &output, const QStringList &effects = {})
    {
        int code = -1;
        QByteArray err;
        test::runTool("sox", inputs + QStringList{"-e", "floating-point", "-b", "32", output} + effects, &code, &err);
        EXPECT_EQ(code, 0) << err.toStdString();
        return output;
    }
    core::AudioBuffer readAll(const QString &path)
    {
        core::AudioBuffer buffer;
        QString error;
        const auto reader = media::openSource(path, media::RateRequest{}, &error);
        EXPECT_TRUE(reader) << error.toStdString();
        if (reader) {
            EXPECT_TRUE(core::readToBuffer(*reader, 0, reader->frameCount(), &buffer, {}, 0, 1, &error));
        }
        return buffer;
    }
    QJsonObject probe(const QString &path)
    {
        int code = -1;
        const QByteArray out = test::runTool("ffprobe", {"-v", "error", "-show_streams", "-of", "json", path}, &code);
        EXPECT_EQ(code, 0);
        return QJsonDocument::fromJson(out).object()["streams"][0].toObject();
    }
};

double maxDifference(const core::AudioBuffer &a, const core::AudioBuffer &b)
{
    double worst = 0.0;
    for (size_t i = 0; i < std::min(a.samples.size(), b.samples.size()); ++i)
        worst = std::max(worst, double(std::abs(a.samples[i] - b.samples[i])));
    return worst;
}

} // namespace

// Two tracks with volume, pan and a clip gain, mixed down, against sox's mix of the same
// gains: the balance pan of a stereo track keeps the near side and lowers the far one.
TEST_F(MixdownToolsTest, PlainGainAndPanMatchSox)
{
    if (!test::haveTool("sox") || !test::haveTool("ffprobe"))
        GTEST_SKIP() << "sox or ffprobe is not installed";
    const QString a = soxTone("a.wav", 2, 440, 660, 0.5);
    const QString b = soxTone("b.wav", 1, 550, 770, 0.5);
    ok("tracks", "{\"action\": \"modify\", \"track\": 1, \"volume_db\": -6, \"pan\": -0.5}");
    ok("tracks", "{\"action\": \"modify\", \"track\": 2, \"pan\": 0.25}");
    ok("clips", QJsonObject{{"action", "add"}, {"track", 1}, {"path", a}});
    ok("clips", QJsonObject{{"action", "add"}, {"track", 2}, {"path", b}, {"at", "0.5s"}, {"gain_db", -3}});
    const QString mix = filePath("mix.wav");
    const QJsonObject answer = ok("mixdown", QJsonObject{{"path", mix}});
    QJsonObject facts = answer;
    facts.remove("bytes");
    EXPECT_EQ(test::compact(facts),
              "{\"channel_count\":2,\"duration_seconds\":2,\"format\":\"wav\",\"frames\":96000,\"path\":\""
                  + mix.toStdString() + "\",\"quality\":\"asPlayed\",\"sample_rate\":48000}");
    EXPECT_EQ(answer["bytes"].toInteger(), QFileInfo(mix).size());
    const QJsonObject stream = probe(mix);
    EXPECT_EQ(stream["codec_name"].toString().toStdString(), "pcm_f32le");
    EXPECT_EQ(stream["sample_rate"].toString().toStdString(), "48000");
    EXPECT_EQ(stream["channels"].toInt(), 2);
    EXPECT_EQ(stream["duration_ts"].toInteger(), 96000);

    const double g1 = std::pow(10.0, -6.0 / 20);
    const double g2 = std::pow(10.0, -3.0 / 20);
    const auto gain = [](double g) { return QString::number(g, 'g', 17); };
    const QString ap = sox({a}, filePath("ap.wav"), {"remix", "1v" + gain(g1), "2v" + gain(g1 * 0.5)});
    const QString bp = sox({b}, filePath("bp.wav"), {"remix", "1v" + gain(g2 * 0.75), "2v" + gain(g2), "pad", "0.5"});
    const QString expected = sox({"-m", "-v", "1", ap, "-v", "1", bp}, filePath("sox.wav"));
    const core::AudioBuffer ours = readAll(mix);
    const core::AudioBuffer theirs = readAll(expected);
    ASSERT_EQ(ours.frames, theirs.frames);
    EXPECT_LT(maxDifference(ours, theirs), 2e-5);

    // The session's bit depth chooses the samples: 24 bits gives 24-bit integers.
    ok("new_session", "{\"name\": \"Deep\", \"bits\": 24, \"tracks\": 1}");
    ok("clips", QJsonObject{{"session", "Deep"}, {"action", "add"}, {"track", 1}, {"path", b}});
    ok("mixdown", QJsonObject{{"session", "Deep"}, {"path", filePath("deep.wav")}});
    EXPECT_EQ(probe(filePath("deep.wav"))["codec_name"].toString().toStdString(), "pcm_s24le");
    // ALAC named beside M4A's lossy default takes them as ALAC holds them, 24 bits in 32.
    for (const char *session : {"Deep", "Song"}) {
        SCOPED_TRACE(session);
        const QString alac = filePath(QStringLiteral("%1.m4a").arg(QLatin1String(session)));
        ok("mixdown", QJsonObject{{"session", session}, {"path", alac}, {"codec", "alac"}});
        const QJsonObject written = probe(alac);
        EXPECT_EQ(written["codec_name"].toString() + " " + written["sample_fmt"].toString() + " "
                      + written["bits_per_raw_sample"].toString(),
                  "alac s32p 24");
    }
}

TEST_F(MixdownToolsTest, Refusals)
{
    const QString empty = "There is nothing to mix down: the session (or that scope) has no clips.";
    expectRefused("mixdown", QJsonObject{{"path", filePath("x.wav")}}, empty);
    expectRefused("bounce", {}, "There is nothing to bounce.");
    build();
    ok("session_markers", "{\"action\": \"add\", \"markers\": [{\"name\": \"Point\", \"start\": 10}, {\"name\": \"Far\", "
                          "\"start\": \"10s\", \"end\": \"11s\"}]}");
    const QString one = filePath("one.wav");
    const QString folder = QDir::toNativeSeparators(filePath("sub"));
    QDir().mkpath(filePath("sub"));
    const QByteArray onMedium = "{\"path\": \"" + one.toUtf8() + "\"}";
    const QByteArray overMedium = "{\"path\": \"" + one.toUtf8() + "\", \"overwrite\": true}";
    const QByteArray toFolder = "{\"path\": \"" + filePath("sub").toUtf8() + "\", \"overwrite\": true}";
    const QByteArray fileExists = "{\"to\": \"file\", \"path\": \"" + one.toUtf8() + "\"}";
    const Refusal cases[] = {
        {"mixdown", "{\"path\": null}", "mixdown needs \"path\"."},
        {"mixdown", "{\"path\": \"\"}", "Choose a file name and a format."},
        {"mixdown", "{\"path\": 5}", "\"path\" of mixdown must be a string."},
        {"mixdown", onMedium.constData(),
         QDir::toNativeSeparators(one) + " exists already: pass \"overwrite\": true to replace it."},
        {"mixdown", overMedium.constData(),
         QDir::toNativeSeparators(one) + " is a media file of the session and cannot be the mixdown's target."},
        {"mixdown", toFolder.constData(), folder + " is a folder: give the path of a file to write."},
        {"mixdown", "{\"path\": \"x.wav\", \"overwrite\": \"yes\"}", "\"overwrite\" of mixdown must be true or false."},
        {"mixdown", "{\"path\": \"x.wav\", \"range\": [\"1s\", \"1s\"]}", "\"range\" is empty."},
        {"mixdown", "{\"path\": \"x.wav\", \"range\": [\"1s\", 0]}", "\"range\": the range ends before it starts."},
        {"mixdown", "{\"path\": \"x.wav\", \"range\": \"Point\"}", "\"range\": the marker \"Point\" is a point, not a range."},
        // A range marker past the last clip renders nothing.
        {"mixdown", "{\"path\": \"x.wav\", \"range\": \"Far\"}", "\"range\" is empty."},
        {"mixdown", "{\"path\": \"x.wav\", \"tracks\": [\"Nope\"]}",
         "There is no track \"Nope\". Tracks (id and name): 1 \"Track 1\", 2 \"Track 2\", 4 \"Bus\", 3 \"Master\"."},
        {"mixdown", "{\"path\": \"x.wav\", \"clips\": 99}", "There is no clip 99 (clips list shows ids and names)."},
        {"mixdown", "{\"path\": \"x.wav\", \"tail\": \"yes\"}", "\"tail\" of the scope must be true or false."},
        {"mixdown", "{\"path\": \"x.wav\", \"quality\": 1}", "\"quality\" must be one of: asPlayed, best."},
        {"mixdown", "{\"path\": \"x.wav\", \"format\": \"nope\"}",
         "\"nope\" is not a format this computer can write. Formats: "},
        {"mixdown", "{\"path\": \"x.wav\", \"tracks\": [\"Bus\"]}", empty},
        {"bounce", "{\"to\": \"disk\"}", "\"to\" of bounce must be one of: new_track, in_place, file."},
        // in_place ignores "path"; new_track refuses it.
        {"bounce", "{\"to\": \"in_place\", \"path\": \"x.wav\"}", "bounce in_place needs \"clips\" (clips of one track)."},
        {"bounce", "{\"to\": \"in_place\"}", "bounce in_place needs \"clips\" (clips of one track)."},
        {"bounce", "{\"to\": \"in_place\", \"clips\": [\"One\", \"Two\"]}", "Bounce in place works on clips of one track."},
        {"bounce", "{\"path\": \"x.wav\"}", "\"path\" belongs to bounce to \"file\"."},
        {"bounce", "{\"to\": \"file\"}", "bounce to \"file\" needs \"path\"."},
        {"bounce", fileExists.constData(), QDir::toNativeSeparators(one) + " exists already."},
        {"bounce", "{\"to\": \"file\", \"path\": \"x.wav\", \"overwrite\": true}",
         "Unknown key \"overwrite\" in bounce. Accepted keys: session, to, range, tracks, clips, path, tail, quality, "
         "format, codec, sample_rate, channel_count, bits, float, bitrate, dither, compression, resample_quality."},
    };
    for (const Refusal &c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + c.args);
        const QStringList files = filesOnDisk();
        const headless::HeadlessSession::Result result = call(c.tool, c.args);
        EXPECT_FALSE(result.ok());
        EXPECT_TRUE(result.message.startsWith(c.message)) << result.message.toStdString();
        if (!c.message.endsWith(": ")) {
            EXPECT_EQ(result.message, c.message);
        }
        EXPECT_EQ(filesOnDisk(), files);
    }
    EXPECT_EQ(services().items().size(), 1);
}

// A named pipe as the target of a mixdown, an export or a picture: with no program reading
// it the call is refused at once instead of holding the session until one comes; with a
// reader the bytes go to it.
TEST_F(MixdownToolsTest, NamedPipeTargetsNeverHoldTheSession)
{
    build();
    ok("open_file", QJsonObject{{"path", makeWav("take.wav", 2, 48000, 4800)}});
    const QString wav = filePath("pipe.wav");
    const QString png = filePath("pipe.png");
    ASSERT_EQ(::mkfifo(QFile::encodeName(wav).constData(), 0600), 0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(png).constData(), 0600), 0);
    struct Case {
        const char *tool;
        QJsonObject args;
        QString pipe;
    };
    const Case cases[] = {
        {"mixdown", {{"path", wav}, {"overwrite", true}}, wav},
        {"export_file", {{"file", "w1"}, {"path", wav}, {"overwrite", true}}, wav},
        {"render_waveform", {{"file", "w1"}, {"output_path", png}}, png},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tool);
        // Comes late, to release a writer that waits for a reader: the refusal must come
        // before it.
        test::PipeReader late(c.pipe, 10000);
        EXPECT_EQ(call(c.tool, c.args).message,
                  "Cannot write " + QFileInfo(c.pipe).fileName() + ": no program is reading from this pipe.");
        late.cancel();
        EXPECT_FALSE(late.opened()) << "the call waited for a reader";
    }

    const QString plain = filePath("plain.wav");
    ok("export_file", QJsonObject{{"file", "w1"}, {"path", plain}});
    test::PipeReader reader(wav);
    ok("export_file", QJsonObject{{"file", "w1"}, {"path", wav}, {"overwrite", true}});
    EXPECT_EQ(reader.take(10000), test::readFileBytes(plain));
}

// Scopes choose the part that is rendered; a range marker reaching past the last clip
// stops at the session's end.
TEST_F(MixdownToolsTest, ScopesAndBounces)
{
    build();
    ok("session_markers", "{\"action\": \"add\", \"name\": \"Tail\", \"start\": \"1s\", \"end\": \"1000s\"}");
    struct Case {
        const char *scope;
        qint64 frames;
        const char *quality;
    };
    const Case cases[] = {
        {"{}", 72000, "asPlayed"},
        {"{\"range\": \"selection\", \"quality\": \"BEST\"}", 72000, "best"},
        {"{\"range\": \"Tail\"}", 24000, "asPlayed"},
        {"{\"tracks\": [\"Track 2\", 2]}", 24000, "asPlayed"},
        {"{\"clips\": \"One\"}", 48000, "asPlayed"},
        {"{\"range\": [\"0.25s\", \"0.5s\"], \"tail\": true}", 12000, "asPlayed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.scope);
        QJsonObject args = jsonObject(c.scope);
        args.insert("path", filePath("scope.wav"));
        args.insert("overwrite", true);
        const QJsonObject answer = ok("mixdown", args);
        EXPECT_EQ(answer["frames"].toInteger(), c.frames);
        EXPECT_EQ(answer["quality"].toString().toStdString(), c.quality);
    }

    // To a new track: the range's start is the clip's; the history is the services' step.
    const QJsonObject bounced = ok("bounce", "{\"range\": [\"0.5s\", \"1.5s\"]}");
    const QJsonArray created = bounced["created_clips"].toArray();
    ASSERT_EQ(created.size(), 1);
    EXPECT_EQ(created[0]["start"].toInteger(), 24000);
    EXPECT_EQ(created[0]["end"].toInteger(), 72000);
    EXPECT_EQ(created[0]["track"].toString().toStdString(), "Bounce");
    EXPECT_EQ(bounced["tracks"].toArray().size(), 5);

    // In place: the clip is replaced by one of its sound.
    const QJsonObject inPlace = ok("bounce", "{\"to\": \"in_place\", \"clips\": [\"Two\"]}");
    ASSERT_EQ(inPlace["created_clips"].toArray().size(), 1);
    EXPECT_EQ(inPlace["created_clips"][0]["start"].toInteger(), 48000);

    // To a file: opened as an audio file with a handle, and the session stays active.
    const QString path = filePath("bounced.wav");
    const QJsonObject file = ok("bounce", QJsonObject{{"to", "File"}, {"path", path}, {"clips", "One"}});
    EXPECT_EQ(file["file"]["handle"].toString().toStdString(), "w1");
    EXPECT_EQ(file["file"]["frames"].toInteger(), 48000);
    EXPECT_EQ(file["file"]["bits"].toInt(), 32);
    EXPECT_TRUE(file["file"]["markers"].isArray());
    EXPECT_EQ(file["path"].toString(), QDir::toNativeSeparators(path));
    EXPECT_EQ(services().activeItem(), item());
    EXPECT_EQ(probe(path)["codec_name"].toString().toStdString(), "pcm_f32le");
}

// A tail asked for and not rendered is named in the answer's notice. A bounce into the
// session keeps to its range or its clips; a mixdown's tail stops at the longest its effects
// report. An "echo" of 5 s with feedback 95 % falls below 1e-5 only after ln(1e-5) / ln(0.95)
// + 1 = 225.4 repeats, 1127 s, yet reports at most 600 s: after a click of one frame at
// 8000 Hz, its 120th repeat (0.35 x 0.95^119 of the click) is the file's last frame, 600 s
// on, and the next would come 5 s later.
TEST_F(MixdownToolsTest, ATailAskedForAndNotRenderedIsNamed)
{
    ok("new_session", "{\"name\": \"Echo\", \"sample_rate\": 8000, \"master\": \"mono\", \"bits\": 16, \"tracks\": 1}");
    ok("clips", QJsonObject{{"session", "Echo"}, {"action", "add"}, {"track", 1}, {"path", makeWav("click.wav", 1, 8000, 1)},
                            {"name", "Click"}});
    ok("track_effects", QJsonObject{{"session", "Echo"}, {"track", 1}, {"action", "add"}, {"effect", "echo"},
                                    {"params", QJsonObject{{"timeLeft", 5000}, {"timeRight", 5000}, {"feedback", 95}}}});
    const QString mix = filePath("echo.wav");
    struct Case {
        const char *tool;
        QJsonObject args;
        QString notice; // empty: none
    };
    const Case cases[] = {
        {"mixdown", {{"path", mix}, {"tail", true}},
         "The tail was cut at its limit, 600 seconds after the end, while effects still sounded."},
        {"mixdown", {{"path", mix}}, {}},
        {"bounce", {{"tail", true}},
         "The tail is not used for a bounce to a new track: the new clip holds the range only."},
        {"bounce", {{"tail", false}}, {}},
        {"bounce", {{"to", "in_place"}, {"clips", "Click"}, {"tail", true}},
         "The tail is not used for a bounce in place: the new clip spans the bounced clips only."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + test::compact(c.args));
        QJsonObject args = c.args;
        args.insert("session", "Echo");
        if (QLatin1String(c.tool) == QLatin1String("mixdown"))
            args.insert("overwrite", true);
        const QJsonObject answer = ok(c.tool, args);
        EXPECT_EQ(answer["notice"].toString(), c.notice);
        EXPECT_EQ(answer.contains("notice"), !c.notice.isEmpty());
        if (c.args.contains("path")) {
            EXPECT_EQ(answer["frames"].toInteger(), c.args["tail"].toBool() ? 1 + 600 * 8000 : 1);
        }
    }
}

// A medium that is gone, or that is no file, counts only where a clip of it would be heard
// in what is rendered: the scope's tracks, clips and range. There the mixdown and every
// bounce are refused alike, naming the cause as opening a file names it; elsewhere they
// render with no word of it.
TEST_F(MixdownToolsTest, AMediumThatCannotBeReadCountsOnlyWhereItWouldBeHeard)
{
    build(); // "One" on Track 1 over 0 .. 1 s, "Two" of two.wav on Track 2 over 1 .. 1.5 s
    const QString two = filePath("two.wav");
    const QString mixdownGone = "The mixdown is incomplete: two.wav could not be found.";
    const QString bounceGone = "The bounce is incomplete: two.wav could not be found.";
    ASSERT_TRUE(QFile::remove(two));
    struct Case {
        const char *tool;
        QJsonObject args;
        QString refusal; // empty: rendered
    };
    const Case cases[] = {
        {"mixdown", {{"tracks", QJsonArray{"Track 1"}}}, {}},
        {"mixdown", {{"clips", "One"}}, {}},
        {"mixdown", {{"range", QJsonArray{0, 40000}}}, {}},
        {"mixdown", {{"range", QJsonArray{"0.5s", "1s"}}, {"tail", true}}, {}},
        {"mixdown", {}, mixdownGone},
        {"mixdown", {{"range", QJsonArray{"0.5s", "1.2s"}}}, mixdownGone},
        {"mixdown", {{"tracks", QJsonArray{"Track 2"}}}, mixdownGone},
        {"bounce", {{"tracks", QJsonArray{"Track 1"}}}, {}},
        {"bounce", {}, bounceGone},
        {"bounce", {{"to", "in_place"}, {"clips", "Two"}}, bounceGone},
        {"bounce", {{"to", "file"}, {"path", filePath("heard.wav")}, {"clips", "Two"}}, bounceGone},
        {"bounce", {{"to", "file"}, {"path", filePath("whole.wav")}}, bounceGone},
        {"bounce", {{"to", "file"}, {"path", filePath("unheard.wav")}, {"range", QJsonArray{0, 40000}}}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + test::compact(c.args));
        QJsonObject args = c.args;
        if (QLatin1String(c.tool) == QLatin1String("mixdown")) {
            args.insert("path", filePath("mix.wav"));
            args.insert("overwrite", true);
        }
        const QStringList files = filesOnDisk();
        const headless::HeadlessSession::Result result = call(c.tool, args);
        EXPECT_EQ(result.message, c.refusal);
        if (c.refusal.isEmpty()) {
            EXPECT_FALSE(result.json.contains("notice")) << test::compact(result.json);
        } else {
            EXPECT_EQ(filesOnDisk(), files);
        }
    }

    // Something else where the medium was: the refusal names what it is.
    const QString shown = QDir::toNativeSeparators(two);
    struct Cause {
        const char *name;
        std::function<bool()> make;
        QString what;
    };
    const Cause causes[] = {
        {"a pipe", [&] { return ::mkfifo(QFile::encodeName(two).constData(), 0600) == 0; }, "a pipe or a device"},
        {"a folder", [&] { return QDir().mkdir(two); }, "a folder"},
        {"a loop of links",
         [&] { return QFile::link("loop.wav", two) && QFile::link("two.wav", filePath("loop.wav")); },
         "a loop of symbolic links"},
    };
    for (const Cause &c : causes) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.make());
        const QString cause = "Cannot open \"" + shown + "\": it is " + c.what + ", not a file.";
        EXPECT_EQ(call("mixdown", QJsonObject{{"path", filePath("mix.wav")}, {"overwrite", true}}).message,
                  "The mixdown is incomplete: " + cause);
        EXPECT_EQ(call("bounce", QJsonObject{}).message, "The bounce is incomplete: " + cause);
        EXPECT_EQ(call("bounce", QJsonObject{{"to", "file"}, {"path", filePath("whole.wav")}}).message,
                  "The bounce is incomplete: " + cause);
        ok("mixdown", QJsonObject{{"path", filePath("mix.wav")}, {"overwrite", true}, {"tracks", QJsonArray{"Track 1"}}});
        QFile::remove(two);
        QDir().rmdir(two);
        QFile::remove(filePath("loop.wav"));
    }
}

// A track at -144 dB, the floor of its volume, plays nothing at all, while a decibel above
// it the clip is still there, 143 dB under its level at 0 dB (sox's peak of each mixdown).
TEST_F(MixdownToolsTest, TheVolumeFloorIsSilence)
{
    if (!test::haveTool("sox"))
        GTEST_SKIP() << "sox is not installed";
    build();
    ok("tracks", "{\"action\": \"modify\", \"track\": 2, \"mute\": true}");
    const auto peakAt = [this](double volumeDb) {
        ok("tracks", QJsonObject{{"action", "modify"}, {"track", 1}, {"volume_db", volumeDb}});
        const QString mix = filePath(QStringLiteral("floor%1.wav").arg(-volumeDb));
        ok("mixdown", QJsonObject{{"path", mix}});
        const auto stats = test::soxStats(mix);
        return stats.count("Pk lev dB") ? stats.at("Pk lev dB").front() : std::nan("");
    };
    const double full = peakAt(0);
    ASSERT_GT(full, -20.0);
    EXPECT_NEAR(peakAt(-143), full - 143, 0.1);
    // sox's "-inf": not one sample above zero.
    EXPECT_LE(peakAt(-144), -200.0);
}
