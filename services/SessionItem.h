#pragma once

#include "core/Types.h"
#include "model/Session.h"
#include "model/SessionSelection.h"
#include "services/OpenItem.h"

#include <QList>

#include <memory>

namespace cv::services {

// An open multitrack session: its model session and selection and the state of its media.
// Main thread only.
class SessionItem : public OpenItem
{
    Q_OBJECT
public:
    explicit SessionItem(QObject *parent);
    ~SessionItem() override;

    model::Session *session() const { return m_session.get(); }
    model::SessionSelection *selection() const { return m_selection.get(); }

    // File media whose file was missing at the last check.
    const QList<core::Id> &missingMedia() const { return m_missingMedia; }
    void setMissingMedia(const QList<core::Id> &ids) { m_missingMedia = ids; }
    // The damaged file this untitled session was salvaged from; empty otherwise.
    const QString &damagedSourcePath() const { return m_damagedSourcePath; }
    void setDamagedSourcePath(const QString &path) { m_damagedSourcePath = path; }

    // Forced, salvaged (always needs saving) or not clean.
    bool isModified() const override;
    // Written by a newer version.
    bool isReadOnly() const;
    // Where recorded and bounced media go: "<base name>_Media" beside the file (only the last
    // extension cut), or "Unsaved Media/<id>" in the data folder while untitled. Not created here.
    QString mediaFolder() const;
    // "Unsaved Media/<id>" in the data folder: what an item of that id writes while untitled.
    static QString unsavedMediaFolder(const QString &itemId);

signals:
    void mediaStatusChanged();

private:
    // Destroyed in reverse order: the selection, then the session.
    std::unique_ptr<model::Session> m_session;
    std::unique_ptr<model::SessionSelection> m_selection;
    QList<core::Id> m_missingMedia;
    QString m_damagedSourcePath;
};

} // namespace cv::services
