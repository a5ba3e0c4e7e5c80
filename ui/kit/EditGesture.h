#pragma once

#include <QTimer>

#include <functional>

namespace cv::ui {

// The edit gesture of a control: from the first change the user makes to the end of that
// action, which the control reports through its editingStarted and editingFinished signals
// so that callers make one undo step of it. Key and wheel steps have no end of their own: a
// pause of pauseMs after the last one ends the gesture. Main thread only.
class EditGesture
{
public:
    static constexpr int pauseMs = 450;

    // STARTED and FINISHED run as the gesture opens and as it closes.
    EditGesture(std::function<void()> started, std::function<void()> finished);
    EditGesture(const EditGesture &) = delete;
    EditGesture &operator=(const EditGesture &) = delete;

    // While HELD answers true (a drag or a child control's gesture still running), the pause
    // and closeUnlessHeld leave the gesture open; the owner closes it when the hold ends.
    void setHeld(std::function<bool()> held);

    bool isOpen() const { return m_open; }
    void open();
    // Ends the gesture now, held or not.
    void close();
    void closeUnlessHeld();
    // Ends the gesture after a pause, when one is open.
    void closeAfterPause();

private:
    std::function<void()> m_started;
    std::function<void()> m_finished;
    std::function<bool()> m_held;
    QTimer m_pause;
    bool m_open = false;
};

} // namespace cv::ui
