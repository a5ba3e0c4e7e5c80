#pragma once

#include "ui/panels/effects/CustomEditor.h"
#include "ui/panels/effects/MoreHandlePlot.h"

#include "core/AudioBuffer.h"
#include "dsp/ImpulseResponse.h"

#include <QByteArray>
#include <QPolygonF>
#include <QVector>

#include <array>

class QComboBox;
class QLabel;
class QPushButton;

namespace cv::ui::panels {

// The waveform of an impulse response after its pre-delay, with two lines the user drags to
// trim its start and its length. The picture keeps 1024 minimum and maximum values for each
// of the first two channels, whatever the impulse's length.
class ConvolutionImpulsePlot : public MoreHandlePlot
{
    Q_OBJECT
public:
    static constexpr int bucketCount = 1024;

    ConvolutionImpulsePlot(EffectBinding *binding, QWidget *parent);

    void setImpulse(const core::AudioBuffer &impulse, int sampleRate);
    // Seconds; the fraction 0..1 of what remains after the trim start.
    void setTrim(double preDelay, double trimStart, double lengthFraction);
    void updateTimeAxis();

    bool hasImpulse() const { return m_hasImpulse; }
    int drawnChannels() const { return m_channels; }
    double length() const { return m_length; }
    // Normalised to the impulse's peak.
    float bucketMin(int channel, int bucket) const { return m_min[size_t(channel)][size_t(bucket)]; }
    float bucketMax(int channel, int bucket) const { return m_max[size_t(channel)][size_t(bucket)]; }

    int handleCount() const override { return 2; }
    QPointF handlePosition(int index) const override;

protected:
    void drawContent(QPainter &painter) override;
    bool handleEnabled(int index) const override;
    double handleDistance(int index, QPointF pos) const override;
    QString moveUndoText(int index) const override;
    void moveHandle(int index, QPointF pos) override;

private:
    double trimStartClamped() const;
    double startLineX() const;
    double endLineX() const;

    bool m_hasImpulse = false;
    int m_channels = 0;
    double m_length = 0.0;
    double m_preDelay = 0.0;
    double m_trimStart = 0.0;
    double m_lengthFraction = 1.0;
    double m_axisEnd = 0.0;
    std::array<std::array<float, bucketCount>, 2> m_min{};
    std::array<std::array<float, bucketCount>, 2> m_max{};
    QString m_message;
    QString m_preDelayLabel;
};

// The editor of "convolutionReverb": the impulse chosen from the built-in ones or loaded from
// an audio file, its waveform with the trim lines, and one line of its facts.
class ConvolutionImpulseEditor : public CustomEditor
{
    Q_OBJECT
public:
    // The longest impulse loaded from a file, in seconds, and at most this many frames.
    static constexpr int maxSeconds = 20;
    static constexpr qint64 maxFrames = dsp::kImpulseMaxFrames;

    ConvolutionImpulseEditor(EffectBinding *binding, const EditorServices &services, QWidget *parent);

    QStringList coveredParameters() const override;
    void refresh() override;
    QSize sizeHint() const override { return {460, 240}; }
    QSize minimumSizeHint() const override { return {260, 150}; }

    const core::AudioBuffer &displayedImpulse() const { return m_impulse; }
    int displayedRate() const { return m_impulseRate; }

public slots:
    void loadImpulse();

private:
    void updateImpulse();
    void updateFacts();

    QComboBox *m_source = nullptr;
    QPushButton *m_load = nullptr;
    ConvolutionImpulsePlot *m_plot = nullptr;
    QLabel *m_facts = nullptr;
    core::AudioBuffer m_impulse;
    int m_impulseRate = 48000;
    int m_cachedSource = -1;
    int m_cachedRate = 0;
    QByteArray m_cachedBytes;
    QString m_loadedName;
    QByteArray m_loadedBytes;
};

// A sketch of a reverb's level over time: pre-delay, early reflections, the tail falling by
// 60 dB over the decay time and the faster fall of the highs. The tail's start sets the
// pre-delay, its end the decay time.
class ReverbSketchPlot : public MoreHandlePlot
{
    Q_OBJECT
public:
    ReverbSketchPlot(EffectBinding *binding, QWidget *parent);

    // Seconds, seconds, 0..1, 0..1, dB, dB.
    void setValues(double preDelay, double decay, double roomSize, double damping, double earlyLevel, double lateLevel);
    void updateTimeAxis();

    double preDelay() const { return m_preDelay; }
    double decay() const { return m_decay; }
    // The early reflections drawn, as (time s, level dB).
    QList<QPointF> reflections() const;
    // Where the tail line reaches the bottom, and the highs' line; 0 without that line.
    double tailEnd() const;
    double highEnd() const;
    bool showsHighLabel() const;
    int tailAlpha() const;

    int handleCount() const override { return 2; }
    QPointF handlePosition(int index) const override;

protected:
    void drawContent(QPainter &painter) override;
    QString moveUndoText(int index) const override;
    void moveHandle(int index, QPointF pos) override;
    void dragFinished() override;

private:
    double m_preDelay = 0.02;
    double m_decay = 1.8;
    double m_roomSize = 0.5;
    double m_damping = 0.5;
    double m_earlyLevel = -4.0;
    double m_lateLevel = 0.0;
    double m_axisEnd = 0.0;
    QPolygonF m_polygon;
    QString m_preDelayLabel;
    QString m_highLabel;
};

// The editor of "studioReverb": the sketch alone; every parameter keeps its row.
class ReverbSketchEditor : public CustomEditor
{
    Q_OBJECT
public:
    ReverbSketchEditor(EffectBinding *binding, const EditorServices &services, QWidget *parent);

    void refresh() override;
    QSize sizeHint() const override { return {460, 220}; }
    QSize minimumSizeHint() const override { return {260, 120}; }

private:
    ReverbSketchPlot *m_plot = nullptr;
};

} // namespace cv::ui::panels
