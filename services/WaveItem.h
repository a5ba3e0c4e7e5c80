#pragma once

#include "core/ParamValues.h"
#include "core/Types.h"
#include "media/AudioFileInfo.h"
#include "media/AudioReader.h"
#include "media/ExportSpec.h"
#include "model/EffectRack.h"
#include "model/WaveDocument.h"
#include "model/WaveSelection.h"
#include "services/OpenItem.h"

#include <QList>

#include <functional>
#include <memory>

namespace cv::services {

class PeakView;

// What an item asks of the services Session that owns it. The Session implements it; an
// item whose parent does not behaves as with the defaults noted here.
class ItemHost
{
public:
    virtual ~ItemHost() = default;
    // The dither new save settings get (0 none, 1 triangular, 2 noise shaped); 0 without a host.
    virtual int defaultDither() const = 0;
};

// An open audio file: its document and selection, the facts of the file it reads from,
// its own effects rack and, once set, its peak view. Main thread only.
class WaveItem : public OpenItem
{
    Q_OBJECT
public:
    explicit WaveItem(QObject *parent);
    ~WaveItem() override;

    model::WaveDocument *document() const { return m_document.get(); }
    model::WaveSelection *selection() const { return m_selection.get(); }
    // Null where the session gives its files no peak view.
    PeakView *peakView() const { return m_peakView.get(); }
    // Takes ownership; a previous view is deleted.
    void setPeakView(PeakView *view);

    // What probing gave for the file the document reads from; not valid until opened from a file.
    const media::AudioFileInfo &sourceInfo() const { return m_sourceInfo; }
    void setSourceInfo(const media::AudioFileInfo &info) { m_sourceInfo = info; }
    // The source facts that save settings are chosen from: the probed file's, or for raw data
    // the sample format it was read as.
    media::AudioFileInfo specSource() const;
    const media::RawPcmFormat &rawSpec() const { return m_rawSpec; }
    void setRawSpec(const media::RawPcmFormat &spec) { m_rawSpec = spec; }
    bool importedRaw() const { return m_importedRaw; }
    void setImportedRaw(bool raw) { m_importedRaw = raw; }
    const QList<core::Id> &recoveryBlocks() const { return m_recoveryBlocks; }
    void setRecoveryBlocks(const QList<core::Id> &blocks) { m_recoveryBlocks = blocks; }
    // The block store's count of source moves when the snapshot was written: a snapshot
    // behind it may name a file that no longer holds its audio.
    quint64 recoverySourceMoves() const { return m_recoverySourceMoves; }
    void setRecoverySourceMoves(quint64 moves) { m_recoverySourceMoves = moves; }

    bool isModified() const override;
    // Settings for saving over its own file: the default WAV spec while untitled or imported
    // raw, else the spec its file and document call for with the host's default dither.
    media::ExportSpec saveSpec() const;

    const model::EffectRack &rack() const { return m_rack; }
    core::Id nextRackEntryId() const { return m_nextRackEntryId; }
    // Stores a rack that differs from the current one: at most 16 entries, each with an id
    // of its own (entries without one, or repeating an earlier entry's, get new ids above
    // every id in the rack); emits rackChanged.
    void setRack(const model::EffectRack &rack);
    // Each returns false, changing nothing, when no entry has the id.
    bool removeRackEntry(core::Id entryId);
    bool setRackEntryBypassed(core::Id entryId, bool bypassed);
    // Values of an effect the catalog knows are completed and clamped first.
    bool setRackEntryParams(core::Id entryId, const core::ParamValues &values, const QString &presetName);
    // The index is clamped to the rack; moving onto its own place succeeds without a change.
    bool moveRackEntry(core::Id entryId, int newIndex);
    // Another effect in the entry's place; it keeps its id, bypass and mix. Values are
    // completed and clamped as for setRackEntryParams.
    bool replaceRackEntry(core::Id entryId, const QString &effectId, const core::ParamValues &values,
                          const QString &presetName);
    // Wet/dry, limited to 0..1; a mix that is not a finite number changes nothing.
    bool setRackEntryMix(core::Id entryId, double wetDry);

signals:
    void rackChanged();
    void saved(const QString &path);

private:
    // Runs `edit` on a copy of the rack with the entry's index and stores the copy; false,
    // storing nothing, when no entry has the id or the edit refuses.
    bool editRackEntry(core::Id entryId, const std::function<bool(model::EffectRack &, qsizetype)> &edit);

    // Destroyed in reverse order: the peak view, then the selection, then the document.
    std::unique_ptr<model::WaveDocument> m_document;
    std::unique_ptr<model::WaveSelection> m_selection;
    std::unique_ptr<PeakView> m_peakView;
    media::AudioFileInfo m_sourceInfo;
    media::RawPcmFormat m_rawSpec;
    bool m_importedRaw = false;
    model::EffectRack m_rack;
    core::Id m_nextRackEntryId = 1;
    QList<core::Id> m_recoveryBlocks;
    quint64 m_recoverySourceMoves = 0;
};

} // namespace cv::services
