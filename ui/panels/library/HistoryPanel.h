#pragma once

#include "ui/panels/framework/PanelBase.h"

#include <QStringList>

class QLabel;
class QListWidget;
class QToolButton;

namespace cv::ui::panels {

// The undo history of the active item, a file's document or a session's model alike: one
// row per step under its undo text, the current step bold, undone steps italic and dim
// below it. A click on a row jumps there; Undo, Redo and Clear act on the same history.
// Nothing is shown or done while an operation runs on the item.
//
// Main thread only.
class HistoryPanel : public PanelBase
{
    Q_OBJECT
public:
    explicit HistoryPanel(QObject *parent);

    // Set on a row whose step lies after the current one (undone, still redoable).
    static constexpr int UndoneRole = Qt::UserRole + 1;

public slots:
    void undo();
    void redo();
    // Asks first: the steps cannot be brought back.
    void clearHistory();
    void jumpTo(int row);

protected:
    void createContent() override;
    void connectServices() override;
    void refresh() override;
    void selectionChanged() override {}

private:
    QStringList stepTexts() const;
    int currentIndex() const;

    QListWidget *m_list = nullptr;
    QLabel *m_hint = nullptr;
    QToolButton *m_undo = nullptr;
    QToolButton *m_redo = nullptr;
    QToolButton *m_clear = nullptr;
    QStringList m_shownTexts; // the rows as last built; emptied to force a rebuild
    bool m_refreshing = false;
};

} // namespace cv::ui::panels
