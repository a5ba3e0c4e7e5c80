#pragma once

#include "ui/panels/effects/EffectBinding.h"

#include <QHash>
#include <QString>

namespace cv::ui::panels {

// A stand-alone instance in memory: the settings of an effect window that edits an effect
// before it is applied to a file. It records no undo steps and never reports `gone`.
class MemoryBinding : public EffectBinding
{
    Q_OBJECT
public:
    // The values are completed by the effect's descriptor; without one the binding is
    // invalid and holds nothing.
    MemoryBinding(const QString &effectId, const core::ParamValues &initial, QObject *parent);
    MemoryBinding(const QString &effectId, QObject *parent);

    const core::EffectDescriptor *descriptor() const override { return m_descriptor; }
    bool isValid() const override { return m_descriptor != nullptr; }
    core::ParamValues state() const override { return m_values; }
    QString presetName() const override { return m_presetName; }
    bool isBypassed() const override { return m_bypassed; }
    int sampleRate() const override { return m_sampleRate; }
    int channelCount() const override { return m_channelCount; }
    double readout(const QString &name) const override { return m_readouts.value(name, 0.0); }
    void setBypassed(bool bypassed) override;
    void setState(const core::ParamValues &values, const QString &presetName) override;

    // The format of the audio the effect will process; emits nothing.
    void setFormat(int sampleRate, int channels);

private:
    const core::EffectDescriptor *m_descriptor = nullptr;
    core::ParamValues m_values;
    QString m_presetName;
    QHash<QString, double> m_readouts;
    bool m_bypassed = false;
    int m_sampleRate = 48000;
    int m_channelCount = 2;
};

} // namespace cv::ui::panels
