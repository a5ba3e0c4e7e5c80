#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QWidget>

class QFrame;
class QProgressBar;
class QToolButton;
class QVBoxLayout;

namespace cv::ui {

// The status bar's view of background work: one summary line (text, progress bar, cancel
// button) and a popup list with a row per task. It knows nothing of jobs: the owner names
// each task by a text id, sets its title, progress and detail, removes it when it ends, and
// hears cancelRequested(id) when the user cancels. A fraction below 0 means unknown and
// shows a busy bar. Hidden while there is no task. Main thread only; the owner hands job
// notifications over from worker threads before calling.
class TaskProgressWidget : public QWidget
{
    Q_OBJECT
public:
    struct Task {
        QString text;
        QString detail;
        double progress = -1.0;
        bool cancellable = true;
    };

    explicit TaskProgressWidget(QWidget *parent = nullptr);

    // Adds a task or renames it; its progress and detail stay. An empty id is ignored.
    void setTask(const QString &id, const QString &text, bool cancellable = true);
    // Fractions above 1 count as 1 and any below 0 as unknown. Unknown ids are ignored.
    void setProgress(const QString &id, double fraction, const QString &detail = QString());
    void removeTask(const QString &id);

    QList<QString> taskIds() const { return m_order; }
    Task task(const QString &id) const { return m_tasks.value(id); }
    QFrame *popup() const { return m_popup; }

signals:
    void cancelRequested(QString id);

private:
    void rebuildRows();
    void addRow(const QString &id);
    void refreshSummary();
    void toggleTaskList();
    void placeTaskList();
    void cancelSingleTask();

    QHash<QString, Task> m_tasks;
    QList<QString> m_order;
    QToolButton *m_summaryButton = nullptr;
    QProgressBar *m_summaryBar = nullptr;
    QToolButton *m_cancelButton = nullptr;
    QFrame *m_popup = nullptr;
    QVBoxLayout *m_popupLayout = nullptr;
};

} // namespace cv::ui
