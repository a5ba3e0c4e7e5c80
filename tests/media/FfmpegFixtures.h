#pragma once

// Files made by the ffmpeg command-line tool for the FFmpeg reader and writer tests, and its
// straight decode as the reference.

#include "CraftedFiles.h"
#include "core/AudioSource.h"

#include <QString>
#include <QStringList>

#include <cstring>
#include <vector>

namespace cv::test {

// Runs ffmpeg quietly; true when it exited with 0.
inline bool ffmpeg(const QStringList &args)
{
    int code = -1;
    runTool(QStringLiteral("ffmpeg"), QStringList{"-hide_banner", "-loglevel", "error", "-nostdin", "-y"} + args, &code);
    return code == 0;
}

// Stereo test audio: two tones and a little noise, so every sample differs from its neighbours.
inline bool makeToneFile(const QString &path, int rate, double seconds, const QStringList &codecArgs)
{
    const QString source = QStringLiteral("aevalsrc=0.4*sin(2*PI*440*t)+0.05*random(0)|0.3*sin(2*PI*997*t)+0.05*random(1)"
                                          ":s=%1:d=%2")
                               .arg(rate)
                               .arg(seconds);
    return ffmpeg(QStringList{"-f", "lavfi", "-i", source} + codecArgs + QStringList{path});
}

// A straight decode from the start, deinterleaved: ffmpeg's own delay and padding handling.
inline std::vector<std::vector<float>> ffmpegDecode(const QString &path, int channels)
{
    int code = -1;
    const QByteArray bytes = runTool(QStringLiteral("ffmpeg"),
                                     {"-hide_banner", "-loglevel", "error", "-nostdin", "-i", path, "-f", "f32le", "-"},
                                     &code);
    std::vector<std::vector<float>> out(static_cast<size_t>(channels));
    if (code != 0)
        return out;
    const size_t frames = static_cast<size_t>(bytes.size()) / sizeof(float) / static_cast<size_t>(channels);
    std::vector<float> interleaved(frames * static_cast<size_t>(channels));
    std::memcpy(interleaved.data(), bytes.constData(), interleaved.size() * sizeof(float));
    for (int c = 0; c < channels; ++c) {
        out[static_cast<size_t>(c)].resize(frames);
        for (size_t j = 0; j < frames; ++j)
            out[static_cast<size_t>(c)][j] = interleaved[j * static_cast<size_t>(channels) + static_cast<size_t>(c)];
    }
    return out;
}

// Reads [start, start + frames) of every channel.
inline std::vector<std::vector<float>> readRange(core::AudioSource &source, int64_t start, int64_t frames, bool *ok)
{
    std::vector<std::vector<float>> out(static_cast<size_t>(source.channelCount()),
                                        std::vector<float>(static_cast<size_t>(frames)));
    std::vector<float *> pointers;
    for (auto &c : out)
        pointers.push_back(c.data());
    *ok = source.read(start, frames, pointers.data());
    return out;
}

} // namespace cv::test
