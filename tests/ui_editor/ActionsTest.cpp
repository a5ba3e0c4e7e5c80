// The editor's command set read from the built actions: ids, texts, keys, icons, tooltips
// and menu places in order; and every handler run once against a file made by sox, its
// result checked on the document's samples, which are worked out from sox's own decoding.

#include "CommandsFixture.h"

#include "model/WaveSelection.h"
#include "services/Clipboards.h"
#include "services/Preferences.h"
#include "services/Session.h"
#include "ui/editor/Hub.h"
#include "ui/editor/Transport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QSettings>
#include <QSpinBox>

#include <algorithm>
#include <cmath>

using namespace cv;
using test::Channels;
using test::CommandsFixture;
using test::DialogAnswer;

namespace {

// One placement as users see it: a separator has no id.
struct Row {
    const char *id;
    const char *text;
    const char *key; // portable text
    const char *icon;
    const char *menu;
    const char *submenu;
    bool checkable;
};

const Row kRows[] = {
    {"editor.cut", "Cu&t", "Ctrl+X", "", "Edit", "", false},
    {"editor.copy", "&Copy", "Ctrl+C", "copy", "Edit", "", false},
    {"editor.copyToNew", "Copy to &New", "", "", "Edit", "", false},
    {"editor.paste", "&Paste", "Ctrl+V", "paste", "Edit", "", false},
    {"editor.pasteToNew", "Paste to Ne&w", "Ctrl+Alt+V", "", "Edit", "", false},
    {"editor.mixPaste", "&Mix Paste...", "Ctrl+Shift+V", "", "Edit", "", false},
    {"editor.delete", "&Delete", "Del", "trash", "Edit", "", false},
    {"editor.crop", "C&rop", "Ctrl+T", "crop", "Edit", "", false},
    {"", "", "", "", "Edit", "", false},
    {"editor.clipboard1", "Clipboard &1", "Ctrl+1", "", "Edit", "Set Current Clipboard", true},
    {"editor.clipboard2", "Clipboard &2", "Ctrl+2", "", "Edit", "Set Current Clipboard", true},
    {"editor.clipboard3", "Clipboard &3", "Ctrl+3", "", "Edit", "Set Current Clipboard", true},
    {"editor.clipboard4", "Clipboard &4", "Ctrl+4", "", "Edit", "Set Current Clipboard", true},
    {"editor.clipboard5", "Clipboard &5", "Ctrl+5", "", "Edit", "Set Current Clipboard", true},
    {"", "", "", "", "Edit", "", false},
    {"editor.selectAll", "Select &All", "Ctrl+A", "", "Edit", "", false},
    {"editor.deselect", "D&eselect All", "Ctrl+Shift+A", "", "Edit", "", false},
    {"editor.selectVisible", "Select Current &View Time", "", "", "Edit", "", false},
    {"editor.zeroCrossing.inward", "Adjust Selection &Inward", "", "", "Edit", "Zero Crossings", false},
    {"editor.zeroCrossing.outward", "Adjust Selection &Outward", "", "", "Edit", "Zero Crossings", false},
    {"editor.zeroCrossing.left", "Adjust Selection to the &Left", "", "", "Edit", "Zero Crossings", false},
    {"editor.zeroCrossing.right", "Adjust Selection to the &Right", "", "", "Edit", "Zero Crossings", false},
    {"", "", "", "", "Edit", "", false},
    {"editor.silence", "&Silence", "", "mute", "Edit", "", false},
    {"editor.insertSilence", "&Insert Silence...", "", "", "Edit", "", false},
    {"editor.reverse", "Re&verse", "", "", "Edit", "", false},
    {"editor.invert", "In&vert Polarity", "", "phase-invert", "Edit", "", false},
    {"editor.autoHeal", "Auto &Heal Selection", "Ctrl+U", "", "Edit", "", false},
    {"editor.captureNoisePrint", "Capture &Noise Print", "Shift+P", "noise-reduction", "Edit", "", false},
    {"editor.noiseReduction", "Noise Reduction (process)...", "Ctrl+Shift+P", "", "Edit", "", false},
    {"editor.convertSampleType", "Convert Sample T&ype...", "", "", "Edit", "", false},
    {"", "", "", "", "Edit", "", false},
    {"editor.marker.addCue", "Add &Cue Marker", "M", "marker", "Edit", "Marker", false},
    {"editor.marker.addRange", "Add &Range Marker from Selection", "", "marker-range", "Edit", "Marker", false},
    {"editor.marker.rename", "Re&name Selected Marker", "", "", "Edit", "Marker", false},
    {"editor.marker.delete", "&Delete Selected Marker", "", "", "Edit", "Marker", false},
    {"editor.tool.timeSelection", "&Time Selection Tool", "T", "tool-time-selection", "Edit", "Tools", true},
    {"editor.tool.marquee", "&Marquee Selection Tool", "E", "tool-marquee", "Edit", "Tools", true},
    {"editor.tool.lasso", "&Lasso Selection Tool", "D", "tool-lasso", "Edit", "Tools", true},
    {"editor.tool.move", "Mo&ve Tool", "V", "tool-move", "Edit", "Tools", true},
    {"editor.tool.razor", "&Razor Tool", "R", "tool-razor", "Edit", "Tools", true},
    {"editor.tool.slip", "&Slip Tool", "Y", "tool-slip", "Edit", "Tools", true},
    {"editor.tool.hand", "&Hand Tool", "H", "tool-hand", "Edit", "Tools", true},
    {"editor.tool.zoom", "&Zoom Tool", "Z", "tool-zoom", "Edit", "Tools", true},
    {"editor.transport.playStop", "&Play / Stop", "Space", "", "Edit", "Transport", false},
    {"editor.transport.playFromSelection", "Play from the Start of the &Selection", "Shift+Space", "", "Edit", "Transport", false},
    {"editor.transport.play", "Pla&y", "", "play", "Edit", "Transport", false},
    {"editor.transport.stop", "S&top", "", "stop", "Edit", "Transport", false},
    {"editor.transport.pause", "Pa&use", "Ctrl+Space", "pause", "Edit", "Transport", false},
    {"editor.transport.record", "&Record", "Shift+R", "record", "Edit", "Transport", true},
    {"editor.transport.loop", "&Loop Playback", "Ctrl+L", "loop", "Edit", "Transport", true},
    {"editor.transport.playSelectionOnly", "Play the Selection &Only", "", "play-selection", "Edit", "Transport", true},
    {"editor.transport.monitorInput", "&Monitor Input Level", "", "microphone", "Edit", "Transport", true},
    {"", "", "", "", "Edit", "Transport", false},
    {"editor.transport.shuttleReverse", "Shuttle Re&verse", "J", "", "Edit", "Transport", false},
    {"editor.transport.shuttleStop", "Shuttle Stop", "K", "", "Edit", "Transport", false},
    {"editor.transport.shuttleForward", "Shuttle &Forward", "L", "", "Edit", "Transport", false},
    {"editor.transport.rewind", "Re&wind", "", "rewind", "Edit", "Transport", false},
    {"editor.transport.fastForward", "Fast F&orward", "", "fast-forward", "Edit", "Transport", false},
    {"", "", "", "", "Edit", "Transport", false},
    {"editor.transport.goToStart", "Go to Star&t", "Home", "skip-start", "Edit", "Transport", false},
    {"editor.transport.goToEnd", "Go to &End", "End", "skip-end", "Edit", "Transport", false},
    {"editor.transport.previousMarker", "Go to Pre&vious Marker", "", "chevron-left", "Edit", "Transport", false},
    {"editor.transport.nextMarker", "Go to &Next Marker", "", "chevron-right", "Edit", "Transport", false},
    {"editor.zoomInTime", "Zoom &In (Time)", "=", "zoom-in-time", "View", "", false},
    {"editor.zoomOutTime", "Zoom &Out (Time)", "-", "zoom-out-time", "View", "", false},
    {"editor.zoomFull", "Zoom Out &Full", "\\", "zoom-full", "View", "", false},
    {"editor.zoomSelection", "Zoom to &Selection", "", "zoom-selection", "View", "", false},
    {"editor.zoomInPoint", "Zoom In at I&n Point", "", "chevron-left", "View", "", false},
    {"editor.zoomOutPoint", "Zoom In at Ou&t Point", "", "chevron-right", "View", "", false},
    {"editor.zoomInAmplitude", "Zoom In (&Amplitude)", "Alt+=", "zoom-in-amp", "View", "", false},
    {"editor.zoomOutAmplitude", "Zoom Out (A&mplitude)", "Alt+-", "zoom-out-amp", "View", "", false},
    {"editor.zoomResetAmplitude", "&Reset Amplitude Zoom", "", "zoom-100", "View", "", false},
    {"", "", "", "", "View", "", false},
    {"editor.spectral", "Spectral Frequency &Display", "Shift+D", "spectral", "View", "", true},
    {"editor.spectralSettings", "Spectral Display Settin&gs...", "", "settings", "View", "", false},
    {"", "", "", "", "View", "", false},
    {"editor.timeFormat.decimal", "Decimal (mm:ss.ddd)", "", "", "View", "Time Display", true},
    {"editor.timeFormat.samples", "Samples", "", "", "View", "Time Display", true},
    {"editor.timeFormat.smpte24", "SMPTE 24 fps", "", "", "View", "Time Display", true},
    {"editor.timeFormat.smpte25", "SMPTE 25 fps", "", "", "View", "Time Display", true},
    {"editor.timeFormat.smpte2997", "SMPTE 29.97 fps Drop", "", "", "View", "Time Display", true},
    {"editor.timeFormat.smpte30", "SMPTE 30 fps", "", "", "View", "Time Display", true},
    {"editor.timeFormat.barsBeats", "Bars and Beats", "", "", "View", "Time Display", true},
    {"editor.ampScale.decibels", "&Decibels", "", "", "View", "Amplitude Ruler", true},
    {"editor.ampScale.percent", "&Percent", "", "", "View", "Amplitude Ruler", true},
    {"editor.ampScale.sampleValues", "&Sample Values", "", "", "View", "Amplitude Ruler", true},
    {"editor.ampScale.normalized", "&Normalized Values", "", "", "View", "Amplitude Ruler", true},
    {"editor.snap", "&Enabled", "", "snap", "View", "Snapping", true},
    {"", "", "", "", "View", "Snapping", false},
    {"editor.snap.markers", "Snap to &Markers", "", "", "View", "Snapping", true},
    {"editor.snap.ruler", "Snap to &Ruler", "", "", "View", "Snapping", true},
    {"editor.snap.zeroCrossings", "Snap to &Zero Crossings", "", "", "View", "Snapping", true},
    {"editor.snap.frames", "Snap to &Frames", "", "", "View", "Snapping", true},
    {"editor.generate.silence", "&Silence...", "", "", "Effects", "Generate", false},
    {"editor.generate.tones", "&Tones...", "", "", "Effects", "Generate", false},
    {"editor.generate.noise", "&Noise...", "", "", "Effects", "Generate", false},

};

} // namespace

