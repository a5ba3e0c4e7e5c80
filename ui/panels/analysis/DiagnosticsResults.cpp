// The results half of the Diagnostics panel: the list of what a scan found, the selection
// of a finding's range in the editor, and the four actions on the findings.

#include "ui/panels/analysis/DiagnosticsPanel.h"

#include "core/ChannelLayout.h"
#include "core/NumberText.h"
#include "model/WaveDocument.h"
#include "model/WaveSelection.h"
#include "services/Session.h"
#include "services/WaveItem.h"
#include "ui/kit/Theme.h"
#include "ui/panels/framework/OperationBar.h"
#include "ui/panels/framework/ValueTexts.h"

#include <QLabel>
#include <QTreeWidget>

namespace cv::ui::panels {

namespace {

// Follows the order of the header labels set in createContent.
enum Column { TypeColumn = 0, StartColumn, DurationColumn, ChannelColumn, ValueColumn };

// Severities from these up are drawn as warnings and errors.
constexpr double warningSeverity = 0.33;
// Both limits are inclusive: 0.5 is drawn as a warning, 0.66 already as an error, 0.2 in the
// normal colour.
constexpr double errorSeverity = 0.66;

// Has no default branch, so a compiler can warn when a new kind is missing here; the empty text at
// the end covers values outside the list.
QString kindText(dsp::FindingKind kind)
{
    switch (kind) {
    case dsp::FindingKind::Clipping:
        return DiagnosticsPanel::tr("Clipping");
    case dsp::FindingKind::Click:
        return DiagnosticsPanel::tr("Click");
    case dsp::FindingKind::Silence:
        return DiagnosticsPanel::tr("Silence");
    case dsp::FindingKind::Audio:
        return DiagnosticsPanel::tr("Audio");
    case dsp::FindingKind::DcOffset:
        return DiagnosticsPanel::tr("DC Offset");
    case dsp::FindingKind::Phase:
        return DiagnosticsPanel::tr("Phase");
    case dsp::FindingKind::Dropout:
        return DiagnosticsPanel::tr("Dropout");
    }
    return {};
}

QString valueText(const dsp::Finding &finding)
{
    switch (finding.kind) {
    case dsp::FindingKind::Clipping:
    case dsp::FindingKind::Silence:
        return dbText(finding.value, 1);
    case dsp::FindingKind::Click:
        return DiagnosticsPanel::tr("%1x noise").arg(core::fixedText(finding.value, 1));
    default:
        return {};
    }
}

// Zero has its own sentence, so countText only has to choose between one and several. The default
// branch is Mark Audio.
QString foundText(int action, qint64 count)
{
    using P = DiagnosticsPanel;
    switch (action) {
    case P::DeClip:
        return count == 0 ? P::tr("No clipping found.")
                          : countText(count, P::tr("%1 clipped run found."), P::tr("%1 clipped runs found."));
    case P::DeClicker:
        return count == 0 ? P::tr("No clicks found.")
                          : countText(count, P::tr("%1 click found."), P::tr("%1 clicks found."));
    case P::DeleteSilence:
        return count == 0 ? P::tr("No silence found.")
                          : countText(count, P::tr("%1 silence found."), P::tr("%1 silences found."));
    default:
        return count == 0 ? P::tr("No audio found.")
                          : countText(count, P::tr("%1 stretch of audio found."), P::tr("%1 stretches of audio found."));
    }
}

} // namespace

// Takes over a result whose item and revision onScanReady has checked. Row i shows m_findings[i];
// selectFinding, refresh and repairSelected all rely on this, so rows must not be sorted or
// filtered on their own.
void DiagnosticsPanel::showResults(const services::ScanResult &result)
{
    m_resultsValid = true;
    m_resultAction = m_scanAction;
    m_resultRevision = result.revision;
    // One scan delivers both lists: the silences in findings and the stretches between them in
    // audio.
    m_findings = m_resultAction == MarkAudio ? result.audio : result.findings;

    // Limits the rows, not the findings: with 7000 found, 5000 are listed, and Repair All still
    // acts on 7000.
    const int listed = int(std::min<qsizetype>(m_findings.size(), maxListedFindings));
    QList<QTreeWidgetItem *> rows;
    rows.reserve(listed);
    for (int i = 0; i < listed; ++i) {
        auto *row = new QTreeWidgetItem;
        fillRow(row, m_findings.at(i));
        rows.append(row);
    }
    {
        // The old rows no longer match the new findings at this point. With signals on, a change
        // of the current row could reach selectFinding and move the editor's selection to an
        // unrelated range.
        const QSignalBlocker blocker(m_results);
        m_results->clear();
        m_results->addTopLevelItems(rows);
    }
    QString status = foundText(m_resultAction, m_findings.size());
    if (m_findings.size() > maxListedFindings)
        status += QLatin1Char(' ') + tr("The first %1 are listed.").arg(maxListedFindings);
    m_status->setText(status);
    m_status->show();
}

void DiagnosticsPanel::fillRow(QTreeWidgetItem *row, const dsp::Finding &finding) const
{
    model::WaveDocument *doc = document();
    // Without a document the channel names fall back to those of two channels.
    const core::ChannelLayout layout = core::fromChannelCount(doc ? doc->channelCount() : 2);
    row->setText(TypeColumn, kindText(finding.kind));
    row->setText(StartColumn, formatTime(finding.start));
    row->setToolTip(StartColumn,
                    tr("%1 to %2").arg(formatTime(finding.start), formatTime(finding.start + finding.length)));
    row->setText(DurationColumn, formatTime(finding.length));
    // A negative channel marks a finding that concerns all channels.
    row->setText(ChannelColumn, finding.channel < 0 ? tr("All") : core::channelName(layout, finding.channel));
    row->setText(ValueColumn, valueText(finding));
    // The higher limit is tested first, since a severity that reaches it would pass the lower one
    // too.
    if (finding.severity >= errorSeverity)
        row->setForeground(ValueColumn, Theme::color(Theme::error));
    else if (finding.severity >= warningSeverity)
        row->setForeground(ValueColumn, Theme::color(Theme::warning));
}

// Marks the results as invalid, which alone is enough to stop act(); the old action and revision
// may stay behind. Button states are not touched, so a caller that needs them current calls
// updateState itself. An empty message hides the status line.
void DiagnosticsPanel::clearResults(const QString &message)
{
    m_resultsValid = false;
    m_findings.clear();
    {
        const QSignalBlocker blocker(m_results);
        m_results->clear();
    }
    m_status->setText(message);
    m_status->setVisible(!message.isEmpty());
}

// Rewrites only the time texts, in place, so the selected and current rows survive. The second
// bound keeps the index inside the findings should the two lists differ in length.
void DiagnosticsPanel::refresh()
{
    const int rows = m_results->topLevelItemCount();
    for (int i = 0; i < rows && i < m_findings.size(); ++i) {
        QTreeWidgetItem *row = m_results->topLevelItem(i);
        const dsp::Finding &finding = m_findings.at(i);
        row->setText(StartColumn, formatTime(finding.start));
        row->setToolTip(StartColumn,
                        tr("%1 to %2").arg(formatTime(finding.start), formatTime(finding.start + finding.length)));
        row->setText(DurationColumn, formatTime(finding.length));
    }
    updateState();
}

void DiagnosticsPanel::selectFinding(QTreeWidgetItem *row)
{
    // A null row arrives when the list loses its current item; it becomes -1 and is turned away
    // below.
    const int index = row ? m_results->indexOfTopLevelItem(row) : -1;
    model::WaveSelection *selection = waveSelection();
    if (index < 0 || index >= m_findings.size() || !selection)
        return;
    const dsp::Finding &finding = m_findings.at(index);
    selection->setRange({finding.start, finding.length});
}

void DiagnosticsPanel::repairAll()
{
    ensureContent();
    act(m_findings);
}

// Collects in row order, whatever order the rows were selected in. With nothing selected the list
// is empty and act() returns without a message.
void DiagnosticsPanel::repairSelected()
{
    ensureContent();
    QList<dsp::Finding> chosen;
    for (int i = 0; i < m_results->topLevelItemCount() && i < m_findings.size(); ++i)
        if (m_results->topLevelItem(i)->isSelected())
            chosen.append(m_findings.at(i));
    act(chosen);
}

// Repairs run as a job whose end is reported later, while deleting and marking return their result
// at once. It goes by m_resultAction, the action the findings were made for, and not by the Effect
// box.
void DiagnosticsPanel::act(QList<dsp::Finding> findings)
{
    services::WaveItem *item = waveItem();
    if (!item || !m_services.session || findings.isEmpty() || !m_resultsValid || item->busyCount() >= 1)
        return;
    // Last check before the document is touched: positions from another revision would hit the
    // wrong samples.
    if (item->document()->revision() != m_resultRevision) {
        clearResults(tr("The file changed. Scan again."));
        updateState();
        return;
    }
    services::AnalysisService *analysis = m_services.session->analysisService();
    switch (m_resultAction) {
    case DeClip:
    case DeClicker: {
        const int job = findings.size() == 1 ? analysis->repairFinding(item, findings.first())
                                             : analysis->repairFindings(item, findings);
        if (job == 0) {
            reportResult(m_services.session->lastResult());
            break;
        }
        m_operationBar->start(job, m_resultAction == DeClip ? tr("Repairing clipping") : tr("Repairing clicks"));
        // Only failures need a report here. The state is updated again at the end, because the
        // call at the bottom of act() runs while the repair is still under way.
        watchOperation(job, [this](const services::OpResult &result) {
            if (!result.ok)
                reportResult(result);
            updateState();
        });
        break;
    }
    case DeleteSilence: {
        const services::OpResult result = analysis->deleteFindings(item, findings);
        // Counts the by-value list, since the deletion may already have emptied m_findings.
        if (result.ok)
            showMessage(countText(findings.size(), tr("%1 silence deleted."), tr("%1 silences deleted.")));
        else
            reportResult(result);
        break;
    }
    default: {
        const services::OpResult result = analysis->markFindings(item, findings, tr("Audio"));
        if (result.ok)
            showMessage(countText(findings.size(), tr("%1 marker added."), tr("%1 markers added.")));
        else
            reportResult(result);
        break;
    }
    }
    updateState();
}

} // namespace cv::ui::panels
