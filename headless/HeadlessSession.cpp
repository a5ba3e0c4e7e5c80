// The headless session: construction, the tool dispatch (each tool's handler stands in
// its catalogue row), and the waiting, refusing and session-edit rules every handler
// shares.

#include "headless/HeadlessSession.h"

#include "headless/ActionArguments.h"
#include "headless/InputPaths.h"
#include "headless/ToolCatalogue.h"
#include "headless/ToolSchema.h"
#include "model/Session.h"
#include "services/AppFolders.h"
#include "services/BlockStoreImpl.h"
#include "services/CommitGate.h"
#include "services/EffectApplier.h"
#include "services/EngineLinks.h"
#include "services/JobQueue.h"
#include "services/Session.h"
#include "services/SessionItem.h"
#include "services/SessionRenderer.h"

#include <QCoreApplication>

#include <utility>

namespace cv::headless {

namespace {

QString notImplemented(const QString &name)
{
    return QStringLiteral("The tool \"%1\" is not implemented.").arg(name);
}

// A name that is no text would reach the file system as other bytes than the agent meant, so
// it is refused before the arguments are read against the catalogue. The tool's row, found
// once by the caller, is read through the whole check.
QString callRefusal(const ToolSpec *tool, const QString &name, const QJsonObject &arguments)
{
    if (QString refusal = unpairedSurrogateRefusal(name, arguments); !refusal.isEmpty())
        return refusal;
    return tool ? checkToolCall(*tool, arguments) : checkToolCall(name, arguments);
}

} // namespace

HeadlessSession::Result HeadlessSession::Result::success(const QJsonObject &json)
{
    return Result{json, QString()};
}

HeadlessSession::Result HeadlessSession::Result::failure(const QString &message)
{
    return Result{QJsonObject(), message.isEmpty() ? QStringLiteral("Failed.") : message};
}

HeadlessSession::HeadlessSession()
    : m_tools(std::shared_ptr<void>(), &toolCatalogue())
{
}

HeadlessSession::HeadlessSession(QList<ToolSpec> tools)
    : m_tools(std::make_shared<const QList<ToolSpec>>(std::move(tools)))
{
}

HeadlessSession::~HeadlessSession()
{
    m_session.reset();
}

HeadlessSession::Services::Services(HeadlessSession *owner) : m_owner(owner) {}

HeadlessSession::Services::~Services()
{
    reset();
}

services::Session *HeadlessSession::Services::get() const
{
    if (m_session)
        return m_session.get();
    m_newFolders = std::make_unique<services::NewFolderSweep>();
    auto session = std::make_unique<services::Session>();
    // The console never autosaves, but the desktop program sharing the settings store
    // keeps its own autosave: the setting is left as it is.
    session->applyPreferences();
    session->disableAutosave();
    session->disablePeakViews();
    // Nothing in the console program reads a list of recent files: keeping one would write
    // the settings for every file a command reads.
    session->disableRecentFiles();
    m_renderer = std::make_unique<services::EngineSessionRenderer>(512, 0);
    session->setEngineLinks(services::EngineLinks{nullptr, m_renderer.get()});
    session->jobQueue()->setCommitGate(m_owner->m_commitGate);
    m_session = std::move(session);
    for (const auto &ready : std::exchange(m_owner->m_sessionReady, {}))
        ready(m_session.get());
    return m_session.get();
}

void HeadlessSession::Services::reset()
{
    const QString tempRoot = m_session ? m_session->blockStore()->rootPath() : QString();
    m_session.reset();
    m_renderer.reset();
    // A run killed while this one ran left its run folder where this one's was: it goes
    // first, so that the folders both used can go with this run, the last to use them.
    if (!tempRoot.isEmpty())
        services::cleanTempFolders(tempRoot);
    if (m_newFolders)
        m_newFolders->removeNewEmptyFolders();
    m_newFolders.reset();
}

void HeadlessSession::whenSessionBuilt(std::function<void(services::Session *)> ready)
{
    if (m_session.built())
        ready(m_session.get());
    else
        m_sessionReady.append(std::move(ready));
}

const ToolSpec *HeadlessSession::toolRow(const QString &name) const
{
    for (const ToolSpec &tool : *m_tools)
        if (tool.name == name)
            return &tool;
    return nullptr;
}

HeadlessSession::Result HeadlessSession::call(const QString &name, const QJsonObject &arguments)
{
    if (m_terminating)
        return Result::failure(endingText());
    const ToolSpec *tool = toolRow(name);
    if (const QString refusal = callRefusal(tool, name, arguments); !refusal.isEmpty())
        return Result::failure(refusal);
    return dispatch(tool, name, arguments);
}

HeadlessSession::Result HeadlessSession::dispatch(const QString &name, const QJsonObject &arguments)
{
    return dispatch(toolRow(name), name, arguments);
}

HeadlessSession::Result HeadlessSession::dispatch(const ToolSpec *tool, const QString &name,
                                                  const QJsonObject &arguments)
{
    if (m_terminating)
        return Result::failure(endingText());
    pruneHandles();
    // A key the chosen action does not read never reaches its handler.
    const QJsonObject read = tool ? argumentsRead(*tool, arguments) : arguments;
    if (tool && tool->picture) {
        const PictureResult picture = tool->picture(*this, read);
        if (!picture.message.isEmpty() || picture.image.isNull())
            return Result::failure(picture.message);
        return Result::success(picture.json);
    }
    if (!tool || !tool->handler)
        return Result::failure(notImplemented(name));
    return tool->handler(*this, read);
}

HeadlessSession::PictureResult HeadlessSession::callPicture(const QString &name, const QJsonObject &arguments)
{
    PictureResult picture;
    if (m_terminating) {
        picture.message = endingText();
        return picture;
    }
    const ToolSpec *tool = toolRow(name);
    if (const QString refusal = callRefusal(tool, name, arguments); !refusal.isEmpty()) {
        picture.message = refusal;
        return picture;
    }
    pruneHandles();
    if (!tool || !tool->picture) {
        picture.message = QStringLiteral("\"%1\" does not make a picture.").arg(name);
        return picture;
    }
    return tool->picture(*this, argumentsRead(*tool, arguments));
}

dsp::NoisePrint HeadlessSession::noisePrint(core::Id id) const
{
    return m_session->effectApplier()->noisePrint(id);
}

void HeadlessSession::beginCall()
{
    m_cancelRequested = m_terminating;
    m_commitGate = std::make_shared<services::CommitGate>();
    if (m_session.built())
        m_session->jobQueue()->setCommitGate(m_commitGate);
}

void HeadlessSession::terminate()
{
    m_terminating = true;
    // The program ends: its work stops even where it has begun to put results in place.
    cancelWork(true);
}

void HeadlessSession::cancelCall()
{
    cancelWork(false);
}

void HeadlessSession::cancelWork(bool force)
{
    if (m_commitGate && !m_commitGate->cancel() && !force)
        return;
    m_cancelRequested = true;
    // Without the services session no job has started.
    if (!m_session.built())
        return;
    if (m_awaitedJob != 0)
        m_session->cancelOperation(m_awaitedJob);
    // A service may wait for a job of its own inside the call (opening a file): every job
    // that runs belongs to this call, since the server runs one call at a time.
    m_session->jobQueue()->cancelAll();
}

bool HeadlessSession::awaitJob(int id, Result *failure)
{
    if (id != 0 && m_cancelRequested)
        m_session->cancelOperation(id);
    m_awaitedJob = id;
    services::OpResult outcome = m_session->waitFor(id, id == 0 ? -1 : m_jobTimeoutMs);
    m_awaitedJob = 0;
    if (id != 0 && m_cancelRequested && !outcome.ok && !m_session->isRunning(id)) {
        *failure = cancelledResult();
        return false;
    }
    if (id != 0 && !outcome.ok && m_session->isRunning(id)) {
        // Answering while the job still runs would let it write after the answer: it is
        // cancelled and waited for.
        m_session->cancelOperation(id);
        m_session->waitFor(id, -1);
        outcome = services::OpResult::failure(
            QStringLiteral("The operation did not end within the time limit and was cancelled."));
    }
    if (outcome.ok)
        return true;
    *failure = failureFrom(outcome);
    return false;
}

HeadlessSession::Result HeadlessSession::failureFrom(const services::OpResult &outcome)
{
    return outcome.message.isEmpty() ? cancelledResult() : Result::failure(outcome.message);
}

HeadlessSession::Result HeadlessSession::cancelledResult()
{
    return Result::failure(cancelledText());
}

QString HeadlessSession::cancelledText()
{
    return QStringLiteral("The operation was cancelled.");
}

QString HeadlessSession::endingText()
{
    return QStringLiteral("The program is ending.");
}

bool HeadlessSession::cancelledBeforeCommit()
{
    // A cancel that has reached the program waits in the event queue until the loop turns
    // (a client's notification is read on a thread of its own): the loop turns once here,
    // without waiting, so that every cancel that came before this moment counts.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    return m_cancelRequested || (m_commitGate && !m_commitGate->enter());
}

std::optional<HeadlessSession::Result> HeadlessSession::refuseFileWrite() const
{
    if (m_batchDepth >= 1)
        return Result::failure(QStringLiteral("Writing files is not possible inside a batch: run it as a call of its own."));
    return std::nullopt;
}

HeadlessSession::Result HeadlessSession::editSession(services::SessionItem *item, const QString &undoText,
                                                     const std::function<Result()> &edit)
{
    model::Session *session = item->session();
    if (session->isReadOnly())
        return Result::failure(QStringLiteral("%1 was written by a newer version and is read-only.").arg(item->displayName()));
    if (item->isBusy())
        return Result::failure(services::busyText(*item));
    if (m_batchDepth >= 1)
        return edit();
    session->beginGesture(undoText);
    const Result result = edit();
    if (result.ok())
        session->endGesture();
    else if (session->inGesture())
        session->cancelGesture();
    return result;
}

} // namespace cv::headless
