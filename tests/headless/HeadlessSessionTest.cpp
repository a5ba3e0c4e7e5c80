#include "headless/HeadlessSession.h"

#include <gtest/gtest.h>

using namespace cv::headless;

TEST(HeadlessSession, ResultConstructors)
{
    EXPECT_EQ(HeadlessSession::Result::failure("").message.toStdString(), "Failed.");
    EXPECT_FALSE(HeadlessSession::Result::failure("").ok());
    const HeadlessSession::Result done = HeadlessSession::Result::success(QJsonObject{{"a", 1}});
    EXPECT_TRUE(done.ok());
    EXPECT_EQ(done.json.value("a").toInt(), 1);
}

// A picture call passes the catalogue check first; only the two picture tools make one.
TEST(HeadlessSession, PictureCallRefusals)
{
    HeadlessSession session;
    struct Case {
        const char *tool;
        QJsonObject arguments;
        const char *message;
    };
    const Case cases[] = {
        {"file_info", {}, "\"file_info\" does not make a picture."},
        {"render_waveform", {{"colour", "red"}}, nullptr},
        {"Render_waveform", {}, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tool);
        const HeadlessSession::PictureResult picture = session.callPicture(c.tool, c.arguments);
        EXPECT_TRUE(picture.image.isNull());
        EXPECT_TRUE(picture.encoded.isEmpty());
        const QString expected = c.message ? QString::fromUtf8(c.message)
                                           : HeadlessSession::validateToolCall(c.tool, c.arguments);
        ASSERT_FALSE(expected.isEmpty());
        EXPECT_EQ(picture.message, expected);
    }
}
