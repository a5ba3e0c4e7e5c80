#include "Measure.h"

#include "media/AudioReader.h"

#include <QFileInfo>
#include <QSaveFile>

#include <vector>

using namespace cv::media;

WL_MEASURE_COMMAND(decodeCommand, "decode", "FILE OUT.f32   the whole file as interleaved float32 little-endian")
{
    if (args.size() != 2)
        return cv::measure::fail("usage: wl-measure decode FILE OUT.f32");
    QString error;
    std::unique_ptr<AudioReader> reader = openSource(args[0], RateRequest{}, &error);
    if (!reader)
        return cv::measure::fail(error);
    QSaveFile out(args[1]);
    if (!out.open(QIODevice::WriteOnly))
        return cv::measure::fail(QStringLiteral("Cannot write %1: %2").arg(QFileInfo(args[1]).fileName(), out.errorString()));

    const int channels = reader->channelCount();
    const int64_t block = 65536;
    std::vector<float> planar(size_t(block) * size_t(channels));
    std::vector<float> interleaved(planar.size());
    std::vector<float *> ptrs(static_cast<size_t>(channels));
    for (int c = 0; c < channels; ++c)
        ptrs[size_t(c)] = planar.data() + size_t(c) * size_t(block);
    const int64_t frames = reader->frameCount();
    for (int64_t at = 0; at < frames; at += block) {
        const int64_t n = std::min(block, frames - at);
        if (!reader->read(at, n, ptrs.data()))
            return cv::measure::fail(reader->errorString());
        for (int64_t j = 0; j < n; ++j)
            for (int c = 0; c < channels; ++c)
                interleaved[size_t(j * channels + c)] = ptrs[size_t(c)][j];
        const qint64 bytes = qint64(n * channels * qint64(sizeof(float)));
        if (out.write(reinterpret_cast<const char *>(interleaved.data()), bytes) != bytes)
            return cv::measure::fail(QStringLiteral("Cannot write %1: %2").arg(QFileInfo(args[1]).fileName(), out.errorString()));
    }
    if (!out.commit())
        return cv::measure::fail(QStringLiteral("Cannot write %1: %2").arg(QFileInfo(args[1]).fileName(), out.errorString()));
    cv::measure::printJson(QJsonObject{{"frames", double(frames)}, {"channels", channels}, {"sampleRate", reader->sampleRate()}});
    return 0;
}
