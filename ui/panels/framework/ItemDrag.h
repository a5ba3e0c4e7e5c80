#pragma once

#include "core/Types.h"

#include <QByteArray>
#include <QList>
#include <QString>

class QMimeData;

namespace cv::ui::panels {

// The MIME type of the program's own drag payload: rows of the library lists dragged to the
// timeline or another panel. Beside it goes the standard URL list of the rows' files, which
// is all other programs see.
inline constexpr const char *itemsMimeType = "application/x-cvau-items";

// One dragged row.
struct DraggedItem {
    QString kind;         // "wave" (an open audio file), "session", "media" (of the active session), "file" (browsed)
    QString path;         // the file; empty while it has none (an unsaved item, a rendered medium)
    QString token;        // the open item's id for "wave" and "session"; empty otherwise
    core::Id mediaId = 0; // the medium's id for "media"; 0 otherwise
};

// {"items":[{"kind":..,"mediaId":..,"path":..,"token":..},..]} as compact UTF-8 JSON, paths
// with "/" separators.
QByteArray itemsToJson(const QList<DraggedItem> &items);
// The payload, with the URL list of the items that have a path; null for no items, so no
// drag starts. The caller owns it (normally Qt's drag takes it).
QMimeData *makeItemMimeData(const QList<DraggedItem> &items);

// A file becomes a session medium through services::readMediaRef.

} // namespace cv::ui::panels
