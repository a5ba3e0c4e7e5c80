#pragma once

// A player on an unpaced fake device playing a file that sox decodes, looped, with the
// blocks delivered by the test on its own thread (which thus stands for the audio thread),
// and the record that hands the player to the panels' engine meter feed.

#include "engine/live/FakeAudioDevice.h"
#include "engine/live/Player.h"
#include "services/PreviewEngine.h"
#include "services/live/EnginePreviewPlayer.h"
#include "support/ExternalTools.h"

#include <QString>
#include <QStringList>

#include <cstring>
#include <memory>

namespace cv::test {

class LivePlayback
{
public:
    explicit LivePlayback(int blockFrames = 512)
        : m_block(blockFrames)
    {
        engine::DeviceConfig config;
        config.channels = 2;
        config.blockFrames = blockFrames;
        QString error;
        m_opened = player.openOutput(config, &error);
    }

    bool isOpen() const { return m_opened; }

    // Decodes the file with sox (32-bit float, as many channels as it has) and plays it
    // in a loop from its start; false when sox or the player refused.
    bool play(const QString &path, int sampleRate, int channels)
    {
        int exitCode = -1;
        const QByteArray raw =
            runTool(QStringLiteral("sox"), {path, QStringLiteral("-t"), QStringLiteral("f32"), QStringLiteral("-")},
                    &exitCode);
        const qsizetype frames = raw.size() / qsizetype(sizeof(float) * size_t(channels));
        if (exitCode != 0 || frames <= 0)
            return false;
        auto buffer = std::make_shared<core::AudioBuffer>(channels, frames);
        const auto *interleaved = reinterpret_cast<const float *>(raw.constData());
        for (int c = 0; c < channels; ++c)
            for (qsizetype i = 0; i < frames; ++i)
                buffer->channel(c)[i] = interleaved[size_t(i) * size_t(channels) + size_t(c)];
        services::BufferPreview request;
        request.audio = buffer;
        request.sampleRate = sampleRate;
        request.loop = true;
        QString error;
        return m_preview.playBuffer(request, &error) && player.waitForPlans();
    }

    // Delivers at least `frames` frames of output, block by block.
    void run(qint64 frames)
    {
        for (qint64 done = 0; done < frames; done += m_block)
            device.process(m_block);
    }

    engine::FakeAudioDevice device;
    engine::Player player{&device};

private:
    services::EnginePreviewPlayer m_preview{&player};
    int m_block;
    bool m_opened = false;
};

} // namespace cv::test
