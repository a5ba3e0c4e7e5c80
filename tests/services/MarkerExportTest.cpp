/*
 * Checks how markers become files: first the naming rules by themselves, then whole exports
 * through a session. Each range marker yields a file cut from the open document, named by
 * expanding a template and cleaning the result. The export tests start a job with exportMarkers,
 * let the fixture wait for it and then inspect the folder. Refused exports start no job and leave
 * their reason in the session's last result.
 */
#include "services/Session.h"

#include "services/NameTemplate.h"

#include "SessionFixture.h"

#include <QDate>
#include <QTime>

using namespace cv;
using namespace cv::services;
using cv::test::SessionFixture;

namespace {

// A length of 0 makes a point marker, which gets no file of its own. An empty name is left for the
// export to replace.
core::Id addMarker(WaveItem *item, core::Frames start, core::Frames length, const QString &name)
{
    model::Marker marker;
    marker.start = start;
    marker.length = length;
    marker.name = name;
    return item->document()->addMarker(marker);
}

// Sorted by name, so expected lists follow the alphabet and not the order of the markers.
QStringList writtenNames(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files, QDir::Name);
}

} // namespace

// Covers template expansion and the file name rule it shares with names from outside.
TEST(MarkerExport, NameTemplates)
{
    // The slash in "A/B" must not reach the file system as a folder separator, and the given date
    // has to win over the built-in one.
    const QHash<QString, QString> values{{QStringLiteral("name"), QStringLiteral("Interview")},
                                         {QStringLiteral("marker"), QStringLiteral("A/B")},
                                         {QStringLiteral("date"), QStringLiteral("given")}};
    const QString today = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
    struct Case {
        const char *pattern;
        const QHash<QString, QString> *values;
        int index;
        QString expected;
    };
    // Keys ignore case, and unknown ones expand to nothing. An index width pads but never cuts:
    // {index:20} shows all ten digits of 1234567890. Padding stops at nine digits, so a width of
    // 40 turns 1 into 000000001. Characters not allowed in file names become underscores, outer
    // spaces and dots go, and an empty remainder becomes "untitled".
    const Case cases[] = {
        {"{name}_{marker}", &values, 1, QStringLiteral("Interview_A_B")},
        {"{index:3}-{name}", &values, 7, QStringLiteral("007-Interview")},
        {"{INDEX:3}-{Name}", &values, 12, QStringLiteral("012-Interview")},
        {"{index}", &values, 12, QStringLiteral("12")},
        {"{index:0000000000000000000040}", &values, 1, QStringLiteral("000000001")},
        {"{index:20}", &values, 1234567890, QStringLiteral("1234567890")},
        {"{date}", &values, 1, QStringLiteral("given")},
        {"{date}", nullptr, 1, today},
        {"{unknown}x{}y{ name }", &values, 1, QStringLiteral("x{}y{ name }")}, // only letters make a key
        {" . . ", &values, 1, QStringLiteral("untitled")},
        {"", nullptr, 0, QStringLiteral("untitled")},
        {"a:b*c?d\"e<f>g|h\\i\tj", nullptr, 0, QStringLiteral("a_b_c_d_e_f_g_h_i_j")},
        {"  My: Set. ", nullptr, 0, QStringLiteral("My_ Set")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(expandNameTemplate(QString::fromLatin1(c.pattern), c.values, c.index), c.expected);
    }
    // Just the length is compared, since the clock moves on between two readings.
    EXPECT_EQ(expandNameTemplate(QStringLiteral("{time}"), nullptr, 0).size(), 6);
    // A name from outside is cleaned by the same rule, its braces kept.
    // Nothing left gives the caller's stand-in, or nothing.
    EXPECT_EQ(safeFileName(QStringLiteral("{index} a/b\x1f . ")), QStringLiteral("{index} a_b_"));
    EXPECT_EQ(safeFileName(QStringLiteral(" .. ")), QString());
    EXPECT_EQ(safeFileName(QStringLiteral(" .. "), QStringLiteral("Recording")), QStringLiteral("Recording"));
    // Both control characters, 7F and 9B, turn into one underscore each, while the final dot is
    // dropped.
    EXPECT_EQ(safeFileName(QStringLiteral("a\x7f") + QChar(0x9b) + QStringLiteral("b.")), QStringLiteral("a__b"));
    // A leading dot would hide the file.
    EXPECT_EQ(safeFileName(QStringLiteral(" ..mix v1.2")), QStringLiteral("mix v1.2"));
}

// Exports one set of markers three times into the same folder, with two templates.
TEST(MarkerExport, OneFilePerRangeMarker)
{
    SessionFixture f;
    Session &s = *f.session;
    WaveItem *item = f.openWave(f.wav(QStringLiteral("Interview.wav"), 2, 48000, 48000));
    addMarker(item, 1000, 4000, QStringLiteral("Intro"));
    addMarker(item, 2000, 500, QStringLiteral("Inside"));
    addMarker(item, 30000, 0, QStringLiteral("Point"));
    // The fourth marker but the third range, so its file is called "Marker 3": the point marker
    // takes no number.
    addMarker(item, 40000, 2000, QString());
    const QString out = f.file(QStringLiteral("out"));

    MarkerExportSpec spec;
    spec.folder = out;
    ASSERT_TRUE(f.finish(s.exportMarkers(item, spec)).ok);
    EXPECT_EQ(writtenNames(out), (QStringList{QStringLiteral("Interview_Inside.wav"), QStringLiteral("Interview_Intro.wav"),
                                              QStringLiteral("Interview_Marker 3.wav")}));
    const core::AudioBuffer intro = cv::test::readFile(QDir(out).filePath(QStringLiteral("Interview_Intro.wav")));
    ASSERT_EQ(intro.frames, 4000);
    // The range starts at frame 1000, so frame 10 of the file is frame 1010 of the source.
    // Dividing by 32768 scales the 16-bit value to a float.
    EXPECT_FLOAT_EQ(intro.channel(1)[10], float(cv::test::rampSample(1, 1010)) / 32768.0f);
    // The inner marker is a cue of the outer file; the marker itself is not.
    EXPECT_EQ(cv::test::wavCues(cv::test::readFileBytes(QDir(out).filePath(QStringLiteral("Interview_Intro.wav")))),
              (QList<QPair<quint32, QByteArray>>{{1000, "Inside"}}));

    // Numbered names, again without overwriting: the next free name.
    spec.nameTemplate = QStringLiteral("{INDEX:3}-{name}");
    ASSERT_TRUE(f.finish(s.exportMarkers(item, spec)).ok);
    EXPECT_TRUE(writtenNames(out).contains(QStringLiteral("001-Interview.wav")));
    EXPECT_TRUE(writtenNames(out).contains(QStringLiteral("003-Interview.wav")));
    ASSERT_TRUE(f.finish(s.exportMarkers(item, spec)).ok);
    EXPECT_TRUE(writtenNames(out).contains(QStringLiteral("001-Interview (2).wav")));
    // Three ranges in each of three runs, and nothing was replaced.
    EXPECT_EQ(writtenNames(out).size(), 9);
}

// Overwriting may replace files from before the export, but not a file open in the session nor one
// written by the same run.
TEST(MarkerExport, OverwritingNeverTouchesOpenFiles)
{
    SessionFixture f;
    Session &s = *f.session;
    WaveItem *item = f.openWave(f.wav(QStringLiteral("take.wav"), 1, 48000, 9600));
    // Two markers with the same name lead to the same target within one run.
    addMarker(item, 0, 100, QStringLiteral("same"));
    addMarker(item, 200, 100, QStringLiteral("same"));
    addMarker(item, 400, 100, QStringLiteral("open"));
    const QString out = f.file(QStringLiteral("out"));
    // Created up front because both files below are placed in it.
    QDir().mkpath(out);
    const QString existing = f.wav(QStringLiteral("out/take_same.wav"), 1, 48000, 10);
    WaveItem *open = f.openWave(f.wav(QStringLiteral("out/take_open.wav"), 1, 48000, 10));
    ASSERT_NE(open, nullptr);

    MarkerExportSpec spec;
    spec.folder = out;
    spec.overwrite = true;
    ASSERT_TRUE(f.finish(s.exportMarkers(item, spec)).ok);
    // The first "same" replaces the existing file and the second moves to "(2)" so as not to
    // destroy the first. The "open" marker moves aside as well, because its target is open.
    EXPECT_EQ(writtenNames(out), (QStringList{QStringLiteral("take_open (2).wav"), QStringLiteral("take_open.wav"),
                                              QStringLiteral("take_same (2).wav"), QStringLiteral("take_same.wav")}));
    // It had 10 frames before, so 100 proves that it was replaced.
    EXPECT_EQ(cv::test::readFile(existing).frames, 100);
    EXPECT_EQ(open->document()->length(), 10);
    EXPECT_EQ(cv::test::readFile(f.file(QStringLiteral("out/take_open.wav"))).frames, 10);

    struct Refusal {
        MarkerExportSpec spec;
        QString message;
    };
    MarkerExportSpec noFolder;
    MarkerExportSpec noFormat;
    noFormat.folder = out;
    noFormat.format.format.clear();
    MarkerExportSpec points;
    points.folder = out;
    // Matches none of the markers, so the selection is empty although the document has ranges.
    points.markerIds = {999};
    for (const Refusal &r : {Refusal{noFolder, QStringLiteral("Choose a folder and a format.")},
                             Refusal{noFormat, QStringLiteral("Choose a folder and a format.")},
                             Refusal{points, QStringLiteral("There are no range markers to export.")}}) {
        SCOPED_TRACE(r.message.toStdString());
        // 0 stands for no job, so there is nothing to wait for and the message can be read at
        // once.
        EXPECT_EQ(s.exportMarkers(item, r.spec), 0);
        EXPECT_EQ(s.lastResult().message, r.message);
    }
    // The missing document is reported even though the specification itself is complete.
    EXPECT_EQ(s.exportMarkers(nullptr, spec), 0);
    EXPECT_EQ(s.lastResult().message, QStringLiteral("No audio file is open."));
}
