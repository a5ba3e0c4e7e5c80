#pragma once

// The one place that knows which FFmpeg the media layer is built against. The code around
// it is written for the newer interface (supported-configuration queries, dictionary
// iteration); these helpers give the same answers on older libraries.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libavutil/samplefmt.h>
}

#include "media/FfmpegLibraries.h"

#include <vector>

namespace cv::media::detail {

// The bytes a custom output context hands its writer: constant from libavformat 61 on.
#if LIBAVFORMAT_VERSION_MAJOR >= 61
using FfOutputBytes = const uint8_t;
#else
using FfOutputBytes = uint8_t;
#endif

// Supported configurations of an encoder; an empty list means FFmpeg states none (any).
inline std::vector<int> ffSupportedSampleRates(const AVCodec *codec)
{
    std::vector<int> rates;
#if LIBAVCODEC_VERSION_MAJOR >= 61
    const void *list = nullptr;
    int n = 0;
    if (avcodec_get_supported_config(nullptr, codec, AV_CODEC_CONFIG_SAMPLE_RATE, 0, &list, &n) >= 0 && list)
        rates.assign(static_cast<const int *>(list), static_cast<const int *>(list) + n);
#else
    if (codec && codec->supported_samplerates)
        for (const int *r = codec->supported_samplerates; *r != 0; ++r)
            rates.push_back(*r);
#endif
    return rates;
}

inline std::vector<AVSampleFormat> ffSupportedSampleFormats(const AVCodec *codec)
{
    std::vector<AVSampleFormat> formats;
#if LIBAVCODEC_VERSION_MAJOR >= 61
    const void *list = nullptr;
    int n = 0;
    if (avcodec_get_supported_config(nullptr, codec, AV_CODEC_CONFIG_SAMPLE_FORMAT, 0, &list, &n) >= 0 && list)
        formats.assign(static_cast<const AVSampleFormat *>(list), static_cast<const AVSampleFormat *>(list) + n);
#else
    if (codec && codec->sample_fmts)
        for (const AVSampleFormat *f = codec->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f)
            formats.push_back(*f);
#endif
    return formats;
}

// The layouts point into the codec's static table; they stay valid for the process.
inline std::vector<const AVChannelLayout *> ffSupportedLayouts(const AVCodec *codec)
{
    std::vector<const AVChannelLayout *> layouts;
#if LIBAVCODEC_VERSION_MAJOR >= 61
    const void *list = nullptr;
    int n = 0;
    if (avcodec_get_supported_config(nullptr, codec, AV_CODEC_CONFIG_CHANNEL_LAYOUT, 0, &list, &n) >= 0 && list)
        for (int i = 0; i < n; ++i)
            layouts.push_back(static_cast<const AVChannelLayout *>(list) + i);
#else
    if (codec && codec->ch_layouts)
        for (const AVChannelLayout *l = codec->ch_layouts; l->nb_channels != 0; ++l)
            layouts.push_back(l);
#endif
    return layouts;
}

// Walks a dictionary in its own order; start with prev = nullptr.
inline const AVDictionaryEntry *ffDictNext(const AVDictionary *dict, const AVDictionaryEntry *prev)
{
#if (LIBAVUTIL_VERSION_MAJOR == 58 && LIBAVUTIL_VERSION_MINOR >= 2) || LIBAVUTIL_VERSION_MAJOR >= 59
    return av_dict_iterate(dict, prev);
#else
    return av_dict_get(dict, "", prev, AV_DICT_IGNORE_SUFFIX);
#endif
}

} // namespace cv::media::detail
