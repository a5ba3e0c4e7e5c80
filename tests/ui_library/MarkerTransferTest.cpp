// Marker lists in and out of the Markers panel: the CSV file byte for byte against a file
// written by hand, markers imported from a 44.1 kHz file whose cue chunk the test writes
// itself, and range markers exported as audio files named by a template, read back by soxi.
#include "LibraryFixture.h"

#include "support/ExternalTools.h"

#include "model/Session.h"
#include "model/WaveDocument.h"
#include "services/JobQueue.h"
#include "services/Preferences.h"
#include "services/SessionItem.h"
#include "services/WaveItem.h"
#include "ui/kit/PropertyBus.h"
#include "ui/panels/framework/OpenableFiles.h"
#include "ui/panels/library/MarkerCsv.h"
#include "ui/panels/library/MarkerImport.h"
#include "ui/panels/library/MarkersPanel.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QtEndian>

#include <limits>

using namespace cv;
using ui::panels::MarkersPanel;

namespace {

// A point or a region as a RIFF cue chunk stores it: the position in the cue point, a
// region's length in its "ltxt" entry, the name in "labl" and the description in "note".
struct CuePoint {
    quint32 position;
    // In frames, like the position; 0 marks a point, for which no "ltxt" entry is written.
    quint32 length;
    QByteArray label;
    QByteArray note;
};

void putLe32(QByteArray &out, quint32 value)
{
    char bytes[4];
    // Fixes the byte order whatever the host uses: 44100, or 0xAC44, becomes 44 AC 00 00.
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

void putLe16(QByteArray &out, quint16 value)
{
    char bytes[2];
    qToLittleEndian(value, bytes);
    out.append(bytes, 2);
}

// The id must have four characters. The size field gives the body without its padding, while the
// pad byte keeps the next chunk on an even offset. The label "One second" makes a body of 4 + 10 +
// 1 = 15 bytes: the field says 15 and 16 are written.
void putChunk(QByteArray &out, const char *id, const QByteArray &body)
{
    out.append(id, 4);
    putLe32(out, quint32(body.size()));
    out.append(body);
    if (body.size() % 2)
        out.append('\0');
}

// Appends "cue " and "LIST"/"adtl" chunks to a WAV file and mends the RIFF size.
void appendCues(const QString &path, const QList<CuePoint> &cues)
{
    QFile file(path);
    // ReadWrite keeps the content, which is read whole, extended in memory and written back.
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    QByteArray wav = file.readAll();
    ASSERT_TRUE(wav.startsWith("RIFF") && wav.mid(8, 4) == "WAVE");
    QByteArray cue;
    putLe32(cue, quint32(cues.size()));
    // The list type opens the body of the "LIST" chunk, ahead of its entries.
    QByteArray adtl("adtl");
    for (qsizetype i = 0; i < cues.size(); ++i) {
        // Ids count from 1 and tie the "labl", "note" and "ltxt" entries to their cue point, so
        // the same id goes into each of them.
        const quint32 id = quint32(i) + 1;
        // Each cue point takes 24 bytes in this fixed order: id, play position, the id of the
        // chunk it points into, chunk start, block start and sample offset.
        putLe32(cue, id);
        putLe32(cue, cues[i].position); // play order position
        cue.append("data", 4);
        putLe32(cue, 0); // chunk start
        putLe32(cue, 0); // block start
        putLe32(cue, cues[i].position);
        QByteArray label;
        putLe32(label, id);
        // The text of a label or note ends with a zero byte, which counts towards the chunk's
        // size.
        putChunk(adtl, "labl", label + cues[i].label + '\0');
        if (!cues[i].note.isEmpty()) {
            QByteArray note;
            putLe32(note, id);
            putChunk(adtl, "note", note + cues[i].note + '\0');
        }
        if (cues[i].length > 0) {
            QByteArray text;
            putLe32(text, id);
            // With the id, this length, the purpose code and four 16-bit fields the body has 20
            // bytes, so it needs no padding.
            putLe32(text, cues[i].length);
            text.append("rgn ", 4);
            putLe16(text, 0); // country
            putLe16(text, 0); // language
            putLe16(text, 0); // dialect
            putLe16(text, 0); // code page
            putChunk(adtl, "ltxt", text);
        }
    }
    // The chunks go straight onto the end, so the file must end on an even offset, as the 16-bit
    // files made here do.
    putChunk(wav, "cue ", cue);
    putChunk(wav, "LIST", adtl);
    // The RIFF size at offset 4 counts everything after the first eight bytes, so it can be set
    // only once both chunks are in place.
    qToLittleEndian(quint32(wav.size() - 8), wav.data() + 4);
    // Reading left the position at the end; without this the whole file would be written a second
    // time behind itself. The new content is longer, so nothing of the old remains.
    file.seek(0);
    ASSERT_EQ(file.write(wav), wav.size());
}

QString soxi(const char *option, const QString &file)
{
    int code = -1;
    const QByteArray out = test::runTool(QStringLiteral("soxi"), {QString::fromLatin1(option), file}, &code);
    EXPECT_EQ(code, 0) << "soxi " << option << " " << file.toStdString();
    // Drops the line end soxi prints, so callers can compare the value exactly.
    return QString::fromUtf8(out).trimmed();
}

model::Marker marker(qint64 start, qint64 length, const char *name, model::MarkerType type = model::MarkerType::Cue,
                     const char *description = "")
{
    // The id stays 0. Tests that compare a document's markers with these set the id of the real
    // one to 0 first.
    return model::Marker{0, start, length, QString::fromUtf8(name), type, QString::fromUtf8(description)};
}

using MarkerTransferTest = test::PanelTest;

} // namespace

// The expected value is frames * to / from. The halves show the rounding in both directions: 1 * 1
// / 2 becomes 1 and -1 * 1 / 2 becomes -1. The largest 64-bit value at equal rates must come back
// unchanged, though its product with 48000 does not fit into 64 bits.
TEST(MarkerTransfer, FramesAreRescaledRoundingHalvesAwayFromZero)
{
    const struct {
        qint64 frames;
        int from;
        int to;
        qint64 expected;
    } cases[] = {
        {44100, 44100, 48000, 48000},
        {1, 44100, 48000, 1},          // 1.088
        {-1, 44100, 48000, -1},
        {1, 2, 1, 1},                  // exactly 0.5
        {-1, 2, 1, -1},
        {3, 2, 1, 2},                  // 1.5
        {147, 44100, 48000, 160},      // 159.99...
        {std::numeric_limits<qint64>::max(), 48000, 48000, std::numeric_limits<qint64>::max()},
        {1000, 0, 48000, 1000},        // a file without a rate says nothing to scale by
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.frames) + " from " + std::to_string(c.from) + " to " + std::to_string(c.to));
        EXPECT_EQ(ui::panels::rescaleFrames(c.frames, c.from, c.to), c.expected);
    }
}

