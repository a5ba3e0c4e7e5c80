#pragma once

#include "core/TimeFormat.h"
#include "core/Types.h"

#include <QLineEdit>

#include <limits>

namespace cv::ui::panels {

// A one-line field for a frame position, shown and typed in a time display format. The
// typed text is taken on Return or when the field loses focus: a text that does not read
// brings the position's text back; one that reads is held to the range and shown again in
// the format's own writing. Always minimum <= frames <= maximum.
class TimeEdit : public QLineEdit
{
    Q_OBJECT
public:
    explicit TimeEdit(QWidget *parent = nullptr);

    core::Frames frames() const { return m_frames; }
    core::Frames minimum() const { return m_minimum; }
    core::Frames maximum() const { return m_maximum; }
    int sampleRate() const { return m_sampleRate; }
    int timeFormat() const { return m_timeFormat; }
    const core::Tempo &tempo() const { return m_tempo; }

    // None of these emits framesEdited: only the user edits.
    void setFrames(core::Frames frames);
    // A maximum below the minimum is raised to it.
    void setRange(core::Frames minimum, core::Frames maximum);
    // `timeFormat` is an index of core::TimeFormat; a rate of 0 or less counts as 48000.
    void setTimeBase(int sampleRate, int timeFormat, const core::Tempo &tempo);

signals:
    // The user committed a text that moved the position.
    void framesEdited(cv::core::Frames frames);

private:
    void commit();
    void updateText();

    core::Frames m_frames = 0;
    core::Frames m_minimum = 0;
    core::Frames m_maximum = std::numeric_limits<core::Frames>::max();
    int m_sampleRate = 48000;
    int m_timeFormat = 0;
    core::Tempo m_tempo;
};

} // namespace cv::ui::panels