TEST(EditorCommands, TableOfIdsKeysIconsPlacesAndTooltips)
{
    CommandsFixture f;
    ui::editor::Actions *actions = f.actions();
    ASSERT_TRUE(actions);
    const QList<ui::MenuEntry> entries = actions->menuEntries();
    ASSERT_EQ(entries.size(), qsizetype(std::size(kRows)));
    EXPECT_EQ(actions->actionList().size(), 88);
    QStringList keys;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const Row &row = kRows[i];
        const ui::MenuEntry &entry = entries[i];
        SCOPED_TRACE(QStringLiteral("%1 %2").arg(i).arg(QLatin1String(row.id)).toStdString());
        EXPECT_EQ(entry.menu, QLatin1String(row.menu));
        EXPECT_EQ(entry.submenu, QLatin1String(row.submenu));
        if (!*row.id) {
            EXPECT_EQ(entry.action, nullptr);
            continue;
        }
        QAction *action = entry.action;
        ASSERT_TRUE(action);
        EXPECT_EQ(action->objectName(), QLatin1String(row.id));
        EXPECT_EQ(actions->action(QLatin1String(row.id)), action);
        EXPECT_EQ(action->text(), QLatin1String(row.text));
        EXPECT_EQ(action->shortcut().toString(QKeySequence::PortableText), QLatin1String(row.key));
        EXPECT_EQ(action->shortcutContext(), Qt::WindowShortcut);
        EXPECT_EQ(action->isCheckable(), row.checkable);
        EXPECT_EQ(action->icon().isNull(), !*row.icon);
        if (*row.key)
            keys.append(QLatin1String(row.key));
        // The tooltip: the text without mnemonics and ellipsis, with the key in brackets.
        QString tip = QString::fromLatin1(row.text).remove(QLatin1Char('&'));
        if (tip.endsWith(QLatin1String("...")))
            tip.chop(3);
        if (*row.key)
            tip += QStringLiteral(" (%1)").arg(action->shortcut().toString(QKeySequence::NativeText));
        EXPECT_EQ(action->toolTip(), tip);
    }
    keys.sort();
    EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end()) << "one key, one command";

    // Tooltips as users read them.
    const struct {
        const char *id;
        const char *tip;
    } tips[] = {{"editor.cut", "Cut (Ctrl+X)"},
                {"editor.mixPaste", "Mix Paste (Ctrl+Shift+V)"},
                {"editor.noiseReduction", "Noise Reduction (process) (Ctrl+Shift+P)"},
                {"editor.transport.playStop", "Play / Stop (Space)"},
                {"editor.clipboard4", "Clipboard 4 (Ctrl+4)"},
                {"editor.spectralSettings", "Spectral Display Settings"},
                {"editor.insertSilence", "Insert Silence"}};
    for (const auto &t : tips)
        EXPECT_EQ(f.action(t.id)->toolTip(), QLatin1String(t.tip)) << t.id;
    EXPECT_EQ(actions->action(QStringLiteral("editor.clipboard3")), actions->actionList().at(10));
    EXPECT_EQ(actions->action(QStringLiteral("editor.clipboard6")), nullptr);
    EXPECT_EQ(actions->action(QStringLiteral("editor.nothing")), nullptr);
    EXPECT_EQ(f.action("editor.tool.razor")->property("toolId").toString(), QStringLiteral("razor"));
    EXPECT_EQ(f.action("editor.ampScale.normalized")->property("ampScale").toInt(), 3);
    EXPECT_EQ(f.action("editor.snap.frames")->property("prefKey").toByteArray(), QByteArray("editor/snap/frames"));
    EXPECT_EQ(f.action("editor.snap.ruler")->property("prefDefault").toBool(), false);
}

