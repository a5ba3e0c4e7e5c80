#include "services/AtomicFile.h"

#include "ServicesFixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace cv::services;

// Settings, presets and documents are saved with the media layer's atomic write: missing
// folders are made, a link keeps pointing at the saved file, a folder in the way is refused.
TEST(AtomicFile, SavesThroughLinksAndMakesFolders)
{
    QTemporaryDir dir;
    const QString nested = dir.filePath(QStringLiteral("a/b/preset.json"));
    QString error;
    ASSERT_TRUE(writeFileAtomic(nested, "{}", &error)) << error.toStdString();
    EXPECT_EQ(cv::test::readFileBytes(nested), "{}");

    const QString link = dir.filePath(QStringLiteral("current.json"));
    ASSERT_TRUE(QFile::link(QStringLiteral("a/b/preset.json"), link));
    ASSERT_TRUE(writeFileAtomic(link, "{\"v\":2}", &error)) << error.toStdString();
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(cv::test::readFileBytes(nested), "{\"v\":2}");

    EXPECT_FALSE(writeFileAtomic(dir.filePath(QStringLiteral("a")), "{}", &error));
    EXPECT_EQ(error, "Cannot write a: it is a folder, not a file.");
}
