/*
 * Runs the item tools, from opening and creating to saving, exporting, closing and undoing,
 * through a headless session and compares their JSON answers and refusal texts with exact
 * expectations. Setup steps go through ok(), which hands back the answer's JSON, while refusals go
 * through call(), whose result carries the message. Handles such as w1 and s1 follow from the
 * order in which a test opens things, so moving a setup step changes what later arguments refer
 * to. Where JSON is not enough, the tests look at the same items through services() or Access.
 * Facts about audio data are checked against sox and ffprobe, and those tests are skipped when the
 * programs are missing.
 */
#include "HeadlessTestSupport.h"

#include "support/ExternalTools.h"
#include "headless/ResultJson.h"
#include "headless/ToolCatalogue.h"
#include "headless/ToolSchema.h"
#include "media/AudioReader.h"
#include "model/ModelFile.h"
#include "model/Session.h"
#include "model/WaveDocument.h"
#include "services/EffectApplier.h"
#include "services/ExportSettings.h"

#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

using namespace cv;
using namespace cv::headless;
using Access = HeadlessSessionTestAccess;

namespace {

// Adds two helpers to the shared fixture: a text snapshot that is compared before and after
// refused calls, and the list of export formats as the messages spell it.
class ItemToolsTest : public test::HeadlessFixture
{
protected:
    // Everything a refused call must leave as it was: what is open (with lengths and
    // modified flags), every history, and the files on disk. (Naming an item makes it the
    // active one, even when the call then fails.)
    std::string state()
    {
        // The snapshot starts from the public listing, so a file opened or closed by mistake shows
        // up as a changed list. The export formats are dropped because they describe the computer
        // and not the open items.
        QJsonObject listed = ok("list_open");
        listed.remove("export_formats");
        listed.remove("active");
        std::string text = test::compact(listed);
        // The listing alone would miss an edit that keeps the length of an already modified file.
        // The revision number and the undo text catch it, since an edit moves at least the history
        // on.
        for (services::WaveItem *item : services().waveItems()) {
            text.append(" ").append(std::to_string(item->document()->revision())).append("/").append(item->document()->undoText().toStdString());
        }
        for (services::SessionItem *item : services().sessionItems())
            text.append(" ").append(std::to_string(item->session()->data()->revision)).append("/").append(item->session()->undoText().toStdString());
        return text + " " + filesOnDisk().join(',').toStdString();
    }

    // The list is built from the formats the services report, in their order, so the expected
    // messages stay right on a computer that can write more or fewer formats.
    static QString formatList()
    {
        QStringList ids;
        for (const media::ExportFormat &format : services::exportFormats())
            ids.append(format.id);
        return joinList(ids);
    }
};

} // namespace

