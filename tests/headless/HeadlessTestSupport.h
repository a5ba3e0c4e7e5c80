#pragma once

// A headless session over a private settings folder, the test door to its handler
// conventions, and small helpers that call tools with JSON written as text.

#include "headless/HeadlessSession.h"
#include "media/ExportSpec.h"
#include "services/OpResult.h"
#include "services/Session.h"
#include "services/SessionItem.h"
#include "services/WaveItem.h"

#include "services/ServicesFixtures.h"

#include <QDir>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

namespace cv::headless {

// What the tests reach of the session's private handler conventions.
struct HeadlessSessionTestAccess {
    using Result = HeadlessSession::Result;

    static void noteNoisePrint(HeadlessSession &s, core::Id id) { s.noteNoisePrint(id); }
    static bool awaitJob(HeadlessSession &s, int id, Result *failure) { return s.awaitJob(id, failure); }
    static Result failureFrom(const services::OpResult &outcome) { return HeadlessSession::failureFrom(outcome); }
    static std::optional<Result> refuseFileWrite(const HeadlessSession &s) { return s.refuseFileWrite(); }
    static Result editSession(HeadlessSession &s, services::SessionItem *item, const QString &text,
                              const std::function<Result()> &edit)
    {
        return s.editSession(item, text, edit);
    }
    static services::WaveItem *resolveFile(HeadlessSession &s, const QJsonObject &args, QString *error)
    {
        return s.resolveFile(args, error);
    }
    static services::SessionItem *resolveSession(HeadlessSession &s, const QJsonObject &args, QString *error)
    {
        return s.resolveSession(args, error);
    }
    static bool readExportSpec(const HeadlessSession &s, const QJsonObject &args, const QString &target,
                               const media::ExportSpec &base, media::ExportSpec *spec, Result *failure)
    {
        return s.readExportSpec(args, target, base, spec, failure);
    }
};

} // namespace cv::headless

namespace cv::test {

inline QJsonObject jsonObject(const char *text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(text), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << text;
    return document.object();
}

inline std::string compact(const QJsonObject &json)
{
    return QJsonDocument(json).toJson(QJsonDocument::Compact).toStdString();
}

// A headless session whose settings, temporary blocks and recovery files live in a
// folder of its own, with a second folder for the audio files a test makes.
class HeadlessFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_settings.isValid() && m_files.isValid());
        QStandardPaths::setTestModeEnabled(true);
        m_env = std::make_unique<ScopedEnv>("WAVELARK_SETTINGS_DIR", m_settings.path().toUtf8());
        m_session = makeSession();
    }
    void TearDown() override
    {
        m_session.reset();
        m_env.reset();
    }

    // The session of the test: one that answers the whole catalogue, unless a test gives
    // some tools handlers of its own.
    virtual std::unique_ptr<headless::HeadlessSession> makeSession()
    {
        return std::make_unique<headless::HeadlessSession>();
    }

    headless::HeadlessSession &session() { return *m_session; }
    services::Session &services() { return *m_session->session(); }

    headless::HeadlessSession::Result call(const char *tool, const char *args = "{}")
    {
        return m_session->call(QString::fromLatin1(tool), jsonObject(args));
    }
    headless::HeadlessSession::Result call(const char *tool, const QJsonObject &args)
    {
        return m_session->call(QString::fromLatin1(tool), args);
    }
    // A call that must succeed; its answer.
    QJsonObject ok(const char *tool, const QJsonObject &args)
    {
        const headless::HeadlessSession::Result result = call(tool, args);
        EXPECT_TRUE(result.ok()) << tool << ": " << result.message.toStdString();
        return result.json;
    }
    QJsonObject ok(const char *tool, const char *args = "{}") { return ok(tool, jsonObject(args)); }

    QString filePath(const QString &name) const { return QDir(m_files.path()).filePath(name); }
    // A 16-bit ramp WAV in the files folder (sub folders are made); its path.
    QString makeWav(const QString &name, int channels = 2, int rate = 48000, int64_t frames = 4800)
    {
        const QString path = filePath(name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        EXPECT_TRUE(writeWav16(path, channels, rate, frames));
        return path;
    }
    // The files folder's entries, to show that a refused call wrote nothing.
    QStringList filesOnDisk() const
    {
        QStringList names;
        QDirIterator it(m_files.path(), QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext())
            names.append(it.next());
        names.sort();
        return names;
    }

private:
    QTemporaryDir m_settings;
    QTemporaryDir m_files;
    std::unique_ptr<ScopedEnv> m_env;
    std::unique_ptr<headless::HeadlessSession> m_session;
};

} // namespace cv::test
