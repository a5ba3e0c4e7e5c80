/*
 * Opens a session medium either by its path or through the supplied opener, and brings opener
 * sources to the requested sample rate. Failure is a null result, and `error` may be null.
 */
#include "engine/MediaResolver.h"

#include "media/AudioReader.h"
#include "media/ResamplingSource.h"

#include <QCoreApplication>

namespace cv::engine {

namespace {

// The preset every session medium is converted with.
constexpr int kResamplingQuality = 2;

// Free functions have no translation context of their own, so the class name is passed explicitly.
QString tr(const char *text)
{
    return QCoreApplication::translate("cv::engine::FileMediaResolver", text);
}

} // namespace

FileMediaResolver::FileMediaResolver(Opener opener)
    : m_opener(std::move(opener))
{
}

std::unique_ptr<core::AudioSource> FileMediaResolver::resolve(const model::MediaRef &media, int sampleRate,
                                                              QString *error)
{
    if (media.kind == model::MediaKind::File) {
        if (media.path.isEmpty()) {
            if (error)
                *error = tr("The media has no location.");
            return nullptr;
        }
        return media::openSource(media.path, media::RateRequest{sampleRate, kResamplingQuality}, error);
    }
    std::unique_ptr<core::AudioSource> source;
    if (m_opener)
        source = m_opener(media, sampleRate, error);
    else if (error)
        *error = tr("The audio is held by the program that made the session and cannot be opened here.");
    // An opener may ignore the requested rate, so its source is checked and wrapped, with
    // ownership passing to the wrapper. A rate of 0 or less keeps the source's own rate, and a
    // null source passes through with the opener's error.
    if (source && sampleRate > 0 && source->sampleRate() != sampleRate)
        source = std::make_unique<media::ResamplingSource>(std::move(source), sampleRate, kResamplingQuality);
    return source;
}

} // namespace cv::engine