// Two rules meet here. A first character of =, +, -, @ or tab gets an apostrophe in front; a
// comma, quote, line break or outer space puts the cell in quotes with inner quotes doubled. The
// HYPERLINK case needs both and has the apostrophe inside the quotes. "a=b" stays as it is,
// because only the first character counts.
TEST(MarkerTransfer, CellsAreQuotedOnlyWhereNeededAndNeverReadAsFormulas)
{
    const struct {
        const char *text;
        const char *written;
    } cases[] = {
        {"plain", "plain"},
        {"", ""},
        {"a,b", "\"a,b\""},
        {"a\"b", "\"a\"\"b\""},
        {"two\nlines", "\"two\nlines\""},
        {"cr\rhere", "\"cr\rhere\""},
        {" lead", "\" lead\""},
        {"trail ", "\"trail \""},
        {"=1+1", "'=1+1"},
        {"+44 20", "'+44 20"},
        {"-3 dB", "'-3 dB"},
        {"@home", "'@home"},
        {"\tindent", "'\tindent"},
        {"=HYPERLINK(\"x\",\"y\")", "\"'=HYPERLINK(\"\"x\"\",\"\"y\"\")\""},
        {"a=b", "a=b"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ui::panels::csvField(QString::fromUtf8(c.text)), QString::fromUtf8(c.written));
    }
}

