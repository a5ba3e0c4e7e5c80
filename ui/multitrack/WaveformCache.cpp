#include "ui/multitrack/WaveformCache.h"

#include "services/Session.h"

namespace cv::ui::multitrack {

void WaveformCache::reset(services::Session *session)
{
    clear();
    m_session = session;
}

void WaveformCache::clear()
{
}

void WaveformCache::invalidate(core::Id)
{
}

} // namespace cv::ui::multitrack