// Every wrong argument of the item tools has its own message, and the call changes
// nothing: nothing opened, closed, edited, activated or written.
TEST_F(ItemToolsTest, ArgumentMessages)
{
    // The files on disk are made before anything is opened, and each stands for one kind of wrong
    // path. Take, other and edited are real audio; the default length is 4800 frames at 48000 Hz,
    // which is where the "4800 frames, 0.1 s" in the range messages comes from.
    const QString take = makeWav("take.wav");
    const QString other = makeWav("other.wav");
    // The cases need this file to exist under a session's extension; none of them expects it to
    // load, so an empty JSON object is enough.
    const QString song = filePath("song.cvaudio");
    ASSERT_TRUE(test::writeFileBytes(song, "{}"));
    const QString text = filePath("notes.txt");
    ASSERT_TRUE(test::writeFileBytes(text, "not audio"));
    const QString fresh = filePath("fresh.wav");
    // The folder's name ends in .wav so that the format can be told from it. The refusal then has
    // to come from its being a folder, not from an unknown extension.
    const QString folder = filePath("takes.wav");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString pipe = filePath("live.wav");
    // Opening a pipe for reading waits until something writes to it. The tool therefore has to see
    // what kind of file it is before it opens it, or this test would hang instead of failing.
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const QString isFolder = QDir::toNativeSeparators(folder) + " is a folder: give the path of a file to write.";
    // The order of these four calls fixes the handles used in the table: w1 has a path and no
    // changes, w2 was never saved and is empty, w3 will carry an edit, and s1 is the session.
    ok("open_file", QJsonObject{{"path", take}});                // w1
    ok("new_file", "{\"name\": \"Sketch\"}");                    // w2
    ok("open_file", QJsonObject{{"path", makeWav("edited.wav")}}); // w3, changed below
    ok("new_session", "{\"name\": \"Mix\"}");                    // s1
    // Storing one template gives the refusal for "Vocal" something to list. It also shows that
    // template names are matched by letter case, because "vocal" exists and "Vocal" is still not
    // found.
    ASSERT_TRUE(services().saveAsTemplate(services().sessionItems().front(), "vocal").ok);
    QString error;
    services::WaveItem *edited = Access::resolveFile(session(), {{"file", "w3"}}, &error);
    // The edit marks w3 as modified, which the close cases need, and gives it one step to undo but
    // nothing to redo. It goes to the document directly, so no tool under test is involved in the
    // setup.
    ASSERT_TRUE(edited && edited->document()->insertSilence(0, 100));
    // The table starts with the session active. Cases that need a certain file or session name it
    // in their arguments, so they do not depend on what an earlier case left active.
    services().setActiveItem(services().sessionItems().front());

    // Both format messages end in the list of this computer's formats, so they are put together
    // here at run time. The first is for a format that was given but is unknown, the second for a
    // path whose extension tells nothing.
    const QString notFormat = QStringLiteral("\"ogg_nope\" is not a format this computer can write. Formats: %1.").arg(formatList());
    const QString noFormat = QStringLiteral("No export format is known for \"out.xyz\". Give \"format\": one of %1.").arg(formatList());
    // This hint follows the message about a time that cannot be read. The case for it passes the
    // string "0", which is refused although the number 0 would be a frame position.
    const QString timeHint = QStringLiteral(" Times are frames (a number), \"12.5s\", \"250ms\", \"48000smp\", "
                                            "\"1:02.500\", \"start\", \"end\" or a marker name.");
    // The message is a QString and not a literal because many of the texts contain paths of the
    // test's own folder, written with the platform's separators.
    struct Case {
        const char *tool;
        QJsonObject args;
        QString message;
    };
    // Several cases hold two mistakes, or a mistake and a valid option, to pin down which check
    // speaks first. A session file given to open_file is refused for its kind before a bad "raw"
    // is looked at, and 40 bits is out of range even though "float" would set the depth to 32. The
    // channel count 1e30 fits no int, so it has to be compared as a double before it is converted.
    // Closing with "all" names the changed file and must leave the unchanged ones open too.
    const Case cases[] = {
        {"open_file", {{"path", ""}}, "\"path\" is needed."},
        // A path that is no text is said as such, as export_file says it.
        {"open_file", {{"path", 5}}, "\"path\" of open_file must be a string."},
        {"open_session", {{"path", QJsonArray{take}}}, "\"path\" of open_session must be a string."},
        {"open_file", {{"path", folder}}, "Cannot open \"" + QDir::toNativeSeparators(folder) + "\": it is a folder, not a file."},
        {"open_file", {{"path", pipe}},
         "Cannot open \"" + QDir::toNativeSeparators(pipe) + "\": it is a pipe or a device, not a file."},
        {"open_file", {{"path", filePath("missing.wav")}}, "There is no file at " + QDir::toNativeSeparators(filePath("missing.wav"))},
        {"open_session", {{"path", take}}, "take.wav is not a session file (.cvaudio): use open_file for audio."},
        {"open_file", {{"path", song}}, "song.cvaudio is a multitrack session: use open_session."},
        {"open_file", {{"path", song}, {"raw", 5}}, "song.cvaudio is a multitrack session: use open_session."},
        {"open_session", {{"path", song}, {"raw", QJsonObject()}},
         "Unknown key \"raw\" in open_session. Accepted keys: path."},
        {"open_file", {{"path", take}, {"raw", "s16"}},
         "\"raw\" must be an object: {sample_rate, channel_count, encoding, byte_order, offset}."},
        {"open_file", {{"path", take}, {"raw", QJsonObject{{"rate", 8000}}}},
         "Unknown key \"rate\" in \"raw\". Accepted keys: sample_rate, channel_count, encoding, byte_order, offset."},
        {"open_file", {{"path", take}, {"raw", QJsonObject{{"offset", -1}}}},
         "\"offset\" of \"raw\" must be between 0 and 9000000000000000 (got -1)."},
        {"open_file", {{"path", take}, {"raw", QJsonObject{{"encoding", "s12"}}}},
         "\"encoding\" of \"raw\" must be one of: u8, s8, s16, s24, s32, f32, f64, alaw, mulaw."},
        {"open_file", {{"path", take}, {"raw", QJsonObject{{"channel_count", 1e30}}}},
         "\"channel_count\" of \"raw\" must be between 1 and 8 (got 1e+30)."},
        {"open_file", {{"path", take}, {"raw", QJsonObject{{"sample_rate", -2147483648.0}}}},
         "\"sample_rate\" of \"raw\" must be between 8000 and 192000 (got -2147483648)."},
        {"new_file", {{"bits", 12}}, "\"bits\" must be 8, 16, 24 or 32."},
        {"new_file", {{"bits", 40}, {"float", true}}, "\"bits\" of new_file must be between 8 and 32 (got 40)."},
        {"new_file", {{"name", 5}}, "\"name\" of new_file must be a string."},
        {"new_file", {{"channel_count", 9}}, "\"channel_count\" of new_file must be between 1 and 8 (got 9)."},
        {"new_file", {{"float", "yes"}}, "\"float\" of new_file must be true or false."},
        {"new_session", {{"bits", 8}}, "\"bits\" of new_session must be between 16 and 32 (got 8)."},
        {"new_session", {{"bits", 20}}, "\"bits\" must be 16, 24 or 32."},
        {"new_session", {{"template", "Vocal"}}, "There is no session template \"Vocal\". Templates: vocal."},
        {"new_session", {{"master", "quad"}}, "\"master\" of new_session must be one of: mono, stereo, 5.1."},
        {"new_session", {{"tracks", 257}}, "\"tracks\" of new_session must be between 0 and 256 (got 257)."},
        {"file_info", {{"path", filePath("nope.wav")}}, "There is no file at " + QDir::toNativeSeparators(filePath("nope.wav"))},
        {"file_info", {{"file", "w9"}}, "There is no open audio file \"w9\" (list_open shows what is open)."},
        {"save", {{"all", true}, {"file", "w1"}}, "\"all\" saves everything as it is: it takes no other argument."},
        {"save", {{"all", 1}}, "\"all\" of save must be true or false."},
        {"save", {{"file", "w1"}, {"all", false}},
         "Export options need \"path\" (Save As); without it the file is saved in its own format."},
        {"save", {{"file", "w1"}, {"bits", 16}},
         "Export options need \"path\" (Save As); without it the file is saved in its own format."},
        {"save", {{"file", "w2"}}, "Sketch has never been saved: give \"path\"."},
        {"save", {{"session", "s1"}, {"path", filePath("mix.wav")}}, "A session is saved as a .cvaudio file."},
        {"save", {{"session", "s1"}, {"path", filePath("mix.cvaudio")}, {"format", "wav"}},
         "Unknown key \"format\" in save of a session. Accepted keys: session, path, copy_media, overwrite."},
        {"save", {{"session", "s1"}, {"path", song}},
         QDir::toNativeSeparators(song) + " exists already: pass \"overwrite\": true to replace it."},
        {"save", {{"file", "w1"}, {"copy_media", true}}, "\"copy_media\" belongs to saving a session."},
        {"save", {{"file", "w1"}, {"path", other}},
         QDir::toNativeSeparators(other) + " exists already: pass \"overwrite\": true to replace it."},
        {"save", {{"file", "w1"}, {"path", filePath("out.xyz")}}, noFormat},
        {"save", {{"file", "w1"}, {"path", folder}}, isFolder},
        {"save", {{"file", "w1"}, {"path", folder}, {"overwrite", true}}, isFolder},
        {"save", {{"file", "w1"}, {"path", 7}}, "\"path\" of save must be a string."},
        {"export_file", {{"file", "w1"}, {"path", take}, {"overwrite", true}},
         "That is the file the document is open from: use save to write over it."},
        {"export_file", {{"file", "w1"}, {"path", other}},
         QDir::toNativeSeparators(other) + " exists already: pass \"overwrite\": true to replace it."},
        {"export_file", {{"file", "w1"}, {"path", fresh}, {"range", QJsonArray{0, 0}}}, "\"range\" is empty."},
        {"export_file", {{"file", "w1"}, {"path", folder}}, isFolder},
        {"export_file", {{"file", "w1"}, {"path", folder}, {"overwrite", true}}, isFolder},
        // A range past the end is refused as select refuses it, never cut to the file.
        {"export_file", {{"file", "w1"}, {"path", fresh}, {"range", QJsonArray{9999, 20000}}},
         "\"range\" reaches past the end of the file (4800 frames, 0.1 s)."},
        {"export_file", {{"file", "w1"}, {"path", fresh}, {"range", QJsonArray{0, 9e15}}},
         "\"range\" reaches past the end of the file (4800 frames, 0.1 s)."},
        {"export_file", {{"file", "w1"}, {"path", fresh}, {"range", "chorus"}},
         "\"range\": \"chorus\" is not a range. A range is [start, end], the name of a range marker, \"all\" or \"selection\"."},
        {"export_file", {{"file", "w1"}, {"path", fresh}, {"range", QJsonArray{"0", 5}}},
         "\"range\": \"0\" is not a time or a marker." + timeHint},
        {"export_file", {{"file", "w1"}, {"path", fresh}, {"bits", 24}, {"float", true}}, "\"float\" needs \"bits\": 32."},
        {"export_file", {{"file", "w1"}, {"path", fresh}, {"format", "ogg_nope"}, {"bits", 24}}, notFormat},
        {"export_file", {{"file", "w1"}, {"path", 5}}, "\"path\" of export_file must be a string."},
        {"export_file", {{"file", "w1"}, {"path", fresh}, {"overwrite", "yes"}}, "\"overwrite\" of export_file must be true or false."},
        {"export_file", {{"file", "Sketch"}, {"path", fresh}}, "There is no audio to export."},
        {"close", {{"file", "w3"}}, "edited.wav has unsaved changes: save it, or close with \"discard\": true."},
        {"close", {{"all", true}}, "edited.wav has unsaved changes: save it, or close with \"discard\": true."},
        {"close", {{"discard", 1}}, "\"discard\" of close must be true or false."},
        {"close", {{"session", "Mixdown"}}, "There is no open session \"Mixdown\" (list_open shows what is open)."},
        {"undo", {{"file", "w3"}, {"steps", 0}}, "\"steps\" of undo must be between 1 and 100000 (got 0)."},
        {"undo", {{"file", "w3"}, {"steps", 100001}}, "\"steps\" of undo must be between 1 and 100000 (got 100001)."},
        {"redo", {{"file", "w3"}, {"steps", 1.5}}, "\"steps\" of redo must be a whole number."},
        {"redo", {{"file", "w3"}}, "There is nothing to redo."},
        {"undo", {{"file", "w1"}}, "There is nothing to undo."},
    };
    // The snapshot is taken once, after the setup and before the first case. A case that does
    // change something therefore also fails the cases after it; the first failure in the output is
    // the one to look at.
    const std::string before = state();
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + test::compact(c.args));
        const HeadlessSession::Result result = call(c.tool, c.args);
        EXPECT_EQ(result.message.toStdString(), c.message.toStdString());
        // A refusal carries its message alone: no partly filled answer may come along with it.
        EXPECT_TRUE(result.json.isEmpty());
        EXPECT_EQ(state(), before);
    }
    // A text file is refused with the reader's reason or the generic one.
    const HeadlessSession::Result probed = call("file_info", QJsonObject{{"path", text}});
    EXPECT_FALSE(probed.ok());
    EXPECT_FALSE(call("open_file", QJsonObject{{"path", text}}).ok());
    EXPECT_EQ(state(), before);
}