TEST_F(MarkerTransferTest, TheCsvListIsWrittenByteForByteAndNeverReplacesAFileUnasked)
{
    services::WaveItem *item = openWave(makeWave(QStringLiteral("take.wav"), 2.0, 48000));
    ASSERT_NE(item, nullptr);
    model::WaveDocument *doc = item->document();
    // Each marker brings a different trouble to the list: a comma, formula signs in name and
    // description, quotes, a line break, outer spaces and letters beyond ASCII.
    for (const model::Marker &m :
         {marker(0, 0, "a,b"), marker(4800, 0, "=SUM(A1:A2)", model::MarkerType::Cue, "ends with space "),
          marker(9600, 2400, "say \"hi\"", model::MarkerType::Subclip, "two\nlines"),
          marker(24000, 0, "-3 dB", model::MarkerType::CdTrack, "@mention"),
          marker(48000, 48000, "+plus", model::MarkerType::Cue, " lead"), marker(72000, 0, "Ünïcode ✓")})
        ASSERT_NE(doc->addMarker(m), 0u);

    QObject parent;
    MarkersPanel panel(&parent);
    // With format 1 positions are written as plain frame numbers, so the expected bytes below can
    // be checked by hand.
    ui::bus::timeFormat.set(&uiState, 1);
    panel.attach(services());

    const QString list = path(QStringLiteral("list"));
    // The name has no suffix. The export adds ".csv", so the bare name must not exist afterwards.
    // No dialog function is set yet, so a question at this point would fail the test.
    modal.files = {list};
    panel.exportCsv();
    ASSERT_EQ(modal.fileAsks.size(), 1);
    EXPECT_EQ(modal.fileAsks[0].mode, QStringLiteral("save"));
    EXPECT_EQ(modal.fileAsks[0].title, QStringLiteral("Export Marker List"));
    EXPECT_EQ(modal.fileAsks[0].dir, path(QStringLiteral("take markers.csv")));
    EXPECT_EQ(modal.fileAsks[0].filter, QStringLiteral("CSV files (*.csv);;All files (*)"));
    EXPECT_EQ(notices, QStringList{QStringLiteral("The marker list was exported.")});
    EXPECT_FALSE(QFile::exists(list));
    // Rows end in CR LF, while the line break inside the quoted cell stays a bare LF. End is start
    // plus length: 9600 + 2400 = 12000 and 48000 + 48000 = 96000. The last literal is split before
    // "code" because a hex escape takes in every hex digit that follows, and "c" is one.
    const QByteArray expected = "\xEF\xBB\xBF"
                                "Name,Start,End,Duration,Type,Description\r\n"
                                "\"a,b\",0,0,0,Cue,\r\n"
                                "'=SUM(A1:A2),4800,4800,0,Cue,\"ends with space \"\r\n"
                                "\"say \"\"hi\"\"\",9600,12000,2400,Subclip,\"two\nlines\"\r\n"
                                "'-3 dB,24000,24000,0,CD Track,'@mention\r\n"
                                "'+plus,48000,96000,48000,Cue,\" lead\"\r\n"
                                "\xC3\x9Cn\xC3\xAF" "code \xE2\x9C\x93,72000,72000,0,Cue,\r\n";
    EXPECT_EQ(test::fileBytes(list + QStringLiteral(".csv")), expected);

    // The same name again: the chooser asked about "list", so replacing "list.csv" is asked here.
    ui::bus::timeFormat.set(&uiState, 0);
    modal.files = {list};
    // The time format has just changed, so a list written despite the cancel would differ from the
    // expected bytes.
    modal.onDialog = [](QDialog *) { return 2; }; // Cancel
    panel.exportCsv();
    EXPECT_EQ(modal.messages, QStringList{QStringLiteral("\"list.csv\" already exists.")});
    EXPECT_EQ(test::fileBytes(list + QStringLiteral(".csv")), expected);
    modal.files = {list};
    // The first button is Replace and its result code is 1; the cancel above used 2.
    modal.onDialog = [](QDialog *dialog) {
        EXPECT_EQ(dialog->findChild<QPushButton *>(QStringLiteral("messageButton0"))->text(), QStringLiteral("Replace"));
        return 1;
    };
    panel.exportCsv();
    // 0.1 s, 0.25 s and 2 s in the decimal format the display now has.
    const QByteArray replaced = test::fileBytes(list + QStringLiteral(".csv"));
    // At 48000 frames a second, 4800 is 0.1 s. The region from 9600 to 12000 reads 0.2 to 0.25 s
    // with a duration of 0.05 s.
    EXPECT_TRUE(replaced.contains("'=SUM(A1:A2),0:00.100,0:00.100,0:00.000,Cue,\"ends with space \"\r\n"));
    EXPECT_TRUE(replaced.contains("0:00.200,0:00.250,0:00.050,Subclip"));
    EXPECT_TRUE(replaced.contains("'+plus,0:01.000,0:02.000,0:01.000,Cue"));

    // A name with a suffix of its own is written as chosen, and asked about by the chooser alone.
    modal.messages.clear();
    modal.files = {path(QStringLiteral("list.txt"))};
    panel.exportCsv();
    EXPECT_EQ(test::fileBytes(path(QStringLiteral("list.txt"))), replaced);
    EXPECT_TRUE(modal.messages.isEmpty());

    // A file that cannot be written leaves what is there and says why.
    notices.clear();
    // "take.wav" is a regular file, so no file can be made beneath it and the write has to fail.
    modal.files = {path(QStringLiteral("take.wav/inside.csv"))};
    panel.exportCsv();
    ASSERT_EQ(notices.size(), 1);
    EXPECT_TRUE(notices[0].startsWith(QStringLiteral("The marker list could not be written: "))) << notices[0].toStdString();
    // The fixed text ends in a colon and a space; a notice that stopped there would give no
    // reason.
    EXPECT_FALSE(notices[0].endsWith(QStringLiteral(": ")));
    EXPECT_TRUE(QFileInfo(path(QStringLiteral("take.wav"))).isFile());

    // Cancelled: nothing.
    notices.clear();
    // The earlier exports used up the queue of files, so the chooser returns an empty list, which
    // stands for a cancel.
    panel.exportCsv();
    EXPECT_TRUE(notices.isEmpty());
}

