/*
 * Drives the program's run command with JSON scripts of session tools and checks what comes back.
 * Each test makes its source audio with sox, writes a script into a temporary folder, runs the
 * program once and reads one JSON report per script step from standard output, so a step's
 * position in the script is its index in the reports. The rendered files are then judged from
 * outside: ffprobe gives their stream facts, and in the first test a sox mix serves as the
 * reference for the samples. Both tests skip when either tool is absent.
 */
#include "CliTestSupport.h"

#include "core/ReadToBuffer.h"
#include "media/AudioReader.h"
#include "support/ExternalTools.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cmath>

using cv::test::runProgram;

namespace {

// Makes a 16-bit stereo file at 44100 Hz and returns its path. The synth list starts with the
// length in seconds; two tones after it go to left and right in turn, so "square 110 square 220"
// puts 110 Hz left and 220 Hz right, while a single tone fills both channels.
QString soxTone(const QTemporaryDir &folder, const char *name, const QStringList &synth)
{
    const QString path = folder.filePath(name);
    int code = -1;
    cv::test::runTool("sox", QStringList{"-n", "-r", "44100", "-c", "2", "-b", "16", path, "synth"} + synth, &code);
    // EXPECT rather than ASSERT, since gtest's ASSERT macros return without a value and so cannot
    // be used in a function that returns one. The path comes back even when sox failed.
    EXPECT_EQ(code, 0);
    return path;
}

// Reads a whole file into memory through the project's own reader. A file that cannot be opened
// fails the test with the reader's message and gives back a default buffer.
cv::core::AudioBuffer readAll(const QString &path)
{
    cv::core::AudioBuffer buffer;
    QString error;
    const auto reader = cv::media::openSource(path, cv::media::RateRequest{}, &error);
    EXPECT_TRUE(reader) << error.toStdString();
    if (reader) {
        EXPECT_TRUE(cv::core::readToBuffer(*reader, 0, reader->frameCount(), &buffer, {}, 0, 1, &error));
    }
    return buffer;
}

// The facts of the first stream only. Output that is not JSON, or that lists no streams, gives an
// empty object, so the callers' comparisons fail instead of crashing.
QJsonObject probe(const QString &path)
{
    int code = -1;
    const QByteArray out = cv::test::runTool("ffprobe", {"-v", "error", "-show_streams", "-of", "json", path}, &code);
    EXPECT_EQ(code, 0);
    return QJsonDocument::fromJson(out).object()["streams"][0].toObject();
}

} // namespace

