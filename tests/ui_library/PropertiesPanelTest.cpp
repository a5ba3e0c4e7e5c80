// The Properties panel over a real services Session: an audio file's facts against what
// ffprobe reads, its metadata edited in place and saved (read back by ffprobe, the
// Broadcast Wave record kept), a session's facts, name, tempo and notes, and the fields a
// user is typing into, which no refresh overwrites and no stale value commits from.
#include "LibraryFixture.h"

#include "support/ExternalTools.h"

#include "model/Session.h"
#include "model/WaveDocument.h"
#include "services/MultitrackService.h"
#include "services/SessionItem.h"
#include "services/WaveItem.h"
#include "ui/panels/framework/ValueTexts.h"
#include "ui/panels/library/PropertiesPanel.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTest>

using namespace cv;
using ui::panels::PropertiesPanel;

namespace {

// What ffprobe says of a file: its first stream's fields and the format's fields and tags.
struct Probe {
    // First entry of ffprobe's "streams" array. It is an empty object when there was none, so a
    // lookup in it gives an empty string or zero instead of failing.
    QJsonObject stream;
    QJsonObject format;
    // Taken out of `format`, where ffprobe nests the tags of a WAV file.
    QJsonObject tags;
};

// Runs ffprobe with JSON output and splits the answer into the three objects of Probe. A failed
// run is recorded with EXPECT, since ASSERT cannot be used in a function that returns a value.
// Output that does not parse leaves all three objects empty.
Probe ffprobe(const QString &file)
{
    // Starts at a value other than 0, so that a run which never sets it cannot pass for a
    // successful one.
    int code = -1;
    const QByteArray out = test::runTool(QStringLiteral("ffprobe"),
                                         {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_format"),
                                          QStringLiteral("-show_streams"), QStringLiteral("-of"), QStringLiteral("json"), file},
                                         &code);
    EXPECT_EQ(code, 0);
    const QJsonObject root = QJsonDocument::fromJson(out).object();
    Probe probe;
    probe.stream = root.value(QStringLiteral("streams")).toArray().at(0).toObject();
    probe.format = root.value(QStringLiteral("format")).toObject();
    probe.tags = probe.format.value(QStringLiteral("tags")).toObject();
    return probe;
}

// The panel's content shown in a window of its own that has the keyboard focus, so that
// clicks and keys reach its fields as a user's do.
struct FocusedPanel {
    // Held by reference, so the panel has to outlive this struct. The tests declare the panel
    // first for that reason.
    PropertiesPanel &panel;
    QWidget *root;

