#pragma once

// Fixtures of the processing tests: audio files written from generated buffers and
// running a job function on a real job queue.

#include "core/AudioBuffer.h"
#include "dsp/MemorySource.h"
#include "media/ExportWriter.h"
#include "services/JobQueue.h"
#include "support/ExternalTools.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

namespace cv::test {

inline bool writeAudio(const QString &path, const core::AudioBuffer &buffer, int sampleRate = 48000,
                       media::SampleType type = media::SampleS24, const QString &format = QStringLiteral("wav"))
{
    dsp::MemorySource source(buffer, sampleRate);
    media::ExportSpec spec;
    spec.format = format;
    spec.sampleFormat = type;
    const media::WriteResult written = media::writeAudioFile(source, 0, buffer.frames, spec, path);
    EXPECT_TRUE(written.ok) << written.message.toStdString();
    return written.ok;
}

// Starts the function as a job on the queue and turns the event loop until it has ended.
inline services::JobResult runOnQueue(services::JobQueue &queue, services::JobFunction function,
                                      services::JobMode mode = services::JobMode::Serial)
{
    const int id = queue.start(QStringLiteral("Test"), std::move(function), mode);
    EXPECT_TRUE(queue.waitForIdle(600000));
    return queue.job(id).result;
}

} // namespace cv::test
