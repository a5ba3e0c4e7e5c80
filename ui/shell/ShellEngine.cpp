/*
 * Links the session to an offline renderer for as long as this object lives.
 */
#include "ui/shell/ShellEngine.h"

#include "engine/live/AudioDevice.h"
#include "services/Session.h"
#include "services/SessionRenderer.h"

namespace cv::ui {

ShellEngine::ShellEngine(services::Session *session, std::unique_ptr<engine::AudioDevice> device, QObject *parent)
    : QObject(parent)
    , m_session(session)
    , m_device(std::move(device))
    , m_renderer(std::make_unique<services::EngineSessionRenderer>())
{
    if (m_session)
        m_session->setEngineLinks(services::EngineLinks{nullptr, m_renderer.get()});
}

ShellEngine::~ShellEngine()
{
    // Withdraws the link before m_renderer is destroyed, so the session keeps no dangling pointer;
    // m_session is null if the session went first.
    if (m_session)
        m_session->setEngineLinks({});
}

} // namespace cv::ui
