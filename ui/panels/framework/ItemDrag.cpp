/*
 * Packs dragged rows into one MIME object in two forms: the program's own JSON, which lists every
 * row, and a URL list with only the rows that have a file.
 */
#include "ui/panels/framework/ItemDrag.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>
#include <QUrl>

namespace cv::ui::panels {

QByteArray itemsToJson(const QList<DraggedItem> &items)
{
    QJsonArray list;
    for (const DraggedItem &item : items) {
        // A row without a file still gets all four members, with an empty path.
        list.append(QJsonObject{
            {QStringLiteral("kind"), item.kind},
            {QStringLiteral("path"), QDir::fromNativeSeparators(item.path)},
            {QStringLiteral("token"), item.token},
            {QStringLiteral("mediaId"), qint64(item.mediaId)},
        });
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("items"), list}}).toJson(QJsonDocument::Compact);
}

QMimeData *makeItemMimeData(const QList<DraggedItem> &items)
{
    if (items.isEmpty())
        return nullptr;
    auto *data = new QMimeData();
    data->setData(QString::fromLatin1(itemsMimeType), itemsToJson(items));
    QList<QUrl> urls;
    for (const DraggedItem &item : items)
        if (!item.path.isEmpty())
            urls.append(QUrl::fromLocalFile(item.path));
    // When no row has a file, the URL format is left out, so a drop target is not offered an empty
    // list.
    if (!urls.isEmpty())
        data->setUrls(urls);
    return data;
}

} // namespace cv::ui::panels
