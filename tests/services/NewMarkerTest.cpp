// The one way a command adds a marker: the desktop program's names, the marker kept inside
// the file, and the refusals of a busy item and a read-only session, in the words both
// programs show.
#include "services/NewMarker.h"

#include "model/Session.h"
#include "model/SessionData.h"
#include "model/WaveDocument.h"

#include "SessionFixture.h"

using namespace cv;
using namespace cv::services;

namespace {

model::MarkerList named(const QStringList &names)
{
    model::MarkerList list;
    for (const QString &name : names) {
        model::Marker marker;
        marker.name = name;
        list.append(marker);
    }
    return list;
}

} // namespace

TEST(NewMarker, NamesTakeTheFirstFreeNumberFromTheCountOn)
{
    struct Case {
        QStringList existing;
        const char *name;
    };
    const Case cases[] = {
        {{}, "Marker 01"},
        {{"Marker 01"}, "Marker 02"},
        // "Marker 02" deleted: the count gives 3, which the third marker still has.
        {{"Marker 01", "Marker 03"}, "Marker 04"},
        // Names the user gave count as markers, and only a name alike is taken.
        {{"Intro", "Marker 2"}, "Marker 03"},
        {{"Marker 03", "Marker 04", "x"}, "Marker 05"},
        {QStringList(99, QStringLiteral("x")), "Marker 100"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.existing.join(QLatin1Char(',')).left(40).toStdString());
        EXPECT_EQ(newMarkerName(named(c.existing)).toStdString(), c.name);
    }
}

TEST(NewMarker, AFileKeepsItInsideAndNamesItAsAsked)
{
    test::SessionFixture f;
    WaveItem *item = f.openWave(f.wav(QStringLiteral("a.wav"), 2, 48000, 4800));
    ASSERT_TRUE(item);
    model::WaveDocument *document = item->document();
    struct Case {
        core::Frames start, length;
        const char *name;
        MarkerNaming naming;
        core::Frames storedStart, storedLength;
        const char *storedName;
    };
    const Case cases[] = {
        {-10, 0, "", MarkerNaming::Numbered, 0, 0, "Marker 01"},
        {9000, 100, "", MarkerNaming::Numbered, 4800, 0, "Marker 02"},
        {4000, 2000, "", MarkerNaming::Numbered, 4000, 800, "Marker 03"},
        {100, 0, "Chorus", MarkerNaming::Numbered, 100, 0, "Chorus"},
        // The console's tools keep a marker without a name unnamed.
        {200, 50, "", MarkerNaming::AsGiven, 200, 50, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.start);
        const int steps = document->historyIndex();
        model::Marker marker;
        marker.start = c.start;
        marker.length = c.length;
        marker.name = QString::fromUtf8(c.name);
        core::Id id = 0;
        const OpResult result = addMarker(item, marker, c.naming, &id);
        ASSERT_TRUE(result.ok) << result.message.toStdString();
        const std::optional<model::Marker> stored = model::markerById(document->data()->markers, id);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->start, c.storedStart);
        EXPECT_EQ(stored->length, c.storedLength);
        EXPECT_EQ(stored->name.toStdString(), c.storedName);
        EXPECT_EQ(document->historyIndex(), steps + 1);
        EXPECT_EQ(document->undoText().toStdString(), "Add Marker");
    }

    // Busy: refused in the words of every other busy refusal, nothing added.
    item->setBusy(true);
    const qsizetype count = document->data()->markers.size();
    core::Id id = 7;
    const OpResult refused = addMarker(item, model::Marker(), MarkerNaming::Numbered, &id);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.message.toStdString(), "Another operation is still running on \"a.wav\".");
    EXPECT_EQ(refused.message, busyText(*item));
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(document->data()->markers.size(), count);
    item->setBusy(false);
}

TEST(NewMarker, ASessionTakesItFromZeroOnAndARefusalChangesNothing)
{
    test::SessionFixture f;
    Session &s = *f.session;
    SessionItem *item = nullptr;
    ASSERT_TRUE(s.newSession(NewSessionSettings(), &item).ok);
    model::Marker marker;
    marker.start = -5;
    marker.length = 480000; // a session has no end to cut it at
    core::Id id = 0;
    ASSERT_TRUE(addMarker(item, marker, MarkerNaming::Numbered, &id).ok);
    const std::optional<model::Marker> stored = model::markerById(item->session()->data()->markers, id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->start, 0);
    EXPECT_EQ(stored->length, 480000);
    EXPECT_EQ(stored->name.toStdString(), "Marker 01");

    item->setBusy(true);
    EXPECT_EQ(addMarker(item, marker, MarkerNaming::Numbered).message.toStdString(),
              QStringLiteral("Another operation is still running on \"%1\".").arg(item->displayName()).toStdString());
    item->setBusy(false);

    // A session written by a newer version is read-only: the model's reason, nothing added.
    const QString newer = f.file(QStringLiteral("newer.cvaudio"));
    test::writeFileBytes(newer, "{\"format\": \"cvaudio\", \"version\": 2, \"future\": true}");
    OpenItem *opened = nullptr;
    ASSERT_TRUE(s.open(newer, &opened).ok);
    auto *readOnly = qobject_cast<SessionItem *>(opened);
    ASSERT_TRUE(readOnly && readOnly->isReadOnly());
    const OpResult refused = addMarker(readOnly, marker, MarkerNaming::Numbered, &id);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.message.toStdString(), "This session was saved by a newer version and is read-only.");
    EXPECT_EQ(id, 0u);
    EXPECT_TRUE(readOnly->session()->data()->markers.isEmpty());
}
