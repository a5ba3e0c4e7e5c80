#pragma once

#include "services/OpResult.h"

#include <QPointer>
#include <QWidget>

class QLabel;
class QProgressBar;
class QToolButton;

namespace cv::services {
class Session;
}

namespace cv::ui::panels {

// The strip a panel shows while one of its operations runs in the services: its text, its
// progress and a Cancel button. It follows the operation by id (above 0 a job of the job
// queue, below 0 an operation of the services Session), hides itself when the services
// announce the end and passes the outcome on through `finished`.
//
// Main thread only: the services deliver progress and ends there.
class OperationBar : public QWidget
{
    Q_OBJECT
public:
    explicit OperationBar(QWidget *parent = nullptr);

    // Binds to the services it follows; rebinding drops the followed operation silently.
    void setSession(services::Session *session);
    // Follows the id a services call returned; shown exactly when the id is not 0.
    void start(int operationId, const QString &label);

    int operationId() const { return m_operationId; }
    double fraction() const { return m_fraction; }

public slots:
    // Asks the services to cancel the followed operation; the bar stays until its end is announced.
    void cancel();

signals:
    void finished(int operationId, const cv::services::OpResult &result);

private:
    void onFinished(int operationId, const services::OpResult &result);
    void onProgress(int jobId, double fraction, const QString &text);

    QPointer<services::Session> m_session;
    QLabel *m_label = nullptr;
    QProgressBar *m_progress = nullptr;
    QToolButton *m_cancelButton = nullptr;
    int m_operationId = 0;
    double m_fraction = 0.0;
};

} // namespace cv::ui::panels
