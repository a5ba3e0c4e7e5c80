#pragma once

// Private to the services library: what the two halves of the multitrack service (renders,
// and the edits that insert and commit audio) share.

#include "services/MultitrackService.h"
#include "services/Session.h"
#include "services/SessionItem.h"

#include <QCoreApplication>

namespace cv::services {

// Messages and undo texts of the service, translated in its class context.
inline QString multitrackText(const char *text)
{
    return QCoreApplication::translate("cv::services::MultitrackService", text);
}

// The text, the notice, or both on two lines.
QString joinMessages(const QString &text, const QString &notice);

// A new file name for audio written into the session's media folder: the cleaned base name
// with ".wav", numbered when taken. The name is reserved by creating the file empty, so two
// renders started one after the other never pick the same file; dropMediaReservation frees
// it again when nothing was written. `madeFolder` (may be null) gets the first folder on
// the way that the reservation made, empty when every one was there.
QString reserveMediaFilePath(const SessionItem &item, const QString &baseName, QString *madeFolder = nullptr);
// Also removes the folders from the file's up to `madeFolder`, each while it is empty: a
// render that wrote nothing leaves the disk as it found it.
void dropMediaReservation(const QString &path, const QString &madeFolder = {});

struct MultitrackService::Private {
    explicit Private(Session *owner) : session(owner) {}

    Session *session;

    bool isOpen(SessionItem *item) const;
    int refuse(const QString &message) const;
    // Fills a render request for the scope; the reason when there is nothing to render.
    QString prepare(SessionItem *item, const MixdownScope &scope, SessionRenderRequest::Stage stage,
                    SessionRenderRequest *request) const;
    // Starts the serial job that renders the request into the file; `busyItem` (may be null)
    // counts as busy until it ends. A reserved file, and the folders made for it (madeFolder),
    // are freed when the job ends without it.
    // `notes` (may be null) receives the render's notes before the completion runs.
    int startRender(const QString &title, const SessionRenderRequest &request, const QString &path,
                    const media::ExportSpec &spec, bool reserved, const QString &madeFolder, SessionItem *busyItem,
                    std::function<OpResult(const JobResult &)> completion,
                    std::shared_ptr<RenderNotes> notes = {}) const;
};

} // namespace cv::services
