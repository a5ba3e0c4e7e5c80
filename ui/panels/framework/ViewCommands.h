#pragma once

#include <QtGlobal>

namespace cv::ui {

// What a central view does for the window's Edit, View and transport commands. The
// editor's commands reach the multitrack view through this while a session is active, a
// view the editor's library cannot see; the waveform view and the multitrack view both
// implement every member, so a command without a member to call fails to compile instead
// of doing nothing at run time. Main thread only.
class ViewCommands
{
public:
    virtual void zoomIn() = 0;
    virtual void zoomOut() = 0;
    virtual void zoomFull() = 0;
    virtual void zoomToSelection() = 0;
    virtual void deleteSelection() = 0;
    virtual void selectAll() = 0;
    virtual void deselectAll() = 0;
    virtual void copy() = 0;
    virtual void cut() = 0;
    virtual void paste() = 0;
    // A marker at the playhead.
    virtual void addMarker() = 0;
    // Moves the playhead there and scrolls it into view.
    virtual void locate(qint64 frame) = 0;
    // Starts (true) or stops recording into the view's session; true when it started, or
    // when it was running and stopped.
    virtual bool recordSession(bool start) = 0;

protected:
    ~ViewCommands() = default;
};

} // namespace cv::ui
