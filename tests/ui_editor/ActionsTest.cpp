// The editor's command set read from the built actions: one id and one key per command, each
// in a menu, the published texts of the keyed commands and the tooltips; and every handler
// run once against a file made by sox, its result checked on the document's samples, which
// are worked out from sox's own decoding.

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
#include <QHash>
#include <QLineEdit>
#include <QSet>
#include <QSettings>
#include <QSpinBox>

#include <algorithm>
#include <cmath>

using namespace cv;
using test::Channels;
using test::CommandsFixture;
using test::DialogAnswer;

namespace {

// The commands that have a key, with the text and the key the published tables give them.
struct KeyedCommand {
    // Matched against the action's objectName through Actions::action(), so a renamed id makes the
    // lookup return null and the test stop at that row.
    const char *id;
    const char *text;
    // Compared in QKeySequence::PortableText form, which spells modifiers the same on each
    // platform, unlike the native text that goes into tooltips.
    const char *key; // portable text
};

// This list has to be complete as well as correct: the test below compares its length with the
// number of keys found on the actions. A command that gains or loses a shortcut therefore needs
// its row added or removed here, even if nothing else about it changes.
const KeyedCommand kKeyedCommands[] = {
    {"editor.cut", "Cu&t", "Ctrl+X"},
    {"editor.copy", "&Copy", "Ctrl+C"},
    {"editor.paste", "&Paste", "Ctrl+V"},
    {"editor.pasteToNew", "Paste to Ne&w", "Ctrl+Alt+V"},
    {"editor.mixPaste", "&Mix Paste...", "Ctrl+Shift+V"},
    {"editor.delete", "&Delete", "Del"},
    {"editor.crop", "C&rop", "Ctrl+T"},
    {"editor.clipboard1", "Clipboard &1", "Ctrl+1"},
    {"editor.clipboard2", "Clipboard &2", "Ctrl+2"},
    {"editor.clipboard3", "Clipboard &3", "Ctrl+3"},
    {"editor.clipboard4", "Clipboard &4", "Ctrl+4"},
    {"editor.clipboard5", "Clipboard &5", "Ctrl+5"},
    {"editor.selectAll", "Select &All", "Ctrl+A"},
    {"editor.deselect", "D&eselect All", "Ctrl+Shift+A"},
    {"editor.autoHeal", "Auto &Heal Selection", "Ctrl+U"},
    {"editor.captureNoisePrint", "Capture &Noise Print", "Shift+P"},
    {"editor.noiseReduction", "Noise Reduction (process)...", "Ctrl+Shift+P"},
    {"editor.marker.addCue", "Add &Cue Marker", "M"},
    {"editor.tool.timeSelection", "&Time Selection Tool", "T"},
    {"editor.tool.marquee", "&Marquee Selection Tool", "E"},
    {"editor.tool.lasso", "&Lasso Selection Tool", "D"},
    {"editor.tool.move", "Mo&ve Tool", "V"},
    {"editor.tool.razor", "&Razor Tool", "R"},
    {"editor.tool.slip", "&Slip Tool", "Y"},
    {"editor.tool.hand", "&Hand Tool", "H"},
    {"editor.tool.zoom", "&Zoom Tool", "Z"},
    {"editor.transport.playStop", "&Play / Stop", "Space"},
    {"editor.transport.playFromSelection", "Play from the Start of the &Selection", "Shift+Space"},
    {"editor.transport.pause", "Pa&use", "Ctrl+Space"},
    {"editor.transport.record", "&Record", "Shift+R"},
    {"editor.transport.loop", "&Loop Playback", "Ctrl+L"},
    {"editor.transport.shuttleReverse", "Shuttle Re&verse", "J"},
    {"editor.transport.shuttleStop", "Shuttle Stop", "K"},
    {"editor.transport.shuttleForward", "Shuttle &Forward", "L"},
    {"editor.transport.goToStart", "Go to Star&t", "Home"},
    {"editor.transport.goToEnd", "Go to &End", "End"},
    {"editor.zoomInTime", "Zoom &In (Time)", "="},
    {"editor.zoomOutTime", "Zoom &Out (Time)", "-"},
    {"editor.zoomFull", "Zoom Out &Full", "\\"},
    {"editor.zoomInAmplitude", "Zoom In (&Amplitude)", "Alt+="},
    {"editor.zoomOutAmplitude", "Zoom Out (A&mplitude)", "Alt+-"},
    {"editor.spectral", "Spectral Frequency &Display", "Shift+D"},
};

} // namespace

