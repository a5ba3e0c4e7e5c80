#pragma once

#include <QString>

namespace cv::model {
class Session;
}

namespace cv::services {

// Groups the commands made on one multitrack session while it is open into one undo step.
// Opening it begins a gesture of the session; commit() ends the gesture, so everything done
// since becomes one step under the undo text. Leaving the scope without commit() (an early
// return, a failed command, an exception) rolls the session back to where it stood when the
// edit began, or, when a caller's compound edit was already open, closes only this level and
// leaves the decision to the caller. Main thread only, like the session.
class CompoundEdit
{
public:
    CompoundEdit(model::Session *session, const QString &undoText);
    ~CompoundEdit();
    CompoundEdit(const CompoundEdit &) = delete;
    CompoundEdit &operator=(const CompoundEdit &) = delete;

    // Ends the edit as one undo step (none when nothing changed); true when a step was recorded.
    bool commit();
    // What leaving the scope does while still open: close when nested, else roll back.
    void finish();

    bool isOpen() const { return m_open; }
    bool isNested() const { return m_nested; }

private:
    model::Session *m_session;
    bool m_nested = false;
    bool m_open = false;
};

} // namespace cv::services
