#pragma once

#include "core/Types.h"
#include "model/Marker.h"
#include "services/OpResult.h"

#include <QString>

namespace cv::services {

class OpenItem;

// Who names a marker that comes without a name: the desktop program's commands number it,
// the console's tools keep it as given.
enum class MarkerNaming { AsGiven, Numbered };

// "Marker %1" with the first number from the count of `markers` plus one that no marker
// already has as its name, written with two digits at least ("Marker 01" .. "Marker 100"):
// a deleted marker's name is never given twice to two markers alive at once.
QString newMarkerName(const model::MarkerList &markers);

// The one way a command adds a marker to an open file or session, on the GUI thread. It is
// refused while an operation runs on the item (the operation would drop its result) and when
// the item's model refuses it (a read-only session), with the reason in the result; start and
// length are clamped to the file, or to zero and up in a session; a marker without a name is
// named as `naming` says. It is one undo step of its own unless the caller holds a gesture
// open. `added` receives the new marker's id, 0 when refused.
OpResult addMarker(OpenItem *item, model::Marker marker, MarkerNaming naming, core::Id *added = nullptr);

} // namespace cv::services
