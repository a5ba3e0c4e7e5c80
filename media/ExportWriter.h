#pragma once

#include "core/AudioSource.h"
#include "media/ExportSpec.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>

namespace cv::media {

// The outcome of one write of an audio file.
struct WriteResult {
    bool ok = false;
    bool cancelled = false;
    QString message; // why it failed; empty on success
    QString path;    // the target as the caller gave it
    core::Frames frames = 0;
    int64_t clippedSamples = 0; // clipped to full scale (float output keeps them) or to a lossy encoder's bound
    int64_t fileSize = 0;
    int32_t sampleRate = 0;
    int32_t channels = 0;
    bool wroteRf64 = false;
};

using WriteProgress = std::function<void(double fraction)>;
// Runs `release` where the writer's caller does not wait for it, before the program ends:
// closing and deleting the side file of a cancelled write frees what it held, often
// gigabytes, which takes a good part of a second.
using ReleaseLater = std::function<void(std::function<void()> release)>;
// Asked right before the finished file replaces its target, after the cancel flag's last look:
// false ends the write as cancelled instead. A caller whose cancel must be decided against the
// moment a file goes in place decides it here.
using CommitCheck = std::function<bool()>;

// Writes frames [start, start + length) of a source to `path` as the ExportSpec asks, on a thread of
// its own, and waits for it. The file is written beside the target and replaces it only when
// complete, so the target is either the whole new file or untouched. The side file of a
// failed write goes before the call returns, that of a cancelled one through `releaseLater`
// when given.
WriteResult writeAudioFile(core::AudioSource &source, core::Frames start, core::Frames length, const ExportSpec &spec,
                           const QString &path, const WriteProgress &progress = {},
                           const std::atomic<bool> *cancel = nullptr, const ReleaseLater &releaseLater = {},
                           const CommitCheck &mayCommit = {});
// "The folder %1 does not exist." when the folder `path` would be written into is not there
// ("Cannot write into %1: it is a file, not a folder." when a file has its name), so a caller
// can refuse before it renders what it would write; empty otherwise. The writers make no
// folders.
QString missingFolderText(const QString &path);
// "Cannot write into %1: it is standard output, not a folder." (or a pipe or a device) when
// `folder` leads to a stream, which takes one file's bytes and holds no files: for the callers
// that write many files into a folder, to refuse before the first; empty otherwise.
QString streamFolderText(const QString &folder);

// The same on the calling thread; checkCapabilities off skips the probed-format check (the
// encoder probe itself writes through here).
WriteResult writeAudioFileNow(core::AudioSource &source, core::Frames start, core::Frames length, const ExportSpec &spec,
                              const QString &path, const WriteProgress &progress, const std::atomic<bool> *cancel,
                              bool checkCapabilities, const ReleaseLater &releaseLater = {},
                              const CommitCheck &mayCommit = {});

} // namespace cv::media
