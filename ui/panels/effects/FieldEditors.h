#pragma once

#include "ui/panels/effects/CustomEditor.h"

#include "core/Types.h"

#include <QList>
#include <QMetaObject>
#include <QPointer>

#include <functional>

class QGridLayout;
class QLabel;
class QPushButton;

namespace cv::ui {
class ScrubValue;
}

namespace cv::services {
class WaveItem;
}

namespace cv::ui::panels {

class TimeEdit;

// The grid the field editors lay their rows in: margins 8, 4, 8, 4, spacing 8 by 4, the
// fourth column taking the spare width.
QGridLayout *makeFieldsGrid(QWidget *editor);
// A number field of the editor with its range, decimals, scrub step and suffix.
ScrubValue *makeScrubField(const QString &objectName, double min, double max, int decimals, double step,
                           const QString &suffix, CustomEditor *editor);
// One scrub or typed entry of the field is one edit titled `undoTitle`, however many values
// it passes through on the way; `write` takes each of them.
void bindScrubGesture(CustomEditor *editor, ScrubValue *field, const QString &undoTitle,
                      const std::function<void(double)> &write);

// The editor of "pitchShift": semitones, cents and the frequency ratio they make, linked,
// and two buttons that transpose by an octave.
class PitchFieldsEditor : public CustomEditor
{
    Q_OBJECT
public:
    PitchFieldsEditor(EffectBinding *binding, const EditorServices &services, QWidget *parent);

    QStringList coveredParameters() const override;
    void refresh() override;
    QSize sizeHint() const override { return {460, 110}; }
    QSize minimumSizeHint() const override { return {260, 96}; }

    // Semitones up (or down) from the current value; the parameter's range holds it.
    void transpose(double semitones);
    // Whole semitones nearest to the ratio, the rest as cents, as one edit; nothing for a
    // ratio of 0 or below.
    void setFromRatio(double ratio);

private:
    ScrubValue *m_semitones = nullptr;
    ScrubValue *m_cents = nullptr;
    ScrubValue *m_ratio = nullptr;
    QPushButton *m_octaveDown = nullptr;
    QPushButton *m_octaveUp = nullptr;
};

// The editor of "stretch": the ratio in percent, or the new duration of the active file's
// selection (the whole file without one) in the time format, each following the other.
class StretchFieldsEditor : public CustomEditor
{
    Q_OBJECT
public:
    StretchFieldsEditor(EffectBinding *binding, const EditorServices &services, QWidget *parent);
    ~StretchFieldsEditor() override;

    QStringList coveredParameters() const override;
    void refresh() override;
    QSize sizeHint() const override { return {460, 110}; }
    QSize minimumSizeHint() const override { return {260, 96}; }

    core::Frames sourceFrames() const { return m_sourceFrames; }

private:
    void followActiveItem();
    void updateSource();
    void onDurationEdited(core::Frames frames);

    ScrubValue *m_ratio = nullptr;
    TimeEdit *m_duration = nullptr;
    QLabel *m_original = nullptr;
    QLabel *m_hint = nullptr;
    QPointer<services::WaveItem> m_item;
    QList<QMetaObject::Connection> m_itemConnections;
    core::Frames m_sourceFrames = 0;
    int m_sourceRate = 48000;
};

// The editor of "channelMixer": a grid of percentages, one row per output and one column per
// input, as many as the target has channels (at most 8).
class ChannelMatrixEditor : public CustomEditor
{
    Q_OBJECT
public:
    static constexpr int maxChannels = 8;

    ChannelMatrixEditor(EffectBinding *binding, const EditorServices &services, QWidget *parent);

    QStringList coveredParameters() const override;
    void refresh() override;
    QSize sizeHint() const override { return {460, m_size * 26 + 34}; }
    QSize minimumSizeHint() const override { return {260, 80}; }

    int matrixSize() const { return m_size; }

private:
    int m_size = 1;
    QList<ScrubValue *> m_cells; // output i, input j at i * size + j
};

} // namespace cv::ui::panels
