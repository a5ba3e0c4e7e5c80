#pragma once

#include "services/FavoriteStep.h"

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
    // Keeps the step while recording is on.
    void recordStep(const FavoriteStep &step) { (void)step; }

private:
    Session *m_session;
};

} // namespace cv::services
