#pragma once

namespace cv::services {

class Session;

// Statistics, loudness, scans, spectra and loudness matching of open files. Constructed with the services
// Session that owns it, through which it starts its work.
class AnalysisService
{
public:
    explicit AnalysisService(Session *session) : m_session(session) {}
    AnalysisService(const AnalysisService &) = delete;
    AnalysisService &operator=(const AnalysisService &) = delete;

    Session *session() const { return m_session; }

private:
    Session *m_session;
};

} // namespace cv::services
