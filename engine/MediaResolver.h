#pragma once

#include "core/AudioSource.h"
#include "model/SessionData.h"

#include <QString>

#include <functional>
#include <memory>

namespace cv::engine {

// Opens the media of a session's clips at the session's sample rate. Called on the
// thread that compiles a plan (a player's plan worker, or an offline render's job thread).
class MediaResolver
{
public:
    virtual ~MediaResolver() = default;
    // A source over the medium at `sampleRate`, or null with the reason in `error`.
    virtual std::unique_ptr<core::AudioSource> resolve(const model::MediaRef &media, int sampleRate,
                                                       QString *error = nullptr) = 0;
};

// Opens media files by their path; media the services hold elsewhere (temporary blocks)
// through an opener they give, without which such media cannot be opened.
class FileMediaResolver : public MediaResolver
{
public:
    using Opener = std::function<std::unique_ptr<core::AudioSource>(const model::MediaRef &, int, QString *)>;

    explicit FileMediaResolver(Opener opener = {});
    std::unique_ptr<core::AudioSource> resolve(const model::MediaRef &media, int sampleRate,
                                               QString *error = nullptr) override;

private:
    Opener m_opener;
};

} // namespace cv::engine