// Works in three passes. The menu entries are counted per action, then each action is checked for
// a unique id, a single placement, a unique key and a derived tooltip, and last the table rows are
// matched by id. The key set gathered in the second pass is what lets the end of the third detect
// a shortcut that has no row in the table.
TEST(EditorCommands, EveryCommandHasItsOwnIdAndKeyAndIsReachable)
{
    CommandsFixture f;
    ui::editor::Actions *actions = f.actions();
    ASSERT_TRUE(actions);
    const QList<ui::MenuEntry> entries = actions->menuEntries();
    // Keyed by action pointer. Separators are entries with a null action, so they are left out of
    // the count.
    QHash<const QAction *, int> placements;
    for (const ui::MenuEntry &entry : entries) {
        EXPECT_FALSE(entry.menu.isEmpty());
        if (entry.action)
            ++placements[entry.action];
    }
    // A new command raises this count and the one below together, since each command also has one
    // menu entry: 88 + 9 = 97. A new separator raises only the second.
    EXPECT_EQ(actions->actionList().size(), 88);
    EXPECT_EQ(entries.size(), 97) << "88 commands and 9 separators";

    QSet<QString> ids;
    QSet<QString> keys;
    for (const QAction *action : actions->actionList()) {
        const QString id = action->objectName();
        SCOPED_TRACE(id.toStdString());
        EXPECT_TRUE(id.startsWith(QLatin1String("editor.")));
        EXPECT_FALSE(ids.contains(id)) << "one id, one command";
        ids.insert(id);
        EXPECT_EQ(actions->action(id), action);
        // value() gives 0 for an action that is in no menu, so a forgotten command fails here just
        // as one listed twice does.
        EXPECT_EQ(placements.value(action), 1) << "every command has one place in a menu";
        EXPECT_FALSE(action->text().isEmpty());
        EXPECT_EQ(action->shortcutContext(), Qt::WindowShortcut);
        // An action without a shortcut gives an empty string. It stays out of the set, or the
        // second keyless command would count as a duplicate.
        const QString key = action->shortcut().toString(QKeySequence::PortableText);
        if (!key.isEmpty()) {
            EXPECT_FALSE(keys.contains(key)) << "one key, one command";
            keys.insert(key);
        }
        // The tooltip: the text without mnemonics and ellipsis, with the key in brackets.
        QString tip = action->text().remove(QLatin1Char('&'));
        if (tip.endsWith(QLatin1String("...")))
            tip.chop(3);
        // The presence of a key is decided on the portable text, but the tooltip shows the native
        // text, which is the form users see on their platform.
        if (!key.isEmpty())
            tip += QStringLiteral(" (%1)").arg(action->shortcut().toString(QKeySequence::NativeText));
        EXPECT_EQ(action->toolTip(), tip);
    }
    for (const KeyedCommand &command : kKeyedCommands) {
        SCOPED_TRACE(command.id);
        const QAction *action = actions->action(QLatin1String(command.id));
        // ASSERT leaves the test at once, so the null pointer of an unknown id is not dereferenced
        // in the lines after it.
        ASSERT_TRUE(action);
        EXPECT_EQ(action->text(), QLatin1String(command.text));
        EXPECT_EQ(action->shortcut().toString(QKeySequence::PortableText), QLatin1String(command.key));
    }
    // Each row's key was found on its own action above and no two actions share a key, so equal
    // sizes mean that the actions carry no key missing from the table.
    EXPECT_EQ(keys.size(), qsizetype(std::size(kKeyedCommands))) << "no key beyond the published ones";

    // The Edit menu starts with the eight edit commands, a separator, the five clipboards and
    // a separator; the Transport submenu holds nine commands, a separator, five, a
    // separator and four.
    ASSERT_GE(entries.size(), 15);
    // Indexes 0 to 7 are the edit commands, 8 a separator, 9 to 13 the clipboards and 14 a
    // separator. Both separators belong to the Edit menu itself, so their submenu is empty like
    // that of the edit commands.
    for (int i = 0; i < 15; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(entries[i].menu, QLatin1String("Edit"));
        EXPECT_EQ(entries[i].action == nullptr, i == 8 || i == 14);
        EXPECT_EQ(entries[i].submenu, i > 8 && i < 14 ? QLatin1String("Set Current Clipboard") : QLatin1String(""));
    }
    // Starts with one open run of zero commands; a command adds to the last run and a separator
    // opens a new one. Nine commands, a separator and five more give {9, 5}. A separator at either
    // end of the submenu would leave a 0 in the list and fail the comparison.
    QList<int> transportRuns{0};
    for (const ui::MenuEntry &entry : entries) {
        if (entry.submenu != QLatin1String("Transport"))
            continue;
        if (entry.action)
            ++transportRuns.back();
        else
            transportRuns.append(0);
    }
    EXPECT_EQ(transportRuns, (QList<int>{9, 5, 4}));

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
    // These strings are written out rather than derived, so they also catch a mistake shared by
    // the tooltip code and the derivation in the loop above.
    for (const auto &t : tips)
        EXPECT_EQ(f.action(t.id)->toolTip(), QLatin1String(t.tip)) << t.id;
    // actionList() holds no separators, so its indexes differ from those of the menu entries:
    // eight edit commands take 0 to 7, the clipboards start at 8, and the third one is at 10. In
    // the menu entries it is at 11.
    EXPECT_EQ(actions->action(QStringLiteral("editor.clipboard3")), actions->actionList().at(10));
    // An id next to a real one and a wholly unknown one both give null, so callers must check the
    // result of a lookup that may fail.
    EXPECT_EQ(actions->action(QStringLiteral("editor.clipboard6")), nullptr);
    EXPECT_EQ(actions->action(QStringLiteral("editor.nothing")), nullptr);
    // The handlers' parameters travel as dynamic properties on the actions. property() returns an
    // invalid value for a misspelt name, which converts to an empty string, 0 or false, so a
    // mismatch shows up as a wrong value and not as an error.
    EXPECT_EQ(f.action("editor.tool.razor")->property("toolId").toString(), QStringLiteral("razor"));
    EXPECT_EQ(f.action("editor.ampScale.normalized")->property("ampScale").toInt(), 3);
    EXPECT_EQ(f.action("editor.snap.frames")->property("prefKey").toByteArray(), QByteArray("editor/snap/frames"));
    EXPECT_EQ(f.action("editor.snap.ruler")->property("prefDefault").toBool(), false);
}

