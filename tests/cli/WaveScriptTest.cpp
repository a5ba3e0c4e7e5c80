#include "CliTestSupport.h"

#include "support/ExternalTools.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cmath>

using cv::test::runProgram;

namespace {

// A figure of `sox FILE -n stats`, or of the difference of two files.
double soxStat(const QStringList &input, const char *label)
{
    int code = -1;
    QByteArray stats;
    cv::test::runTool("sox", input + QStringList{"-n", "stats"}, &code, &stats);
    EXPECT_EQ(code, 0) << stats.toStdString();
    const QRegularExpression line(QStringLiteral("^%1\\s+(\\S+)").arg(QRegularExpression::escape(label)),
                                  QRegularExpression::MultilineOption);
    const QString text = line.match(QString::fromUtf8(stats)).captured(1);
    return text == QLatin1String("-inf") ? -INFINITY : text.toDouble();
}

qint64 soxFrames(const QString &path)
{
    int code = -1;
    return cv::test::runTool("sox", {"--i", "-s", path}, &code).trimmed().toLongLong();
}

} // namespace

// A run script takes a sox-made tone through all twenty edit operations, an effect preset,
// a rack preset saved on the way, the file's own rack, a marker and a tag, and exports it.
// Sox measures the result against the hand-worked figures; undoing every step gives the
// original samples back exactly, and redoing them the exported ones.
TEST(WaveScript, EditsRendersAndExportsAToneExactly)
{
    if (!cv::test::haveTool("sox"))
        GTEST_SKIP() << "sox is not installed";
    QTemporaryDir folder;
    const QString tone = folder.filePath("tone.wav");
    int code = -1;
    cv::test::runTool("sox", {"-n", "-r", "44100", "-c", "2", "-b", "16", tone, "synth", "1", "sine", "440"}, &code);
    ASSERT_EQ(code, 0);
    const QString script = folder.filePath("tone.json");
    QFile file(script);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"([
 {"tool": "open_file", "arguments": {"path": "${tone}"}},
 {"tool": "edit", "arguments": {"file": "tone", "op": "copy", "range": [0, 4410], "clipboard": 2}},
 {"tool": "edit", "arguments": {"file": "tone", "op": "paste", "at": 0}},
 {"tool": "edit", "arguments": {"file": "tone", "op": "cut", "range": [0, 4410]}},
 {"tool": "edit", "arguments": {"file": "tone", "op": "mix_paste", "at": 0, "clipboard_gain_db": -200}},
 {"tool": "edit", "arguments": {"file": "tone", "op": "delete", "range": [0, 4410]}},
 {"tool": "edit", "arguments": {"file": "tone", "op": "insert_silence", "at": 0, "length": 4410}},
 {"tool": "edit", "arguments": {"file": "tone", "op": "trim_silence"}},
 {"tool": "edit", "arguments": {"file": "tone", "op": "silence", "range": [0, 8820]}},
 {"tool": "edit", "arguments": {"file": "tone", "op": "delete_silence"}},
 {"tool": "edit", "arguments": {"file": "tone", "op": "reverse"}},
 {"tool": "edit", "arguments": {"file": "tone", "op": "invert"}},
 {"tool": "edit", "arguments": {"file": "tone", "op": "fade_in", "range": [0, 4410]}},
 {"tool": "edit", "arguments": {"file": "tone", "op": "fade_out", "range": [26459, 30869]}},
 {"tool": "edit", "arguments": {"file": "tone", "op": "gain", "gain_db": -6}},
 {"tool": "edit", "arguments": {"file": "tone", "op": "normalize", "peak_db": -3}},
 {"tool": "edit", "arguments": {"file": "tone", "op": "convert", "bits": 24}},
 {"tool": "edit", "arguments": {"file": "tone", "op": "heal", "range": [1000, 2000], "low_hz": 5000, "high_hz": 8000}},
 {"tool": "edit", "arguments": {"file": "tone", "op": "copy_to_new", "range": [0, 4410]}},
 {"tool": "edit", "arguments": {"file": "tone", "op": "paste_to_new", "clipboard": 2}},
 {"tool": "apply_effect", "arguments": {"file": "tone", "effect": "amplify", "preset": "-6 dB Cut"}},
 {"tool": "presets", "arguments": {"action": "save", "name": "Script Quiet", "effects": [{"effect": "amplify", "params": {"gain": -3}}]}},
 {"tool": "apply_rack", "arguments": {"file": "tone", "rack_preset": "Script Quiet"}},
 {"tool": "rack", "arguments": {"file": "tone", "action": "set", "effects": [{"effect": "amplify", "params": {"gain": -3}}]}},
 {"tool": "rack", "arguments": {"file": "tone", "action": "apply", "bypass_after": true}},
 {"tool": "markers", "arguments": {"file": "tone", "action": "add", "name": "Head", "start": 0, "end": 4410}},
 {"tool": "metadata", "arguments": {"file": "tone", "title": "Scripted"}},
 {"tool": "export_file", "arguments": {"file": "tone", "path": "${final}", "overwrite": true}},
 {"tool": "markers", "arguments": {"file": "tone", "action": "export_ranges", "folder": "${heads}", "overwrite": true}}
,
 {"tool": "undo", "arguments": {"file": "tone", "steps": 21}},
 {"tool": "export_file", "arguments": {"file": "tone", "path": "${undone}", "overwrite": true, "bits": 16}},
 {"tool": "redo", "arguments": {"file": "tone", "steps": 21}},
 {"tool": "export_file", "arguments": {"file": "tone", "path": "${redone}", "overwrite": true}}
])");
    file.close();
    const QString final = folder.filePath("final.wav");
    const QString heads = folder.filePath("heads");
    const QString undone = folder.filePath("undone.wav");
    const QString redone = folder.filePath("redone.wav");
    const cv::test::ProgramRun run = runProgram({"run", script, "--set", "tone=" + tone, "--set", "final=" + final, "--set",
                                                 "heads=" + heads, "--set", "undone=" + undone, "--set", "redone=" + redone});
    ASSERT_TRUE(run.finished);
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString() << run.out.toStdString();
    const QList<QByteArray> reports = run.out.trimmed().split('\n');
    ASSERT_EQ(reports.size(), 33);
    // The length after each edit: copy 0.1 s, paste it at the start, cut it again, mix it
    // at -200 dB, delete 0.1 s, insert 0.1 s of silence, trim it with the zero sample that
    // starts the sine, silence 0.2 s and delete that silence; the rest keep the length.
    const qint64 lengths[] = {44100, 48510, 44100, 44100, 39690, 44100, 39689, 39689, 30869,
                              30869, 30869, 30869, 30869, 30869, 30869, 30869, 30869, 4410, 4410};
    for (int i = 0; i < 19; ++i) {
        const QJsonObject report = QJsonDocument::fromJson(reports.at(i + 1)).object();
        SCOPED_TRACE(report["result"].toObject()["op"].toString().toStdString());
        EXPECT_EQ(report["result"].toObject()["frames"].toInteger(), lengths[i]);
    }
    EXPECT_EQ(QJsonDocument::fromJson(reports.at(1)).object()["result"].toObject()["clipboard_frames"].toInt(), 4410);
    // Normalised to -3 dB, then -6 dB by the amplifier's preset, -3 dB by the saved rack
    // preset and -3 dB by the file's rack: a sine at -15 dB peak, -18.01 dB RMS without
    // the two linear fades of 4410 frames, which keep a third of their energy.
    EXPECT_EQ(soxFrames(final), 30869);
    EXPECT_NEAR(soxStat({final}, "Pk lev dB"), -15.0, 0.01);
    EXPECT_NEAR(soxStat({final}, "RMS lev dB"), -15.0 - 3.0103 + 10 * std::log10((30869 - 2 * 4410 * 2.0 / 3) / 30869),
                0.01);
    const QJsonObject ranges = QJsonDocument::fromJson(reports.at(28)).object()["result"].toObject();
    EXPECT_EQ(cv::test::compactJson(ranges["files"]),
              cv::test::compactJson(QJsonArray{QDir(heads).filePath("tone_Head.wav")}));
    EXPECT_EQ(soxFrames(QDir(heads).filePath("tone_Head.wav")), 4410);
    // Undo and redo of all 21 steps: the difference to the original, and to the first
    // export, is digital silence.
    EXPECT_EQ(QJsonDocument::fromJson(reports.at(29)).object()["result"].toObject()["undone"].toArray().size(), 21);
    EXPECT_EQ(soxStat({"-m", "-v", "1", tone, "-v", "-1", undone}, "Pk lev dB"), -INFINITY);
    EXPECT_EQ(soxStat({"-m", "-v", "1", final, "-v", "-1", redone}, "Pk lev dB"), -INFINITY);
}
