#include "WaveToolsSupport.h"

#include <cmath>

using namespace cv;

namespace {

// A sox-made stereo file of 1.5 s at 48 kHz: a quarter second of digital silence, one
// second of 440 Hz (left) and 660 Hz (right) sines at half scale, a quarter second of
// silence. Sox measures it at -6.02 dB peak and -10.79 dB RMS (-9.03 dB over the tone).
class EditToolTest : public test::WaveToolsFixture
{
protected:
    void SetUp() override
    {
        WaveToolsFixture::SetUp();
        if (!test::haveTool("sox"))
            GTEST_SKIP() << "sox is not installed";
        m_take = makeSox("take.wav", {"-D", "-r", "48000", "-c", "2", "-b", "16"},
                         {"synth", "1", "sine", "440", "sine", "660", "vol", "0.5", "pad", "0.25", "0.25"});
        ok("open_file", QJsonObject{{"path", m_take}});
    }

    // The file as sox measures it after a float export.
    test::SoxFigures measured(const char *name)
    {
        const QString path = filePath(name);
        ok("export_file", QJsonObject{{"file", "w1"}, {"path", path}, {"bits", 32}, {"float", true}, {"overwrite", true}});
        return measure(path);
    }

    QString m_take;
};

constexpr double kSkip = 1000.0; // a figure the case does not measure

} // namespace