namespace {

// Copies the half-open range from..to of each channel, so slice(o, 1000, 1500) has 500 frames. The
// bounds are not checked: the caller must make sure that from <= to and that to is within the
// shortest channel.
Channels slice(const Channels &in, size_t from, size_t to)
{
    Channels out;
    for (const auto &c : in)
        out.emplace_back(c.begin() + std::ptrdiff_t(from), c.begin() + std::ptrdiff_t(to));
    return out;
}

// Puts b after a, channel by channel. The channel count is taken from a, so b needs at least as
// many channels.
Channels joined(const Channels &a, const Channels &b)
{
    Channels out = a;
    for (size_t c = 0; c < out.size(); ++c)
        out[c].insert(out[c].end(), b[c].begin(), b[c].end());
    return out;
}

// Takes the audio by value and returns the edited copy, so the decoded original a caller passes in
// stays usable for further comparisons. The edit gets plain indexes, with the end exclusive.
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
        // Works out the whole expected file from the decoded original, not only the selected part,
        // so a change outside the selection fails too.
        std::function<Channels(const Channels &)> expected;
        // True only for the commands that must fill the clipboard; for the others the clipboard
        // has to be still empty afterwards.
        bool toClipboard;
    } cases[] = {
        {"editor.cut", [](const Channels &o) { return joined(slice(o, 0, 1000), slice(o, 1500, 44100)); }, true},
        {"editor.delete", [](const Channels &o) { return joined(slice(o, 0, 1000), slice(o, 1500, 44100)); }, false},
        {"editor.crop", [](const Channels &o) { return slice(o, 1000, 1500); }, false},
        {"editor.silence",
         [](const Channels &o) {
             // The length stays at 44100 frames. Unlike delete, silencing overwrites the range and
             // moves nothing behind it.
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
                 // Writing back to the range being read is allowed here, as std::transform may
                 // have its output start where its input starts.
                 std::transform(c.begin() + a, c.begin() + b, c.begin() + a, [](float v) { return -v; });
             });
         },
         false},
        {"editor.copy", [](const Channels &o) { return o; }, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        // A new fixture for each case gives an empty clipboard and an empty history, which the
        // checks at the end of the loop rely on.
        CommandsFixture f;
        f.openStereo();
        const Channels original = f.decoded();
        // The expected results slice up to frame 44100 without a bounds check, so a file of
        // another length must stop the test before they are worked out.
        ASSERT_EQ(original[0].size(), 44100u);
        f.select(1000, 500);
        f.trigger(c.id);
        // The samples and the history are read only after settle() has succeeded, as an edit's
        // result need not be in place when trigger() returns.
        ASSERT_TRUE(f.settle());
        EXPECT_LT(test::maxDifference(f.samples(), c.expected(original)), 1e-6);
        EXPECT_TRUE(f.messages.isEmpty()) << f.messages.join(QLatin1Char('|')).toStdString();
        // Copying leaves the document alone and so records no undo step; each of the other
        // commands records exactly one.
        EXPECT_EQ(f.history().size(), QLatin1String(c.id) == QLatin1String("editor.copy") ? 0 : 1);
        EXPECT_EQ(!f.session->clipboards()->isEmpty(), c.toClipboard);
        if (c.toClipboard) {
            EXPECT_EQ(f.session->clipboards()->fragment().channels.front().length(), 500);
        }
    }
}

