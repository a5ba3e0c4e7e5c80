#include "model/WaveData.h"

#include "model/AudioFragment.h"

namespace cv::model {

WaveData::WaveData(int rate, core::ChannelLayout channelLayout, int depth, bool isFloat)
    : sampleRate(rate), layout(channelLayout), bitDepth(depth), floatSamples(isFloat)
{
    for (int c = 0; c < channelLayout.channels; ++c)
        lanes.append(PieceList());
}

bool WaveData::sameContent(const WaveData &other) const
{
    return sampleRate == other.sampleRate && layout.channels == other.layout.channels
        && layout.discrete == other.layout.discrete && bitDepth == other.bitDepth
        && floatSamples == other.floatSamples && noisePrint == other.noisePrint && markers == other.markers
        && metadata == other.metadata && lanes == other.lanes;
}

WaveData waveDataOfBlock(const BlockInfo &info, int bitDepth, bool floatSamples)
{
    WaveData data;
    data.sampleRate = info.sampleRate;
    data.layout = core::fromChannelCount(info.channels);
    data.bitDepth = bitDepth;
    data.floatSamples = floatSamples;
    data.lanes = fragmentOfBlock(info).channels;
    return data;
}

} // namespace cv::model
