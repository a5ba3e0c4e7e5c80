/*
 * Runs the started and finished callbacks in turn, with m_open dropping repeated opens and closes;
 * the pause timer or the owner ends a gesture.
 */
#include "ui/kit/EditGesture.h"

namespace cv::ui {

EditGesture::EditGesture(std::function<void()> started, std::function<void()> finished)
    : m_started(std::move(started))
    , m_finished(std::move(finished))
{
    m_pause.setSingleShot(true);
    m_pause.setInterval(pauseMs);
    QObject::connect(&m_pause, &QTimer::timeout, &m_pause, [this] { closeUnlessHeld(); });
}

void EditGesture::setHeld(std::function<bool()> held)
{
    m_held = std::move(held);
}

void EditGesture::open()
{
    if (m_open)
        return;
    // Set before the callback, so an open() from within it returns at once.
    m_open = true;
    m_started();
}

void EditGesture::close()
{
    m_pause.stop();
    if (!m_open)
        return;
    m_open = false;
    m_finished();
}

void EditGesture::closeUnlessHeld()
{
    m_pause.stop();
    if (m_held && m_held())
        return;
    close();
}

void EditGesture::closeAfterPause()
{
    // Starting a running timer begins its interval anew, so steps 300 ms apart stay in one
    // gesture.
    if (m_open)
        m_pause.start();
}

} // namespace cv::ui