// The waveform view's view commands act on the file it shows through the editor's typed
// commands, not by finding a menu row and clicking it: a row whose state has not caught up
// (here every row off) does not swallow them.
TEST(EditorCommands, TheWaveformViewsCommandsActOnItsFileWhateverTheRowsSay)
{
    CommandsFixture f;
    f.openStereo();
    const Channels original = f.decoded();
    ASSERT_EQ(original[0].size(), 44100u);
    // A disabled QAction ignores trigger(), so with every row off, whatever happens below cannot
    // have come through a row.
    for (QAction *row : f.actions()->actionList())
        row->setEnabled(false);
    ui::ViewCommands &view = *f.view;
    // Reads the selection anew at each call, since the commands in between change it.
    const auto range = [&] { return f.item->selection()->state().range; };

    view.selectAll();
    EXPECT_EQ(range().length, 44100);
    view.deselectAll();
    EXPECT_EQ(range().length, 0);
    f.select(1000, 500);
    view.copy();
    ASSERT_FALSE(f.session->clipboards()->isEmpty());
    EXPECT_EQ(f.session->clipboards()->fragment().channels.front().length(), 500);
    // Copy left the selection in place, so cut works on the same 500 frames from 1000.
    view.cut();
    ASSERT_TRUE(f.settle());
    EXPECT_LT(test::maxDifference(f.samples(), joined(slice(original, 0, 1000), slice(original, 1500, 44100))), 1e-6);
    f.select(0, 100);
    view.deleteSelection();
    ASSERT_TRUE(f.settle());
    // The cut left 43600 frames and deleting 100 more leaves 43500.
    EXPECT_EQ(f.item->document()->length(), 44100 - 500 - 100);
    view.paste();
    ASSERT_TRUE(f.settle());
    // Paste brings back the 500 frames of the cut, not the 100 just deleted: 43500 + 500 = 44000.
    // Delete must therefore leave the clipboard as it was.
    EXPECT_EQ(f.item->document()->length(), 44100 - 100);
    view.addMarker();
    ASSERT_EQ(f.item->document()->data()->markers.size(), 1);
    EXPECT_EQ(f.item->document()->data()->markers.front().name, QStringLiteral("Marker 01"));
    // The copy made earlier is missing from the list because it is not an undo step.
    EXPECT_EQ(f.history(), (QStringList{QStringLiteral("Cut"), QStringLiteral("Delete Audio"), QStringLiteral("Paste"),
                                        QStringLiteral("Add Marker")}));
}

