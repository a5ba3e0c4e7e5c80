#include "services/WaveEditor.h"

#include "services/Session.h"

namespace cv::services {

WaveEditor::WaveEditor(Session *session) : QObject(session), m_session(session) {}

} // namespace cv::services
