// Names that users and agents give (tracks, files, favorites) reach file names and
// messages as they stand: text such as "%1" or "{date}" in them is never read as a
// placeholder, also where a second file of that name gets a number.

#include "SessionToolsSupport.h"

#include <QDir>
#include <QFileInfo>

#include <functional>

namespace cv::test {

namespace {

// Finds files by what appears rather than by a guessed name: madeBy lists a folder before and
// after a step, so a test compares the names the tools chose themselves.
class UserNames : public SessionToolsFixture
{
protected:
    // The files a step made in a folder (names relative to it), sorted.
    QStringList madeBy(const QString &folder, const std::function<void()> &step)
    {
        const QStringList before = QDir(folder).entryList(QDir::Files, QDir::Name);
        step();
        QStringList made;
        // A file written over is in the first list already and is not reported, so a second run
        // that replaced the first result would show up as one name instead of two.
        for (const QString &name : QDir(folder).entryList(QDir::Files, QDir::Name)) {
            if (!before.contains(name))
                made.append(name);
        }
        return made;
    }

    // Bounces a clip in place; the clip that replaces it.
    QString bounceInPlace(const QString &clip)
    {
        const QJsonObject answer = ok("bounce", QJsonObject{{"to", "in_place"}, {"clips", QJsonArray{clip}}});
        // The id comes back as text; a caller that bounces the clip again turns it into a number
        // so that it is passed as an id.
        return QString::number(answer["created_clips"][0]["id"].toInteger());
    }
};

} // namespace

TEST_F(UserNames, ReachFileNamesAndMessagesAsTheyStand)
{
    build();
    const QString media = item()->mediaFolder();
    struct Case {
        const char *what;
        std::function<QStringList()> run;
        QStringList expected;
    };
    // The rows share one session and run in order. The file lists are sorted, and a space sorts
    // before a dot, so the name with " (2)" comes ahead of the plain one. Numbering a repeated
    // name is a second filling-in, where a "%1" from the user could be replaced by mistake.
    const Case cases[] = {
        {"a track's bounces in place, twice",
         [&] {
             ok("tracks", "{\"action\": \"modify\", \"track\": \"Track 1\", \"name\": \"T%1\"}");
             return madeBy(media, [&] {
                 const QString first = bounceInPlace(QStringLiteral("One"));
                 ok("bounce", QJsonObject{{"to", "in_place"}, {"clips", QJsonArray{first.toLongLong()}}});
             });
         },
         {"T%1 Bounce (2).wav", "T%1 Bounce.wav"}},
        {"a track named like a template",
         [&] {
             // The braces stay as they are; the one change is the colon, which becomes "_" in the
             // file name.
             ok("tracks", "{\"action\": \"modify\", \"track\": \"Track 2\", \"name\": \"{date} {index:9}\"}");
             return madeBy(media, [&] { bounceInPlace(QStringLiteral("Two")); });
         },
         {"{date} {index_9} Bounce.wav"}},
        {"match_loudness of a file, twice",
         [&] {
             // The source is made before the folder is first listed, so just the results written
             // beside it are counted.
             const QString source = makeWav(QStringLiteral("a%1.wav"), 2, 48000, 48000);
             return madeBy(QFileInfo(source).absolutePath(), [&] {
                 for (int run = 0; run < 2; ++run)
                     EXPECT_EQ(ok("match_loudness", QJsonObject{{"files", source}})["done"].toInt(), 1);
             });
         },
         {"a%1_matched (2).wav", "a%1_matched.wav"}},
        {"batch_process of a file, twice",
         [&] {
             // Results go to a folder of their own and keep the name of the source, so the second
             // run is the one that meets a taken name.
             const QString source = makeWav(QStringLiteral("b%1.wav"), 2, 48000, 4800);
             QDir().mkpath(filePath(QStringLiteral("out")));
             const QJsonObject args{{"files", source},
                                    {"effects", QJsonArray{QJsonObject{{"effect", "invert"}}}},
                                    {"folder", filePath(QStringLiteral("out"))}};
             return madeBy(filePath(QStringLiteral("out")), [&] {
                 for (int run = 0; run < 2; ++run)
                     EXPECT_EQ(ok("batch_process", args)["done"].toInt(), 1);
             });
         },
         {"b%1 (2).wav", "b%1.wav"}},
        {"a favorite saved with spaces around its name",
         [&] {
             const QJsonObject step{{"op", "reverse"}};
             // Both the reply to the save and the later listing must give the name without its
             // outer spaces.
             const QJsonObject saved =
                 ok("favorites", QJsonObject{{"action", "save"}, {"name", " F%1 "}, {"steps", QJsonArray{step}}});
             const QJsonObject listed = ok("favorites");
             return QStringList{saved["saved"].toString(), listed["favorites"][0]["name"].toString()};
         },
         {"F%1", "F%1"}},
        {"a file of nine channels",
         [&] {
             makeWav(QStringLiteral("c%1.wav"), 9, 48000, 480);
             const auto refused = call("open_file", QJsonObject{{"path", filePath(QStringLiteral("c%1.wav"))}});
             // Compares from the file name on; if the name is not there the whole message is
             // returned, so the failure shows it.
             const qsizetype at = refused.message.indexOf(QStringLiteral("c%1.wav has"));
             return QStringList{at < 0 ? refused.message : refused.message.mid(at)};
         },
         {"c%1.wav has 9 channels; at most 8 are supported."}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.run(), c.expected);
    }
}

// What a session wrote into the data folder while untitled goes when it is closed
// unsaved and when the console's session ends; the user's own files stay.
TEST_F(UserNames, UnsavedMediaGoWithTheSessionThatWroteThem)
{
    build();
    const QString own = filePath(QStringLiteral("one.wav"));
    const QString first = item()->mediaFolder();
    ok("bounce");
    // Without a file here, the check that the folder is gone would prove little.
    ASSERT_EQ(QDir(first).entryList(QDir::Files).size(), 1);
    ok("close", "{\"discard\": true}");
    EXPECT_FALSE(QFileInfo::exists(first));
    EXPECT_TRUE(QFileInfo(own).isFile());

    QString second;
    {
        // This console session ends at the closing brace, with no close call. Its folder is noted
        // in a string declared outside the block, because the item that knows it goes with the
        // session.
        headless::HeadlessSession ending;
        const auto made = [&](const char *tool, const QJsonObject &args) {
            const auto result = ending.call(QString::fromLatin1(tool), args);
            EXPECT_TRUE(result.ok()) << tool << ": " << result.message.toStdString();
        };
        made("new_session", QJsonObject{{"tracks", 1}});
        made("clips", QJsonObject{{"action", "add"}, {"track", 1}, {"path", own}});
        made("bounce", QJsonObject{});
        second = ending.session()->sessionItems().front()->mediaFolder();
        ASSERT_EQ(QDir(second).entryList(QDir::Files).size(), 1);
    }
    EXPECT_FALSE(QFileInfo::exists(second));
    EXPECT_TRUE(QFileInfo(own).isFile());
}

} // namespace cv::test