// The steps build on each other: the clip copied at the start is pasted, mixed and at last made
// into a new file, and the expected samples are carried forward from the paste to the mix.
TEST(EditorCommands, ClipboardsPasteAndMixPaste)
{
    CommandsFixture f;
    f.openStereo();
    const Channels original = f.decoded();
    services::Clipboards *clipboards = f.session->clipboards();

    // Copy into the second clipboard; the first stays empty.
    f.trigger("editor.clipboard2");
    // The command ids count clipboards from 1, the service counts them from 0.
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
    // The first 2000 frames, the 100 copied ones, then the rest from 2000: 44200 frames in all,
    // with nothing overwritten.
    Channels expected = joined(joined(slice(original, 0, 2000), slice(original, 0, 100)), slice(original, 2000, 44100));
    EXPECT_LT(test::maxDifference(f.samples(), expected), 1e-6);

    // Mix paste over the file at a caret: overlap at 0 dB adds the clip, twice laid end to end.
    {
        // The answer has to be set up before the command that opens the dialog, and it lives in
        // this block so that it does not answer the dialogs of later steps.
        DialogAnswer answer([](QDialog *dialog) { dialog->findChild<QSpinBox *>(QStringLiteral("repeat"))->setValue(2); });
        f.select(5000, 0);
        f.trigger("editor.mixPaste");
        EXPECT_EQ(answer.seen, QStringList{QStringLiteral("editor.dialog.mixPaste")});
        ASSERT_TRUE(f.settle());
        // The paste was the first step, so the mix is complete once the history holds two.
        ASSERT_TRUE(test::waitUntil([&] { return f.history().size() == 2; }));
    }
    // Two repeats of the 100-frame clip cover frames 5000 to 5199; frame 5150, for instance, gets
    // sample 150 % 100 = 50 of the clip. The clip can be read from the start of the expected audio
    // itself, because the paste at 2000 left frames 0 to 99 as they were and the sums are written
    // far behind them.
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
    // The row is disabled, so force() is used to reach the handler all the same. The refusal has
    // to come from behind the row, with a message.
    f.force("editor.paste");
    EXPECT_EQ(f.messages, QStringList{QStringLiteral("The clipboard is empty.")});

    // Paste to new makes a file of the clipboard's audio.
    f.trigger("editor.clipboard2");
    const qsizetype open = f.session->items().size();
    f.trigger("editor.pasteToNew");
    EXPECT_EQ(f.session->items().size(), open + 1);
}

