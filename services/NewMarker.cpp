/*
 * Adds a marker to either kind of open item through one path. addMarker turns down a missing or
 * busy item, fits start and length to what the item can hold, and hands over to addTo, which names
 * the marker if asked and passes it to the model. The model has the last word: an id of 0 from it
 * becomes a failure with its last error.
 */
#include "services/NewMarker.h"

#include "model/Session.h"
#include "model/SessionData.h"
#include "model/WaveDocument.h"
#include "services/ServiceText.h"
#include "services/SessionItem.h"
#include "services/WaveItem.h"

#include <algorithm>

namespace cv::services {

namespace {

// Names, adds and reports for the file's document and the session's model alike.
template<typename Model>
OpResult addTo(Model *model, model::Marker marker, MarkerNaming naming, core::Id *added)
{
    if (marker.name.isEmpty() && naming == MarkerNaming::Numbered)
        marker.name = newMarkerName(model->data()->markers);
    marker.id = 0;
    const core::Id id = model->addMarker(marker);
    if (added)
        *added = id;
    return id != 0 ? OpResult::success() : OpResult::failure(model->lastError());
}

} // namespace

QString newMarkerName(const model::MarkerList &markers)
{
    // Ends by itself, since n markers can hold at most n of the names tried. With three markers,
    // one of them called "Marker 04", the result is "Marker 05".
    for (qsizetype k = markers.size() + 1;; ++k) {
        const QString name = serviceText("Marker %1").arg(k, 2, 10, QLatin1Char('0'));
        if (std::none_of(markers.begin(), markers.end(), [&name](const model::Marker &m) { return m.name == name; }))
            return name;
    }
}

OpResult addMarker(OpenItem *item, model::Marker marker, MarkerNaming naming, core::Id *added)
{
    if (added)
        *added = 0;
    if (!item)
        return OpResult::failure(serviceText("No audio file is open."));
    if (item->isBusy())
        return OpResult::failure(busyText(*item));
    if (auto *wave = qobject_cast<WaveItem *>(item)) {
        model::WaveDocument *document = wave->document();
        const core::Frames total = document->length();
        marker.start = std::clamp<core::Frames>(marker.start, 0, total);
        // Measured from the start as just clamped, so the marker cannot pass the end.
        marker.length = std::clamp<core::Frames>(marker.length, 0, total - marker.start);
        return addTo(document, marker, naming, added);
    }
    auto *sessionItem = qobject_cast<SessionItem *>(item);
    if (!sessionItem)
        return OpResult::failure(serviceText("No audio file is open."));
    marker.start = std::max<core::Frames>(marker.start, 0);
    marker.length = std::max<core::Frames>(marker.length, 0);
    return addTo(sessionItem->session(), marker, naming, added);
}

} // namespace cv::services
