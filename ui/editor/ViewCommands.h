#pragma once

#include <QtGlobal>

#include <functional>

namespace cv::services {
class Session;
}

namespace cv::ui::editor {

// The multitrack view's commands as function objects, so the editor's commands, widgets and
// transport can act on that view when it is the active one without seeing its library. An
// empty member stands for a missing view: a caller tests it before calling.
struct ViewCommands {
    std::function<void()> zoomIn;
    std::function<void()> zoomOut;
    std::function<void()> zoomFull;
    std::function<void()> zoomToSelection;
    std::function<void()> deleteSelection;
    std::function<void()> selectAll;
    std::function<void()> deselectAll;
    std::function<void()> copy;
    std::function<void()> cut;
    std::function<void()> paste;
    std::function<void()> addMarker;
    std::function<void(qlonglong frame)> locate;
    // Starts (true) or stops recording; true when it started, or when it was running and stopped.
    std::function<bool(bool start)> recordSession;
};

// The record for a services Session, replacing an earlier one; every live editor transport
// controller announces changed. An empty record withdraws the commands; the registry forgets
// a Session when it is destroyed. Main thread only.
void registerViewCommands(services::Session *session, const ViewCommands &commands);
// The record registered for the Session; all members empty when there is none.
ViewCommands viewCommands(const services::Session *session);

} // namespace cv::ui::editor