// Opening answers the file's facts as another program reads them; the same file opened
// again is the same item.
// A file this user may not read is named by its path, as a missing file or a folder is.
// Root reads any file, so as root the calls run under another user's id.
TEST_F(ItemToolsTest, AFileThatCannotBeReadIsNamedByItsPath)
{
    const QString locked = makeWav("locked.wav");
    // Mode 0 takes the right to read from the owner as well, so an ordinary user running the tests
    // is refused without a change of id.
    ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0), 0);
    // The test's folder stays open to that user: only the file is closed to it.
    ASSERT_EQ(::chmod(QFile::encodeName(QFileInfo(locked).absolutePath()).constData(), 0711), 0);
    // The tail is the system's own text for a refused access, put after the path in the same form
    // as for a folder or a pipe.
    const QString expected = "Cannot open \"" + QDir::toNativeSeparators(locked) + "\": Permission denied.";
    const bool root = ::geteuid() == 0;
    // Runs one tool call without root's rights. Only the effective id is changed, so the process
    // may take id 0 back afterwards. That has to happen before the lambda returns, or the rest of
    // the test would run as the other user. The id checks use EXPECT because ASSERT returns
    // without a value, which a lambda that returns a string does not allow.
    const auto refused = [&](const char *tool, const QJsonObject &args) {
        if (root) {
            EXPECT_EQ(::seteuid(65534), 0);
        }
        const Result result = call(tool, args);
        if (root) {
            EXPECT_EQ(::seteuid(0), 0);
        }
        return result.message.toStdString();
    };
    EXPECT_EQ(refused("open_file", {{"path", locked}}), expected.toStdString());
    EXPECT_EQ(refused("file_info", {{"path", locked}}), expected.toStdString());
}

