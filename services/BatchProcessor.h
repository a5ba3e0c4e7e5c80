#pragma once

namespace cv::services {

class Session;

// Runs recorded operations over many files. Constructed with the services
// Session that owns it, through which it starts its work.
class BatchProcessor
{
public:
    explicit BatchProcessor(Session *session) : m_session(session) {}
    BatchProcessor(const BatchProcessor &) = delete;
    BatchProcessor &operator=(const BatchProcessor &) = delete;

    Session *session() const { return m_session; }

private:
    Session *m_session;
};

} // namespace cv::services
