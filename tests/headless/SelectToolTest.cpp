/*
 * Drives the "select" tool in a headless session and compares its answer, as compact JSON text or
 * as a message, with literal expectations. A fixture opens one stereo file, reached as "w1", and
 * gives it two markers that calls can name as ranges. The selection lives in the session and
 * outlasts a call, so a test either puts it back to a known caret or builds on what the call
 * before left. The last test goes below the tool and calls readWaveTarget directly, checking the
 * frame range it fills in.
 */
#include "WaveToolsSupport.h"

#include "headless/ArgReader.h"
#include "headless/WaveTarget.h"

using namespace cv;
using namespace cv::headless;

namespace {

class SelectToolTest : public test::WaveToolsFixture
{
protected:
    void SetUp() override
    {
        WaveToolsFixture::SetUp();
        // The numbers are channels, sample rate and frames, so the file lasts exactly one second
        // and a frame count divided by 48000 gives the seconds expected below.
        ok("open_file", QJsonObject{{"path", makeWav("take.wav", 2, 48000, 48000)}});
        model::WaveDocument *document = wave("w1")->document();
        // Start 4800 plus length 4800 makes "verse" the range [4800,9600]. "hit" below has length
        // 0, which makes it a point that a range may not name.
        document->addMarker(model::Marker{0, 4800, 4800, "verse", model::MarkerType::Cue, {}});
        document->addMarker(model::Marker{0, 30000, 0, "hit", model::MarkerType::Cue, {}});
    }
    // A caret at a quarter of a second in both channels.
    void resetSelection()
    {
        model::WaveSelectionState caret;
        // The pair is start and length, not start and end; a length of 0 makes it a caret.
        caret.range = {12000, 0};
        wave("w1")->selection()->setState(caret);
    }
};

} // namespace

