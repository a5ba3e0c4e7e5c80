// The headless session: construction, the tool dispatch, and the waiting, refusing and
// session-edit rules every handler shares.

#include "headless/HeadlessSession.h"

#include "headless/ToolSchema.h"
#include "model/Session.h"
#include "services/EffectApplier.h"
#include "services/EngineLinks.h"
#include "services/JobQueue.h"
#include "services/Session.h"
#include "services/SessionItem.h"
#include "services/SessionRenderer.h"

#include <utility>

namespace cv::headless {

namespace {

QString notImplemented(const QString &name)
{
    return QStringLiteral("The tool \"%1\" is not implemented.").arg(name);
}

bool isPictureTool(const QString &name)
{
    return name == QLatin1String("render_waveform") || name == QLatin1String("render_spectrogram");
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
{
    buildHandlers();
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
    auto session = std::make_unique<services::Session>();
    // The console never autosaves, but the desktop program sharing the settings store
    // keeps its own autosave: the setting is left as it is.
    session->applyPreferences();
    session->disableAutosave();
    session->disablePeakViews();
    m_renderer = std::make_unique<services::EngineSessionRenderer>(512, 0);
    session->setEngineLinks(services::EngineLinks{nullptr, m_renderer.get()});
    m_session = std::move(session);
    if (m_owner->m_sessionReady)
        std::exchange(m_owner->m_sessionReady, nullptr)(m_session.get());
    return m_session.get();
}

void HeadlessSession::Services::reset()
{
    m_session.reset();
    m_renderer.reset();
}

void HeadlessSession::whenSessionBuilt(std::function<void(services::Session *)> ready)
{
    if (m_session.built())
        ready(m_session.get());
    else
        m_sessionReady = std::move(ready);
}

void HeadlessSession::buildHandlers()
{
    const auto bind = [this](Result (HeadlessSession::*member)(const QJsonObject &)) -> Handler {
        return [this, member](const QJsonObject &args) { return (this->*member)(args); };
    };
    m_handlers = {
        {QStringLiteral("new_file"), bind(&HeadlessSession::newFile)},
        {QStringLiteral("new_session"), bind(&HeadlessSession::newSession)},
        {QStringLiteral("save"), bind(&HeadlessSession::save)},
        {QStringLiteral("export_file"), bind(&HeadlessSession::exportFile)},
        {QStringLiteral("close"), bind(&HeadlessSession::close)},
        {QStringLiteral("file_info"), bind(&HeadlessSession::fileInfo)},
        {QStringLiteral("batch"), bind(&HeadlessSession::batch)},
        {QStringLiteral("select"), bind(&HeadlessSession::select)},
        {QStringLiteral("edit"), bind(&HeadlessSession::edit)},
        {QStringLiteral("generate"), bind(&HeadlessSession::generate)},
        {QStringLiteral("noise_print"), bind(&HeadlessSession::noisePrintTool)},
        {QStringLiteral("apply_effect"), bind(&HeadlessSession::applyEffect)},
        {QStringLiteral("apply_rack"), bind(&HeadlessSession::applyRack)},
        {QStringLiteral("rack"), bind(&HeadlessSession::fileRack)},
        {QStringLiteral("presets"), bind(&HeadlessSession::presets)},
        {QStringLiteral("markers"), bind(&HeadlessSession::markers)},
        {QStringLiteral("metadata"), bind(&HeadlessSession::metadata)},
        {QStringLiteral("session_info"), bind(&HeadlessSession::sessionInfo)},
        {QStringLiteral("session_settings"), bind(&HeadlessSession::sessionSettings)},
        {QStringLiteral("tempo"), bind(&HeadlessSession::tempo)},
        {QStringLiteral("tracks"), bind(&HeadlessSession::tracks)},
        {QStringLiteral("clips"), bind(&HeadlessSession::clips)},
        {QStringLiteral("envelopes"), bind(&HeadlessSession::envelopes)},
        {QStringLiteral("automation"), bind(&HeadlessSession::automation)},
        {QStringLiteral("media"), bind(&HeadlessSession::media)},
        {QStringLiteral("mixdown"), bind(&HeadlessSession::mixdown)},
        {QStringLiteral("bounce"), bind(&HeadlessSession::bounce)},
        {QStringLiteral("track_effects"), [this](const QJsonObject &args) { return rackTool(args, false); }},
        {QStringLiteral("clip_effects"), [this](const QJsonObject &args) { return rackTool(args, true); }},
        {QStringLiteral("session_markers"), bind(&HeadlessSession::sessionMarkers)},
        {QStringLiteral("session_templates"), bind(&HeadlessSession::sessionTemplates)},
        {QStringLiteral("statistics"), bind(&HeadlessSession::statistics)},
        {QStringLiteral("loudness"), bind(&HeadlessSession::loudness)},
        {QStringLiteral("spectrum"), bind(&HeadlessSession::spectrum)},
        {QStringLiteral("diagnostics"), bind(&HeadlessSession::diagnostics)},
        {QStringLiteral("match_loudness"), bind(&HeadlessSession::matchLoudness)},
        {QStringLiteral("batch_process"), bind(&HeadlessSession::batchProcess)},
        {QStringLiteral("favorites"), bind(&HeadlessSession::favorites)},
    };
}

QString HeadlessSession::validateToolCall(const QString &name, const QJsonObject &arguments)
{
    return checkToolCall(name, arguments);
}

HeadlessSession::Result HeadlessSession::call(const QString &name, const QJsonObject &arguments)
{
    if (const QString refusal = validateToolCall(name, arguments); !refusal.isEmpty())
        return Result::failure(refusal);
    pruneHandles();
    if (name == QLatin1String("open_file"))
        return open(arguments, false);
    if (name == QLatin1String("open_session"))
        return open(arguments, true);
    if (name == QLatin1String("list_open"))
        return listOpen(arguments);
    if (name == QLatin1String("undo"))
        return undoRedo(arguments, false);
    if (name == QLatin1String("redo"))
        return undoRedo(arguments, true);
    if (isPictureTool(name)) {
        const PictureResult picture = callPicture(name, arguments);
        if (!picture.message.isEmpty() || picture.image.isNull())
            return Result::failure(picture.message);
        return Result::success(picture.json);
    }
    const auto handler = m_handlers.constFind(name);
    if (handler == m_handlers.constEnd())
        return Result::failure(notImplemented(name));
    return (*handler)(arguments);
}

HeadlessSession::PictureResult HeadlessSession::callPicture(const QString &name, const QJsonObject &arguments)
{
    PictureResult picture;
    if (const QString refusal = validateToolCall(name, arguments); !refusal.isEmpty()) {
        picture.message = refusal;
        return picture;
    }
    pruneHandles();
    if (name == QLatin1String("render_waveform"))
        return renderWaveform(arguments);
    if (name == QLatin1String("render_spectrogram"))
        return renderSpectrogram(arguments);
    picture.message = QStringLiteral("\"%1\" does not make a picture.").arg(name);
    return picture;
}

dsp::NoisePrint HeadlessSession::noisePrint(core::Id id) const
{
    return m_session->effectApplier()->noisePrint(id);
}

void HeadlessSession::beginCall()
{
    m_cancelRequested = false;
}

void HeadlessSession::cancelCall()
{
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
        *failure = Result::failure(QStringLiteral("The operation was cancelled."));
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
    return Result::failure(outcome.message.isEmpty() ? QStringLiteral("The operation was cancelled.")
                                                     : outcome.message);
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