// A run script builds a session from sox-made files, mixes it down as plain gains and
// pans (checked against sox's mix of the same gains), then adds a bus with a send,
// fades, envelopes, automation and racks and mixes it down again; ffprobe reads both.
TEST(SessionScript, BuildsMixesAndRendersASession)
{
    if (!cv::test::haveTool("sox") || !cv::test::haveTool("ffprobe"))
        GTEST_SKIP() << "sox or ffprobe is not installed";
    QTemporaryDir folder;
    // 1.5 s of drums is 66150 frames. The keys last 1 s and start at 0.25 s, so they end at 1.25 s
    // and the drums alone set the length of the plain mix.
    const QString drums = soxTone(folder, "drums.wav", {"1.5", "square", "110", "square", "220", "vol", "0.3"});
    const QString keys = soxTone(folder, "keys.wav", {"1", "sine", "330", "sine", "495", "vol", "0.4"});
    const QString script = folder.filePath("song.json");
    QFile file(script);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The names in ${} come from two places: the paths from the --set arguments below, drumClip
    // and amp from the "save" of an earlier step, which must therefore run first. The plain
    // mixdown stands before the bus, effects and automation so that it holds nothing but gains and
    // pans.
    file.write(R"([
 {"tool": "new_session", "arguments": {"name": "Song", "sample_rate": 44100, "tracks": 2}},
 {"tool": "tracks", "arguments": {"action": "modify", "track": 1, "name": "Drums", "volume_db": -12, "pan": 0.5}},
 {"tool": "tracks", "arguments": {"action": "modify", "track": 2, "name": "Keys", "pan": -1}},
 {"tool": "clips", "arguments": {"action": "add", "track": "Drums", "path": "${drums}"}, "save": {"drumClip": "clip"}},
 {"tool": "clips", "arguments": {"action": "add", "track": "Keys", "path": "${keys}", "at": "0.25s", "gain_db": -6}},
 {"tool": "mixdown", "arguments": {"path": "${plain}", "bits": 32, "float": true}},
 {"tool": "tracks", "arguments": {"action": "add", "kind": "bus", "name": "Room"}},
 {"tool": "track_effects", "arguments": {"track": "Room", "action": "add", "effect": "studioReverb"}},
 {"tool": "tracks", "arguments": {"action": "modify", "track": "Keys", "sends": [{"target": "Room", "level_db": -10}]}},
 {"tool": "track_effects", "arguments": {"track": "Drums", "action": "add", "effect": "amplify"}, "save": {"amp": "instance"}},
 {"tool": "automation", "arguments": {"track": "Drums", "target": "effect_param", "effect": "${amp}", "param": "gain", "action": "set", "keyframes": [[0, -6], ["1s", 0]]}},
 {"tool": "automation", "arguments": {"track": "Keys", "target": "volume", "action": "set", "keyframes": [[0, 0], ["0.5s", -6]]}},
 {"tool": "clips", "arguments": {"action": "modify", "clip": "${drumClip}", "fade_in": "0.1s", "fade_out": {"length": "0.2s", "curve": "cosine"}}},
 {"tool": "envelopes", "arguments": {"clip": "keys", "envelope": "pan", "action": "set", "keyframes": [[0, -1], ["1s", 1]]}},
 {"tool": "clip_effects", "arguments": {"clip": "keys", "action": "add", "effect": "parametricEq"}},
 {"tool": "mixdown", "arguments": {"path": "${full}", "format": "flac", "bits": 24, "tail": true}},
 {"tool": "undo", "arguments": {"steps": 3}}
])");
    // Closing writes out what QFile still buffers; the program, a separate process, must find the
    // whole script on disk.
    file.close();
    const QString plain = folder.filePath("plain.wav");
    const QString full = folder.filePath("full.flac");
    const cv::test::ProgramRun run =
        runProgram({"run", script, "--set", "drums=" + drums, "--set", "keys=" + keys, "--set", "plain=" + plain, "--set",
                    "full=" + full});
    ASSERT_TRUE(run.finished);
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString() << run.out.toStdString();
    // Without trimmed() the last newline would add an empty piece and the count would be 18
    // instead of 17.
    const QList<QByteArray> reports = run.out.trimmed().split('\n');
    ASSERT_EQ(reports.size(), 17);
    const QJsonObject undone = QJsonDocument::fromJson(reports.last()).object()["result"].toObject();
    // Undo reports the newest step first: the clip effect, the pan envelope, then the fades. The
    // mixdown between them and the undo is not among the steps.
    EXPECT_EQ(cv::test::compactJson(undone["undone"]), "[\"Edit Effects\",\"Edit Envelope\",\"Edit Clip\"]");

    // The plain mix: Drums at -12 dB with the balance pan 0.5 (left at half), Keys at -6 dB
    // from 0.25 s, hard left.
    const QJsonObject plainFacts = probe(plain);
    EXPECT_EQ(plainFacts["codec_name"].toString().toStdString(), "pcm_f32le");
    // 1.5 s at 44100 Hz; the stream's time base is one sample, so the duration counts frames.
    EXPECT_EQ(plainFacts["duration_ts"].toInteger(), 66150);
    // The linear factor for sox's remix: gain(-12, 0.5) is 0.2512 * 0.5 = 0.1256. Seventeen digits
    // carry a double through text without loss.
    const auto gain = [](double db, double pan) { return QString::number(std::pow(10.0, db / 20) * pan, 'g', 17); };
    int code = -1;
    const QString f32[] = {"-e", "floating-point", "-b", "32"};
    const QString d = folder.filePath("d.wav");
    const QString k = folder.filePath("k.wav");
    // A balance pan to the right lowers the left channel only, so the right keeps the full -12 dB
    // gain, 0.2512.
    cv::test::runTool("sox", {drums, f32[0], f32[1], f32[2], f32[3], d, "remix", "1v" + gain(-12, 0.5), "2v" + gain(-12, 1)},
                      &code);
    ASSERT_EQ(code, 0);
    // The -6 dB is the clip's own gain; "2v0" silences the right channel for the hard left pan,
    // and pad puts 0.25 s of silence in front.
    cv::test::runTool("sox", {keys, f32[0], f32[1], f32[2], f32[3], k, "remix", "1v" + gain(-6, 1), "2v0", "pad", "0.25"},
                      &code);
    ASSERT_EQ(code, 0);
    const QString expected = folder.filePath("expected.wav");
    // The explicit -v 1 matters: without volumes, sox -m scales each of the two inputs by a half
    // to avoid clipping.
    cv::test::runTool("sox", {"-m", "-v", "1", d, "-v", "1", k, f32[0], f32[1], f32[2], f32[3], expected}, &code);
    ASSERT_EQ(code, 0);
    const cv::core::AudioBuffer ours = readAll(plain);
    const cv::core::AudioBuffer theirs = readAll(expected);
    // The lengths must agree before the loop below pairs the samples by index.
    ASSERT_EQ(ours.frames, theirs.frames);
    ASSERT_EQ(ours.channels, 2);
    double worst = 0.0;
    for (size_t i = 0; i < ours.samples.size(); ++i)
        worst = std::max(worst, double(std::abs(ours.samples[i] - theirs.samples[i])));
    // The largest single difference counts, not an average. The limit is below one 16-bit step,
    // 1/32768 or about 3.1e-5.
    EXPECT_LT(worst, 2e-5);

    // The full mix: FLAC of 24 bits, the reverb's tail ringing past the last clip.
    const QJsonObject fullFacts = probe(full);
    EXPECT_EQ(fullFacts["codec_name"].toString().toStdString(), "flac");
    EXPECT_EQ(fullFacts["sample_rate"].toString().toStdString(), "44100");
    EXPECT_EQ(fullFacts["channels"].toInt(), 2);
    EXPECT_EQ(fullFacts["bits_per_raw_sample"].toString().toStdString(), "24");
    // Index 15 is the sixteenth step, the second mixdown; the undo is the last.
    const QJsonObject fullAnswer = QJsonDocument::fromJson(reports.at(15)).object()["result"].toObject();
    EXPECT_GT(fullAnswer["frames"].toInteger(), 66150);
    EXPECT_EQ(fullAnswer["format"].toString().toStdString(), "flac");
    // The drums fade in: their first frames are far below the plain mix's.
    const cv::core::AudioBuffer faded = readAll(full);
    double early = 0.0;
    double plainEarly = 0.0;
    // 441 frames are 10 ms, the first tenth of the 0.1 s fade in. The keys start only at 0.25 s,
    // so both sums hold drums alone. A straight fade would average about 5 percent here, and the
    // gain automation starting at -6 dB halves that again, well under the limit of 10 percent.
    for (int i = 0; i < 441; ++i) {
        early += std::abs(faded.channel(1)[i]);
        plainEarly += std::abs(ours.channel(1)[i]);
    }
    EXPECT_LT(early, plainEarly * 0.1);
}

