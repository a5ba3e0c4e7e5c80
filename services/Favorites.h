#pragma once

namespace cv::services {

class Session;

// Records operations as favorites and runs them again. Constructed with the services
// Session that owns it.
class Favorites
{
public:
    explicit Favorites(Session *session) : m_session(session) {}
    Favorites(const Favorites &) = delete;
    Favorites &operator=(const Favorites &) = delete;

    Session *session() const { return m_session; }
    // Whether the steps of edits are being recorded now.
    bool isRecording() const { return false; }

private:
    Session *m_session;
};

} // namespace cv::services
