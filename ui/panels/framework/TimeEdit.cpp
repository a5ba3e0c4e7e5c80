/*
 * Edits a time that is held as a frame count and shown as text. Setters and commit store their
 * values first and then call updateText, which rewrites the field from m_frames and clears the
 * modified flag.
 */
#include "ui/panels/framework/TimeEdit.h"

#include <algorithm>

namespace cv::ui::panels {

namespace {

constexpr int timeEditFallbackRate = 48000;

} // namespace

TimeEdit::TimeEdit(QWidget *parent)
    : QLineEdit(parent)
{
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    connect(this, &QLineEdit::editingFinished, this, &TimeEdit::commit);
    updateText();
}

void TimeEdit::setFrames(core::Frames frames)
{
    m_frames = std::clamp(frames, m_minimum, m_maximum);
    updateText();
}

void TimeEdit::setRange(core::Frames minimum, core::Frames maximum)
{
    m_minimum = minimum;
    // std::clamp needs a maximum not below the minimum.
    m_maximum = std::max(minimum, maximum);
    m_frames = std::clamp(m_frames, m_minimum, m_maximum);
    updateText();
}

void TimeEdit::setTimeBase(int sampleRate, int timeFormat, const core::Tempo &tempo)
{
    m_sampleRate = sampleRate > 0 ? sampleRate : timeEditFallbackRate;
    m_timeFormat = timeFormat;
    m_tempo = tempo;
    updateText();
}

void TimeEdit::commit()
{
    // Editing also ends when the field is left untouched; parsing the shown text then could lose
    // precision the format does not show.
    if (!isModified()) {
        updateText();
        return;
    }
    bool ok = false;
    const core::Frames parsed =
        core::parseTime(text(), m_sampleRate, core::TimeFormat(m_timeFormat), m_tempo, m_frames, &ok);
    if (!ok) {
        updateText();
        return;
    }
    const core::Frames old = m_frames;
    m_frames = std::clamp(parsed, m_minimum, m_maximum);
    updateText();
    // Compared after clamping, so input that ends on the old value stays silent.
    if (m_frames != old)
        emit framesEdited(m_frames);
}

void TimeEdit::updateText()
{
    const QString shown = core::formatTime(m_frames, m_sampleRate, core::TimeFormat(m_timeFormat), m_tempo);
    if (shown != text())
        setText(shown);
    setModified(false);
}

} // namespace cv::ui::panels
