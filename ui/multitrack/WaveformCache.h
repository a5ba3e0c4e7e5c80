#pragma once

#include "core/Types.h"

#include <QObject>
#include <QPointer>

namespace cv::services {
class Session;
}

namespace cv::ui::multitrack {

// The clip area's store of waveform columns per medium and zoom. It keeps no columns yet:
// nothing draws clip waveforms so far. What it already does is follow the controller's
// calls (a new services Session, a new item, changed media), so the drawing can start from
// them. Main thread only.
class WaveformCache : public QObject
{
    Q_OBJECT
public:
    WaveformCache() = default;

    // Forgets everything and reads the media of this services Session from now on.
    void reset(services::Session *session);
    // Forgets every column; the services Session stays.
    void clear();
    // Forgets the columns of one medium (it changed or its file was relinked).
    void invalidate(core::Id mediaId);
    services::Session *session() const { return m_session.data(); }

signals:
    // New columns are ready.
    void changed();

private:
    QPointer<services::Session> m_session;
};

} // namespace cv::ui::multitrack
