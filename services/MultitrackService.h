#pragma once

namespace cv::services {

class Session;

// Inserts media into multitrack sessions, mixes them down and bounces them. Constructed with the services
// Session that owns it, through which it starts its work.
class MultitrackService
{
public:
    explicit MultitrackService(Session *session) : m_session(session) {}
    MultitrackService(const MultitrackService &) = delete;
    MultitrackService &operator=(const MultitrackService &) = delete;

    Session *session() const { return m_session; }

private:
    Session *m_session;
};

} // namespace cv::services
