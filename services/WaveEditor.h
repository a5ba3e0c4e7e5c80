#pragma once

#include <QObject>

namespace cv::services {

class Session;

// The direct edits of open audio files. Created by the services Session, its parent.
// Main thread only.
class WaveEditor : public QObject
{
    Q_OBJECT
public:
    explicit WaveEditor(Session *session);

    Session *session() const { return m_session; }

private:
    Session *m_session;
};

} // namespace cv::services
