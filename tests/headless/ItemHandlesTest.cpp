#include "HeadlessTestSupport.h"

using namespace cv;
using namespace cv::headless;
using Access = HeadlessSessionTestAccess;

namespace {

class ItemHandlesTest : public test::HeadlessFixture
{
protected:
    QString handleOf(const QJsonObject &answer) { return answer.value("handle").toString(); }
};

} // namespace

// Handles count per kind from 1 and never come back, not even after their item closed;
// a handle is found in any letter case; an item opened again keeps its handle.
TEST_F(ItemHandlesTest, Lifecycle)
{
    const QString first = makeWav("first.wav");
    const QString second = makeWav("second.wav");
    EXPECT_EQ(handleOf(ok("open_file", QJsonObject{{"path", first}})).toStdString(), "w1");
    EXPECT_EQ(handleOf(ok("new_session")).toStdString(), "s1");
    EXPECT_EQ(handleOf(ok("new_file")).toStdString(), "w2");
    EXPECT_EQ(handleOf(ok("open_file", QJsonObject{{"path", first}})).toStdString(), "w1");

    QJsonObject listed = ok("list_open");
    EXPECT_EQ(listed.value("files").toArray().size(), 2);
    EXPECT_EQ(listed.value("sessions").toArray().size(), 1);
    EXPECT_EQ(listed.value("active").toString().toStdString(), "w1");

    EXPECT_EQ(test::compact(ok("close", "{\"file\": \"W1\"}")), "{\"closed\":[\"w1\"]}");
    EXPECT_EQ(call("file_info", "{\"file\": \"w1\"}").message.toStdString(),
              "There is no open audio file \"w1\" (list_open shows what is open).");
    EXPECT_EQ(handleOf(ok("open_file", QJsonObject{{"path", second}})).toStdString(), "w3");
    EXPECT_EQ(handleOf(ok("open_file", QJsonObject{{"path", first}})).toStdString(), "w4");
    EXPECT_EQ(handleOf(ok("new_session")).toStdString(), "s2");

    listed = ok("list_open");
    QStringList handles;
    for (const QJsonValue &file : listed.value("files").toArray())
        handles.append(file.toObject().value("handle").toString());
    EXPECT_EQ(handles.join(',').toStdString(), "w2,w3,w4");
    EXPECT_EQ(listed.value("active").toString().toStdString(), "s2");
}

// Names that fit several items are refused as ambiguous; full paths and handles always
// find one; an audio file and a session can share a name.
TEST_F(ItemHandlesTest, FindingItemsByName)
{
    const QString a = makeWav("a/take.wav");
    const QString b = makeWav("b/take.wav");
    ok("open_file", QJsonObject{{"path", a}});
    ok("open_file", QJsonObject{{"path", b}});
    ok("new_session", "{\"name\": \"take.cvaudio\"}");

    struct Case {
        QJsonObject args;
        const char *file;    // the expected path of resolveFile, or null
        const char *message; // when it finds none
    };
    const Case cases[] = {
        {{{"file", "take.wav"}}, nullptr, "Several open files are named \"take.wav\": use the handle (list_open)."},
        {{{"file", "take"}}, nullptr, "Several open files are named \"take\": use the handle (list_open)."},
        {{{"file", b}}, "b/take.wav", nullptr},
        {{{"file", QDir(QFileInfo(a).absolutePath()).filePath("../a/./take.wav")}}, "a/take.wav", nullptr},
        {{{"file", "w1"}}, "a/take.wav", nullptr},
        {{{"file", "W2"}}, "b/take.wav", nullptr},
        {{{"file", "s1"}}, nullptr, "There is no open audio file \"s1\" (list_open shows what is open)."},
        {{{"file", 7}}, nullptr, "There is no open audio file \"\" (list_open shows what is open)."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(test::compact(c.args));
        QString error;
        services::WaveItem *found = Access::resolveFile(session(), c.args, &error);
        if (c.file) {
            ASSERT_TRUE(found) << error.toStdString();
            EXPECT_TRUE(found->filePath().endsWith(c.file)) << found->filePath().toStdString();
            EXPECT_EQ(services().activeItem(), found);
        } else {
            EXPECT_FALSE(found);
            EXPECT_EQ(error.toStdString(), c.message);
        }
    }

    // With a session active, nothing tells which of the files is meant.
    QString error;
    services().setActiveItem(services().sessionItems().front());
    EXPECT_FALSE(Access::resolveFile(session(), {}, &error));
    EXPECT_EQ(error.toStdString(), "Several audio files are open: say which with \"file\" (list_open).");

    // "take" is the base name of both files and of the session, which is the only session.
    EXPECT_FALSE(Access::resolveSession(session(), {{"session", "take"}}, &error));
    EXPECT_EQ(error.toStdString(),
              "An open audio file and an open session are both named \"take\": use the handle (list_open).");
    EXPECT_TRUE(Access::resolveSession(session(), {{"session", "take.cvaudio"}}, &error));
}

// One audio file and one session under one name: the refusal says that it is the two kinds
// that share it, whichever kind is looked for, and the handles still find each.
TEST_F(ItemHandlesTest, AFileAndASessionSharingAName)
{
    ok("open_file", QJsonObject{{"path", makeWav("mix.wav")}});
    ok("new_session", "{\"name\": \"mix.cvaudio\"}");
    const char *shared = "An open audio file and an open session are both named \"mix\": use the handle (list_open).";
    struct Case {
        QJsonObject args;
        bool session;
        const char *message; // null: found
    };
    const Case cases[] = {
        {{{"file", "mix"}}, false, shared},
        {{{"session", "mix"}}, true, shared},
        {{{"file", "mix.wav"}}, false, nullptr},
        {{{"session", "mix.cvaudio"}}, true, nullptr},
        {{{"file", "w1"}}, false, nullptr},
        {{{"session", "s1"}}, true, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(test::compact(c.args));
        QString error;
        const bool found = c.session ? Access::resolveSession(session(), c.args, &error) != nullptr
                                     : Access::resolveFile(session(), c.args, &error) != nullptr;
        EXPECT_EQ(found, c.message == nullptr) << error.toStdString();
        EXPECT_EQ(error.toStdString(), c.message ? c.message : "");
    }
}

// Without "file", the active audio file, else the only one; a session stays active.
TEST_F(ItemHandlesTest, DefaultItems)
{
    QString error;
    EXPECT_FALSE(Access::resolveFile(session(), {}, &error));
    EXPECT_EQ(error.toStdString(), "No audio file is open: use open_file or new_file first.");
    EXPECT_FALSE(Access::resolveSession(session(), {}, &error));
    EXPECT_EQ(error.toStdString(), "No multitrack session is open: use new_session or open_session first.");

    ok("new_file");
    ok("new_session");
    ok("new_session");
    services::OpenItem *active = services().activeItem();
    services::WaveItem *file = Access::resolveFile(session(), {}, &error);
    ASSERT_TRUE(file) << error.toStdString();
    EXPECT_EQ(services().activeItem(), active);
    EXPECT_EQ(Access::resolveSession(session(), {}, &error), active);

    services().setActiveItem(file);
    EXPECT_FALSE(Access::resolveSession(session(), {}, &error));
    EXPECT_EQ(error.toStdString(), "Several sessions are open: say which with \"session\" (list_open).");
}