// Every operation on the file: the length it leaves, its one undo step, the level sox
// measures, and undo and redo giving back exactly the samples before and after it.
TEST_F(EditToolTest, EveryOperationIsOneExactUndoStep)
{
    struct Case {
        const char *args;
        qint64 frames;
        const char *step; // the undo text; empty: no step (copy)
        double rmsDb;     // sox's RMS after the operation, kSkip when not measured
        double peakDb;
    };
    const Case cases[] = {
        {"{\"op\": \"cut\", \"range\": [12000, 36000]}", 48000, "Cut", -9.03 + 10 * std::log10(0.5), -6.02},
        {"{\"op\": \"copy\", \"range\": [12000, 36000]}", 72000, "", -10.79, -6.02},
        // The clipboard holds the half second of tone just copied.
        {"{\"op\": \"paste\", \"at\": 0}", 96000, "Paste", -9.03 + 10 * std::log10(72000.0 / 96000.0), -6.02},
        {"{\"op\": \"paste\", \"range\": [0, 12000]}", 84000, "Paste", -9.03 + 10 * std::log10(72000.0 / 84000.0), -6.02},
        {"{\"op\": \"paste\", \"range\": [0, 12000], \"channels\": [2]}", 72000, "Paste", kSkip, kSkip},
        {"{\"op\": \"mix_paste\", \"at\": 0, \"mode\": \"overlap\"}", 72000, "Mix Paste", kSkip, kSkip},
        {"{\"op\": \"mix_paste\", \"at\": 0, \"mode\": \"insert\"}", 96000, "Mix Paste", kSkip, kSkip},
        {"{\"op\": \"delete\", \"range\": [0, 12000]}", 60000, "Delete Audio", -10.0, -6.02},
        {"{\"op\": \"delete\", \"range\": [12000, 60000], \"channels\": \"L\"}", 72000, "Silence", kSkip, kSkip},
        {"{\"op\": \"crop\", \"range\": [12000, 60000]}", 48000, "Crop", -9.03, -6.02},
        {"{\"op\": \"silence\", \"range\": [12000, 36000]}", 72000, "Silence", -10.79 + 10 * std::log10(0.5), -6.02},
        {"{\"op\": \"insert_silence\", \"at\": \"0.5s\", \"length\": \"0.5s\"}", 96000, "Insert Silence",
         -9.03 + 10 * std::log10(48000.0 / 96000.0), -6.02},
        {"{\"op\": \"reverse\"}", 72000, "Reverse", -10.79, -6.02},
        {"{\"op\": \"invert\", \"range\": [0, 36000]}", 72000, "Invert", -10.79, -6.02},
        // Only the zero sample that starts each sine joins the leading silence.
        {"{\"op\": \"trim_silence\"}", 47999, "Trim Silence", -9.03, -6.02},
        // Each silent end but 50 ms of it (2400 frames) goes.
        {"{\"op\": \"delete_silence\", \"keep_ms\": 50}", 52799, "Delete Silence", -9.03 + 10 * std::log10(47999.0 / 52799.0),
         -6.02},
        {"{\"op\": \"delete_silence\", \"range\": [0, 24000]}", 59999, "Delete Silence", kSkip, -6.02},
        {"{\"op\": \"fade_in\", \"range\": [12000, 60000]}", 72000, "Fade In", -9.03 + 10 * std::log10(1.0 / 3.0 / 1.5), kSkip},
        {"{\"op\": \"fade_out\", \"range\": [12000, 60000], \"curve\": \"linear\"}", 72000, "Fade Out",
         -9.03 + 10 * std::log10(1.0 / 3.0 / 1.5), kSkip},
        {"{\"op\": \"gain\", \"gain_db\": -6}", 72000, "Gain", -16.79, -12.02},
        {"{\"op\": \"gain\", \"gain_db\": -150, \"low_hz\": 300, \"high_hz\": 550}", 72000, "Delete Spectral Selection",
         kSkip, kSkip},
        {"{\"op\": \"gain\", \"gain_db\": -20, \"low_hz\": 300, \"high_hz\": 550}", 72000, "Spectral Gain", kSkip, kSkip},
        {"{\"op\": \"delete\", \"range\": [12000, 60000], \"low_hz\": 300, \"high_hz\": 550}", 72000,
         "Delete Spectral Selection", kSkip, kSkip},
        {"{\"op\": \"normalize\", \"peak_db\": -1}", 72000, "Normalize", -10.79 + 5.02, -1.0},
        {"{\"op\": \"normalize\", \"lufs\": -23, \"true_peak_db\": -2}", 72000, "Normalize", kSkip, kSkip},
        {"{\"op\": \"convert\", \"bits\": 24}", 72000, "Convert Sample Type", -10.79, -6.02},
        {"{\"op\": \"convert\", \"sample_rate\": 24000}", 36000, "Convert Sample Type", -10.79, kSkip},
        {"{\"op\": \"heal\", \"range\": [20000, 21000], \"low_hz\": 1000, \"high_hz\": 3000}", 72000, "Auto Heal", kSkip,
         kSkip},
    };
    services::WaveItem *item = wave("w1");
    model::WaveDocument *document = item->document();
    const std::vector<float> before = samples(item);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        const int index = document->historyIndex();
        const QJsonObject answer = ok("edit", test::jsonObject(c.args));
        EXPECT_EQ(answer["frames"].toInteger(), c.frames);
        EXPECT_EQ(answer["op"].toString(), test::jsonObject(c.args)["op"].toString());
        const test::SoxFigures figures = measured("edited.wav");
        EXPECT_EQ(figures.frames, c.frames);
        if (c.rmsDb != kSkip) {
            EXPECT_NEAR(figures.rmsDb, c.rmsDb, 0.02);
        }
        if (c.peakDb != kSkip) {
            EXPECT_NEAR(figures.peakDb, c.peakDb, 0.02);
        }
        if (!*c.step) {
            EXPECT_EQ(document->historyIndex(), index);
            EXPECT_EQ(samples(item), before);
            continue;
        }
        ASSERT_EQ(document->historyIndex(), index + 1);
        EXPECT_EQ(document->undoText().toStdString(), c.step);
        const std::vector<float> after = samples(item);
        // A wider sample type holds the same samples; every other step changes them.
        EXPECT_TRUE(after != before || answer["bits"].toInt() == 24);
        ok("undo", "{}");
        EXPECT_EQ(document->historyIndex(), index);
        EXPECT_EQ(samples(item), before);
        ok("redo", "{}");
        EXPECT_EQ(samples(item), after);
        ok("undo", "{}");
    }
}

