#pragma once

#include "core/ParamValues.h"
#include "ui/panels/effects/EffectBinding.h"

#include <QPointer>
#include <QString>

namespace cv::ui::panels {

class RackTarget;

// The binding of one instance in a rack (a file's, a track's or a clip's), found by its
// instance key, never by its position. Reads come from a copy of the instance that follows
// the rack; writes go to the rack target and come back only through its change notice, so
// the binding always shows what the rack holds (clamped and normalised as the target and
// the model store it). Gestures become the target's gestures: on a session, one undo step.
//
// When the instance disappears or its slot starts running another effect the binding
// reports `gone` once and stays dead. It owns its target. Main thread only; `readout`
// takes the engine's lock for a look-up.
class RackSlotBinding : public EffectBinding
{
    Q_OBJECT
public:
    // Takes the target over (re-parents it to the binding). A binding whose instance or
    // effect is not found is born dead: invalid, and every write is ignored.
    RackSlotBinding(RackTarget *target, quint64 instanceKey, QObject *parent);

    const core::EffectDescriptor *descriptor() const override { return m_descriptor; }
    bool isValid() const override;
    core::ParamValues state() const override { return m_values; }
    QString presetName() const override { return m_presetName; }
    bool isBypassed() const override { return m_bypassed; }
    double mix() const override { return m_mix; }
    int sampleRate() const override;
    int channelCount() const override;
    quint64 instanceKey() const override { return m_instanceKey; }
    QString contextName() const override;
    double readout(const QString &name) const override;
    void setBypassed(bool bypassed) override;
    void setMix(double wetDry) override;
    void setState(const core::ParamValues &values, const QString &presetName) override;

    RackTarget *target() const { return m_target.data(); }

public slots:
    // Re-reads the instance after a change of the rack; emits what changed.
    void refresh();

protected:
    void gestureStarted(const QString &undoText) override;
    void gestureFinished() override;

private:
    void die();

    QPointer<RackTarget> m_target;
    quint64 m_instanceKey = 0;
    const core::EffectDescriptor *m_descriptor = nullptr;
    core::ParamValues m_values;
    QString m_presetName;
    bool m_bypassed = false;
    double m_mix = 1.0;
    bool m_alive = true;
};

} // namespace cv::ui::panels
