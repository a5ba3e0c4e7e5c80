#pragma once

#include <QPointer>
#include <QTimer>
#include <QWidget>

class QLineEdit;

namespace cv::ui::editor {

class Hub;
class TimeDisplay;

// The panel "time": the play position in large type in the editor's time format, the type
// made smaller where the panel is too small for it, so the time always reads whole. A click
// turns it into an entry where a time can be typed to move there; Escape leaves it without
// moving. The right button offers the time formats.
//
// Main thread only.
class TimeWidget : public QWidget
{
    Q_OBJECT
public:
    explicit TimeWidget(Hub *hub, QWidget *parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void bind();
    void followTransportState();
    void refresh();
    void commitEdit();

    QPointer<Hub> m_hub;
    TimeDisplay *m_display = nullptr;
    QLineEdit *m_edit = nullptr;
    // Only while the position moves on its own (playing, recording, scrubbing).
    QTimer m_refreshTimer;
};

} // namespace cv::ui::editor