// What the operations leave beside the audio: the clipboard choice, the selection, the
// place of a paste, a silenced channel, a new file.
TEST_F(EditToolTest, ClipboardsSelectionsAndNewFiles)
{
    services::WaveItem *item = wave("w1");
    const std::vector<float> original = samples(item);
    const QJsonObject copied = ok("edit", "{\"op\": \"copy\", \"range\": [12000, 12100], \"clipboard\": 3}");
    EXPECT_EQ(copied["clipboard_frames"].toInt(), 100);
    EXPECT_EQ(services().clipboards()->current(), 2);
    // Pasted at 0.5 s: the hundred frames from 0.25 s now start there, in both channels.
    // A named target is put back afterwards; without one the pasted audio is selected.
    const QJsonObject pasted = ok("edit", "{\"op\": \"paste\", \"at\": \"0.5s\"}");
    EXPECT_EQ(test::compact(pasted["selection"].toObject()), "{\"at\":0,\"at_seconds\":0,\"channels\":[\"L\",\"R\"]}");
    ok("undo", "{}");
    ok("select", "{\"at\": \"0.5s\"}");
    EXPECT_EQ(test::compact(ok("edit", "{\"op\": \"paste\"}")["selection"].toObject()),
              "{\"channels\":[\"L\",\"R\"],\"range\":[24000,24100],\"range_seconds\":[0.5,0.5020833333333333]}");
    const std::vector<float> now = samples(item);
    const size_t frames = 72100;
    for (size_t c = 0; c < 2; ++c) {
        for (size_t i = 0; i < 100; ++i)
            ASSERT_EQ(now[c * frames + 24000 + i], original[c * 72000 + 12000 + i]) << c << " " << i;
    }
    ok("undo", "{}");

    // A cut without a target and no selection takes the whole file; the caret goes to 0.
    ok("select", "{\"at\": 0}");
    const QJsonObject cut = ok("edit", "{\"op\": \"cut\", \"clipboard\": 1}");
    EXPECT_EQ(cut["frames"].toInteger(), 0);
    EXPECT_EQ(test::compact(cut["selection"].toObject()), "{\"at\":0,\"at_seconds\":0,\"channels\":[\"L\",\"R\"]}");
    ok("undo", "{}");

    // Deleting one channel of two silences it and keeps the other.
    ok("edit", "{\"op\": \"delete\", \"range\": [12000, 60000], \"channels\": [2]}");
    const std::vector<float> silenced = samples(item);
    EXPECT_EQ(std::vector<float>(silenced.begin(), silenced.begin() + 72000),
              std::vector<float>(original.begin(), original.begin() + 72000));
    EXPECT_TRUE(std::all_of(silenced.begin() + 72000, silenced.end(), [](float s) { return s == 0.0f; }));
    ok("undo", "{}");
    ok("select", "{\"at\": 100}");
    const QJsonObject gained = ok("edit", "{\"op\": \"gain\", \"gain_db\": 6, \"range\": [0, 10]}");
    EXPECT_EQ(gained["selection"].toObject()["at"].toInt(), 100);

    // Copy to a new file: the range of the source as an untitled file that becomes active.
    const QJsonObject created = ok("edit", "{\"op\": \"copy_to_new\", \"range\": [12000, 60000], \"channels\": \"R\"}");
    EXPECT_EQ(created["from"].toString().toStdString(), "w1");
    EXPECT_EQ(created["frames"].toInteger(), 48000);
    EXPECT_EQ(created["channel_count"].toInt(), 1);
    EXPECT_EQ(services().activeItem(), wave(created["handle"].toString().toLatin1().constData()));
    const std::vector<float> right = samples(wave(created["handle"].toString().toLatin1().constData()));
    EXPECT_EQ(right, std::vector<float>(original.begin() + 72000 + 12000, original.begin() + 72000 + 60000));
    // With only "at" the whole file is copied; the clipboard opens as a file of its own.
    EXPECT_EQ(ok("edit", "{\"file\": \"w1\", \"op\": \"copy_to_new\", \"at\": 5}")["frames"].toInteger(), 72000);
    const QJsonObject fromClipboard = ok("edit", "{\"file\": \"w1\", \"op\": \"paste_to_new\", \"clipboard\": 3}");
    EXPECT_EQ(fromClipboard["from"].toString().toStdString(), "clipboard");
    EXPECT_EQ(fromClipboard["frames"].toInteger(), 100);
}

