// The headless session: the batch tool (several editing calls as one undo step per item,
// all or nothing) and undo and redo.

#include "headless/HeadlessSession.h"

#include "headless/ArgReader.h"
#include "headless/ToolSchema.h"
#include "model/Session.h"
#include "model/WaveDocument.h"
#include "services/BlockStoreImpl.h"
#include "services/Session.h"
#include "services/SessionItem.h"
#include "services/WaveItem.h"

#include <QJsonArray>
#include <QScopeGuard>

namespace cv::headless {

namespace {

const QString kBatchText = QStringLiteral("Batch");

void beginItemGesture(services::OpenItem *item)
{
    if (auto *wave = qobject_cast<services::WaveItem *>(item))
        wave->document()->beginGesture(kBatchText);
    else if (auto *session = qobject_cast<services::SessionItem *>(item))
        session->session()->beginGesture(kBatchText);
}

// Ends the batch's gesture as one step, or takes everything in it back.
void finishItemGesture(services::OpenItem *item, bool keep)
{
    if (auto *wave = qobject_cast<services::WaveItem *>(item)) {
        model::WaveDocument *document = wave->document();
        if (document->inGesture())
            keep ? void(document->endGesture()) : document->cancelGesture();
    } else if (auto *session = qobject_cast<services::SessionItem *>(item)) {
        model::Session *model = session->session();
        if (model->inGesture())
            keep ? void(model->endGesture()) : model->cancelGesture();
    }
}

} // namespace

HeadlessSession::Result HeadlessSession::batch(const QJsonObject &args)
{
    if (m_batchDepth >= 1)
        return Result::failure(QStringLiteral("A batch cannot contain a batch."));
    // Every call was checked with the batch, before any of them runs; each goes to its
    // handler as it stands.
    const QJsonArray calls = args.value(QLatin1String("calls")).toArray();
    const QList<services::OpenItem *> open = m_session->items();
    for (services::OpenItem *item : open) {
        if (item->isBusy())
            return Result::failure(services::busyText(*item));
    }

    QList<QPointer<services::OpenItem>> started;
    const auto finishGestures = [this, &started](bool keep) {
        const QList<services::OpenItem *> stillOpen = m_session->items();
        for (const QPointer<services::OpenItem> &item : std::as_const(started)) {
            if (item && stillOpen.contains(item.data()))
                finishItemGesture(item, keep);
        }
    };
    // An exception escaping a call (the server answers it and serves on) takes back what the
    // batch did, as a failed call does, and leaves no gesture open to refuse undo and redo for
    // the rest of the run, nor the batch counted as running.
    auto takeBack = qScopeGuard([&finishGestures] { finishGestures(false); });
    for (services::OpenItem *item : open) {
        beginItemGesture(item);
        started.append(item);
    }
    ++m_batchDepth;
    auto leave = qScopeGuard([this] { --m_batchDepth; });
    QJsonArray results;
    Result failed;
    int failedNumber = 0;
    QString failedTool;
    for (int i = 0; i < calls.size(); ++i) {
        const QJsonObject step = calls.at(i).toObject();
        const QString tool = step.value(QLatin1String("tool")).toString();
        const Result result = dispatch(tool, step.value(QLatin1String("arguments")).toObject());
        if (!result.ok()) {
            failed = result;
            failedNumber = i + 1;
            failedTool = tool;
            break;
        }
        results.append(result.json);
    }
    leave.dismiss();
    --m_batchDepth;

    // The batch's commit: a cancel that came before it takes every call back, the last
    // one's done work too.
    const bool keep = failedNumber == 0 && !cancelledBeforeCommit();
    // What the calls rendered, often gigabytes, is freed after the answer.
    const services::BlockStoreImpl::DeferredDeletes later(m_session->blockStore());
    takeBack.dismiss();
    finishGestures(keep);
    if (keep)
        return Result::success(QJsonObject{{QStringLiteral("calls"), int(calls.size())}, {QStringLiteral("results"), results}});
    if (failedNumber == 0)
        return cancelledResult();
    Result answer = Result::failure(batchCallFailure(failedNumber, failedTool, failed.message));
    answer.json = failed.json;
    return answer;
}

HeadlessSession::Result HeadlessSession::undoRedo(const QJsonObject &args, bool redo)
{
    if (m_batchDepth >= 1)
        return Result::failure(QStringLiteral("undo and redo are not possible inside a batch."));
    QString error;
    services::OpenItem *item = nullptr;
    if (args.contains(QLatin1String("session")))
        item = resolveSession(args, &error);
    else if (args.contains(QLatin1String("file")))
        item = resolveFile(args, &error);
    else
        item = m_session->activeItem();
    if (!item)
        return Result::failure(error.isEmpty() ? QStringLiteral("Nothing is open.") : error);
    if (item->isBusy())
        return Result::failure(services::busyText(*item));
    const QString tool = redo ? QStringLiteral("redo") : QStringLiteral("undo");
    ArgReader reader(args, tool, ArgRows::ofTool(tool));
    int steps = 1;
    if (!reader.readInt("steps", &steps))
        return Result::failure(reader.error());

    auto *wave = qobject_cast<services::WaveItem *>(item);
    auto *session = qobject_cast<services::SessionItem *>(item);
    // The two histories offer the same calls; each step goes to the one the item has.
    const auto can = [&] {
        return wave ? (redo ? wave->document()->canRedo() : wave->document()->canUndo())
                    : (redo ? session->session()->canRedo() : session->session()->canUndo());
    };
    const auto nextText = [&] {
        return wave ? (redo ? wave->document()->redoText() : wave->document()->undoText())
                    : (redo ? session->session()->redoText() : session->session()->undoText());
    };
    const auto step = [&] {
        return wave ? (redo ? wave->document()->redo() : wave->document()->undo())
                    : (redo ? session->session()->redo() : session->session()->undo());
    };
    const auto lastError = [&] { return wave ? wave->document()->lastError() : session->session()->lastError(); };

    QJsonArray taken;
    for (int i = 0; i < steps && can(); ++i) {
        const QString text = nextText();
        if (!step())
            return Result::failure(lastError());
        taken.append(text);
    }
    if (taken.isEmpty())
        return Result::failure(redo ? QStringLiteral("There is nothing to redo.") : QStringLiteral("There is nothing to undo."));
    QJsonObject json = itemJson(item);
    json.insert(redo ? QStringLiteral("redone") : QStringLiteral("undone"), taken);
    json.insert(QStringLiteral("can_undo"), wave ? wave->document()->canUndo() : session->session()->canUndo());
    json.insert(QStringLiteral("can_redo"), wave ? wave->document()->canRedo() : session->session()->canRedo());
    if (wave)
        json.insert(QStringLiteral("frames"), qint64(wave->document()->length()));
    return Result::success(json);
}

} // namespace cv::headless