TEST_F(MarkerTransferTest, MarkersOfA441kHzFileArriveAtTheirFramesIn48kHzAsOneStep)
{
    const QString source = makeWave(QStringLiteral("cues.wav"), 3.0, 44100, 1);
    // At 44.1 kHz these lie at 1 s, 1.5 s with a length of 1 s, 2 s and 3 s. The target file lasts
    // 2 s, so one region crosses its end, one cue sits exactly on it and one lies past it.
    appendCues(source, {{44100, 0, "One second", ""},
                        {66150, 44100, "Range", "crosses the end"},
                        {88200, 0, "At the end", ""},
                        {132300, 0, "Beyond", ""}});
    services::WaveItem *item = openWave(makeWave(QStringLiteral("short.wav"), 2.0, 48000));
    ASSERT_NE(item, nullptr);
    model::WaveDocument *doc = item->document();

    QObject parent;
    MarkersPanel panel(&parent);
    panel.attach(services());
    auto *table = panel.widget()->findChild<QTableWidget *>(QStringLiteral("markersTable"));

    modal.files = {source};
    panel.importMarkers();
    EXPECT_TRUE(notices.isEmpty()) << "the file is read on the job queue, not in the call";
    // Waits on the queue alone, so the notice and the markers must be there as soon as it is idle.
    ASSERT_TRUE(session.jobQueue()->waitForIdle(10000));
    ASSERT_EQ(modal.fileAsks.size(), 1);
    EXPECT_EQ(modal.fileAsks[0].mode, QStringLiteral("open"));
    EXPECT_EQ(modal.fileAsks[0].title, QStringLiteral("Import Markers from File"));
    EXPECT_EQ(modal.fileAsks[0].dir, item->folder());
    EXPECT_EQ(modal.fileAsks[0].filter, ui::panels::audioFileFilter());
    EXPECT_EQ(notices, QStringList{QStringLiteral("3 markers imported.")});

    // 1 s, 1.5 s and 2 s at 48 kHz; the region is cut at the file's end, the last cue dropped.
    const model::MarkerList markers = doc->data()->markers;
    ASSERT_EQ(markers.size(), 3);
    // 66150 * 48000 / 44100 = 72000. The region would be 48000 long and reach 120000, but the file
    // ends at 96000, which leaves 24000. A cue at 96000 itself is still kept.
    const model::Marker expected[] = {marker(48000, 0, "One second"),
                                      marker(72000, 24000, "Range", model::MarkerType::Cue, "crosses the end"),
                                      marker(96000, 0, "At the end")};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        model::Marker got = markers[i];
        // The document's ids are not part of the comparison; the expected markers carry 0.
        got.id = 0;
        EXPECT_EQ(got, expected[i]) << got.start << " " << got.length << " " << got.name.toStdString();
        // The imported markers end up selected in the table.
        EXPECT_TRUE(table->item(i, 0)->isSelected());
    }
    // Skips the entry for opening the file. Three markers make a single step, so one undo has to
    // remove them all.
    EXPECT_EQ(doc->historyTexts().mid(1), QStringList{QStringLiteral("Import Markers")});
    ASSERT_TRUE(doc->undo());
    EXPECT_TRUE(doc->data()->markers.isEmpty());

    // Into a session, which has no end: every marker, at the session's rate.
    services::SessionItem *mix = newSession(QStringLiteral("Mix"));
    notices.clear();
    modal.files = {source};
    panel.importMarkers();
    ASSERT_TRUE(session.jobQueue()->waitForIdle(10000));
    EXPECT_EQ(notices, QStringList{QStringLiteral("4 markers imported.")});
    const model::MarkerList sessionMarkers = mix->session()->data()->markers;
    ASSERT_EQ(sessionMarkers.size(), 4);
    // The region keeps its full second, 44100 frames rescaled to 48000, and the cue at 132300 that
    // the file dropped arrives at 144000.
    EXPECT_EQ(sessionMarkers[1].length, 48000);
    EXPECT_EQ(sessionMarkers[3].start, 144000);
    EXPECT_EQ(mix->session()->historyTexts().last(), QStringLiteral("Import Markers"));

    // Files that give nothing say so and change nothing.
    session.setActiveItem(item);
    QFile broken(path(QStringLiteral("broken.wav")));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not audio at all");
    broken.close();
    const QString late = makeWave(QStringLiteral("late.wav"), 4.0, 44100, 1);
    // 154350 / 44100 = 3.5 s, inside its own 4 s file but past the 2 s of the open one, so nothing
    // is left to import.
    appendCues(late, {{154350, 0, "3.5 s", ""}});
    const struct {
        QString file;
        QString notice;
    } refusals[] = {
        {path(QStringLiteral("broken.wav")), QStringLiteral("\"broken.wav\" cannot be read: ")},
        {makeWave(QStringLiteral("plain.wav"), 1.0, 44100, 1), QStringLiteral("\"plain.wav\" has no markers.")},
        {late, QStringLiteral("None of the markers of \"late.wav\" lie inside this file.")},
        {QString(), QString()}, // the chooser cancelled
    };
    for (const auto &refusal : refusals) {
        SCOPED_TRACE(refusal.file.toStdString());
        notices.clear();
        // An empty queue is how the chooser reports a cancel, and then there must be no notice.
        modal.files = refusal.file.isEmpty() ? QStringList() : QStringList{refusal.file};
        panel.importMarkers();
        ASSERT_TRUE(session.jobQueue()->waitForIdle(10000));
        if (refusal.notice.isEmpty()) {
            EXPECT_TRUE(notices.isEmpty());
        } else {
            ASSERT_EQ(notices.size(), 1);
            // Compared by its beginning, because the reason given for the broken file follows the
            // fixed text.
            EXPECT_TRUE(notices[0].startsWith(refusal.notice)) << notices[0].toStdString();
            EXPECT_GT(notices[0].size(), refusal.notice.size() - 1);
        }
        EXPECT_TRUE(doc->data()->markers.isEmpty());
        // A refused import must not leave an empty step in the history.
        EXPECT_EQ(doc->historyIndex(), 0);
    }
}

