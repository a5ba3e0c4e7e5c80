#pragma once

namespace cv::services {

class Session;

// Applies and previews effects and racks on open files. Constructed with the services
// Session that owns it; it starts its work through that Session.
class EffectApplier
{
public:
    explicit EffectApplier(Session *session) : m_session(session) {}
    EffectApplier(const EffectApplier &) = delete;
    EffectApplier &operator=(const EffectApplier &) = delete;

    Session *session() const { return m_session; }
    // Stops a running preview; nothing when none runs.
    void stopPreview() {}

private:
    Session *m_session;
};

} // namespace cv::services
