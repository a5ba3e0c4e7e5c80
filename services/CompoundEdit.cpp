/*
 * Ties one session gesture to the life of a C++ object.
 */
#include "services/CompoundEdit.h"

#include "model/Session.h"

namespace cv::services {

CompoundEdit::CompoundEdit(model::Session *session, const QString &undoText) : m_session(session)
{
    if (!m_session)
        return;
    // Read before beginGesture, since afterwards the session would be in this edit's own gesture.
    m_nested = m_session->inGesture();
    m_open = true;
    m_session->beginGesture(undoText);
}

CompoundEdit::~CompoundEdit()
{
    finish();
}

bool CompoundEdit::commit()
{
    if (!m_open)
        return false;
    // Cleared first, so the destructor's finish does not end the gesture again.
    m_open = false;
    return m_session->endGesture();
}

void CompoundEdit::finish()
{
    if (!m_open)
        return;
    m_open = false;
    if (m_nested)
        m_session->endGesture();
    else
        m_session->cancelGesture();
}

} // namespace cv::services