    // Builds the panel's widget and waits until its window is active. Without an active window no
    // field can hold the keyboard focus, and the checks on focus, on typing and on commits by
    // leaving a field would mean nothing. The wait is an EXPECT because ASSERT returns from its
    // function, which a constructor does not allow.
    explicit FocusedPanel(PropertiesPanel &p)
        : panel(p)
        , root(p.widget())
    {
        root->resize(420, 900);
        root->show();
        root->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(root));
    }
    // Finds a field by object name and by type together: asking for QWidget accepts a control of
    // whatever class, while asking for QLineEdit passes over a label of the same name. A miss is
    // recorded as a failure and null is returned.
    template<typename T>
    T *field(const char *name) const
    {
        T *found = root->findChild<T *>(QLatin1String(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QString text(const char *name) const { return test::labelText(root, QLatin1String(name)); }
    // Clicks into a line edit, replaces its text by typing, and leaves it with `end` (Return or Tab).
    void typeInto(QLineEdit *edit, const QString &text, Qt::Key end = Qt::Key_Return) const
    {
        // The text is replaced through key events, because setText() would not mark the edit as
        // modified by the user. Backspace on the selection is a step of its own so that an empty
        // `text` works too: keyClicks() then sends nothing, and the field is left cleared.
        QTest::mouseClick(edit, Qt::LeftButton);
        EXPECT_TRUE(edit->hasFocus());
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, text);
        // Key_unknown stands for no ending key: the text stays typed but uncommitted, with the
        // focus still in the field.
        if (end != Qt::Key_unknown)
            QTest::keyClick(edit, end);
        // Lets posted events run, so that the caller checks the state after the commit and the
        // refresh that follows it.
        QCoreApplication::processEvents();
    }
};

using PropertiesPanelTest = test::PanelTest;

} // namespace

// Follows one file the whole way: ffmpeg writes it, ffprobe reads it, the panel shows and edits
// it, the session saves it over the same path, and ffprobe reads it again. Both tools are required
// here; without them the test fails instead of being skipped.
TEST_F(PropertiesPanelTest, AFilesFactsAgreeWithFfprobeAndItsEditedTagsAreSaved)
{
    ASSERT_TRUE(test::haveTool("ffmpeg") && test::haveTool("ffprobe"));
    const QString file = path(QStringLiteral("Scene 12.wav"));
    int code = -1;
    // The sine source is mono, and "-ac 2" makes it stereo. "-write_bext 1" is what makes ffmpeg
    // write the Broadcast Wave chunk that the propBext fields show. The time reference is 3600 s x
    // 44100 Hz = 158760000 samples.
    test::runTool(QStringLiteral("ffmpeg"),
                  {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-f"),
                   QStringLiteral("lavfi"), QStringLiteral("-i"),
                   QStringLiteral("sine=frequency=440:sample_rate=44100:duration=1.5"), QStringLiteral("-ac"),
                   QStringLiteral("2"), QStringLiteral("-c:a"), QStringLiteral("pcm_s24le"), QStringLiteral("-write_bext"),
                   QStringLiteral("1"), QStringLiteral("-metadata"), QStringLiteral("description=Scene 12, take 3"),
                   QStringLiteral("-metadata"), QStringLiteral("originator=Field Recorder"), QStringLiteral("-metadata"),
                   QStringLiteral("originator_reference=REF123"), QStringLiteral("-metadata"),
                   QStringLiteral("origination_date=2024-05-01"), QStringLiteral("-metadata"),
                   QStringLiteral("origination_time=10:20:30"), QStringLiteral("-metadata"),
                   QStringLiteral("time_reference=158760000"), QStringLiteral("-metadata"),
                   QStringLiteral("coding_history=A=PCM,F=44100,W=24,M=stereo\r\nT=Field Recorder\r\n"),
                   QStringLiteral("-metadata"), QStringLiteral("title=Old Title"), QStringLiteral("-metadata"),
                   QStringLiteral("artist=Someone"), file},
                  &code);
    ASSERT_EQ(code, 0);
    // Has to be read before the save further down, which replaces the file at this path. It serves
    // both as the expected facts and as the record the save must keep.
    const Probe before = ffprobe(file);

    // Declared before the panel so that it is destroyed after it: a QObject deletes the children
    // it still has, and the panel lives on the stack.
    QObject parent;
    PropertiesPanel panel(&parent);
    panel.attach(services());
    FocusedPanel view(panel);
    EXPECT_EQ(view.text("propertiesHint"), QStringLiteral("Open a file or a session to see its properties."));
    // isHidden() tells whether this widget itself was hidden, so the hint and the two pages can be
    // checked one by one, whatever the state of the widgets around them.
    EXPECT_FALSE(view.field<QWidget>("propertiesHint")->isHidden());
    services::WaveItem *item = openWave(file);
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(view.field<QWidget>("propertiesHint")->isHidden());
    EXPECT_FALSE(view.field<QWidget>("propertiesWavePage")->isHidden());
    EXPECT_TRUE(view.field<QWidget>("propertiesSessionPage")->isHidden());

    // The facts, against ffprobe's numbers (1.5 s of 44100 Hz: 66150 frames).
    const struct {
        // Object name of the widget that shows the fact. The expected text beside it is built from
        // ffprobe's values where they can be used directly, and is spelled out where the panel has
        // a format of its own. The coding history, for instance, was written as two lines ending
        // in CR LF and is expected on one line, with a space between them and nothing after the
        // last.
        const char *name;
        QString expected;
    } facts[] = {
        {"propFileName", QStringLiteral("Scene 12.wav")},
        {"propPath", QDir::toNativeSeparators(file)},
        {"propSampleRate", before.stream.value(QStringLiteral("sample_rate")).toString() + QStringLiteral(" Hz")},
        {"propChannels", before.stream.value(QStringLiteral("channels")).toInt() == 2 ? QStringLiteral("Stereo") : QString()},
        {"propBitDepth", QStringLiteral("%1-bit").arg(before.stream.value(QStringLiteral("bits_per_sample")).toInt())},
        {"propDuration", QStringLiteral("0:01.500")},
        {"propSamples", QStringLiteral("66,150")},
        {"propFileSize", ui::panels::fileSizeText(before.format.value(QStringLiteral("size")).toString().toLongLong())},
        {"propModified", QStringLiteral("No")},
        {"propTitle", before.tags.value(QStringLiteral("title")).toString()},
        {"propArtist", before.tags.value(QStringLiteral("artist")).toString()},
        {"propBextDescription", QStringLiteral("Scene 12, take 3")},
        {"propBextOriginator", before.tags.value(QStringLiteral("encoded_by")).toString()},
        {"propBextReference", before.tags.value(QStringLiteral("originator_reference")).toString()},
        {"propBextDate", QStringLiteral("2024-05-01")},
        {"propBextTime", QStringLiteral("10:20:30")},
        // One hour of samples at 44100 Hz.
        {"propBextTimeReference", QStringLiteral("1:00:00.000 (158,760,000 samples)")},
        {"propBextCodingHistory", QStringLiteral("A=PCM,F=44100,W=24,M=stereo T=Field Recorder")},
    };
    // The time base of a WAV stream is one sample, so duration_ts is the frame count: 1.5 s x
    // 44100 Hz = 66150.
    EXPECT_EQ(before.stream.value(QStringLiteral("duration_ts")).toInt(), 66150);
    for (const auto &fact : facts) {
        SCOPED_TRACE(fact.name);
        // Picks how to read the widget. Names starting with "propBext" or "propF" are read as
        // labels, and so is a name that no line edit has, such as propSampleRate. What is left,
        // such as propTitle, is read as a line edit. findChild() is called directly because
        // field() would record a failure when there is no such edit.
        const QString shown = QString::fromLatin1(fact.name).startsWith(QStringLiteral("propBext"))
                                      || QString::fromLatin1(fact.name).startsWith(QStringLiteral("propF"))
                                      || !view.root->findChild<QLineEdit *>(QLatin1String(fact.name))
                                  ? view.text(fact.name)
                                  : view.field<QLineEdit>(fact.name)->text();
        EXPECT_EQ(shown, fact.expected);
    }
    EXPECT_TRUE(view.text("propFormat").contains(QStringLiteral("WAV"), Qt::CaseInsensitive)) << view.text("propFormat").toStdString();
    EXPECT_FALSE(view.field<QWidget>("propBext")->isHidden());

    // One field edited is one step that keeps every other tag; spaces around an unchanged
    // value are only trimmed.
    model::WaveDocument *doc = item->document();
    // Typed with spaces on both sides: the model and the field must both end up with the trimmed
    // text.
    view.typeInto(view.field<QLineEdit>("propTitle"), QStringLiteral("  New Title "));
    EXPECT_EQ(doc->data()->metadata.title, QStringLiteral("New Title"));
    EXPECT_EQ(doc->data()->metadata.artist, QStringLiteral("Someone"));
    EXPECT_EQ(view.field<QLineEdit>("propTitle")->text(), QStringLiteral("New Title"));
    view.typeInto(view.field<QLineEdit>("propAlbum"), QStringLiteral("Live"), Qt::Key_Tab);
    view.typeInto(view.field<QLineEdit>("propArtist"), QStringLiteral(" Someone  "));
    EXPECT_EQ(view.field<QLineEdit>("propArtist")->text(), QStringLiteral("Someone"));
    // The first entry is skipped, as it is not one of the edits made here. The two steps are the
    // title and the album; the artist, typed again with spaces, trims to the value the model
    // already has and must not add a third.
    EXPECT_EQ(doc->historyTexts().mid(1), (QStringList{"Edit Metadata", "Edit Metadata"}));
    EXPECT_EQ(view.text("propModified"), QStringLiteral("Yes"));

    ASSERT_GT(session.save(item), 0);
    // The saving has to be over before the modified mark is checked and before ffprobe reads the
    // file again.
    waitIdle();
    EXPECT_EQ(view.text("propModified"), QStringLiteral("No"));
    const Probe after = ffprobe(file);
    EXPECT_EQ(after.tags.value(QStringLiteral("title")).toString(), QStringLiteral("New Title"));
    EXPECT_EQ(after.tags.value(QStringLiteral("album")).toString(), QStringLiteral("Live"));
    EXPECT_EQ(after.tags.value(QStringLiteral("artist")).toString(), QStringLiteral("Someone"));
    // These belong to the Broadcast Wave record and were not edited, so they are compared with
    // what ffprobe read before the save.
    for (const char *kept : {"encoded_by", "originator_reference", "time_reference"}) {
        SCOPED_TRACE(kept);
        EXPECT_EQ(after.tags.value(QLatin1String(kept)), before.tags.value(QLatin1String(kept)));
    }
    // Only the first line of the history is compared; what follows it may differ.
    EXPECT_TRUE(after.tags.value(QStringLiteral("coding_history")).toString().startsWith(QStringLiteral("A=PCM,F=44100,W=24,M=stereo")));
    EXPECT_EQ(after.stream.value(QStringLiteral("duration_ts")).toInt(), 66150);

    // A busy item's fields take no edits.
    item->setBusy(true);
    EXPECT_FALSE(view.field<QLineEdit>("propGenre")->isEnabled());
    item->setBusy(false);
    EXPECT_TRUE(view.field<QLineEdit>("propGenre")->isEnabled());
}

// Two steps are made in this test, the artist from outside and then the title from the panel. The
// rest moves back and forth over them to see that a focused field is passed over by a refresh, and
// that leaving it commits only what was typed.
TEST_F(PropertiesPanelTest, AFieldWithTheFocusIsNeitherOverwrittenNorCommittedStale)
{
    services::WaveItem *item = openWave(makeWave(QStringLiteral("take.wav"), 0.5, 48000));
    ASSERT_NE(item, nullptr);
    model::WaveDocument *doc = item->document();
    QObject parent;
    PropertiesPanel panel(&parent);
    panel.attach(services());
    FocusedPanel view(panel);
    QLineEdit *title = view.field<QLineEdit>("propTitle");
    QLineEdit *artist = view.field<QLineEdit>("propArtist");

    // Typing, not yet committed, while the tags change elsewhere: the field keeps what is typed.
    view.typeInto(title, QStringLiteral("Draft"), Qt::Key_unknown);
    // A copy of the whole record as the model has it. Its title is still empty, because "Draft"
    // has not been committed, so setMetadata() changes the artist alone.
    model::Metadata tags = doc->data()->metadata;
    tags.artist = QStringLiteral("Elsewhere");
    ASSERT_TRUE(doc->setMetadata(tags));
    EXPECT_EQ(artist->text(), QStringLiteral("Elsewhere"));
    EXPECT_EQ(title->text(), QStringLiteral("Draft"));
    EXPECT_TRUE(title->hasFocus());
    // Leaving the field commits it, the other change kept.
    QTest::mouseClick(view.field<QLineEdit>("propAlbum"), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(doc->data()->metadata.title, QStringLiteral("Draft"));
    // The commit has to start from the model's current tags. Starting from those in place when the
    // typing began would bring the old artist back.
    EXPECT_EQ(doc->data()->metadata.artist, QStringLiteral("Elsewhere"));

    // A field that holds the focus but nothing typed does not bring back a value undone
    // meanwhile: Return there commits nothing, and the field then shows the model's value.
    QTest::mouseClick(title, Qt::LeftButton);
    ASSERT_TRUE(doc->undo());
    // The undo emptied the title in the model, but the field has the focus and was passed over, so
    // it now shows a stale value.
    EXPECT_EQ(title->text(), QStringLiteral("Draft"));
    QTest::keyClick(title, Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_TRUE(doc->data()->metadata.title.isEmpty());
    // The undone step can still be redone, so Return did not put a new step in its place.
    EXPECT_TRUE(doc->canRedo());
    EXPECT_TRUE(title->text().isEmpty());
    // Once it lets go, a field passed over catches up.
    ASSERT_TRUE(doc->redo());
    QTest::mouseClick(artist, Qt::LeftButton);
    // Goes back to before both edits. The title has lost the focus and empties at once, while the
    // artist, just clicked, keeps its stale "Elsewhere" until the focus moves on.
    ASSERT_TRUE(doc->setHistoryIndex(0));
    EXPECT_EQ(artist->text(), QStringLiteral("Elsewhere"));
    EXPECT_TRUE(title->text().isEmpty());
    QTest::mouseClick(title, Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_TRUE(artist->text().isEmpty());
    // Still the same two steps, both undone: the artist field gave up its stale text without
    // committing it.
    EXPECT_EQ(doc->historyTexts().mid(1), (QStringList{"Edit Metadata", "Edit Metadata"}));
}

// The session is filled before the panel exists, so the facts must come from reading the model
// when the panel attaches or is built, not from changes seen later.
TEST_F(PropertiesPanelTest, ASessionsFactsNameTempoAndNotes)
{
    const QString wave = makeWave(QStringLiteral("clip.wav"), 1.0, 48000);
    services::SessionItem *item = newSession(QStringLiteral("Mix"), 3);
    ASSERT_NE(item, nullptr);
    model::Session *mix = item->session();
    ASSERT_NE(mix->addTrack(model::TrackKind::Bus, core::fromChannelCount(2)), 0u);
    ASSERT_NE(mix->addTrack(model::TrackKind::Bus, core::fromChannelCount(2)), 0u);
    const core::Id firstTrack = mix->data()->tracks.first()->id;
    // One clip of 1 s placed at 0 gives the facts expected below: a duration of 0:01.000, one clip
    // and one media file.
    ASSERT_TRUE(session.multitrackService()->insertFiles(item, firstTrack, {wave}, 0, nullptr).ok);
    // The setup has made steps of its own, so the name checks compare with this count and not with
    // zero.
    const int steps = int(mix->historyTexts().size());

    QObject parent;
    PropertiesPanel panel(&parent);
    panel.attach(services());
    FocusedPanel view(panel);
    EXPECT_TRUE(view.field<QWidget>("propertiesWavePage")->isHidden());
    EXPECT_FALSE(view.field<QWidget>("propertiesSessionPage")->isHidden());
    const struct {
        const char *name;
        const char *expected;
    } facts[] = {
        {"propSessionPath", "Not saved yet"}, {"propSessionRate", "48000 Hz"}, {"propSessionBitDepth", "32-bit float"},
        {"propSessionMaster", "Stereo"},      {"propSessionDuration", "0:01.000"}, {"propSessionTracks", "3 audio, 2 bus"},
        {"propSessionClips", "1"},            {"propSessionMedia", "1"},         {"propSessionMissing", "None"},
    };
    for (const auto &fact : facts) {
        SCOPED_TRACE(fact.name);
        EXPECT_EQ(view.text(fact.name), QString::fromUtf8(fact.expected));
    }
    QFile::remove(wave);
    // The file is removed behind the session's back; this call makes it look at its media again,
    // and the missing count goes from "None" to "1".
    session.refreshMediaStatus(item);
    EXPECT_EQ(view.text("propSessionMissing"), QStringLiteral("1"));

    // The name: emptied, it comes back with no step; a new one is one step.
    QLineEdit *name = view.field<QLineEdit>("propSessionName");
    EXPECT_EQ(name->text(), QStringLiteral("Mix"));
    // An empty text with Return: the field is cleared by Backspace and then committed empty.
    view.typeInto(name, QString());
    EXPECT_EQ(name->text(), QStringLiteral("Mix"));
    EXPECT_EQ(mix->historyTexts().size(), steps);
    view.typeInto(name, QStringLiteral(" Final Mix "));
    EXPECT_EQ(mix->data()->settings.name, QStringLiteral("Final Mix"));
    EXPECT_EQ(name->text(), QStringLiteral("Final Mix"));

    // The tempo: each control sends its own value alone, the others taken from the model.
    auto *tempo = view.field<QDoubleSpinBox>("propTempo");
    auto *beats = view.field<QSpinBox>("propBeatsPerBar");
    auto *unit = view.field<QComboBox>("propBeatUnit");
    EXPECT_EQ(tempo->minimum(), 20.0);
    EXPECT_EQ(tempo->maximum(), 400.0);
    EXPECT_EQ(beats->minimum(), 1);
    EXPECT_EQ(beats->maximum(), 32);
    EXPECT_EQ(tempo->value(), 120.0);
    EXPECT_EQ(beats->value(), 4);
    EXPECT_EQ(unit->currentText(), QStringLiteral("4"));
    ASSERT_TRUE(mix->setTempo(133.333333, 4, 4));
    // The box rounds to two decimals, so what it shows is no longer the model's tempo. Sending the
    // shown value along with another control's change would lose the rest of the digits.
    EXPECT_EQ(tempo->value(), 133.33);
    QTest::mouseClick(beats, Qt::LeftButton);
    QTest::keyClick(beats, Qt::Key_Up);
    // A copy, which does not follow the model; it is read again after the next change.
    model::TempoEvent first = mix->data()->settings.tempo.first();
    EXPECT_EQ(first.bpm, 133.333333); // not the 133.33 the box shows
    EXPECT_EQ(first.beatsPerBar, 5);
    EXPECT_EQ(mix->historyTexts().last(), QStringLiteral("Change Tempo"));
    // Undone while the box has the focus: the box is passed over, and a change of the unit
    // does not send its stale count back.
    ASSERT_TRUE(mix->undo());
    EXPECT_EQ(beats->value(), 5);
    // The unit is looked up by its value, not by its position in the list. Setting the index from
    // code leaves the focus in the beats box, which still shows 5 while the model has 4.
    unit->setCurrentIndex(unit->findData(8));
    first = mix->data()->settings.tempo.first();
    EXPECT_EQ(first.beatsPerBar, 4);
    EXPECT_EQ(first.beatUnit, 8);
    EXPECT_EQ(first.bpm, 133.333333);
    QTest::mouseClick(name, Qt::LeftButton);
    QCoreApplication::processEvents();
    // Letting go of the focus brings the box back to the model's 4 instead of committing the 5 it
    // showed.
    EXPECT_EQ(beats->value(), 4);

    // Notes being typed survive a refresh and are committed when the field lets go.
    auto *notes = view.field<QPlainTextEdit>("propNotes");
    // The click goes to the viewport, because a scroll area such as QPlainTextEdit takes its mouse
    // events there; the keys go to the edit itself.
    QTest::mouseClick(notes->viewport(), Qt::LeftButton);
    QTest::keyClicks(notes, QStringLiteral("Take 3 is best"));
    ASSERT_TRUE(mix->setName(QStringLiteral("Renamed")));
    EXPECT_EQ(notes->toPlainText(), QStringLiteral("Take 3 is best"));
    // The refresh caused by the new name must not commit the notes early either.
    EXPECT_TRUE(mix->data()->settings.notes.isEmpty());
    QTest::mouseClick(name, Qt::LeftButton);
    EXPECT_EQ(mix->data()->settings.notes, QStringLiteral("Take 3 is best"));
    EXPECT_EQ(mix->historyTexts().last(), QStringLiteral("Edit Notes"));

    // A busy session takes no edits.
    item->setBusy(true);
    for (const char *control : {"propSessionName", "propTempo", "propBeatsPerBar", "propBeatUnit"})
        EXPECT_FALSE(view.field<QWidget>(control)->isEnabled()) << control;
    // The notes are made read-only where the other controls are disabled, so their text can still
    // be selected and scrolled.
    EXPECT_TRUE(notes->isReadOnly());
    item->setBusy(false);
    EXPECT_FALSE(notes->isReadOnly());
}

// Only labels and hidden states are read here, so the panel's widget is never shown and needs no
// focus.
TEST_F(PropertiesPanelTest, ANewFileHasNoFileFactsAndADeletedOneIsNotOnDisk)
{
    QObject parent;
    PropertiesPanel panel(&parent);
    panel.attach(services());
    services::OpenItem *created = nullptr;
    // The 1 and the 16 in the settings are what the panel shows below as "Mono" and "16-bit".
    ASSERT_TRUE(session.newFile(services::NewFileSettings{QString(), 44100, 1, 16, false}, &created).ok);
    QWidget *root = panel.widget();
    EXPECT_EQ(test::labelText(root, QStringLiteral("propPath")), QStringLiteral("Not saved yet"));
    EXPECT_EQ(test::labelText(root, QStringLiteral("propFormat")), QStringLiteral("New file"));
    EXPECT_EQ(test::labelText(root, QStringLiteral("propFileSize")), QStringLiteral("Not on disk"));
    EXPECT_EQ(test::labelText(root, QStringLiteral("propChannels")), QStringLiteral("Mono"));
    EXPECT_EQ(test::labelText(root, QStringLiteral("propBitDepth")), QStringLiteral("16-bit"));
    EXPECT_TRUE(root->findChild<QWidget *>(QStringLiteral("propBext"))->isHidden());

    const QString file = makeWave(QStringLiteral("gone.wav"), 0.25, 48000, 1);
    ASSERT_NE(openWave(file), nullptr);
    // 0.25 s x 48000 Hz = 12000 frames, shown with a thousands separator.
    EXPECT_EQ(test::labelText(root, QStringLiteral("propSamples")), QStringLiteral("12,000"));
    EXPECT_TRUE(root->findChild<QWidget *>(QStringLiteral("propBext"))->isHidden());
    QFile::remove(file);
    services::OpenItem *active = session.activeItem();
    // Going to the other item and back makes the panel read the file's facts anew. The file was
    // removed through QFile, not through the session, so the item itself has not changed.
    session.setActiveItem(created);
    session.setActiveItem(active);
    EXPECT_EQ(test::labelText(root, QStringLiteral("propFileSize")), QStringLiteral("Not on disk"));
}
