/*
 * Joins a model session and its selection into one open item. The model's clean state is passed on
 * as the item's modified state, and the media folder is worked out afresh from the file path on
 * each call, so it moves once the item gets a file.
 */
#include "services/SessionItem.h"

#include "services/AppFolders.h"

#include <QDir>
#include <QFileInfo>

namespace cv::services {

SessionItem::SessionItem(QObject *parent)
    : OpenItem(Kind::Session, parent), m_session(std::make_unique<model::Session>()),
      m_selection(std::make_unique<model::SessionSelection>())
{
    m_selection->setSession(m_session.get());
    connect(m_session.get(), &model::Session::cleanChanged, this, &SessionItem::announceModified);
}

SessionItem::~SessionItem()
{
    // The selection was handed a raw pointer to the session, so it goes while that session still
    // exists.
    m_selection.reset();
    m_session.reset();
}

bool SessionItem::isModified() const
{
    return forcedModified() || !m_damagedSourcePath.isEmpty() || !m_session->isClean();
}

bool SessionItem::isReadOnly() const
{
    return m_session->isReadOnly();
}

QString SessionItem::mediaFolder() const
{
    if (filePath().isEmpty())
        return unsavedMediaFolder(id());
    const QFileInfo file(filePath());
    return QDir(file.absolutePath()).filePath(file.completeBaseName() + QStringLiteral("_Media"));
}

QString SessionItem::unsavedMediaFolder(const QString &itemId)
{
    return QDir(dataFolder()).filePath(QStringLiteral("Unsaved Media/") + itemId);
}

} // namespace cv::services
