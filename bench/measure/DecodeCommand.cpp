/*
 * Decodes a whole input to bare interleaved float samples and prints the frame count, channel
 * count and sample rate, which the headerless output does not hold itself.
 */
#include "Measure.h"

#include "media/AudioReader.h"

using namespace cv::media;

WL_MEASURE_COMMAND(decodeCommand, "decode", "FILE OUT.f32   the whole file as interleaved float32 little-endian")
{
    if (args.size() != 2)
        return cv::measure::fail("usage: wl-measure decode FILE OUT.f32");
    std::unique_ptr<AudioReader> reader = cv::measure::openInput(args[0]);
    if (!reader)
        return 1;
    AtomicWrite out(args[1]);
    QString error;
    // Each step runs only if the one before succeeded, so the target is committed only after all
    // blocks are written, and error describes the step that failed.
    if (!out.begin(&error) || !cv::measure::writeInterleavedFloat(*reader, out, 65536, &error) || !out.commit(&error))
        return cv::measure::fail(error);
    const int channels = reader->channelCount();
    const int64_t frames = reader->frameCount();
    cv::measure::printJson(QJsonObject{{"frames", double(frames)}, {"channels", channels}, {"sampleRate", reader->sampleRate()}});
    return 0;
}
