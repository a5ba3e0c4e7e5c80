/*
 * Holds a document, its selection and an optional peak view together as one open item, tells which
 * settings a save would use, and keeps the item's effects rack. Edits of one rack entry find it by
 * id in editRackEntry, change a copy of the rack and hand that copy to setRack. The size limit,
 * the unique ids and the change signal are therefore all dealt with in setRack, whichever edit led
 * there.
 */
#include "services/WaveItem.h"

#include "dsp/fx/BuiltinEffects.h"
#include "model/EffectParams.h"
#include "services/ExportSettings.h"
#include "services/PeakView.h"

#include <QSet>

#include <algorithm>

namespace cv::services {

WaveItem::WaveItem(QObject *parent)
    : OpenItem(Kind::Wave, parent), m_document(std::make_unique<model::WaveDocument>()),
      m_selection(std::make_unique<model::WaveSelection>())
{
    // The selection gets a plain pointer, so the document has to outlive it.
    m_selection->setDocument(m_document.get());
    connect(m_document.get(), &model::WaveDocument::cleanChanged, this, &WaveItem::announceModified);
}

WaveItem::~WaveItem()
{
    // Done in the body so that all three are gone before the item's other members, such as the
    // rack and the source facts, are destroyed.
    m_peakView.reset();
    m_selection.reset();
    m_document.reset();
}

void WaveItem::setPeakView(PeakView *view)
{
    m_peakView.reset(view);
}

bool WaveItem::isModified() const
{
    return forcedModified() || !m_document->isClean();
}

media::AudioFileInfo WaveItem::specSource() const
{
    if (!m_importedRaw)
        return m_sourceInfo;
    // Raw data carries no more resolution than the sample type it was read as: saved at that
    // depth it loses no bits, so no dither is due.
    media::AudioFileInfo info;
    info.valid = true;
    info.sampleType = m_rawSpec.sampleType;
    info.bitsPerSample = media::bitsPerSample(m_rawSpec.sampleType);
    return info;
}

media::ExportSpec WaveItem::saveSpec() const
{
    if (filePath().isEmpty() || m_importedRaw)
        return {};
    // A cross-cast, as QObject knows nothing of ItemHost: it gives null for a missing parent as
    // well as for one that is no host, and the dither is then 0.
    const auto *host = dynamic_cast<const ItemHost *>(parent());
    return specForPath(*m_document->data(), m_sourceInfo, filePath(), host ? host->defaultDither() : 0);
}

void WaveItem::setRack(const model::EffectRack &rack)
{
    if (rack == m_rack)
        return;
    m_rack = rack;
    if (m_rack.effects.size() > model::EffectRack::kMaxEffects)
        m_rack.effects.resize(model::EffectRack::kMaxEffects);
    // Every id in the rack is reserved first, so an entry given a new id can never take
    // one that a later entry already carries.
    for (const model::EffectInstance &entry : std::as_const(m_rack.effects)) {
        // Id 0 means no id yet. With a next id of 1, entries 5, 0, 5 first raise it to 6; the loop
        // below then keeps the first 5 and gives the others 6 and 7.
        if (entry.id != 0)
            m_nextRackEntryId = std::max(m_nextRackEntryId, entry.id + 1);
    }
    QSet<core::Id> taken;
    for (model::EffectInstance &entry : m_rack.effects) {
        if (entry.id == 0 || taken.contains(entry.id))
            entry.id = m_nextRackEntryId++;
        taken.insert(entry.id);
    }
    emit rackChanged();
}

bool WaveItem::editRackEntry(core::Id entryId, const std::function<bool(model::EffectRack &, qsizetype)> &edit)
{
    const auto found = std::find_if(m_rack.effects.cbegin(), m_rack.effects.cend(),
                                    [entryId](const model::EffectInstance &e) { return e.id == entryId; });
    if (found == m_rack.effects.cend())
        return false;
    model::EffectRack copy = m_rack;
    // The iterator points into m_rack, which the edit leaves alone; its index names the same entry
    // in the copy.
    if (!edit(copy, found - m_rack.effects.cbegin()))
        return false;
    setRack(copy); // stores nothing and emits nothing when the edit changed nothing
    return true;
}

bool WaveItem::removeRackEntry(core::Id entryId)
{
    return editRackEntry(entryId, [](model::EffectRack &rack, qsizetype at) {
        rack.effects.removeAt(at);
        return true;
    });
}

bool WaveItem::setRackEntryBypassed(core::Id entryId, bool bypassed)
{
    return editRackEntry(entryId, [bypassed](model::EffectRack &rack, qsizetype at) {
        rack.effects[at].bypass = bypassed;
        return true;
    });
}

bool WaveItem::setRackEntryParams(core::Id entryId, const core::ParamValues &values, const QString &presetName)
{
    return editRackEntry(entryId, [&](model::EffectRack &rack, qsizetype at) {
        model::EffectInstance &entry = rack.effects[at];
        // Only effects the catalog knows get their values completed and clamped, so the built-in
        // ones are registered before the values are normalised.
        dsp::fx::registerBuiltinEffects();
        entry.params = model::normalizeEffectParams(entry.effect, values);
        entry.preset = presetName;
        return true;
    });
}

bool WaveItem::moveRackEntry(core::Id entryId, int newIndex)
{
    return editRackEntry(entryId, [newIndex](model::EffectRack &rack, qsizetype at) {
        // The entry was found, so the rack is not empty and the upper bound is at least 0. With
        // four entries, 9 becomes 3 and -2 becomes 0.
        rack.effects.move(at, std::clamp<qsizetype>(newIndex, 0, rack.effects.size() - 1));
        return true;
    });
}

bool WaveItem::replaceRackEntry(core::Id entryId, const QString &effectId, const core::ParamValues &values,
                                const QString &presetName)
{
    return editRackEntry(entryId, [&](model::EffectRack &rack, qsizetype at) {
        model::EffectInstance &entry = rack.effects[at];
        dsp::fx::registerBuiltinEffects();
        entry.effect = effectId;
        entry.params = model::normalizeEffectParams(effectId, values);
        entry.preset = presetName;
        return true;
    });
}

bool WaveItem::setRackEntryMix(core::Id entryId, double wetDry)
{
    // The result of setWetDry is passed on, so a refused mix makes the whole edit return false
    // with the rack unchanged.
    return editRackEntry(entryId,
                         [wetDry](model::EffectRack &rack, qsizetype at) { return rack.effects[at].setWetDry(wetDry); });
}

} // namespace cv::services