// A tone with known properties is made by sox, opened, and described by file_info once as an open
// item and once as a file on disk. The second description is compared field by field with
// ffprobe's.
TEST_F(ItemToolsTest, OpenFileFactsMatchProbes)
{
    if (!test::haveTool("sox") || !test::haveTool("ffprobe"))
        GTEST_SKIP() << "sox or ffprobe is not installed";
    const QString path = filePath("tone.wav");
    int code = -1;
    // 1.5 seconds at 44100 Hz make 66150 frames, the count expected in the answer below.
    test::runTool("sox", {"-n", "-r", "44100", "-c", "2", "-b", "24", path, "synth", "1.5", "sine", "440"}, &code);
    ASSERT_EQ(code, 0);

    const QJsonObject opened = ok("open_file", QJsonObject{{"path", path}});
    // The whole object is compared, so a missing or an additional key fails as well. QJsonObject
    // sorts its keys, which makes the order they are written in here irrelevant.
    EXPECT_EQ(test::compact(opened),
              test::compact(QJsonObject{{"handle", "w1"}, {"kind", "file"}, {"name", "tone.wav"}, {"modified", false},
                                        {"path", QDir::toNativeSeparators(path)}, {"sample_rate", 44100},
                                        {"channel_count", 2}, {"layout", "Stereo"}, {"bits", 24}, {"float", false},
                                        {"frames", 66150}, {"duration_seconds", 1.5}}));
    EXPECT_EQ(ok("open_file", QJsonObject{{"path", path}}).value("handle").toString().toStdString(), "w1");
    EXPECT_EQ(ok("list_open").value("files").toArray().size(), 1);

    // No argument is given, so the answer is about the one open file.
    const QJsonObject detail = ok("file_info");
    EXPECT_EQ(QJsonDocument(detail.value("channels").toArray()).toJson(QJsonDocument::Compact).toStdString(),
              "[\"L\",\"R\"]");
    // With nothing selected, the selection is a position: it has "at" and no start or end, and it
    // covers both channels.
    EXPECT_EQ(test::compact(detail.value("selection").toObject()),
              "{\"at\":0,\"at_seconds\":0,\"channels\":[\"L\",\"R\"]}");
    EXPECT_FALSE(detail.value("can_undo").toBool());
    EXPECT_EQ(detail.value("source").toObject().value("codec").toString().toStdString(), "pcm_s24le");

    // The file on disk, against ffprobe's view of it.
    const QByteArray probe = test::runTool("ffprobe", {"-v", "error", "-show_streams", "-show_format", "-of", "json", path}, &code);
    ASSERT_EQ(code, 0);
    const QJsonObject ff = QJsonDocument::fromJson(probe).object();
    const QJsonObject stream = ff.value("streams").toArray().at(0).toObject();
    // No item w7 exists. The call still succeeds, so a given "path" decides and "file" is not
    // looked up.
    const QJsonObject onDisk = ok("file_info", QJsonObject{{"path", path}, {"file", "w7"}});
    EXPECT_EQ(onDisk.value("codec").toString(), stream.value("codec_name").toString());
    EXPECT_EQ(onDisk.value("codec_name").toString(), stream.value("codec_long_name").toString());
    // ffprobe writes the sample rate, the duration and the file size as JSON strings but the
    // channel count and the bits as numbers, hence the different conversions.
    EXPECT_EQ(onDisk.value("sample_rate").toInt(), stream.value("sample_rate").toString().toInt());
    EXPECT_EQ(onDisk.value("channel_count").toInt(), stream.value("channels").toInt());
    // The duration is a decimal text, so its product with the rate can land just beside a whole
    // number. Rounding gives the frame count: 1.5 times 44100 is 66150.
    EXPECT_EQ(onDisk.value("frames").toInteger(),
              qRound64(stream.value("duration").toString().toDouble() * onDisk.value("sample_rate").toInt()));
    EXPECT_EQ(onDisk.value("bits").toInt(), stream.value("bits_per_sample").toInt());
    EXPECT_EQ(onDisk.value("file_size").toInteger(), ff.value("format").toObject().value("size").toString().toLongLong());
    EXPECT_EQ(onDisk.value("sample_format").toString().toStdString(), "24-bit PCM");
    EXPECT_EQ(onDisk.value("container").toString().toStdString(), "wav");
    EXPECT_TRUE(onDisk.value("frames_exact").toBool());
}

