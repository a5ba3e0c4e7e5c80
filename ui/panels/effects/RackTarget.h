#pragma once

#include "core/ParamValues.h"
#include "model/EffectRack.h"
#include "model/SessionData.h"

#include <QList>
#include <QObject>
#include <QString>

namespace cv::core {
struct EffectDescriptor;
}

namespace cv::services {
class SessionItem;
class WaveItem;
}

namespace cv::ui::panels {

// Whose rack a target edits.
enum class RackKind { Document = 0, Track = 1, Clip = 2 };

// The one way the UI reads and changes an effects rack, whoever holds it: the real-time
// rack of an open audio file (not undoable; the item keeps it) or the rack of a track or a
// clip of a multitrack session (every change one undoable session command with its text).
// Instances are addressed by their id in the rack, never by their position.
//
// A target watches what it addresses: `rackChanged` after every change of the rack's
// effects or options, `gone` once the rack or its item no longer exists. While it is gone
// every operation does nothing and returns its failure value (false, 0, empty).
//
// Main thread only, like the items and sessions it addresses; signals are direct.
class RackTarget : public QObject
{
    Q_OBJECT
public:
    virtual RackKind kind() const = 0;
    // The clip's or track's id; 0 for a file's rack.
    virtual quint64 ownerId() const = 0;
    // The WaveItem or SessionItem; null once it is destroyed.
    virtual QObject *item() const = 0;
    virtual bool isValid() const = 0;
    // The file name, the track's name, or the clip's name (else its medium's base name,
    // else "Clip %1"); empty when nothing is addressed.
    virtual QString displayName() const = 0;
    // A copy; the empty rack (pre-fader on, bypass off, 0 dB gains) when nothing is addressed.
    virtual model::EffectRack rack() const = 0;
    virtual bool isSession() const = 0;
    virtual bool isReadOnly() const = 0;
    // 48000 and 2 when the item (or the clip's track) is missing.
    virtual int sampleRate() const = 0;
    virtual int channelCount() const = 0;

    // The new instance's id; 0 when refused (not in the catalog, not rack-capable, a full
    // rack, the model's refusal). Values are completed to the effect's parameters; an index
    // outside 0..count appends.
    virtual quint64 addEffect(const QString &effectId, const core::ParamValues &params, int index,
                              const QString &presetName) = 0;
    virtual bool removeEffect(quint64 instanceId) = 0;
    // The index is clamped to the rack; moving onto its own place succeeds without a change.
    virtual bool moveEffect(quint64 instanceId, int newIndex) = 0;
    // The instance keeps its id, bypass and mix.
    virtual bool replaceEffect(quint64 instanceId, const QString &effectId, const core::ParamValues &params,
                               const QString &presetName) = 0;
    virtual bool setParams(quint64 instanceId, const core::ParamValues &params, const QString &presetName) = 0;
    virtual bool setBypass(quint64 instanceId, bool bypassed) = 0;
    // Wet/dry, limited to 0..1 by the rack; a mix that is not a finite number is refused.
    virtual bool setMix(quint64 instanceId, double wetDry) = 0;
    // Takes the pre-fader flag, the rack bypass and both gains of `options`, never its effects.
    virtual bool setRackOptions(const model::EffectRack &options) = 0;
    // Replaces the whole list in one step (a rack preset, removing every effect); every
    // instance gets a new id, so bindings and editors of the old ones end. A file's rack
    // that holds effects is replaced only after the user agreed (`undoText` names the
    // question), since nothing brings it back: false when declined.
    virtual bool setEffects(const QList<model::EffectInstance> &effects, const QString &undoText) = 0;
    // Groups the session commands between the outermost begin and its end into one undo
    // step named by the text; a file's rack keeps no history and ignores them.
    virtual void beginGesture(const QString &undoText) = 0;
    virtual void endGesture() = 0;
    // The model's reason for the last refusal; always empty for a file's rack.
    virtual QString lastError() const = 0;

signals:
    void rackChanged();
    void gone();

protected:
    explicit RackTarget(QObject *parent);
};

// Whether the effect may go into a rack: the catalog holds it, it runs in real time and
// it has a real-time processor.
bool isRackCapable(const core::EffectDescriptor &descriptor);

// A target from a scope text: "document" for an audio file's item, "track:<id>" or
// "clip:<id>" (a non-zero decimal id, nothing else) for a session item. Null when the item
// is null or the scope does not fit it. The caller owns the result.
RackTarget *makeRackTarget(QObject *item, const QString &scope, QObject *parent);
RackTarget *makeWaveRackTarget(services::WaveItem *item, QObject *parent);
// Null for a null item or a ref naming neither a track nor a clip.
RackTarget *makeSessionRackTarget(services::SessionItem *item, const model::RackRef &ref, QObject *parent);
// "document", "track:%1" or "clip:%1": the inverse of makeRackTarget.
QString rackScope(const RackTarget *target);

} // namespace cv::ui::panels
