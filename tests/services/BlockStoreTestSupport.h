#pragma once

// Shared by the block store's tests: a store over a scratch root, user files beside it,
// and folders that look as an ended process leaves them.

#include "media/TempFolder.h"
#include "services/BlockStoreImpl.h"

#include "ServicesFixtures.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUuid>

#include <memory>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace cv::test {

struct StoreFixture {
    QTemporaryDir scratch;
    QString tempRoot = scratch.filePath(QStringLiteral("Temp"));
    QString userFolder = scratch.filePath(QStringLiteral("user"));
    std::unique_ptr<services::BlockStoreImpl> store = std::make_unique<services::BlockStoreImpl>(tempRoot);

    StoreFixture() { QDir().mkpath(userFolder); }
    QString userFile(const QString &name) const { return userFolder + QLatin1Char('/') + name; }
    QString wav(const QString &name, int channels, int rate, int64_t frames, int seed = 0) const
    {
        const QString path = userFile(name);
        writeWav16(path, channels, rate, frames, seed);
        return path;
    }
};

// A per-process folder under root as a process that ended without cleaning up leaves it: made
// by a child process that ends at once, then named after a process id that runs no process (it
// is above any id the kernel hands out), as a later one with the same id would not be.
inline QString makeEndedProcessFolder(const QString &root)
{
    QDir().mkpath(root);
    int report[2];
    if (::pipe(report) != 0)
        return QString();
    const pid_t child = ::fork();
    if (child == 0) {
        const QByteArray made = (new media::TempFolder(root))->folder().toUtf8(); // never destroyed
        ::_exit(::write(report[1], made.constData(), size_t(made.size())) == made.size() ? 0 : 1);
    }
    ::close(report[1]);
    char buffer[4096];
    const ssize_t got = child > 0 ? ::read(report[0], buffer, sizeof buffer) : -1;
    ::close(report[0]);
    if (child > 0)
        ::waitpid(child, nullptr, 0);
    const QString path =
        root + QStringLiteral("/run-2147483646-") + QUuid::createUuid().toString(QUuid::Id128).left(12);
    return got > 0 && QDir().rename(QString::fromUtf8(buffer, int(got)), path) ? path : QString();
}

// The bytes of the files a run puts in its folder as it makes it.
inline qint64 runFolderFilesSize(const QString &folder)
{
    return QFileInfo(folder + QStringLiteral("/owner.lock")).size() + QFileInfo(folder + QStringLiteral("/folder.id")).size();
}

// Every frame of every channel of a store's block; empty when it does not open.
inline std::vector<std::vector<float>> readBlock(const services::BlockStoreImpl &store, core::Id id)
{
    auto source = store.open(id);
    if (!source)
        return {};
    std::vector<std::vector<float>> out(size_t(source->channelCount()), std::vector<float>(size_t(source->frameCount())));
    std::vector<float *> pointers;
    for (auto &channel : out)
        pointers.push_back(channel.data());
    if (!source->read(0, source->frameCount(), pointers.data()))
        return {};
    return out;
}

// The ramp a 16-bit fixture file holds, as the readers scale it (full scale 32768).
inline std::vector<std::vector<float>> rampChannels(int channels, int64_t frames, int seed = 0)
{
    std::vector<std::vector<float>> out(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(frames)));
    for (int c = 0; c < channels; ++c)
        for (int64_t f = 0; f < frames; ++f)
            out[size_t(c)][size_t(f)] = float(rampSample(c, f, seed)) / 32768.0f;
    return out;
}

} // namespace cv::test
