/*
 * Runs the panel's two kinds of job, file batches and loudness matching, from the start button to
 * the final report. Each run reads a spec from the controls, starts a job in a service, stores its
 * id as the running job and leaves the end to a finish method through watchOperation. A nonzero
 * running id marks a run in progress: it refuses a second start, routes progress to the right bar
 * and goes back to zero in the finish method. The batch also remembers its last finished job, so
 * late file changes still reach the list. The two runs keep separate ids and widgets, so their
 * guards do not block each other.
 */
#include "ui/panels/analysis/BatchPanel.h"

#include "core/NumberText.h"
#include "services/AnalysisService.h"
#include "services/PathKey.h"
#include "services/Session.h"
#include "ui/panels/framework/ProcessFileList.h"
#include "ui/panels/framework/ValueTexts.h"

#include <QDir>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QProgressBar>

#include <algorithm>

namespace cv::ui::panels {

namespace {

// A job that ended leaves no file waiting or in work: those it never finished were cancelled.
services::BatchReport finalReport(services::BatchReport report)
{
    // Only the states of this by-value copy change; the counters and the log stay as the service
    // delivered them.
    for (services::BatchFileStatus &file : report.files)
        if (file.state == services::BatchFileStatus::Pending || file.state == services::BatchFileStatus::Running)
            file.state = services::BatchFileStatus::Cancelled;
    return report;
}

// Clamps first, then scales to thousandths: 0.25 sets 250, and 1.2 is limited to 1000. A full
// fraction fills the bar only if its maximum is 1000.
void setProgress(QProgressBar *bar, double fraction)
{
    bar->setValue(int(1000.0 * std::clamp(fraction, 0.0, 1.0)));
}

} // namespace

void BatchPanel::runBatch()
{
    ensureContent();
    services::Session *session = m_services.session;
    if (m_runningBatchJob != 0 || !session)
        return;
    const services::BatchSpec spec = batchSpec();
    if (spec.files.isEmpty()) {
        showMessage(tr("Add the files to process first."));
        return;
    }
    const int job = session->batchProcessor()->start(spec);
    // Job id 0 means the start was refused; the reason is in the session's last result. Nothing in
    // the panel has changed by then, so there is nothing to undo.
    if (job == 0) {
        reportResult(session->lastResult());
        return;
    }
    // Must be set before the watch is installed, because finishBatch returns at once while this id
    // is zero.
    m_runningBatchJob = job;
    m_report = {};
    m_batch.files->setBusy(true);
    m_batch.files->clearResults();
    // Rows and the job's files are matched by index alone: a change for index 3 overwrites row 3.
    // The list therefore has to keep its order while the batch runs.
    for (int row = 0; row < m_batch.files->topLevelItemCount(); ++row)
        m_batch.files->setResult(row, 1, batchStateText(services::BatchFileStatus::Pending));
    m_batch.progress->setValue(0);
    m_batchLog->clear();
    updateControls();
    watchOperation(job, [this](const services::OpResult &result) { finishBatch(result); });
}

// Only requests the cancel. The running id and the busy list stay until finishBatch hears of the
// end, so a new batch cannot start in between.
void BatchPanel::stopBatch()
{
    if (m_runningBatchJob != 0 && m_services.session)
        m_services.session->cancelOperation(m_runningBatchJob);
}

// Sorts a change by job id. For the running batch it updates the one row and fetches the report
// afresh, so the log text is replaced as a whole; for the last finished batch it redraws all rows;
// other jobs are ignored.
void BatchPanel::onFileChanged(int jobId, int index, const services::BatchFileStatus &status)
{
    services::Session *session = m_services.session;
    if (jobId == 0 || !session)
        return;
    if (jobId == m_runningBatchJob) {
        showFileStatus(index, status);
        m_report = session->batchProcessor()->report(jobId);
        m_batchLog->setPlainText(m_report.log.join(QLatin1Char('\n')));
    } else if (jobId == m_lastBatchJob) {
        // A change that arrived after the end: the finished report takes it.
        m_report = finalReport(session->batchProcessor()->report(jobId));
        showBatchReport();
    }
}

// One handler serves both bars. The test for zero matters because an idle run also has the id 0:
// without it, a progress signal with id 0 would move the bar of an idle batch.
void BatchPanel::onJobProgress(int jobId, double fraction)
{
    if (jobId == 0)
        return;
    if (jobId == m_runningBatchJob)
        setProgress(m_batch.progress, fraction);
    else if (jobId == m_runningMatchJob)
        setProgress(m_match.progress, fraction);
}

void BatchPanel::finishBatch(const services::OpResult &result)
{
    services::Session *session = m_services.session;
    const int job = m_runningBatchJob;
    if (job == 0 || !session)
        return;
    m_report = finalReport(session->batchProcessor()->report(job));
    // The id moves from running to last before the rows are redrawn, so a file change that comes
    // later takes the finished branch of onFileChanged and cannot put a row back to pending.
    m_lastBatchJob = job;
    m_runningBatchJob = 0;
    m_batch.files->setBusy(false);
    showBatchReport();
    // The services mark a report stopped only when files were left or the job was cancelled.
    const bool cancelled = !result.ok && result.message.isEmpty();
    // A stop is tested before success, so a report marked cancelled shows its counts even when the
    // result is ok. A failed result without a message also counts as a stop; one with a message
    // goes to reportResult.
    if (m_report.cancelled || cancelled) {
        showMessage(tr("Batch stopped: %1 of %2 files done.").arg(m_report.succeeded).arg(m_report.files.size()));
    } else if (result.ok) {
        // Only a completed run fills the bar; a stopped or failed one leaves it where it stood.
        m_batch.progress->setValue(m_batch.progress->maximum());
        if (m_report.failed <= 0)
            showMessage(countText(m_report.succeeded, tr("Batch finished: %1 file written."),
                                  tr("Batch finished: %1 files written.")));
        else
            showMessage(tr("Batch finished: %1 done, %2 failed.").arg(m_report.succeeded).arg(m_report.failed));
    } else {
        reportResult(result);
    }
    updateControls();
}

// Column 1 takes the state, column 2 the outcome. For a Done file the output name wins over a
// message; in any other state a message wins over the output. With neither, the empty message
// clears the cell.
void BatchPanel::showFileStatus(int row, const services::BatchFileStatus &status)
{
    m_batch.files->setResult(row, 1, batchStateText(status.state));
    if (status.message.isEmpty() || status.state == services::BatchFileStatus::Done) {
        if (status.output.isEmpty())
            m_batch.files->setResult(row, 2, status.message);
        else
            m_batch.files->setResult(row, 2, QFileInfo(status.output).fileName(),
                                    QDir::toNativeSeparators(status.output));
    } else {
        m_batch.files->setResult(row, 2, status.message);
    }
}

// Relies on the report listing its files in row order, as showFileStatus takes the index as the
// row.
void BatchPanel::showBatchReport()
{
    for (int i = 0; i < m_report.files.size(); ++i)
        showFileStatus(i, m_report.files.at(i));
    m_batchLog->setPlainText(m_report.log.join(QLatin1Char('\n')));
}

void BatchPanel::runMatch()
{
    ensureContent();
    services::Session *session = m_services.session;
    if (m_runningMatchJob != 0 || !session)
        return;
    const services::MatchLoudnessSpec spec = matchSpec();
    if (spec.files.isEmpty()) {
        showMessage(tr("Add the files to match first."));
        return;
    }
    const int job = session->analysisService()->matchLoudness(spec);
    if (job == 0) {
        reportResult(session->lastResult());
        return;
    }
    // As with the batch, the id has to be in place before the watch, or finishMatch would return
    // without releasing the list.
    m_runningMatchJob = job;
    m_matchResults.clear();
    m_match.files->setBusy(true);
    m_match.files->clearResults();
    m_match.progress->setValue(0);
    updateControls();
    watchOperation(job, [this](const services::OpResult &result) { finishMatch(result); });
}

void BatchPanel::stopMatch()
{
    if (m_runningMatchJob != 0 && m_services.session)
        m_services.session->cancelOperation(m_runningMatchJob);
}

// Unlike the batch, matching shows no file states while it runs: the results are fetched once
// here, by job id, and then spread over the rows.
void BatchPanel::finishMatch(const services::OpResult &result)
{
    services::Session *session = m_services.session;
    const int job = m_runningMatchJob;
    if (job == 0 || !session)
        return;
    m_matchResults = session->analysisService()->takeMatchResults(job);
    m_runningMatchJob = 0;
    m_match.files->setBusy(false);
    showMatchResults();
    if (result.ok) {
        m_match.progress->setValue(m_match.progress->maximum());
        // A successful result may still carry a message, which is then shown instead of the count.
        if (result.message.isEmpty()) {
            const auto matched = std::count_if(m_matchResults.cbegin(), m_matchResults.cend(),
                                               [](const services::MatchLoudnessFile &file) { return file.ok; });
            showMessage(countText(matched, tr("%1 file matched."), tr("%1 files matched.")));
        } else {
            showMessage(result.message);
        }
    } else if (result.message.isEmpty()) {
        showMessage(tr("Match Loudness stopped."));
    } else {
        reportResult(result);
    }
    updateControls();
}

void BatchPanel::showMatchResults()
{
    const QString lufs = tr("LUFS");
    const QString dbtp = tr("dBTP");
    const QStringList rows = m_match.files->files();
    for (int row = 0; row < rows.size(); ++row) {
        // Paths compare as the services key them; of several results for one file the last counts.
        const QString key = services::pathKey(rows.at(row));
        // Searching from the back finds the last result first. The source path is cleaned before
        // it is keyed, so "a/./b.wav" and "a/b.wav" can meet.
        const auto found = std::find_if(m_matchResults.crbegin(), m_matchResults.crend(),
                                        [&](const services::MatchLoudnessFile &file) {
                                            return services::pathKey(QDir::cleanPath(file.source)) == key;
                                        });
        if (found == m_matchResults.crend()) {
            m_match.files->setResult(row, 5, tr("Not processed"));
            continue;
        }
        const services::MatchLoudnessFile &file = *found;
        // The measured level is written before the test for failure, so a failed file still shows
        // it while columns 2 to 4 stay empty.
        m_match.files->setResult(row, 1, levelText(file.measuredLufs, lufs));
        if (!file.ok) {
            m_match.files->setResult(row, 5, file.message.isEmpty() ? tr("Failed") : file.message);
            continue;
        }
        // Zero and positive gains get an explicit plus, so a gain of 2.5 reads "+2.5 dB".
        m_match.files->setResult(row, 2,
                                QStringLiteral("%1%2 dB")
                                    .arg(file.gainDb >= 0.0 ? QStringLiteral("+") : QString(),
                                         core::fixedText(file.gainDb, 1)));
        m_match.files->setResult(row, 3, levelText(file.resultLufs, lufs));
        m_match.files->setResult(row, 4, levelText(file.resultTruePeakDb, dbtp));
        const QString name = QFileInfo(file.output).fileName();
        // Both parts go into a single arg call, so a "%1" inside a file name is not taken for a
        // place marker.
        m_match.files->setResult(row, 5, file.message.isEmpty() ? name : QStringLiteral("%1 (%2)").arg(name, file.message),
                                QDir::toNativeSeparators(file.output));
    }
}

} // namespace cv::ui::panels