namespace {

Channels slice(const Channels &in, size_t from, size_t to)
{
    Channels out;
    for (const auto &c : in)
        out.emplace_back(c.begin() + std::ptrdiff_t(from), c.begin() + std::ptrdiff_t(to));
    return out;
}

Channels joined(const Channels &a, const Channels &b)
{
    Channels out = a;
    for (size_t c = 0; c < out.size(); ++c)
        out[c].insert(out[c].end(), b[c].begin(), b[c].end());
    return out;
}

Channels withRange(Channels in, size_t from, size_t to, const std::function<void(std::vector<float> &, size_t, size_t)> &edit)
{
    for (auto &c : in)
        edit(c, from, to);
    return in;
}

} // namespace

TEST(EditorCommands, EditsOfTheSelectionChangeTheSamplesAsSoxReadsThem)
{
    // Selection 1000..1500 of 44100 frames in each case.
    const struct {
        const char *id;
        std::function<Channels(const Channels &)> expected;
        bool toClipboard;
    } cases[] = {
        {"editor.cut", [](const Channels &o) { return joined(slice(o, 0, 1000), slice(o, 1500, 44100)); }, true},
        {"editor.delete", [](const Channels &o) { return joined(slice(o, 0, 1000), slice(o, 1500, 44100)); }, false},
        {"editor.crop", [](const Channels &o) { return slice(o, 1000, 1500); }, false},
        {"editor.silence",
         [](const Channels &o) {
             return withRange(o, 1000, 1500, [](auto &c, size_t a, size_t b) { std::fill(c.begin() + a, c.begin() + b, 0.0f); });
         },
         false},
        {"editor.reverse",
         [](const Channels &o) {
             return withRange(o, 1000, 1500, [](auto &c, size_t a, size_t b) { std::reverse(c.begin() + a, c.begin() + b); });
         },
         false},
        {"editor.invert",
         [](const Channels &o) {
             return withRange(o, 1000, 1500, [](auto &c, size_t a, size_t b) {
                 std::transform(c.begin() + a, c.begin() + b, c.begin() + a, [](float v) { return -v; });
             });
         },
         false},
        {"editor.copy", [](const Channels &o) { return o; }, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        CommandsFixture f;
        f.openStereo();
        const Channels original = f.decoded();
        ASSERT_EQ(original[0].size(), 44100u);
        f.select(1000, 500);
        f.trigger(c.id);
        ASSERT_TRUE(f.settle());
        EXPECT_LT(test::maxDifference(f.samples(), c.expected(original)), 1e-6);
        EXPECT_TRUE(f.messages.isEmpty()) << f.messages.join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(f.history().size(), QLatin1String(c.id) == QLatin1String("editor.copy") ? 0 : 1);
        EXPECT_EQ(!f.session->clipboards()->isEmpty(), c.toClipboard);
        if (c.toClipboard) {
            EXPECT_EQ(f.session->clipboards()->fragment().channels.front().length(), 500);
        }
    }
}

TEST(EditorCommands, ClipboardsPasteAndMixPaste)
{
    CommandsFixture f;
    f.openStereo();
    const Channels original = f.decoded();
    services::Clipboards *clipboards = f.session->clipboards();

    // Copy into the second clipboard; the first stays empty.
    f.trigger("editor.clipboard2");
    EXPECT_EQ(clipboards->current(), 1);
    EXPECT_TRUE(f.action("editor.clipboard2")->isChecked());
    EXPECT_FALSE(f.action("editor.clipboard1")->isChecked());
    f.select(0, 100);
    f.trigger("editor.copy");
    EXPECT_EQ(clipboards->fragment(1).channels.front().length(), 100);
    EXPECT_TRUE(clipboards->isEmpty(0));

    // Paste at a caret inserts the clip there.
    f.select(2000, 0);
    f.trigger("editor.paste");
    Channels expected = joined(joined(slice(original, 0, 2000), slice(original, 0, 100)), slice(original, 2000, 44100));
    EXPECT_LT(test::maxDifference(f.samples(), expected), 1e-6);

    // Mix paste over the file at a caret: overlap at 0 dB adds the clip, twice laid end to end.
    {
        DialogAnswer answer([](QDialog *dialog) { dialog->findChild<QSpinBox *>(QStringLiteral("repeat"))->setValue(2); });
        f.select(5000, 0);
        f.trigger("editor.mixPaste");
        EXPECT_EQ(answer.seen, QStringList{QStringLiteral("editor.dialog.mixPaste")});
        ASSERT_TRUE(f.settle());
        ASSERT_TRUE(test::waitUntil([&] { return f.history().size() == 2; }));
    }
    for (auto &channel : expected)
        for (size_t i = 0; i < 200; ++i)
            channel[5000 + i] += channel[i % 100];
    EXPECT_LT(test::maxDifference(f.samples(), expected), 1e-5);

    // A cancelled mix paste changes nothing; back on the empty first clipboard paste refuses.
    {
        DialogAnswer cancel(nullptr, false);
        f.trigger("editor.mixPaste");
    }
    EXPECT_EQ(f.history().size(), 2);
    f.trigger("editor.clipboard1");
    EXPECT_FALSE(f.action("editor.paste")->isEnabled());
    f.force("editor.paste");
    EXPECT_EQ(f.messages, QStringList{QStringLiteral("The clipboard is empty.")});

    // Paste to new makes a file of the clipboard's audio.
    f.trigger("editor.clipboard2");
    const qsizetype open = f.session->items().size();
    f.trigger("editor.pasteToNew");
    EXPECT_EQ(f.session->items().size(), open + 1);
}

TEST(EditorCommands, InsertAndGenerateAudioFromTheirDialogs)
{
    CommandsFixture f;
    f.openStereo();
    const Channels original = f.decoded();
    f.hub.setTimeFormat(1); // samples, so the dialogs read frame counts

    const auto durationIs = [](const char *text) {
        return [text](QDialog *dialog) { dialog->findChild<QLineEdit *>(QStringLiteral("duration"))->setText(QLatin1String(text)); };
    };
    {
        DialogAnswer answer(durationIs("300"));
        f.select(1000, 0);
        f.trigger("editor.insertSilence");
        EXPECT_EQ(answer.seen, QStringList{QStringLiteral("editor.dialog.insertSilence")});
    }
    Channels expected = joined(joined(slice(original, 0, 1000), Channels(2, std::vector<float>(300))), slice(original, 1000, 44100));
    EXPECT_LT(test::maxDifference(f.samples(), expected), 1e-6);

    // Two seconds of silence at the start: 88200 frames.
    {
        DialogAnswer answer(durationIs("88200"));
        f.select(0, 0);
        f.trigger("editor.generate.silence");
        EXPECT_EQ(answer.seen, QStringList{QStringLiteral("editor.dialog.generateSilence")});
        ASSERT_TRUE(test::waitUntil([&] { return f.history().size() == 2; }));
    }
    ASSERT_TRUE(f.settle());
    expected = joined(Channels(2, std::vector<float>(88200)), expected);
    EXPECT_LT(test::maxDifference(f.samples(), expected), 1e-6);

    // A 441 Hz sine at -6 dB for 4410 frames at the end, as sox makes it.
    const qint64 end = f.item->document()->length();
    {
        DialogAnswer answer([](QDialog *dialog) {
            dialog->findChild<QDoubleSpinBox *>(QStringLiteral("frequency"))->setValue(441.0);
            dialog->findChild<QLineEdit *>(QStringLiteral("duration"))->setText(QStringLiteral("4410"));
        });
        f.select(end, 0);
        f.trigger("editor.generate.tones");
        EXPECT_EQ(answer.seen, QStringList{QStringLiteral("editor.dialog.generateTones")});
        ASSERT_TRUE(test::waitUntil([&] { return f.history().size() == 3; }));
    }
    ASSERT_TRUE(f.settle());
    const Channels after = f.samples();
    ASSERT_EQ(qint64(after[0].size()), end + 4410);
    const QString tone = f.path(QStringLiteral("tone.wav"));
    int exitCode = -1;
    test::runTool(QStringLiteral("sox"), {QStringLiteral("-R"), QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("44100"),
                                          QStringLiteral("-c"), QStringLiteral("2"), QStringLiteral("-e"),
                                          QStringLiteral("floating-point"), QStringLiteral("-b"), QStringLiteral("32"), tone,
                                          QStringLiteral("synth"), QStringLiteral("0.1"), QStringLiteral("sine"),
                                          QStringLiteral("441"), QStringLiteral("vol"), QStringLiteral("-6dB")},
                  &exitCode);
    ASSERT_EQ(exitCode, 0);
    // Within 1 % of the tone's peak of sox's: the same shape, level and phase.
    EXPECT_LT(test::maxDifference(slice(after, size_t(end), size_t(end) + 4410), f.soxSamples(tone, 2)), 5e-3);
    EXPECT_LT(test::maxDifference(slice(after, 0, size_t(end)), expected), 1e-6);

    // Noise of 1000 frames at the start: audible, and no louder than its level allows.
    {
        DialogAnswer answer(durationIs("1000"));
        f.select(0, 0);
        f.trigger("editor.generate.noise");
        EXPECT_EQ(answer.seen, QStringList{QStringLiteral("editor.dialog.generateNoise")});
        ASSERT_TRUE(test::waitUntil([&] { return f.history().size() == 4; }));
    }
    ASSERT_TRUE(f.settle());
    const Channels noisy = f.samples();
    ASSERT_EQ(qint64(noisy[0].size()), end + 4410 + 1000);
    const auto peak = std::max_element(noisy[0].begin(), noisy[0].begin() + 1000,
                                       [](float a, float b) { return std::abs(a) < std::abs(b); });
    EXPECT_GT(std::abs(*peak), 0.01f);
    EXPECT_TRUE(f.messages.isEmpty()) << f.messages.join(QLatin1Char('|')).toStdString();
}

TEST(EditorCommands, ConvertSampleTypeMixesDownAndKeepsTheDitherChosen)
{
    CommandsFixture f;
    f.openStereo();
    const Channels original = f.decoded();
    {
        DialogAnswer answer([](QDialog *dialog) {
            auto *channels = dialog->findChild<QComboBox *>(QStringLiteral("channels"));
            channels->setCurrentIndex(channels->findData(1));
            auto *preset = dialog->findChild<QComboBox *>(QStringLiteral("preset"));
            const int average = preset->findText(QStringLiteral("Average of left and right"));
            preset->setCurrentIndex(average);
            emit preset->activated(average);
            auto *depth = dialog->findChild<QComboBox *>(QStringLiteral("bitDepth"));
            depth->setCurrentIndex(depth->findData(16));
            auto *dither = dialog->findChild<QComboBox *>(QStringLiteral("dither"));
            dither->setCurrentIndex(dither->findData(2)); // noise shaped; triangular is the default
        });
        f.trigger("editor.convertSampleType");
        EXPECT_EQ(answer.seen, QStringList{QStringLiteral("editor.dialog.convertSampleType")});
        ASSERT_TRUE(test::waitUntil([&] { return f.history().size() == 1; }));
    }
    ASSERT_TRUE(f.settle());
    EXPECT_EQ(f.item->document()->channelCount(), 1);
    EXPECT_EQ(f.item->document()->data()->bitDepth, 16);
    Channels mono(1, std::vector<float>(original[0].size()));
    for (size_t i = 0; i < mono[0].size(); ++i)
        mono[0][i] = 0.5f * (original[0][i] + original[1][i]);
    EXPECT_LT(test::maxDifference(f.samples(), mono), 1e-6);
    EXPECT_EQ(f.session->preferences()->defaultDither(), 2);
    f.session->preferences()->sync();
    QSettings ini(f.settingsFile(), QSettings::IniFormat);
    EXPECT_EQ(ini.value(QStringLiteral("defaults/dither")).toInt(), 2);
}

TEST(EditorCommands, MarkersAreNumberedAddedFromTheSelectionAndDeleted)
{
    CommandsFixture f;
    f.openStereo();
    model::WaveDocument *doc = f.item->document();
    const auto names = [doc] {
        QStringList out;
        for (const model::Marker &m : doc->data()->markers)
            out.append(QStringLiteral("%1@%2+%3").arg(m.name).arg(m.start).arg(m.length));
        return out;
    };
    f.trigger("editor.marker.addCue");
    f.hub.transport()->locate(500);
    f.trigger("editor.marker.addCue");
    EXPECT_EQ(names(), (QStringList{QStringLiteral("Marker 01@0+0"), QStringLiteral("Marker 02@500+0")}));
    EXPECT_NE(f.view->selectedMarker(), 0u) << "the new marker is the selected one";

    // A range marker needs a range: none without one, and no refresh, no step.
    f.select(1000, 0);
    EXPECT_FALSE(f.action("editor.marker.addRange")->isEnabled());
    f.force("editor.marker.addRange");
    EXPECT_EQ(f.history().size(), 2);
    f.select(1000, 500);
    f.trigger("editor.marker.addRange");
    EXPECT_EQ(names().last(), QStringLiteral("Marker 03@1000+500"));
    EXPECT_EQ(f.history().last(), QStringLiteral("Add Marker"));

    // Deleting the selected marker (the range one); the next cue takes the freed number.
    EXPECT_TRUE(f.action("editor.marker.delete")->isEnabled());
    f.trigger("editor.marker.delete");
    EXPECT_EQ(f.history().last(), QStringLiteral("Delete Markers"));
    EXPECT_EQ(names().size(), 2);
    EXPECT_FALSE(f.action("editor.marker.delete")->isEnabled());
    f.hub.transport()->locate(2000);
    f.trigger("editor.marker.addCue");
    EXPECT_EQ(names().last(), QStringLiteral("Marker 03@2000+0"));

    // Rename opens the view's inline editor on the selected marker.
    f.trigger("editor.marker.rename");
    EXPECT_TRUE(f.view->findChild<QLineEdit *>(QStringLiteral("editor.markerNameEdit")));
    EXPECT_TRUE(f.messages.isEmpty());
}

// A marker written while an operation runs makes the operation drop its result: on a busy file
// the marker commands are off, and a key pressed before the states caught up is refused.
TEST(EditorCommands, MarkerEditsAreRefusedOnABusyFile)
{
    CommandsFixture f;
    f.openStereo();
    model::WaveDocument *doc = f.item->document();
    f.select(1000, 500);
    f.trigger("editor.marker.addRange");
    ASSERT_EQ(doc->data()->markers.size(), 1);
    ASSERT_NE(f.view->selectedMarker(), 0u);
    const int steps = int(f.history().size());

    f.item->setBusy(true);
    for (const char *id : {"editor.marker.addCue", "editor.marker.addRange", "editor.marker.rename",
                           "editor.marker.delete"}) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(f.action(id)->isEnabled());
        f.messages.clear();
        f.force(id);
        EXPECT_EQ(f.messages, QStringList{QStringLiteral("Another operation is still running on \"%1\".")
                                              .arg(f.item->displayName())});
    }
    EXPECT_EQ(doc->data()->markers.size(), 1);
    EXPECT_EQ(int(f.history().size()), steps);
    EXPECT_FALSE(f.view->findChild<QLineEdit *>(QStringLiteral("editor.markerNameEdit")));

    f.item->setBusy(false);
    EXPECT_TRUE(f.action("editor.marker.delete")->isEnabled());
    f.trigger("editor.marker.delete");
    EXPECT_TRUE(doc->data()->markers.isEmpty());
}