// A band the select tool left in the selection is the target of heal and of a gain
// without band arguments: the tone outside the band keeps its samples.
TEST_F(EditToolTest, ABandFromTheSelection)
{
    services::WaveItem *item = wave("w1");
    const std::vector<float> before = samples(item);
    ok("select", "{\"range\": [20000, 22000], \"low_hz\": 3000, \"high_hz\": 6000}");
    ok("edit", "{\"op\": \"heal\"}");
    EXPECT_EQ(item->document()->undoText().toStdString(), "Auto Heal");
    ok("undo", "{}");
    ok("edit", "{\"op\": \"gain\", \"gain_db\": -150}");
    EXPECT_EQ(item->document()->undoText().toStdString(), "Delete Spectral Selection");
    // The 440 Hz and 660 Hz tones lie far below the band: they pass nearly untouched.
    const std::vector<float> after = samples(item);
    double worst = 0.0;
    for (size_t i = 0; i < after.size(); ++i)
        worst = std::max(worst, double(std::abs(after[i] - before[i])));
    EXPECT_LT(worst, 0.01);
    size_t first = 0;
    while (first < after.size() && after[first] == before[first])
        ++first;
    // Only the neighbourhood of the range is touched (the spectral frames that reach into it).
    EXPECT_GT(first, 20000u - 8192u);
    EXPECT_LT(first, 20000u);
}

