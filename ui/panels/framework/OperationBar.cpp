#include "ui/panels/framework/OperationBar.h"

#include "services/JobQueue.h"
#include "services/Session.h"
#include "ui/panels/framework/PanelWidgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QToolButton>

#include <cmath>

namespace cv::ui::panels {

namespace {

constexpr int progressSteps = 1000;

// A text that stands on one line where the bar leaves it the room, and wraps where it does not:
// a wrapping label otherwise asks for a guess of a width, a third of a short text's.
class OperationText : public QLabel
{
public:
    using QLabel::QLabel;

    QSize sizeHint() const override
    {
        const QMargins margins = contentsMargins();
        const int width = fontMetrics().horizontalAdvance(text()) + 2 * margin() + margins.left() + margins.right() + 1;
        return {width, heightForWidth(width)};
    }
};

} // namespace

OperationBar::OperationBar(QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    // In a side column the bar asks no more than the panel around it: the text keeps its width
    // and the bar takes what is left, down to 40 pixels, before the text takes a second line;
    // they asked the width of their text and of a bar with a percentage (some 320 pixels for
    // "Measuring loudness", wider than a column of 260).
    m_label = new OperationText(this);
    m_label->setObjectName(QStringLiteral("operationLabel"));
    m_label->setWordWrap(true);
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("operationProgress"));
    m_progress->setRange(0, progressSteps);
    m_progress->setTextVisible(false);
    m_progress->setFixedHeight(10);
    m_progress->setMinimumWidth(40);
    m_progress->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    m_cancelButton = makeToolButton(QStringLiteral("close"), tr("Cancel"), tr("Cancel"), QStringLiteral("operationCancel"), this);
    connect(m_cancelButton, &QToolButton::clicked, this, &OperationBar::cancel);
    layout->addWidget(m_label);
    layout->addWidget(m_progress, 1);
    layout->addWidget(m_cancelButton);
    hide();
}

void OperationBar::setSession(services::Session *session)
{
    if (session == m_session)
        return;
    if (m_session) {
        disconnect(m_session, nullptr, this, nullptr);
        if (services::JobQueue *queue = m_session->jobQueue())
            disconnect(queue, nullptr, this, nullptr);
    }
    m_session = session;
    m_operationId = 0;
    hide();
    if (!session)
        return;
    connect(session, &services::Session::operationFinished, this, &OperationBar::onFinished);
    if (services::JobQueue *queue = session->jobQueue())
        connect(queue, &services::JobQueue::jobProgress, this, &OperationBar::onProgress);
}

void OperationBar::start(int operationId, const QString &label)
{
    m_operationId = operationId;
    m_fraction = 0.0;
    m_progress->setValue(0);
    m_label->setText(label);
    setVisible(operationId != 0);
}

void OperationBar::cancel()
{
    if (m_session && m_operationId != 0)
        m_session->cancelOperation(m_operationId);
}

void OperationBar::onFinished(int operationId, const services::OpResult &result)
{
    if (m_operationId == 0 || operationId != m_operationId)
        return;
    m_operationId = 0;
    if (result.ok)
        m_fraction = 1.0;
    hide();
    emit finished(operationId, result);
}

void OperationBar::onProgress(int jobId, double fraction, const QString &text)
{
    // An operation of the services Session runs its work as jobs of its own: it takes
    // the progress of every job.
    if (m_operationId == 0 || (m_operationId > 0 && jobId != m_operationId))
        return;
    m_fraction = std::isnan(fraction) ? 0.0 : std::clamp(fraction, 0.0, 1.0);
    m_progress->setValue(int(m_fraction * progressSteps));
    if (!text.isEmpty())
        m_label->setText(text);
}

} // namespace cv::ui::panels