// Each call on a one-second stereo file whose selection is a caret at 12000: the
// selection it leaves, or its message with the selection left as it was.
TEST_F(SelectToolTest, TargetsAndMessages)
{
    // Expected answers are compared as text, so their keys stand in alphabetical order, the order
    // in which QJsonObject keeps them.
    const char *caret = "{\"at\":12000,\"at_seconds\":0.25,\"channels\":[\"L\",\"R\"]}";
    // A band set on a caret widens to the whole file, and a missing "high_hz" becomes 24000, half
    // the sample rate.
    const char *wholeBand = "{\"channels\":[\"L\",\"R\"],\"high_hz\":24000,\"low_hz\":1000,\"range\":[0,48000],"
                            "\"range_seconds\":[0,1]}";
    const QString timeHint = " Times are frames (a number), \"12.5s\", \"250ms\", \"48000smp\", \"1:02.500\", "
                             "\"start\", \"end\" or a marker name.";
    // The argument put in for %1 brings its own quotes when the call gave text, so "all" shows
    // quoted and 3 does not.
    const QString noChannel = "\"channels\": there is no channel %1. Channels: \"all\", numbers 1..2 or names (L, R).";
    struct Case {
        const char *args;
        std::string selection; // the answer's selection, empty when refused
        // An empty message marks a call that must succeed, and the loop picks its checks by that.
        QString message;
    };
    // Several rows pin down edges. A caret may sit at 48000, just behind the last frame, but not
    // at 48001. Channel 1.9 is cut down to 1, not rounded to 2. "ALL" works as a plain string in
    // any case, yet "all" inside a list is looked up as a channel name and refused. "low_hz" 24000
    // alone fails because the default upper edge is also 24000. "clear" moves the caret to 0 and
    // brings back both channels unless some are named, and it does not excuse bad arguments beside
    // it.
    const Case cases[] = {
        {"{}", caret, {}},
        {"{\"file\": \"take\"}", caret, {}},
        {"{\"range\": [0, \"end\"]}", "{\"channels\":[\"L\",\"R\"],\"range\":[0,48000],\"range_seconds\":[0,1]}", {}},
        {"{\"range\": \"verse\"}", "{\"channels\":[\"L\",\"R\"],\"range\":[4800,9600],\"range_seconds\":[0.1,0.2]}", {}},
        {"{\"range\": \"all\", \"channels\": [1]}", "{\"channels\":[\"L\"],\"range\":[0,48000],\"range_seconds\":[0,1]}", {}},
        {"{\"range\": [0, 48001]}", {}, "\"range\" reaches past the end of the file (48000 frames, 1 s)."},
        {"{\"range\": [48001, 48002]}", {}, "\"range\" reaches past the end of the file (48000 frames, 1 s)."},
        {"{\"range\": [5, 5]}", {}, "\"range\" is empty."},
        {"{\"range\": [10, 5]}", {}, "\"range\": the range ends before it starts."},
        {"{\"range\": \"hit\"}", {}, "\"range\": the marker \"hit\" is a point, not a range."},
        {"{\"range\": [-5, 10]}", {}, "\"range\": a time cannot be negative." + timeHint},
        {"{\"at\": 48000}", "{\"at\":48000,\"at_seconds\":1,\"channels\":[\"L\",\"R\"]}", {}},
        {"{\"at\": \"0.5s\"}", "{\"at\":24000,\"at_seconds\":0.5,\"channels\":[\"L\",\"R\"]}", {}},
        {"{\"at\": 48001}", {}, "\"at\" is past the end of the file (48000 frames)."},
        {"{\"at\": \"soon\"}", {}, "\"at\": \"soon\" is not a time or a marker." + timeHint},
        {"{\"range\": [0, 10], \"at\": 5}", {}, "Give \"range\" or \"at\", not both."},
        {"{\"channels\": \"R\"}", "{\"at\":12000,\"at_seconds\":0.25,\"channels\":[\"R\"]}", {}},
        {"{\"channels\": [\"r\"]}", "{\"at\":12000,\"at_seconds\":0.25,\"channels\":[\"R\"]}", {}},
        {"{\"channels\": [2]}", "{\"at\":12000,\"at_seconds\":0.25,\"channels\":[\"R\"]}", {}},
        {"{\"channels\": \"right\"}", "{\"at\":12000,\"at_seconds\":0.25,\"channels\":[\"R\"]}", {}},
        {"{\"channels\": [1.9]}", "{\"at\":12000,\"at_seconds\":0.25,\"channels\":[\"L\"]}", {}},
        {"{\"channels\": \"ALL\"}", caret, {}},
        {"{\"channels\": [0]}", {}, noChannel.arg("0")},
        {"{\"channels\": [3]}", {}, noChannel.arg("3")},
        {"{\"channels\": [1e30]}", {}, noChannel.arg("1e+30")},
        {"{\"channels\": [-2147483648]}", {}, noChannel.arg("-2.14748e+09")},
        {"{\"channels\": [\"all\"]}", {}, noChannel.arg("\"all\"")},
        {"{\"channels\": [true]}", {}, noChannel.arg("\"\"")},
        {"{\"channels\": []}", {}, "\"channels\" must name at least one channel."},
        {"{\"channels\": null}", {}, "\"channels\" must name at least one channel."},
        {"{\"low_hz\": 1000}", wholeBand, {}},
        {"{\"low_hz\": 1000, \"high_hz\": 24000}", wholeBand, {}},
        {"{\"range\": [4800, 9600], \"low_hz\": 100, \"high_hz\": 200}",
         "{\"channels\":[\"L\",\"R\"],\"high_hz\":200,\"low_hz\":100,\"range\":[4800,9600],\"range_seconds\":[0.1,0.2]}", {}},
        {"{\"low_hz\": 24000}", {}, "\"high_hz\" must be above \"low_hz\"."},
        {"{\"low_hz\": 500, \"high_hz\": 500}", {}, "\"high_hz\" must be above \"low_hz\"."},
        {"{\"high_hz\": 30000}", {}, "\"high_hz\" of the frequency band must be between 0 and 24000 (got 30000)."},
        {"{\"low_hz\": \"1k\"}", {}, "\"low_hz\" of the frequency band must be a number."},
        {"{\"clear\": true}", "{\"at\":0,\"at_seconds\":0,\"channels\":[\"L\",\"R\"]}", {}},
        {"{\"clear\": true, \"channels\": \"L\"}", "{\"at\":0,\"at_seconds\":0,\"channels\":[\"L\"]}", {}},
        {"{\"clear\": \"yes\"}", {}, "\"clear\" of select must be true or false."},
        {"{\"clear\": true, \"range\": [0, 10], \"at\": 5}", {}, "Give \"range\" or \"at\", not both."},
        {"{\"clear\": true, \"channels\": [5]}", {}, noChannel.arg("5")},
        {"{\"file\": \"w9\"}", {}, "There is no open audio file \"w9\" (list_open shows what is open)."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        // Rows that succeed change the selection, so without this reset a row such as {} would
        // depend on the rows before it.
        resetSelection();
        // Taken after the reset and before the call, so that a refused call can be shown to have
        // changed nothing.
        const std::string before = fingerprint("w1");
        const HeadlessSession::Result result = call("select", c.args);
        EXPECT_EQ(result.message.toStdString(), c.message.toStdString());
        if (c.message.isEmpty()) {
            // The answer gives the id even where the call used the name "take" or no file at all.
            EXPECT_EQ(result.json.value("file").toString().toStdString(), "w1");
            EXPECT_EQ(test::compact(result.json.value("selection").toObject()), c.selection);
        } else {
            EXPECT_EQ(fingerprint("w1"), before);
        }
    }
}

// Keys a call does not name keep their part of the selection: channels alone keep the
// range and band, a band alone keeps the range, and a new range drops the band but keeps
// the channels.
TEST_F(SelectToolTest, UnnamedPartsStay)
{
    const auto selection = [this](const char *args) {
        return test::compact(ok("select", args).value("selection").toObject());
    };
    // Only sets the starting range. The calls below build on each other, so their order matters.
    selection("{\"range\": [4800, 9600]}");
    EXPECT_EQ(selection("{\"low_hz\": 100, \"high_hz\": 200}"),
              "{\"channels\":[\"L\",\"R\"],\"high_hz\":200,\"low_hz\":100,\"range\":[4800,9600],\"range_seconds\":[0.1,0.2]}");
    EXPECT_EQ(selection("{\"channels\": \"R\"}"),
              "{\"channels\":[\"R\"],\"high_hz\":200,\"low_hz\":100,\"range\":[4800,9600],\"range_seconds\":[0.1,0.2]}");
    // A new caret drops the 100 to 200 Hz band, while channel R from the call before stays; 480 /
    // 48000 gives 0.01 seconds.
    EXPECT_EQ(selection("{\"at\": 480}"), "{\"at\":480,\"at_seconds\":0.01,\"channels\":[\"R\"]}");
}

// Channel names follow the layout: "Mono" alone (no left or right) in a mono file, the
// numbers themselves in a discrete three-channel file (where "left" is still the first).
TEST_F(SelectToolTest, ChannelNamesOfOtherLayouts)
{
    // Ids follow the order of opening: the fixture's file is w1, this one w2 and the next w3.
    ok("open_file", QJsonObject{{"path", makeWav("mono.wav", 1, 48000, 480)}});
    ok("open_file", QJsonObject{{"path", makeWav("three.wav", 3, 48000, 480)}});
    EXPECT_EQ(call("select", "{\"file\": \"w2\", \"channels\": \"left\"}").message.toStdString(),
              "\"channels\": there is no channel \"left\". Channels: \"all\", numbers 1..1 or names (Mono).");
    EXPECT_EQ(test::compact(ok("select", "{\"file\": \"w2\", \"channels\": \"mono\"}").value("selection").toObject()),
              "{\"at\":0,\"at_seconds\":0,\"channels\":[\"Mono\"]}");
    // The string "2" matches a channel name and the number 2 a position; here both lead to the
    // same channel.
    for (const char *args : {"{\"file\": \"w3\", \"channels\": \"2\"}", "{\"file\": \"w3\", \"channels\": [2]}"}) {
        SCOPED_TRACE(args);
        EXPECT_EQ(test::compact(ok("select", args).value("selection").toObject()),
                  "{\"at\":0,\"at_seconds\":0,\"channels\":[\"2\"]}");
    }
    EXPECT_EQ(test::compact(ok("select", "{\"file\": \"w3\", \"channels\": \"left\"}").value("selection").toObject()),
              "{\"at\":0,\"at_seconds\":0,\"channels\":[\"1\"]}");
    // "left" was accepted for this file just above, but the short "L" is not, since the names here
    // are 1, 2 and 3.
    EXPECT_EQ(call("select", "{\"file\": \"w3\", \"channels\": \"L\"}").message.toStdString(),
              "\"channels\": there is no channel \"L\". Channels: \"all\", numbers 1..3 or names (1, 2, 3).");
}

// The reader under the tools: "range" wins over "at", and without either the whole file is
// the default only where asked for; neither counts as a target of the call's own.
TEST_F(SelectToolTest, ReaderDefaults)
{
    services::WaveItem *item = wave("w1");
    // One reset is enough, as only the first row expects the caret back.
    resetSelection();
    struct Case {
        const char *args;
        bool wholeFileDefault;
        model::FrameRange range;
        bool given;
    };
    // [10, 20] is stored as start 10 and length 10. The reader accepts "at" beside "range", which
    // the tool itself refuses. In the last row "channels" alone makes the target count as given,
    // though its range is still the default.
    const Case cases[] = {
        {"{}", false, {12000, 0}, false},
        {"{}", true, {0, 48000}, false},
        {"{\"range\": [10, 20], \"at\": 5}", false, {10, 10}, true},
        {"{\"channels\": \"L\"}", true, {0, 48000}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        WaveTarget target;
        QString error;
        // Stops the test on failure, because the target would then hold nothing worth comparing.
        ASSERT_TRUE(readWaveTarget(item, test::jsonObject(c.args), c.wholeFileDefault, &target, &error))
            << error.toStdString();
        EXPECT_EQ(target.state.range, c.range);
        EXPECT_EQ(target.given, c.given);
    }
    // A single value becomes a list of one and null an empty list, in line with the "channels"
    // rows above that take "R" and refuse null for naming no channel.
    EXPECT_EQ(test::compact(QJsonObject{{"a", asArray(QJsonValue("x"))}, {"b", asArray(QJsonValue())}}),
              "{\"a\":[\"x\"],\"b\":[]}");
}
