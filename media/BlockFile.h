#pragma once

#include "core/AudioBuffer.h"
#include "core/AudioSource.h"

#include <QString>

#include <atomic>
#include <functional>

namespace cv::media {

// What the header of a complete audio-block file (".cvblk") says.
struct BlockFileInfo {
    int channels = 0;
    int sampleRate = 0;
    core::Frames frames = 0;
};

// Accepts a complete block file whose header is sound and whose size holds every
// chunk the header promises. Reports no text; the caller words the failure.
bool probeBlockFile(const QString &path, BlockFileInfo *info = nullptr);

// Writes a whole buffer as a block file; on failure the file is removed.
bool writeBlockFile(const QString &path, const core::AudioBuffer &buffer, int sampleRate, QString *error = nullptr);

// Copies frames [start, start + frames) of a source into a new block file, in pieces of
// 65536 frames. progress (may be empty) gets the fraction done after each piece; cancel
// (may be null; another thread may set it) is polled before each piece. On failure the
// partial file is removed.
bool writeBlockFile(const QString &path, core::AudioSource &source, core::Frames start, core::Frames frames,
                    const std::function<void(double)> &progress, const std::atomic<bool> *cancel,
                    QString *error = nullptr);

namespace detail {

// The fixed layout of a block file, shared by its writer and reader.
constexpr qint64 kBlockHeaderBytes = 64;
constexpr int kBlockChunkFrames = 16384;
constexpr int kBlockMaxChannels = 8;

QByteArray blockHeader(int channels, int sampleRate, core::Frames frames, bool complete);

// Checks a 64-byte header against the size of its file. The size the header needs is
// computed with overflow checks, so a hostile header can never lead a reader past the
// end of its mapping. Fills info and chunk (when given) on success.
bool checkBlockHeader(const char *header, qint64 fileSize, BlockFileInfo *info, quint32 *chunk);

} // namespace detail

} // namespace cv::media