// The session's housekeeping tools answer in a run script as through MCP: the tempo, the
// settings, a range marker up to the session's end, the media, bounces to a new track and
// to a file (read back by ffprobe), a template and the session's facts.
TEST(SessionScript, HousekeepingToolsAnswer)
{
    if (!cv::test::haveTool("sox") || !cv::test::haveTool("ffprobe"))
        GTEST_SKIP() << "sox or ffprobe is not installed";
    QTemporaryDir folder;
    const QString tone = soxTone(folder, "tone.wav", {"1", "sine", "440"});
    const QString bounced = folder.filePath("bounced.wav");
    const QString script = folder.filePath("house.json");
    QFile file(script);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"([
 {"tool": "new_session", "arguments": {"name": "Song", "sample_rate": 44100, "tracks": 1}},
 {"tool": "clips", "arguments": {"action": "add", "track": 1, "path": "${tone}"}},
 {"tool": "tempo", "arguments": {"bpm": 120}},
 {"tool": "session_settings", "arguments": {"notes": "By script."}},
 {"tool": "session_markers", "arguments": {"action": "add", "name": "Verse", "start": "0.25s", "end": "end"}},
 {"tool": "media", "arguments": {}},
 {"tool": "bounce", "arguments": {"range": "Verse"}},
 {"tool": "bounce", "arguments": {"to": "file", "path": "${bounced}", "range": "Verse"}},
 {"tool": "session_templates", "arguments": {"action": "save", "name": "Band"}},
 {"tool": "session_info", "arguments": {}}
])");
    file.close();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString settings = folder.filePath("settings");
    // Points the program's settings at the temporary folder, so the run neither sees nor changes
    // the user's own, and the media check at the end knows where to look.
    env.insert("WAVELARK_CLI_SETTINGS_DIR", settings);
    const cv::test::ProgramRun run =
        runProgram({"run", script, "--set", "tone=" + tone, "--set", "bounced=" + bounced}, QByteArray(), env);
    ASSERT_TRUE(run.finished);
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString() << run.out.toStdString();
    const QList<QByteArray> lines = run.out.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 10);
    QList<QJsonObject> results;
    // Results keep the script's order: results.at(4) answers the fifth step, the marker.
    for (const QByteArray &line : lines) {
        const QJsonObject report = QJsonDocument::fromJson(line).object();
        EXPECT_EQ(report.value("ok"), QJsonValue(true)) << line.toStdString();
        results.append(report.value("result").toObject());
    }
    EXPECT_EQ(results.at(2)["bpm"].toDouble(), 120);
    EXPECT_EQ(results.at(3)["notes"].toString().toStdString(), "By script.");
    // 0.25 s * 44100 = 11025, and "end" becomes the session's length, the 1 s tone's 44100 frames.
    EXPECT_EQ(cv::test::compactJson(results.at(4)["markers"][0]["start"]), "11025");
    EXPECT_EQ(cv::test::compactJson(results.at(4)["markers"][0]["end"]), "44100");
    EXPECT_EQ(results.at(5)["media"][0]["used"], QJsonValue(true));
    const QJsonArray created = results.at(6)["created_clips"].toArray();
    ASSERT_EQ(created.size(), 1);
    // The bounced clip lies where its range was, not at the start of the session.
    EXPECT_EQ(cv::test::compactJson(created[0]["start"]), "11025");
    EXPECT_EQ(cv::test::compactJson(created[0]["end"]), "44100");
    // The file holds the range alone: 44100 - 11025 = 33075 frames.
    EXPECT_EQ(cv::test::compactJson(results.at(7)["file"]["frames"]), "33075");
    EXPECT_EQ(cv::test::compactJson(results.at(8)["templates"]), "[\"Band\"]");
    EXPECT_EQ(cv::test::compactJson(results.at(9)["duration"]), "44100");
    const QJsonObject facts = probe(bounced);
    EXPECT_EQ(facts["codec_name"].toString().toStdString(), "pcm_f32le");
    EXPECT_EQ(facts["duration_ts"].toInteger(), 33075);

    // The bounce to a new track went into the untitled session's folder of the settings
    // folder, which goes with the program; the files of the user stay.
    const QJsonArray media = results.at(9)["media"].toArray();
    QStringList unsaved;
    for (const QJsonValue &entry : media) {
        // Native separators may be backslashes, while the settings path uses forward slashes;
        // without the conversion the prefix would not match.
        const QString path = QDir::fromNativeSeparators(entry["path"].toString());
        if (path.startsWith(settings))
            unsaved.append(path);
    }
    // Exactly one entry is required, as an empty list would let the loop below pass without
    // checking a file.
    EXPECT_EQ(unsaved.size(), 1) << cv::test::compactJson(media);
    for (const QString &path : unsaved)
        EXPECT_FALSE(QFileInfo::exists(path)) << path.toStdString();
    // This holds whether the folder was emptied or removed altogether.
    EXPECT_TRUE(QDir(settings + "/Unsaved Media").isEmpty());
    EXPECT_TRUE(QFileInfo(tone).isFile());
    EXPECT_TRUE(QFileInfo(bounced).isFile());
}
