#pragma once

// A services Session over a private data folder, with helpers that make audio files with
// sox (or byte by byte) and read what the items and files hold.

#include "core/AudioBuffer.h"
#include "model/DocumentSource.h"
#include "services/BlockStoreImpl.h"
#include "services/OpenItem.h"
#include "services/Preferences.h"
#include "services/SelectionSource.h"
#include "services/Session.h"
#include "services/SessionItem.h"
#include "services/WaveItem.h"

#include "ServicesFixtures.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace cv::test {

inline bool haveProgram(const char *name)
{
    return !QStandardPaths::findExecutable(QString::fromLatin1(name)).isEmpty();
}

// Runs a program to its end; its standard output, or a failed assertion naming what it said.
inline QByteArray runProgram(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    const bool finished = process.waitForFinished(120000);
    EXPECT_TRUE(finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        << program.toStdString() << " " << arguments.join(' ').toStdString() << ": "
        << process.readAllStandardError().toStdString();
    return process.readAllStandardOutput();
}

// Every frame of every channel of a source.
inline core::AudioBuffer readAll(core::AudioSource &source)
{
    core::AudioBuffer out;
    EXPECT_TRUE(services::readIntoBuffer(source, 0, source.frameCount(), &out)) << source.errorString().toStdString();
    return out;
}

inline core::AudioBuffer readFile(const QString &path)
{
    QString error;
    auto source = media::openSource(path, media::RateRequest{}, &error);
    EXPECT_TRUE(source) << error.toStdString();
    return source ? readAll(*source) : core::AudioBuffer();
}

struct SessionFixture {
    QTemporaryDir data;
    ScopedEnv env{"WAVELARK_SETTINGS_DIR", data.path().toUtf8()};
    QTemporaryDir work;
    std::unique_ptr<services::Session> session = std::make_unique<services::Session>();

    QString file(const QString &name) const { return work.filePath(name); }

    // A 16-bit ramp WAV written byte by byte.
    QString wav(const QString &name, int channels = 2, int rate = 48000, int64_t frames = 4800, int seed = 0) const
    {
        const QString path = file(name);
        EXPECT_TRUE(writeWav16(path, channels, rate, frames, seed));
        return path;
    }

    services::WaveItem *openWave(const QString &path) const
    {
        services::OpenItem *item = nullptr;
        const services::OpResult result = session->open(path, &item);
        EXPECT_TRUE(result.ok) << result.message.toStdString();
        return qobject_cast<services::WaveItem *>(item);
    }

    // Waits for a job and checks that it ended as expected.
    services::OpResult finish(int id) const
    {
        EXPECT_NE(id, 0) << session->lastResult().message.toStdString();
        return session->waitFor(id, 60000);
    }

    core::AudioBuffer samples(services::WaveItem *item) const
    {
        model::DocumentSource source(item->document()->data(), session->blockStore());
        return readAll(source);
    }
};

} // namespace cv::test
