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
#include <QtEndian>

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

// The cue points of a WAV file, read byte by byte: (position, name) pairs from the "cue "
// and LIST/adtl "labl" chunks.
inline QList<QPair<quint32, QByteArray>> wavCues(const QByteArray &file)
{
    QList<QPair<quint32, QByteArray>> cues;
    QHash<quint32, QByteArray> labels;
    QHash<quint32, quint32> positions;
    QList<quint32> order;
    const auto u32 = [&](qsizetype at) { return qFromLittleEndian<quint32>(file.constData() + at); };
    const auto walk = [&](qsizetype at, qsizetype end, auto &&self) -> void {
        while (at + 8 <= end) {
            const QByteArray id = file.mid(at, 4);
            const quint32 size = u32(at + 4);
            const qsizetype body = at + 8;
            if (id == "cue ") {
                for (quint32 i = 0; i < u32(body); ++i) {
                    const qsizetype point = body + 4 + qsizetype(i) * 24;
                    order.append(u32(point));
                    positions.insert(u32(point), u32(point + 20));
                }
            } else if (id == "LIST" && file.mid(body, 4) == "adtl") {
                self(body + 4, body + qsizetype(size), self);
            } else if (id == "labl") {
                labels.insert(u32(body), file.mid(body + 4, qsizetype(size) - 4).split('\0').front());
            }
            at = body + qsizetype(size) + (size & 1);
        }
    };
    walk(12, file.size(), walk);
    for (quint32 id : order)
        cues.append({positions.value(id), labels.value(id)});
    return cues;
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
