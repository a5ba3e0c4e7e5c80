#pragma once

// FFmpeg is loaded the first time the media layer calls into it, not when the program
// starts: its libraries bring a hundred and more others with them, which a program that
// only reads a WAV file or answers a question would load and relocate for nothing.
//
// Each FFmpeg function the media layer calls is named once more below, in the media
// layer's namespace, by an object that looks the function up in the loaded libraries on its
// first call and calls it directly from then on; the calls read as they would without it.
// A function the layer starts to use is added to the list (the build fails until it is,
// as the program no longer links FFmpeg). Included by FfmpegCompat.h after FFmpeg's own
// headers. Where the system has no loader for shared libraries, FFmpeg is linked as usual
// and the list names nothing.

#include <atomic>

#if defined(__linux__)
#define WL_FFMPEG_LOADED_ON_DEMAND 1
#endif

#if WL_FFMPEG_LOADED_ON_DEMAND

namespace cv::media::ffloader {

// The address of FFmpeg's function `name`, stored in `slot`; the libraries are loaded on
// the first call of any. Ends the program with the loader's reason when they cannot be
// loaded, as the start of a program linked to them would have.
void *resolve(const char *name, std::atomic<void *> *slot);

template <typename Function>
struct OnDemand;

template <typename R, typename... Args>
struct OnDemand<R(Args...)> {
    const char *name;
    std::atomic<void *> *slot;

    R operator()(Args... args) const
    {
        void *function = slot->load(std::memory_order_acquire);
        if (!function)
            function = resolve(name, slot);
        return reinterpret_cast<R (*)(Args...)>(function)(args...);
    }
};

} // namespace cv::media::ffloader

#define WL_FFMPEG_ON_DEMAND(fn)                                                                                        \
    inline std::atomic<void *> fn##_address{nullptr};                                                                  \
    inline constexpr ffloader::OnDemand<decltype(::fn)> fn{#fn, &fn##_address};

// The attributes of a declaration (warn about an unused result, allocates) are not part of its
// type and do not carry over to the object; the calls keep their meaning.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wignored-attributes"
#endif

namespace cv::media {

WL_FFMPEG_ON_DEMAND(av_channel_layout_compare)
WL_FFMPEG_ON_DEMAND(av_channel_layout_copy)
WL_FFMPEG_ON_DEMAND(av_channel_layout_default)
WL_FFMPEG_ON_DEMAND(av_channel_layout_from_mask)
WL_FFMPEG_ON_DEMAND(av_channel_layout_uninit)
WL_FFMPEG_ON_DEMAND(av_codec_get_id)
WL_FFMPEG_ON_DEMAND(av_dict_free)
WL_FFMPEG_ON_DEMAND(av_dict_get)
#if (LIBAVUTIL_VERSION_MAJOR == 58 && LIBAVUTIL_VERSION_MINOR >= 2) || LIBAVUTIL_VERSION_MAJOR >= 59
WL_FFMPEG_ON_DEMAND(av_dict_iterate)
#endif
WL_FFMPEG_ON_DEMAND(av_dict_set)
WL_FFMPEG_ON_DEMAND(av_find_best_stream)
WL_FFMPEG_ON_DEMAND(av_find_input_format)
WL_FFMPEG_ON_DEMAND(av_frame_alloc)
WL_FFMPEG_ON_DEMAND(av_frame_free)
WL_FFMPEG_ON_DEMAND(av_frame_get_buffer)
WL_FFMPEG_ON_DEMAND(av_frame_get_side_data)
WL_FFMPEG_ON_DEMAND(av_frame_unref)
WL_FFMPEG_ON_DEMAND(av_free)
WL_FFMPEG_ON_DEMAND(av_freep)
WL_FFMPEG_ON_DEMAND(av_get_bytes_per_sample)
WL_FFMPEG_ON_DEMAND(av_get_packed_sample_fmt)
WL_FFMPEG_ON_DEMAND(av_interleaved_write_frame)
WL_FFMPEG_ON_DEMAND(av_log_set_level)
WL_FFMPEG_ON_DEMAND(av_malloc)
WL_FFMPEG_ON_DEMAND(av_new_packet)
WL_FFMPEG_ON_DEMAND(av_packet_alloc)
WL_FFMPEG_ON_DEMAND(av_packet_clone)
WL_FFMPEG_ON_DEMAND(av_packet_free)
WL_FFMPEG_ON_DEMAND(av_packet_get_side_data)
WL_FFMPEG_ON_DEMAND(av_packet_move_ref)
WL_FFMPEG_ON_DEMAND(av_packet_new_side_data)
WL_FFMPEG_ON_DEMAND(av_packet_rescale_ts)
WL_FFMPEG_ON_DEMAND(av_packet_unref)
WL_FFMPEG_ON_DEMAND(av_read_frame)
WL_FFMPEG_ON_DEMAND(av_rescale)
WL_FFMPEG_ON_DEMAND(av_rescale_q)
WL_FFMPEG_ON_DEMAND(av_sample_fmt_is_planar)
WL_FFMPEG_ON_DEMAND(av_seek_frame)
WL_FFMPEG_ON_DEMAND(av_strerror)
WL_FFMPEG_ON_DEMAND(av_write_trailer)
WL_FFMPEG_ON_DEMAND(avcodec_alloc_context3)
WL_FFMPEG_ON_DEMAND(avcodec_descriptor_get)
WL_FFMPEG_ON_DEMAND(avcodec_descriptor_get_by_name)
WL_FFMPEG_ON_DEMAND(avcodec_find_decoder)
WL_FFMPEG_ON_DEMAND(avcodec_find_encoder_by_name)
WL_FFMPEG_ON_DEMAND(avcodec_flush_buffers)
WL_FFMPEG_ON_DEMAND(avcodec_free_context)
WL_FFMPEG_ON_DEMAND(avcodec_get_name)
#if LIBAVCODEC_VERSION_MAJOR >= 61
WL_FFMPEG_ON_DEMAND(avcodec_get_supported_config)
#endif
WL_FFMPEG_ON_DEMAND(avcodec_open2)
WL_FFMPEG_ON_DEMAND(avcodec_parameters_from_context)
WL_FFMPEG_ON_DEMAND(avcodec_parameters_to_context)
WL_FFMPEG_ON_DEMAND(avcodec_receive_frame)
WL_FFMPEG_ON_DEMAND(avcodec_receive_packet)
WL_FFMPEG_ON_DEMAND(avcodec_send_frame)
WL_FFMPEG_ON_DEMAND(avcodec_send_packet)
WL_FFMPEG_ON_DEMAND(avformat_alloc_context)
WL_FFMPEG_ON_DEMAND(avformat_alloc_output_context2)
WL_FFMPEG_ON_DEMAND(avformat_close_input)
WL_FFMPEG_ON_DEMAND(avformat_find_stream_info)
WL_FFMPEG_ON_DEMAND(avformat_free_context)
WL_FFMPEG_ON_DEMAND(avformat_new_stream)
WL_FFMPEG_ON_DEMAND(avformat_open_input)
WL_FFMPEG_ON_DEMAND(avformat_write_header)
WL_FFMPEG_ON_DEMAND(avio_alloc_context)
WL_FFMPEG_ON_DEMAND(avio_context_free)
WL_FFMPEG_ON_DEMAND(avio_flush)

} // namespace cv::media

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

#undef WL_FFMPEG_ON_DEMAND

#endif