// Headerless PCM read with the given encoding, byte order and offset holds what sox reads
// from the same bytes.
TEST_F(ItemToolsTest, RawImportMatchesSox)
{
    if (!test::haveTool("sox"))
        GTEST_SKIP() << "sox is not installed";
    // Three bytes of header put the samples at an odd offset, so reading from the start of the
    // file would pair up the wrong bytes.
    QByteArray bytes("HDR");
    for (int i = 0; i < 1000; ++i) {
        // The values stay between -15000 and 14999, which fits 16 bits, and change from sample to
        // sample, so a shift or a swapped byte order shows. The first is -15000, or C568 in
        // hexadecimal, and is written as C5 and then 68.
        const qint16 sample = qint16((i * 97) % 30000 - 15000);
        bytes.append(char((sample >> 8) & 0xff)).append(char(sample & 0xff));
    }
    const QString raw = filePath("take.pcm");
    ASSERT_TRUE(test::writeFileBytes(raw, bytes));
    // The offset 3.9 counts as 3. Rounded up to 4 it would leave 1999 bytes, which is one byte
    // short of the 1000 frames expected below. The encoding is given in capitals and is accepted
    // as well.
    const QJsonObject opened = ok("open_file", QJsonObject{{"path", raw},
                                                           {"raw", QJsonObject{{"sample_rate", 8000},
                                                                               {"channel_count", 1},
                                                                               {"encoding", "S16"},
                                                                               {"byte_order", "big"},
                                                                               {"offset", 3.9}}}});
    EXPECT_EQ(opened.value("frames").toInteger(), 1000);
    EXPECT_EQ(opened.value("sample_rate").toInt(), 8000);
    // The item is named after the file without its extension and reports no path, unlike a file
    // opened in its own format.
    EXPECT_EQ(opened.value("name").toString().toStdString(), "take");
    EXPECT_FALSE(opened.contains("path"));

    const QString ours = filePath("ours.wav");
    // Dither would add noise to the samples and spoil the comparison of bytes, so it is switched
    // off.
    ok("export_file", QJsonObject{{"path", ours}, {"bits", 16}, {"dither", "None"}});
    const QString theirs = filePath("theirs.wav");
    const QString body = filePath("body.pcm");
    // The header is cut off here, so sox reads the samples from the first byte and the offset is
    // tested on our side alone.
    ASSERT_TRUE(test::writeFileBytes(body, bytes.mid(3)));
    int code = -1;
    test::runTool("sox", {"-t", "raw", "-r", "8000", "-e", "signed", "-b", "16", "-B", "-c", "1", body, theirs}, &code);
    ASSERT_EQ(code, 0);
    // The two programs may write different WAV headers, so the last 2000 bytes are compared: 1000
    // mono frames of two bytes each. This relies on both files ending with the sample data.
    EXPECT_EQ(test::readFileBytes(ours).right(2000), test::readFileBytes(theirs).right(2000));
}

