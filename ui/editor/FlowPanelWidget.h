#pragma once

#include <QString>
#include <QWidget>

#include <QMargins>
#include <QStringList>

class QAction;
class QToolButton;

namespace cv::ui {
class FlowLayout;
}

namespace cv::ui::editor {

class Hub;

// The base of the editor's button panels: a widget whose height follows what its wrapping
// layout needs at the current width, so a narrow dock grows taller instead of cutting off
// buttons. A subclass fills itself in build(), once, when the hub's context is ready.
//
// Main thread only.
class FlowPanelWidget : public QWidget
{
    Q_OBJECT
public:
    FlowPanelWidget(Hub *hub, int preferredWidth, QWidget *parent = nullptr);

    int preferredWidth() const { return m_preferredWidth; }
    // What its items need side by side in one row, with the margins; 0 without a layout.
    int oneRowWidth() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    // Called by the subclass's constructor: builds at once when the hub is attached, else on
    // its contextReady.
    void buildWhenReady();
    virtual void build() = 0;
    void setPreferredWidth(int width);
    // The panel's wrapping layout, made with margin and spacings and then given its margins.
    FlowLayout *makeFlowLayout(int spacing, const QMargins &margins);
    // One button per command id, in order, each showing the command's action when it exists.
    void addActionButtons(FlowLayout *layout, const QStringList &ids, int iconSize);

    Hub *hub;

private:
    int m_preferredWidth;
    bool m_built = false;
};

// Makes the widget's minimum height what its layout needs at its width (0 without a layout).
void fitHeightToWidth(QWidget *widget);

// The editor command of that id from the hub's command set; null while it does not exist.
QAction *editorAction(const Hub *hub, const QString &id);

// A button that shows the action: its icon (or its text when it has none), tooltip, check
// mark and enabled state, and triggers it. Without an action the button stays disabled.
QToolButton *makeActionButton(QWidget *parent, QAction *action, int iconSize);

} // namespace cv::ui::editor
