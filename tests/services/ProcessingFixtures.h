#pragma once

// Fixtures of the processing tests: audio files written from generated buffers, the
// reference loudness of a file as ffmpeg's EBU R128 filter reads it, and running a job
// function on a real job queue.

#include "core/AudioBuffer.h"
#include "dsp/MemorySource.h"
#include "media/ExportWriter.h"
#include "services/JobQueue.h"
#include "support/ExternalTools.h"

#include <QCoreApplication>
#include <QRegularExpression>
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

// Integrated loudness and true peak as `ffmpeg -af ebur128=peak=true` reports them.
struct ReferenceLoudness {
    bool ok = false;
    double integratedLufs = 0.0;
    double truePeakDb = 0.0;
};

inline ReferenceLoudness ffmpegLoudness(const QString &path)
{
    QByteArray log;
    int exitCode = -1;
    runTool(QStringLiteral("ffmpeg"),
            {QStringLiteral("-hide_banner"), QStringLiteral("-nostats"), QStringLiteral("-i"), path,
             QStringLiteral("-af"), QStringLiteral("ebur128=peak=true"), QStringLiteral("-f"), QStringLiteral("null"),
             QStringLiteral("-")},
            &exitCode, &log);
    ReferenceLoudness result;
    const QString text = QString::fromUtf8(log);
    // The summary at the end; the per-frame lines before it have other layouts.
    const qsizetype summary = text.lastIndexOf(QStringLiteral("Summary:"));
    if (exitCode != 0 || summary < 0)
        return result;
    const QRegularExpressionMatch i =
        QRegularExpression(QStringLiteral("I:\\s+(-?[0-9.]+|-inf) LUFS")).match(text, summary);
    const QRegularExpressionMatch peak =
        QRegularExpression(QStringLiteral("Peak:\\s+(-?[0-9.]+|-inf) dBFS")).match(text, summary);
    if (!i.hasMatch() || !peak.hasMatch())
        return result;
    result.ok = true;
    result.integratedLufs = i.captured(1) == QLatin1String("-inf") ? -200.0 : i.captured(1).toDouble();
    result.truePeakDb = peak.captured(1) == QLatin1String("-inf") ? -200.0 : peak.captured(1).toDouble();
    return result;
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