// New items: defaults, the float rule and the track limit of the services.
TEST_F(ItemToolsTest, NewItems)
{
    // A new file has no "path" key, and its zero frames give a duration of 0.
    EXPECT_EQ(test::compact(ok("new_file")),
              test::compact(QJsonObject{{"handle", "w1"}, {"kind", "file"}, {"name", "Untitled 1"}, {"modified", false},
                                        {"sample_rate", 48000}, {"channel_count", 2}, {"layout", "Stereo"},
                                        {"bits", 24}, {"float", false}, {"frames", 0}, {"duration_seconds", 0}}));
    // Asking for float overrides the given 16 bits: the file gets 32 and the call is not refused.
    const QJsonObject floating = ok("new_file", "{\"bits\": 16, \"float\": true, \"channel_count\": 1, \"sample_rate\": 8000}");
    EXPECT_EQ(floating.value("bits").toInt(), 32);
    EXPECT_TRUE(floating.value("float").toBool());
    EXPECT_EQ(floating.value("layout").toString().toStdString(), "Mono");

    const QJsonObject plain = ok("new_session");
    EXPECT_EQ(plain.value("handle").toString().toStdString(), "s1");
    EXPECT_EQ(plain.value("master").toString().toStdString(), "Stereo");
    EXPECT_EQ(plain.value("bits").toInt(), 32);
    EXPECT_EQ(plain.value("duration").toInteger(), 0);
    EXPECT_EQ(services().sessionItems().at(0)->session()->data()->tracks.size(), 1);
    // 200 lies within the 0 to 256 the argument accepts, so the call succeeds, but the session
    // ends up with 129 entries in its track list. The limit is applied without a message, and
    // callers can't rely on getting the number they asked for.
    ok("new_session", "{\"tracks\": 200, \"master\": \"5.1\", \"name\": \"Big\"}");
    EXPECT_EQ(services().sessionItems().at(1)->session()->data()->tracks.size(), 129);
    EXPECT_EQ(ok("list_open").value("active").toString().toStdString(), "s2");
}