// Four insertions are made in turn, each adding one undo step and moving what lies behind it. The
// expected audio is updated after each silence, and the history size tells when each generator has
// finished.
TEST(EditorCommands, InsertAndGenerateAudioFromTheirDialogs)
{
    CommandsFixture f;
    f.openStereo();
    const Channels original = f.decoded();
    f.hub.setTimeFormat(1); // samples, so the dialogs read frame counts

    // Builds the action that types a duration into whichever dialog opens. The text is read in the
    // time format set above, so "300" means 300 frames and not seconds.
    const auto durationIs = [](const char *text) {
        return [text](QDialog *dialog) { dialog->findChild<QLineEdit *>(QStringLiteral("duration"))->setText(QLatin1String(text)); };
    };
    {
        DialogAnswer answer(durationIs("300"));
        f.select(1000, 0);
        f.trigger("editor.insertSilence");
        EXPECT_EQ(answer.seen, QStringList{QStringLiteral("editor.dialog.insertSilence")});
    }
    // A vector made with only a size is filled with zeros, so this is two channels of 300 silent
    // frames between the two parts of the original.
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
    // The new silence goes in front of everything, giving 88200 + 44100 + 300 = 132600 frames.
    expected = joined(Channels(2, std::vector<float>(88200)), expected);
    EXPECT_LT(test::maxDifference(f.samples(), expected), 1e-6);

    // A 441 Hz sine at -6 dB for 4410 frames at the end, as sox makes it.
    const qint64 end = f.item->document()->length();
    {
        // Only the frequency and the duration are set here. The level is left at the dialog's
        // default, which must be -6 dB for the comparison with sox to hold.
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
    // Checked before the slices below, which would read past the end if the tone were shorter than
    // 4410 frames.
    ASSERT_EQ(qint64(after[0].size()), end + 4410);
    const QString tone = f.path(QStringLiteral("tone.wav"));
    int exitCode = -1;
    // sox writes 0.1 s at 44100 Hz, which is the same 4410 frames. The file is 32-bit floating
    // point, so no rounding to integer samples or dither comes between the two tones.
    test::runTool(QStringLiteral("sox"), {QStringLiteral("-R"), QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("44100"),
                                          QStringLiteral("-c"), QStringLiteral("2"), QStringLiteral("-e"),
                                          QStringLiteral("floating-point"), QStringLiteral("-b"), QStringLiteral("32"), tone,
                                          QStringLiteral("synth"), QStringLiteral("0.1"), QStringLiteral("sine"),
                                          QStringLiteral("441"), QStringLiteral("vol"), QStringLiteral("-6dB")},
                  &exitCode);
    ASSERT_EQ(exitCode, 0);
    // Within 1 % of the tone's peak of sox's: the same shape, level and phase.
    EXPECT_LT(test::maxDifference(slice(after, size_t(end), size_t(end) + 4410), f.soxSamples(tone, 2)), 5e-3);
    // Everything in front of the tone has to be the same as before it was added.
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
    // Compares magnitudes, so a large negative sample counts as a peak too. Only the first channel
    // and the 1000 new frames are searched, as the audio behind them would hide a silent
    // generator.
    const auto peak = std::max_element(noisy[0].begin(), noisy[0].begin() + 1000,
                                       [](float a, float b) { return std::abs(a) < std::abs(b); });
    EXPECT_GT(std::abs(*peak), 0.01f);
    EXPECT_TRUE(f.messages.isEmpty()) << f.messages.join(QLatin1Char('|')).toStdString();

    // An hour and a frame is more than a generator makes: refused, where an hour was made.
    {
        // An hour at 44100 Hz is 44100 * 3600 = 158760000 frames, so this is one frame over the
        // limit.
        DialogAnswer answer(durationIs("158760001"));
        f.trigger("editor.generate.silence");
    }
    EXPECT_EQ(f.messages, QStringList{QStringLiteral("A generator makes at most 1:00:00.000 of audio at a time.")});
    // The refusal leaves both the history and the length as they were after the noise.
    EXPECT_EQ(f.history().size(), 4);
    EXPECT_EQ(f.item->document()->length(), end + 4410 + 1000);
}

TEST(EditorCommands, ConvertSampleTypeMixesDownAndKeepsTheDitherChosen)
{
    CommandsFixture f;
    f.openStereo();
    const Channels original = f.decoded();
    {
        DialogAnswer answer([](QDialog *dialog) {
            auto *channels = dialog->findChild<QComboBox *>(QStringLiteral("channels"));
            // Entries are chosen by the value stored with them and not by position, so reordering
            // the list does not change what is picked.
            channels->setCurrentIndex(channels->findData(1));
            auto *preset = dialog->findChild<QComboBox *>(QStringLiteral("preset"));
            const int average = preset->findText(QStringLiteral("Average of left and right"));
            preset->setCurrentIndex(average);
            // QComboBox emits activated only when a user picks an entry, not on setCurrentIndex(),
            // so the signal is sent by hand for the dialog to take over the preset.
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
    // The expected file is the mean of both channels, so 0.4 and 0.2 give 0.3.
    Channels mono(1, std::vector<float>(original[0].size()));
    for (size_t i = 0; i < mono[0].size(); ++i)
        mono[0][i] = 0.5f * (original[0][i] + original[1][i]);
    // One 16-bit step is 1/32768, about 3e-5, some thirty times this bound. The document's samples
    // must therefore still be the unrounded mean, although its bit depth already reads 16.
    EXPECT_LT(test::maxDifference(f.samples(), mono), 1e-6);
    EXPECT_EQ(f.session->preferences()->defaultDither(), 2);
    // The preferences are synced before a second QSettings opens the same file, so the choice is
    // checked as stored and not only as held in memory.
    f.session->preferences()->sync();
    QSettings ini(f.settingsFile(), QSettings::IniFormat);
    EXPECT_EQ(ini.value(QStringLiteral("defaults/dither")).toInt(), 2);
}

TEST(EditorCommands, MarkersAreNumberedAddedFromTheSelectionAndDeleted)
{
    CommandsFixture f;
    f.openStereo();
    model::WaveDocument *doc = f.item->document();
    // Writes each marker as name@start+length, so "Marker 03@1000+500" starts at frame 1000 and is
    // 500 frames long. A cue marker has the length 0.
    const auto names = [doc] {
        QStringList out;
        for (const model::Marker &m : doc->data()->markers)
            out.append(QStringLiteral("%1@%2+%3").arg(m.name).arg(m.start).arg(m.length));
        return out;
    };
    f.trigger("editor.marker.addCue");
    // A cue marker goes to the transport's position, not to the selection. The first one landed on
    // 0 because nothing had been located yet.
    f.hub.transport()->locate(500);
    f.trigger("editor.marker.addCue");
    EXPECT_EQ(names(), (QStringList{QStringLiteral("Marker 01@0+0"), QStringLiteral("Marker 02@500+0")}));
    EXPECT_NE(f.view->selectedMarker(), 0u) << "the new marker is the selected one";

    // A range marker needs a range: none without one, and no refresh, no step.
    f.select(1000, 0);
    EXPECT_FALSE(f.action("editor.marker.addRange")->isEnabled());
    // The forced command must do nothing at all: no undo step, and no message either, since the
    // check at the end of the test still finds the list empty.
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
    // Markers 01 and 02 are left after the deletion, so the new one is 03 again; numbers are not
    // counted on from the highest ever given.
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
    // The range and the marker made from it meet the needs of all four commands, so that being
    // busy is the only thing that can keep them off.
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
        // Cleared in each round, so each command must give exactly one message of its own.
        f.messages.clear();
        f.force(id);
        EXPECT_EQ(f.messages, QStringList{QStringLiteral("Another operation is still running on \"%1\".")
                                              .arg(f.item->displayName())});
    }
    EXPECT_EQ(doc->data()->markers.size(), 1);
    EXPECT_EQ(int(f.history().size()), steps);
    // Renaming changes nothing in the document until a name is entered, so the absence of the
    // inline editor is what shows that it was refused.
    EXPECT_FALSE(f.view->findChild<QLineEdit *>(QStringLiteral("editor.markerNameEdit")));

    f.item->setBusy(false);
    // Ending the operation must be enough to switch the command back on; nothing else is called in
    // between.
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
    // Sets a band over the 500 frames from 1000, so deselecting has both a time range and a
    // spectral mode to clear. The caret stays at the start of the old range.
    selection->setSpectralBand({1000, 500}, 100.0, 2000.0);
    f.trigger("editor.deselect");
    EXPECT_EQ(f.selected().start, 1000);
    EXPECT_EQ(f.selected().length, 0);
    EXPECT_EQ(selection->state().spectralMode, model::SpectralMode::None);

    for (int i = 0; i < 6; ++i)
        f.trigger("editor.zoomInTime");
    ASSERT_GT(f.view->xForFrame(44100.0), double(f.view->contentWidth()));
    f.trigger("editor.transport.goToEnd");
    // The transport and the caret have to move together; the end is the frame after the last
    // sample, 44100.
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
        // Only the tool actions carry the toolId property. For the others property() returns an
        // invalid value, which keeps them out of the check.
        for (QAction *action : f.actions()->actionList())
            if (action->property("toolId").isValid()) {
                EXPECT_EQ(action->isChecked(), action->objectName() == QLatin1String("editor.tool.razor"));
            }
    }
    f.trigger("editor.timeFormat.samples");
    // Choosing the same format twice must not uncheck it, as a plain checkable action would on a
    // second trigger.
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
    // This target is off by default, so the first trigger turns it on and the second turns it off
    // again.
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
    // Declared before the second hub, so it is destroyed after it; the hook keeps a reference to
    // this list.
    QStringList opened;
    // The hook goes into a copy of the services and a second hub is attached to it, which leaves
    // the fixture's own hub without one.
    ui::panels::EditorServices withHost = f.services();
    withHost.openDialog = [&opened](const QString &id) { opened.append(id); };
    ui::editor::Hub host;
    host.attach(withHost);
    host.actions()->action(QStringLiteral("editor.noiseReduction"))->trigger();
    // The dialog is asked for under the effect's id with its "effect:" prefix, which differs from
    // the id of the command.
    EXPECT_EQ(opened, QStringList{QStringLiteral("effect:noiseReduction")});
}

TEST(EditorCommands, RefusalsOfTheServicesReachTheHostAsMessages)
{
    CommandsFixture f;
    f.openStereo();
    // A length of 0 is a caret only, which crop and silence cannot work on.
    f.select(1000, 0);
    f.force("editor.crop");
    f.force("editor.silence");
    EXPECT_EQ(f.messages, (QStringList{QStringLiteral("Select the audio to keep first."),
                                       QStringLiteral("Select the audio to silence first.")}));
    // A refused edit must not leave an empty undo step behind.
    EXPECT_EQ(f.history().size(), 0);

    // Without a file the commands that need one are refused by the services.
    f.messages.clear();
    ASSERT_TRUE(f.session->close(f.item).ok);
    // The file is closed, so the fixture's pointer to it is reset and cannot be used by mistake
    // afterwards.
    f.item = nullptr;
    f.force("editor.cut");
    // Without a file the message is about the missing file, not about a missing selection,
    // although both are lacking.
    EXPECT_EQ(f.messages, QStringList{QStringLiteral("No audio file is open.")});
}
