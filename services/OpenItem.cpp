/*
 * Keeps the path, names and busy count of an open item. Path and busy signals go out only on a
 * real change, while announceModified emits on each call.
 */
#include "services/OpenItem.h"

#include "services/ServiceText.h"

#include <QDir>
#include <QFileInfo>
#include <QUuid>

namespace cv::services {

OpenItem::OpenItem(Kind kind, QObject *parent)
    : QObject(parent), m_kind(kind), m_id(QUuid::createUuid().toString(QUuid::WithoutBraces))
{
}

void OpenItem::setFilePath(const QString &path)
{
    // Compared in cleaned absolute form, so another spelling of the stored path emits nothing.
    const QString cleaned = path.isEmpty() ? QString() : QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    if (cleaned == m_filePath)
        return;
    m_filePath = cleaned;
    emit filePathChanged(m_filePath);
}

QString OpenItem::displayName() const
{
    return m_filePath.isEmpty() ? m_untitledName : QFileInfo(m_filePath).fileName();
}

QString OpenItem::folder() const
{
    return m_filePath.isEmpty() ? QString() : QFileInfo(m_filePath).absolutePath();
}

void OpenItem::setBusy(bool busy)
{
    const bool wasBusy = isBusy();
    // The floor of 0 keeps an unmatched release from cancelling out the next setBusy(true).
    m_busyCount = std::max(0, m_busyCount + (busy ? 1 : -1));
    if (isBusy() != wasBusy)
        emit busyChanged(isBusy());
}

void OpenItem::announceModified()
{
    emit modifiedChanged(isModified());
}

QString busyText(const OpenItem &item)
{
    return serviceText("Another operation is still running on \"%1\".").arg(item.displayName());
}

} // namespace cv::services
