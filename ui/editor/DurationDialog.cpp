/*
 * Reads a length of time as text and turns it into a frame count through the hub's own formatting
 * and parsing. duration() gives 0 until accept() has stored a parsed count, so callers read it
 * after the dialog was accepted.
 */
#include "ui/editor/DurationDialog.h"

#include "ui/editor/Hub.h"
#include "ui/editor/Transport.h"
#include "ui/panels/framework/PanelDialogs.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace cv::ui::editor {

DurationDialog::DurationDialog(Hub *hub, const QString &title, const QString &objectName, QWidget *parent)
    : QDialog(parent)
    , m_hub(hub)
{
    setObjectName(objectName);
    setWindowTitle(title);
    // One second counted in frames equals the sample rate: 44100 at 44100 Hz. Without a transport
    // 48000 stands in.
    const qint64 second = hub->transport() ? hub->transport()->sampleRate() : 48000;
    m_edit = new QLineEdit(hub->formatTime(second), this);
    m_edit->setObjectName(QStringLiteral("duration"));
    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("message"));
    m_message->setWordWrap(true);

    auto *layout = new QVBoxLayout(this);
    auto *form = new QFormLayout();
    form->addRow(tr("Duration:"), m_edit);
    layout->addLayout(form);
    layout->addWidget(m_message);
    panels::addDialogButtons(this, layout, tr("OK"));
}

void DurationDialog::accept()
{
    bool ok = false;
    const qint64 frames = m_hub->parseTime(m_edit->text(), &ok);
    if (!ok || frames <= 0) {
        const qint64 second = m_hub->transport() ? m_hub->transport()->sampleRate() : 48000;
        m_message->setText(tr("Enter a duration, for example %1.").arg(m_hub->formatTime(second)));
        return;
    }
    // Stored before the base call, so that whatever reacts to accepted() already reads the new
    // value.
    m_duration = frames;
    QDialog::accept();
}

} // namespace cv::ui::editor