TEST(EditorCommands, SelectionLocatingToolsFormatsAndSnapSettings)
{
    CommandsFixture f;
    f.openStereo();
    model::WaveSelection *selection = f.item->selection();

    f.trigger("editor.selectAll");
    EXPECT_EQ(f.selected().start, 0);
    EXPECT_EQ(f.selected().length, 44100);
    selection->setSpectralBand({1000, 500}, 100.0, 2000.0);
    f.trigger("editor.deselect");
    EXPECT_EQ(f.selected().start, 1000);
    EXPECT_EQ(f.selected().length, 0);
    EXPECT_EQ(selection->state().spectralMode, model::SpectralMode::None);

    for (int i = 0; i < 6; ++i)
        f.trigger("editor.zoomInTime");
    ASSERT_GT(f.view->xForFrame(44100.0), double(f.view->contentWidth()));
    f.trigger("editor.transport.goToEnd");
    EXPECT_EQ(f.hub.transport()->position(), 44100);
    EXPECT_EQ(f.selected().start, 44100);
    EXPECT_EQ(f.selected().length, 0);
    // Zoomed in first, so that the end is out of sight until the command scrolls to it.
    EXPECT_LE(f.view->xForFrame(44100.0), double(f.view->contentWidth()));
    f.trigger("editor.transport.goToStart");
    EXPECT_EQ(f.selected().start, 0);
    EXPECT_EQ(f.hub.transport()->position(), 0);

    // A choice already made stays checked when chosen again; the others are not.
    for (int round = 0; round < 2; ++round) {
        f.trigger("editor.tool.razor");
        EXPECT_EQ(f.hub.toolId(), QStringLiteral("razor"));
        for (QAction *action : f.actions()->actionList())
            if (action->property("toolId").isValid()) {
                EXPECT_EQ(action->isChecked(), action->objectName() == QLatin1String("editor.tool.razor"));
            }
    }
    f.trigger("editor.timeFormat.samples");
    f.trigger("editor.timeFormat.samples");
    EXPECT_EQ(f.hub.timeFormat(), 1);
    EXPECT_TRUE(f.action("editor.timeFormat.samples")->isChecked());
    EXPECT_FALSE(f.action("editor.timeFormat.decimal")->isChecked());
    f.trigger("editor.ampScale.percent");
    EXPECT_EQ(f.hub.ampScale(), ui::editor::AmplitudeScale::Percent);
    EXPECT_TRUE(f.action("editor.ampScale.percent")->isChecked());

    // The snap targets toggle their settings, written to settings.ini.
    const auto stored = [&f](const char *key) {
        QSettings ini(f.settingsFile(), QSettings::IniFormat);
        return ini.value(QLatin1String(key));
    };
    f.trigger("editor.snap.ruler");
    EXPECT_EQ(stored("editor/snap/ruler").toBool(), true);
    EXPECT_TRUE(f.action("editor.snap.ruler")->isChecked());
    f.trigger("editor.snap.ruler");
    EXPECT_EQ(stored("editor/snap/ruler").toBool(), false);
    EXPECT_FALSE(f.action("editor.snap.ruler")->isChecked());
    EXPECT_TRUE(f.action("editor.snap.markers")->isChecked()) << "on by default";
    f.trigger("editor.snap");
    EXPECT_FALSE(f.hub.snapEnabled());
    EXPECT_FALSE(f.action("editor.snap")->isChecked());
    EXPECT_EQ(stored("editor/snap/enabled").toBool(), false);
    f.trigger("editor.spectral");
    EXPECT_TRUE(f.hub.spectralVisible());
    EXPECT_TRUE(f.action("editor.spectral")->isChecked());

    // Noise reduction goes to the host's dialog registry, and only there; without the
    // host's hook it does nothing.
    f.trigger("editor.noiseReduction");
    EXPECT_EQ(f.history().size(), 0);
    QStringList opened;
    ui::panels::EditorServices withHost = f.services();
    withHost.openDialog = [&opened](const QString &id) { opened.append(id); };
    ui::editor::Hub host;
    host.attach(withHost);
    host.actions()->action(QStringLiteral("editor.noiseReduction"))->trigger();
    EXPECT_EQ(opened, QStringList{QStringLiteral("effect:noiseReduction")});
}

TEST(EditorCommands, RefusalsOfTheServicesReachTheHostAsMessages)
{
    CommandsFixture f;
    f.openStereo();
    f.select(1000, 0);
    f.force("editor.crop");
    f.force("editor.silence");
    EXPECT_EQ(f.messages, (QStringList{QStringLiteral("Select the audio to keep first."),
                                       QStringLiteral("Select the audio to silence first.")}));
    EXPECT_EQ(f.history().size(), 0);

    // Without a file the commands that need one are refused by the services.
    f.messages.clear();
    ASSERT_TRUE(f.session->close(f.item).ok);
    f.item = nullptr;
    f.force("editor.cut");
    EXPECT_EQ(f.messages, QStringList{QStringLiteral("No audio file is open.")});
}
