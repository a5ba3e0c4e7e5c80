#pragma once

namespace cv::services {

class Session;

// Lists media folders for the browser and previews their files. Constructed with the services
// Session that owns it, through which it starts its work.
class MediaBrowserService
{
public:
    explicit MediaBrowserService(Session *session) : m_session(session) {}
    MediaBrowserService(const MediaBrowserService &) = delete;
    MediaBrowserService &operator=(const MediaBrowserService &) = delete;

    Session *session() const { return m_session; }

private:
    Session *m_session;
};

} // namespace cv::services