// With nothing open the lists are empty, nothing is active, and the formats are listed.
TEST_F(ItemToolsTest, ListOpenWithNothingOpen)
{
    const QJsonObject listed = ok("list_open");
    EXPECT_EQ(listed.value("files").toArray().size(), 0);
    EXPECT_EQ(listed.value("sessions").toArray().size(), 0);
    EXPECT_EQ(listed.value("noise_prints").toArray().size(), 0);
    // The key is left out altogether when nothing is active; it is not present with an empty
    // value.
    EXPECT_FALSE(listed.contains("active"));
    const QJsonArray formats = listed.value("export_formats").toArray();
    ASSERT_FALSE(formats.isEmpty());
    const QJsonObject wav = formats.at(0).toObject();
    EXPECT_EQ(wav.value("format").toString().toStdString(), "wav");
    EXPECT_TRUE(wav.value("stores_markers").toBool());
}

// Needs no session or files, so it does without the fixture and calls the conversion directly.
TEST(MarkerJson, PointsRangesAndRateZero)
{
    struct Case {
        model::Marker marker;
        int rate;
        const char *json;
    };
    // The numbers after the id are start and length. A length of 0 makes a point without "end";
    // otherwise the end is their sum, as 48000 and 96000 give 144000, or 3 seconds at 48000 Hz. An
    // empty description is left out. With a rate of 0 the frames are kept and the seconds are 0,
    // so nothing is divided by zero.
    const Case cases[] = {
        {{7, 24000, 0, "hit", model::MarkerType::Cue, ""}, 48000,
         R"({"id":7,"name":"hit","start":24000,"start_seconds":0.5,"type":"cue"})"},
        {{8, 48000, 96000, "verse", model::MarkerType::Subclip, "first"}, 48000,
         R"({"description":"first","end":144000,"end_seconds":3,"id":8,"name":"verse","start":48000,"start_seconds":1,"type":"subclip"})"},
        {{9, 100, 50, "x", model::MarkerType::CdTrack, ""}, 0,
         R"({"end":150,"end_seconds":0,"id":9,"name":"x","start":100,"start_seconds":0,"type":"cdTrack"})"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(test::compact(markerJson(c.marker, c.rate, model::markerTypeName(c.marker.type))), c.json);
    }
    // A number cast to the enum still has to give a usable type name, here "cue", and not an empty
    // text.
    EXPECT_EQ(model::markerTypeName(model::MarkerType(5)).toStdString(), "cue");
}

// Noise prints captured through the session are listed in capture order, each once; an id
// that holds no usable print is left out.
TEST_F(ItemToolsTest, ListsCapturedNoisePrints)
{
    // 9600 frames at 48000 Hz are 0.2 seconds of stereo, and the selection below covers them all.
    ok("open_file", QJsonObject{{"path", makeWav("hiss.wav", 2, 48000, 9600)}});
    QString error;
    services::WaveItem *item = Access::resolveFile(session(), {}, &error);
    ASSERT_TRUE(item) << error.toStdString();
    item->selection()->setRange({0, 9600});
    HeadlessSession::Result failure;
    // The capture is a job, so it is awaited before the document is asked for the print's id. An
    // id of 0 would mean that the document has none.
    ASSERT_TRUE(Access::awaitJob(session(), services().effectApplier()->captureNoisePrint(item), &failure))
        << failure.message.toStdString();
    const core::Id id = item->document()->data()->noisePrint;
    ASSERT_NE(id, 0u);
    // The first id is 1000 beyond the real one and has no print behind it, so it must not be
    // listed. Noting the real id twice must still give one entry.
    Access::noteNoisePrint(session(), id + 1000);
    Access::noteNoisePrint(session(), id);
    Access::noteNoisePrint(session(), id);

    const QString handle = QStringLiteral("np%1").arg(id);
    // The array is wrapped in an object on both sides because the compact helper is used with
    // objects here. The handle is "np" followed by the print's id, so an id of 5 would be listed
    // as np5.
    EXPECT_EQ(test::compact(QJsonObject{{"prints", ok("list_open").value("noise_prints")}}),
              test::compact(QJsonObject{{"prints", QJsonArray{QJsonObject{{"handle", handle},
                                                                          {"sample_rate", 48000},
                                                                          {"channel_count", 2},
                                                                          {"fft_size", 2048}}}}}));
    EXPECT_EQ(ok("file_info").value("noise_print").toString(), handle);
}
