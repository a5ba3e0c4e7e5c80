#pragma once

#include <QPointF>
#include <QWidget>

class QToolButton;

namespace cv::ui {

class ScrubVector;

// An X/Y pair of scrub fields with a pick button that asks the owner to let the user pick
// the point in a viewer. The owner marks a pick gesture open and changed while the user
// picks; cancelling the pick then closes that gesture. Main thread only.
class PointControl : public QWidget
{
    Q_OBJECT
public:
    explicit PointControl(QWidget *parent = nullptr);

    QPointF point() const;
    // Sets the point without signals.
    void setPoint(const QPointF &point);
    bool isPicking() const { return m_picking; }
    // For the owner: a pick gesture has started (it emits editingStarted) and whether the
    // pick has moved the point since.
    void setPickGesture(bool open, bool changed);
    void cancelPick();
    ScrubVector *vector() const { return m_vector; }
    QToolButton *pickButton() const { return m_pickButton; }

signals:
    void editingStarted();
    void pointChanged(QPointF point);
    void editingFinished();
    void pickRequested();
    void pickCancelled();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    ScrubVector *m_vector = nullptr;
    QToolButton *m_pickButton = nullptr;
    bool m_picking = false;
    bool m_pickGestureOpen = false;
    bool m_pickGestureChanged = false;
};

} // namespace cv::ui