// Refused calls: their exact messages, with the file, its selection, the clipboards and
// the history left exactly as they were.
TEST_F(EditToolTest, RefusalsChangeNothing)
{
    ok("edit", "{\"op\": \"copy\", \"range\": [12000, 12100], \"clipboard\": 2}");
    ok("edit", "{\"op\": \"gain\", \"gain_db\": -1}");
    ok("select", "{\"range\": [100, 200], \"channels\": \"R\"}");
    const QString ops = "cut, copy, paste, mix_paste, delete, crop, silence, insert_silence, reverse, invert, "
                        "trim_silence, delete_silence, fade_in, fade_out, gain, normalize, convert, heal, copy_to_new, "
                        "paste_to_new";
    struct Case {
        const char *args;
        QString message;
    };
    const Case cases[] = {
        {"{\"op\": \"Cut\"}", "\"op\" must be one of: " + ops + "."},
        {"{\"op\": 3}", "\"op\" must be one of: cut, copy, paste, mix_paste, delete, crop, silence, insert_silence, reverse, invert, trim_silence, delete_silence, fade_in, fade_out, gain, normalize, convert, heal, copy_to_new, paste_to_new."},
        {"{\"op\": \"gain\", \"gain_db\": 3, \"at\": 10}",
         "\"at\" belongs to paste, mix_paste and insert_silence; gain takes \"range\"."},
        {"{\"op\": \"paste\", \"at\": 10, \"range\": [0, 5]}", "Give \"range\" or \"at\", not both."},
        {"{\"op\": \"cut\", \"range\": [0, 72001]}", "\"range\" reaches past the end of the file (72000 frames, 1.5 s)."},
        {"{\"op\": \"cut\", \"channels\": [3]}",
         "\"channels\": there is no channel 3. Channels: \"all\", numbers 1..2 or names (L, R)."},
        {"{\"op\": \"cut\", \"channels\": [4294967297]}",
         "\"channels\": there is no channel 4.29497e+09. Channels: \"all\", numbers 1..2 or names (L, R)."},
        {"{\"op\": \"cut\", \"clipboard\": 6}", "\"clipboard\" of edit cut must be between 1 and 5 (got 6)."},
        {"{\"op\": \"paste\", \"clipboard\": 0}", "\"clipboard\" of edit paste must be between 1 and 5 (got 0)."},
        {"{\"op\": \"insert_silence\"}", "edit insert_silence needs \"length\"."},
        {"{\"op\": \"insert_silence\", \"length\": 0}", "\"length\" must be longer than nothing."},
        {"{\"op\": \"gain\"}", "edit gain needs \"gain_db\"."},
        {"{\"op\": \"gain\", \"gain_db\": 97}", "\"gain_db\" of edit gain must be between -200 and 96 (got 97)."},
        {"{\"op\": \"fade_in\", \"curve\": \"exp\"}",
         "\"curve\" of edit fade_in must be one of: linear, logarithmic, cosine, s_curve."},
        {"{\"op\": \"heal\", \"range\": [0, 100]}", "heal needs a frequency band: \"range\" with \"low_hz\" and \"high_hz\"."},
        {"{\"op\": \"mix_paste\", \"clipboard\": 5}", "The clipboard is empty: copy or cut something first."},
        {"{\"op\": \"mix_paste\", \"repeat\": 0}", "\"repeat\" of edit mix_paste must be between 1 and 10000 (got 0)."},
        {"{\"op\": \"normalize\", \"lufs\": -23, \"peak_db\": -1}",
         "normalize takes \"peak_db\" or \"lufs\", not both (with lufs, \"true_peak_db\" is the ceiling)."},
        {"{\"op\": \"convert\", \"bits\": 12}", "\"bits\" must be 8, 16, 24 or 32."},
        {"{\"op\": \"convert\"}", "convert needs \"sample_rate\", \"channel_count\" or \"bits\"."},
        {"{\"op\": \"convert\", \"sample_rate\": 7999}", "\"sample_rate\" of edit convert must be between 8000 and 192000 (got 7999)."},
        {"{\"op\": \"delete\", \"at\": 5}", "\"at\" belongs to paste, mix_paste and insert_silence; delete takes \"range\"."},
        {"{\"op\": \"delete\", \"range\": [5, 5]}", "\"range\" is empty."},
        {"{\"op\": \"crop\", \"range\": [\"5smp\", 5]}", "\"range\" is empty."},
        {"{\"op\": \"paste_to_new\", \"range\": [0, 5]}", "paste_to_new takes only \"clipboard\"."},
        {"{\"op\": \"paste_to_new\", \"clipboard\": 5}", "The clipboard is empty."},
        {"{\"file\": \"w9\", \"op\": \"cut\"}", "There is no open audio file \"w9\" (list_open shows what is open)."},
    };
    const std::string untouched = fingerprint("w1");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        const headless::HeadlessSession::Result result = call("edit", c.args);
        EXPECT_FALSE(result.ok());
        EXPECT_EQ(result.message.toStdString(), c.message.toStdString());
        EXPECT_EQ(fingerprint("w1"), untouched);
    }
    // Files are opened only outside a batch.
    const headless::HeadlessSession::Result batch =
        call("batch", "{\"calls\": [{\"tool\": \"edit\", \"arguments\": {\"op\": \"copy_to_new\"}}]}");
    EXPECT_FALSE(batch.ok());
    EXPECT_NE(batch.message.indexOf("copy_to_new opens a file: that is not possible inside a batch."), -1)
        << batch.message.toStdString();
    EXPECT_EQ(fingerprint("w1"), untouched);
}