TEST_F(MarkerTransferTest, RangeMarkersBecomeFilesNamedByTheTemplateAndNeverReplaceOne)
{
    ASSERT_TRUE(test::haveTool("soxi"));
    services::WaveItem *item = openWave(makeWave(QStringLiteral("Take.wav"), 2.0, 48000));
    ASSERT_NE(item, nullptr);
    model::WaveDocument *doc = item->document();
    // The cue "Hit" stands between the two ranges to show that it is neither exported nor counted:
    // "Verse" gets index 02, not 03.
    for (const model::Marker &m : {marker(0, 24000, "Intro"), marker(30000, 0, "Hit"), marker(48000, 48000, "Verse")})
        ASSERT_NE(doc->addMarker(m), 0u);

    QObject parent;
    MarkersPanel panel(&parent);
    panel.attach(services());
    auto *table = panel.widget()->findChild<QTableWidget *>(QStringLiteral("markersTable"));
    const QString folder = path(QStringLiteral("ranges"));

    struct Seen {
        QString summary;
        QString templateText;
        QString folder;
        QString example;
    };
    Seen seen;
    // Builds an answer for the export dialog. The inner function copies its arguments, since it
    // runs after fill has returned, and refers to seen, which lives as long as the test.
    const auto fill = [&seen](const QString &nameTemplate, const QString &folderText, bool browse) {
        return [&seen, nameTemplate, folderText, browse](QDialog *dialog) {
            EXPECT_EQ(dialog->objectName(), QStringLiteral("markersExportDialog"));
            EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Export Ranges as Files"));
            auto *templateEdit = dialog->findChild<QLineEdit *>(QStringLiteral("markersExportTemplate"));
            auto *folderEdit = dialog->findChild<QLineEdit *>(QStringLiteral("markersExportFolder"));
            auto *format = dialog->findChild<QComboBox *>(QStringLiteral("markersExportFormat"));
            // Read before any field is changed, so it holds what the dialog offers by itself; the
            // example is taken after the edits.
            seen = {dialog->findChild<QLabel *>(QStringLiteral("markersExportSummary"))->text(), templateEdit->text(),
                    folderEdit->text(), QString()};
            EXPECT_GE(format->findData(QStringLiteral("wav")), 0);
            // Chosen by the stored value, so neither the order nor the wording of the list
            // matters.
            format->setCurrentIndex(format->findData(QStringLiteral("wav")));
            templateEdit->setText(nameTemplate);
            // The Browse button asks the file chooser hook, so the folder comes from modal.files.
            // The click is handled before the example is read.
            if (browse)
                QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("markersExportBrowse")), Qt::LeftButton);
            else
                folderEdit->setText(folderText);
            seen.example = dialog->findChild<QLabel *>(QStringLiteral("markersExportExample"))->text();
            // Accepts without pressing the dialog's own button, so exportRanges itself has to
            // reject bad entries. The cases further down without a folder or a template depend on
            // this.
            return int(QDialog::Accepted);
        };
    };

    // No selection: every range marker, the cue none.
    modal.onDialog = fill(QStringLiteral("{name}_{index:2}_{marker}"), QDir::toNativeSeparators(folder), false);
    panel.exportRanges();
    waitIdle();
    EXPECT_EQ(seen.summary, QStringLiteral("Every range marker becomes a file."));
    EXPECT_EQ(seen.templateText, QStringLiteral("{name}_{marker}"));
    EXPECT_EQ(seen.folder, QDir::toNativeSeparators(item->folder()));
    // The example shows the first range: {index:2} is the number padded to two digits, here 01.
    EXPECT_EQ(seen.example, QStringLiteral("Take_01_Intro.wav"));
    EXPECT_EQ(notices, QStringList{QStringLiteral("The ranges were exported to %1.").arg(QDir::toNativeSeparators(folder))});
    EXPECT_EQ(QDir(folder).entryList(QDir::Files),
              (QStringList{QStringLiteral("Take_01_Intro.wav"), QStringLiteral("Take_02_Verse.wav")}));
    services::Preferences *prefs = session.preferences();
    // A successful export stores its entries; the next dialog is expected to start with them.
    EXPECT_EQ(prefs->value(QStringLiteral("panels/markers/exportTemplate")).toString(),
              QStringLiteral("{name}_{index:2}_{marker}"));
    EXPECT_EQ(prefs->value(QStringLiteral("panels/markers/exportFolder")).toString(), folder);
    EXPECT_EQ(prefs->value(QStringLiteral("panels/markers/exportFormat")).toString(), QStringLiteral("wav"));

    // Both ranges selected (and the cue, which counts for nothing), the folder browsed to:
    // the names are taken already, so each file gets one of its own.
    table->selectAll();
    notices.clear();
    modal.files = {folder};
    modal.onDialog = fill(QStringLiteral("{name}_{index:2}_{marker}"), QString(), true);
    // Both names exist from the first run, so the new files get " (2)" before the suffix and the
    // old ones stay.
    panel.exportRanges();
    waitIdle();
    EXPECT_EQ(seen.summary, QStringLiteral("2 selected ranges become files."));
    EXPECT_EQ(seen.templateText, QStringLiteral("{name}_{index:2}_{marker}"));
    EXPECT_EQ(seen.folder, QDir::toNativeSeparators(folder));
    ASSERT_EQ(modal.fileAsks.size(), 1);
    EXPECT_EQ(modal.fileAsks[0].mode, QStringLiteral("folder"));
    EXPECT_EQ(modal.fileAsks[0].title, QStringLiteral("Export Folder"));
    EXPECT_EQ(notices.size(), 1);

    // The lengths are those of the markers in frames, 24000 and 48000, as soxi -s counts samples
    // per channel. The new copies must match the first ones.
    const struct {
        const char *name;
        const char *samples;
    } files[] = {
        {"Take_01_Intro.wav", "24000"},
        {"Take_01_Intro (2).wav", "24000"},
        {"Take_02_Verse.wav", "48000"},
        {"Take_02_Verse (2).wav", "48000"},
    };
    QStringList names;
    for (const auto &file : files)
        names.append(QString::fromLatin1(file.name));
    // The table above goes by range, but the folder is listed by name, where a space comes before
    // a dot: "Take_01_Intro (2).wav" precedes "Take_01_Intro.wav".
    names.sort();
    EXPECT_EQ(QDir(folder).entryList(QDir::Files, QDir::Name), names);
    for (const auto &file : files) {
        SCOPED_TRACE(file.name);
        const QString written = QDir(folder).filePath(QString::fromLatin1(file.name));
        EXPECT_EQ(soxi("-s", written), QString::fromLatin1(file.samples));
        EXPECT_EQ(soxi("-r", written), QStringLiteral("48000"));
        EXPECT_EQ(soxi("-c", written), QStringLiteral("2"));
        EXPECT_EQ(soxi("-t", written), QStringLiteral("wav"));
    }

    // A template of nothing known names a file "untitled"; without a folder nothing is
    // written and nothing stored.
    table->clearSelection();
    notices.clear();
    modal.onDialog = fill(QStringLiteral("{foo}"), QString(), false);
    panel.exportRanges();
    waitIdle();
    EXPECT_EQ(seen.example, QStringLiteral("untitled.wav"));
    EXPECT_EQ(notices, QStringList{QStringLiteral("Choose a folder and a format.")});
    // Still the four files of the two runs before, and the stored template is still the earlier
    // one.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 4);
    EXPECT_EQ(prefs->value(QStringLiteral("panels/markers/exportTemplate")).toString(),
              QStringLiteral("{name}_{index:2}_{marker}"));
    notices.clear();
    // Blanks alone count as no template. The refusal comes within the call, so there are no jobs
    // to wait for.
    modal.onDialog = fill(QStringLiteral("   "), QDir::toNativeSeparators(folder), false);
    panel.exportRanges();
    EXPECT_EQ(notices, QStringList{QStringLiteral("Give the files a name template.")});
    modal.onDialog = [](QDialog *) { return int(QDialog::Rejected); };
    notices.clear();
    panel.exportRanges();
    EXPECT_TRUE(notices.isEmpty());

    // Export pressed without a folder, then without a template, as a user does: the dialog
    // stays open each time with what was typed and says why; the entries mended, it exports
    // by the template as edited.
    const QString mended = path(QStringLiteral("mended"));
    ASSERT_TRUE(QDir().mkpath(mended));
    notices.clear();
    QStringList seenOpen;
    // Captures by reference, which works because the dialog runs inside exportRanges below, while
    // these variables exist.
    modal.onDialog = [&](QDialog *dialog) {
        auto *templateEdit = dialog->findChild<QLineEdit *>(QStringLiteral("markersExportTemplate"));
        auto *folderEdit = dialog->findChild<QLineEdit *>(QStringLiteral("markersExportFolder"));
        auto *ok = dialog->findChild<QPushButton *>(QStringLiteral("dialogOk"));
        // Presses the real button, so the dialog's own checks run, unlike in fill. The result is
        // not Accepted as long as the dialog refuses.
        const auto press = [&] {
            ok->click();
            return dialog->result();
        };
        templateEdit->setText(QStringLiteral("{marker}_{index:2}"));
        folderEdit->clear();
        EXPECT_NE(press(), int(QDialog::Accepted));
        // Noted after the refusal, to show that the fields keep what was typed: template, a bar,
        // then the folder.
        seenOpen << templateEdit->text() + QLatin1Char('|') + folderEdit->text();
        folderEdit->setText(QDir::toNativeSeparators(mended));
        templateEdit->setText(QStringLiteral("  "));
        EXPECT_NE(press(), int(QDialog::Accepted));
        seenOpen << templateEdit->text() + QLatin1Char('|') + folderEdit->text();
        templateEdit->setText(QStringLiteral("{marker}_{index:2}"));
        // With both entries filled in, the third press is the one that closes the dialog as
        // accepted.
        return press();
    };
    panel.exportRanges();
    waitIdle();
    EXPECT_EQ(seenOpen, (QStringList{QStringLiteral("{marker}_{index:2}|"),
                                     QStringLiteral("  |") + QDir::toNativeSeparators(mended)}));
    // One notice for each refused press, in order, then the one for the finished export.
    EXPECT_EQ(notices, (QStringList{QStringLiteral("Choose a folder and a format."),
                                    QStringLiteral("Give the files a name template."),
                                    QStringLiteral("The ranges were exported to %1.").arg(QDir::toNativeSeparators(mended))}));
    // The names follow the template as last edited, {marker}_{index:2}, and not the one the dialog
    // opened with.
    EXPECT_EQ(QDir(mended).entryList(QDir::Files, QDir::Name),
              (QStringList{QStringLiteral("Intro_01.wav"), QStringLiteral("Verse_02.wav")}));
    EXPECT_EQ(prefs->value(QStringLiteral("panels/markers/exportTemplate")).toString(), QStringLiteral("{marker}_{index:2}"));
}
