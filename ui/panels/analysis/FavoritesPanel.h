#pragma once

#include "ui/panels/framework/PanelBase.h"

#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QStringList>
#include <QTreeWidget>

#include <functional>

class QAction;
class QLabel;
class QListWidget;
class QMenu;
class QPushButton;
class QToolButton;

namespace cv::services {
class Favorites;
class Session;
}

namespace cv::ui::panels {

class OperationBar;

// The list of the Favorites panel: one row per favorite, reordered by dragging. It never
// moves a row itself; it asks for the move and the list is rebuilt from the service.
class FavoritesListWidget : public QTreeWidget
{
    Q_OBJECT
public:
    explicit FavoritesListWidget(QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Where a drop at that point of the viewport puts the current row: below the middle of
    // a row after it, else before it; after the last row where there is none. -1 when there
    // is no current row.
    int dropTarget(const QPoint &position) const;
    // What a drop there does: asks for the current row to move to the drop target.
    void dropCurrentAt(const QPoint &position);

signals:
    void moveRequested(int from, int to);

protected:
    void dropEvent(QDropEvent *event) override;
};

// The user's favorites: lists them, records new ones from the edits and effects applied
// while recording is on, runs one on the active audio file, and renames, deletes and
// reorders them. It owns no favorite data: every change goes through the Favorites service,
// whose signals drive what it shows, so every view of the recording state agrees. It keeps
// one run action per favorite ("favorites.run.<id>") that the shell offers in its
// Favorites menu and command set.
//
// Main thread only.
class FavoritesPanel : public PanelBase
{
    Q_OBJECT
public:
    explicit FavoritesPanel(QObject *parent);
    ~FavoritesPanel() override;

    // Runs the favorite of that key (id, else name) on the active audio file; false when it
    // did not start (a refusal's reason is shown).
    bool runFavorite(const QString &key);
    // The id of the selected row; empty when none is selected.
    QString selectedKey() const;
    const QList<QAction *> &runActions() const { return m_runActionList; }

    // Every live panel, in the order they were made.
    static QList<FavoritesPanel *> instances();
    // The run actions of the live panel attached to that Session, in favorites order.
    static QList<QAction *> runActionsFor(services::Session *session);
    // Calls `changed` in `context` whenever that Session's panel makes or deletes run
    // actions; an invalid connection when there is no such panel, context or function.
    static QMetaObject::Connection connectRunActionsChanged(services::Session *session, QObject *context,
                                                            std::function<void()> changed);

signals:
    void favoriteActionsChanged();

public slots:
    void startRecording();
    void stopRecording();
    void cancelRecording();
    void renameSelected();
    void deleteSelected();
    void moveSelected(int delta);

protected:
    void connectServices() override;
    void refresh() override;

private:
    void buildUi();
    services::Favorites *favorites() const;
    bool isRecording() const;
    bool canRun() const;
    void reloadList();
    void rebuildRunActions();
    void updateRecordingArea();
    void updateActions();
    void selectRow(const QString &id);

    FavoritesListWidget *m_list = nullptr;
    QToolButton *m_run = nullptr;
    QToolButton *m_record = nullptr;
    QToolButton *m_rename = nullptr;
    QToolButton *m_up = nullptr;
    QToolButton *m_down = nullptr;
    QToolButton *m_delete = nullptr;
    QWidget *m_recordingArea = nullptr;
    QPushButton *m_discard = nullptr;
    QListWidget *m_recordedSteps = nullptr;
    OperationBar *m_operationBar = nullptr;
    QLabel *m_hint = nullptr;

    QAction *m_startAction = nullptr;
    QAction *m_stopAction = nullptr;
    QAction *m_runFavoriteAction = nullptr;
    QPointer<QMenu> m_runMenu;
    QHash<QString, QAction *> m_runActions; // by favorite id
    QList<QAction *> m_runActionList;       // in favorites order
    QStringList m_shownSteps;

    bool m_connected = false;
    bool m_rebuilding = false;
};

} // namespace cv::ui::panels
