#pragma once

#include "core/ParamValues.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QString>

namespace cv::core {
struct EffectDescriptor;
struct ParamSpec;
}

namespace cv::ui::panels {

// The handle through which every effect editor (generic rows, preset bar, meter strip,
// custom editors and their plots) reads and changes one effect instance, wherever it lives:
// a slot of a rack (RackSlotBinding) or a stand-alone instance in memory (MemoryBinding).
// Editors never touch a rack, a document or a session themselves.
//
// A gesture groups a run of writes (a slider drag, a preset load, an A/B swap) into one
// undo step where the instance is undoable: the outermost begin opens it with its text, the
// matching end closes it; nested texts are dropped.
//
// Main thread only. Editors keep a QPointer to their binding; on `gone` they disable
// themselves.
class EffectBinding : public QObject
{
    Q_OBJECT
public:
    explicit EffectBinding(QObject *parent);

    // The bound effect's catalog entry; null when the catalog lacks it.
    virtual const core::EffectDescriptor *descriptor() const = 0;
    // The instance exists and may be edited.
    virtual bool isValid() const = 0;
    virtual core::ParamValues state() const = 0;
    // The state with every number the descriptor declares and the state lacks at its
    // descriptor's default: what the effect renders with, and what an editor shows.
    core::ParamValues stateWithDefaults() const;
    // The preset the values were last loaded from or saved as; empty after a hand edit.
    virtual QString presetName() const;
    virtual bool isBypassed() const;
    virtual double mix() const; // wet/dry 0..1
    virtual int sampleRate() const;
    virtual int channelCount() const;
    virtual quint64 instanceKey() const; // the instance's id in its rack; 0 outside a rack
    virtual QString contextName() const; // where the instance lives: a rack scope, or "dialog"
    // The latest value of a live readout of the running effect (a name of the descriptor's
    // readouts, such as "gainReduction"); 0 when nothing runs.
    virtual double readout(const QString &name) const;
    void beginGesture(const QString &undoText);
    void endGesture();
    virtual void setBypassed(bool bypassed);
    virtual void setMix(double wetDry);
    // Replaces the values and the preset name.
    virtual void setState(const core::ParamValues &values, const QString &presetName) = 0;

    int gestureDepth() const { return m_gestureDepth; }

    // The descriptor's parameter with exactly this id; null without one.
    const core::ParamSpec *findParameter(const QString &id) const;
    // The stored number, else the parameter's default, else 0.
    double value(const QString &id) const;
    // Numbers are clamped by their parameter and written only when they differ from the
    // current value (or none is stored yet); curve and data parameters are skipped. A write
    // clears the preset name.
    void setValue(const QString &id, double value);
    void setValues(const QHash<QString, double> &changes);
    QList<QPointF> points(const QString &id) const;
    void setPoints(const QString &id, const QList<QPointF> &points);
    QByteArray data(const QString &id) const;
    // An empty array removes the entry.
    void setData(const QString &id, const QByteArray &bytes);
    // The values completed by the descriptor, with the preset name; nothing when both equal
    // what is there.
    void loadState(const core::ParamValues &values, const QString &presetName);

signals:
    void valuesChanged();
    void stateChanged(); // preset name, bypass or mix
    void gone();         // the instance no longer exists; a binding never comes back

protected:
    // Called once when the outermost gesture opens and once when it closes.
    virtual void gestureStarted(const QString &undoText);
    virtual void gestureFinished();

private:
    int m_gestureDepth = 0;
};

// Equal bytes. Arrays that share their data are equal without reading it: a refresh meets the
// same impulse or noise print (megabytes) again and again and should not compare it each time.
// (Whole values compare their blobs this way by themselves.)
bool sameBytes(const QByteArray &a, const QByteArray &b);

} // namespace cv::ui::panels
