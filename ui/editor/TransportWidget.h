#pragma once

#include "ui/editor/FlowPanelWidget.h"

#include <QTimer>

class QLabel;
class QToolButton;

namespace cv::ui::editor {

class LevelBar;

// The panel "transport": the transport commands as buttons, two shuttle buttons that play
// fast backward or forward for as long as they are held, the input level bar and a text
// that says what the transport is doing.
//
// Main thread only.
class TransportWidget : public FlowPanelWidget
{
    Q_OBJECT
public:
    explicit TransportWidget(Hub *hub, QWidget *parent = nullptr);

protected:
    void build() override;

private:
    QToolButton *makeHoldButton(const QString &name, const QString &icon, const QString &tooltip, double speed);
    void refreshState();
    QString stateText() const;

    QToolButton *m_rewindHold = nullptr;
    QToolButton *m_fastForwardHold = nullptr;
    LevelBar *m_meter = nullptr;
    QLabel *m_stateLabel = nullptr;
    // Repaints the level bar while an input is open; the levels change without a signal.
    QTimer m_meterTimer;
};

} // namespace cv::ui::editor
