#pragma once

#include "core/Types.h"
#include "services/Session.h"
#include "ui/panels/framework/ItemDrag.h"
#include "ui/panels/framework/PanelBase.h"

#include <QList>
#include <QMetaObject>
#include <QPoint>
#include <QPointer>
#include <QString>

class QLabel;
class QToolButton;
class QTreeWidgetItem;

namespace cv::services {
class OpenItem;
class SessionItem;
class WaveItem;
}

namespace cv::ui {
class SearchField;
}

namespace cv::ui::panels {

class FilesPanelTree;

// The list of everything open: one row per open audio file and multitrack session, in tab
// order, with the active session's media as its children; name, status, duration, rate,
// channels, bit depth and format per row. The starting point of opening, importing,
// creating, closing, saving, inserting into a session, relinking, revealing and dragging
// items into the timeline.
//
// The tree is rebuilt, never patched, from the services' item signals and the changes of the
// items that touch what a row shows; rows keep their selection across rebuilds by key.
// Main thread only.
class FilesPanel : public PanelBase
{
    Q_OBJECT
public:
    // Item data of column 0.
    enum Role {
        KindRole = Qt::UserRole + 1,    // "wave", "session", "media"
        ItemIdRole = Qt::UserRole + 2,  // the open item's id; empty for a medium
        MediaIdRole = Qt::UserRole + 3, // the medium's id; 0 for an item
        PathRole = Qt::UserRole + 4,    // the file, empty while there is none
        ActiveRole = Qt::UserRole + 5,  // the active item's row
        MissingRole = Qt::UserRole + 6, // set on a medium whose file is missing
    };
    enum Column { NameColumn, StatusColumn, DurationColumn, RateColumn, ChannelsColumn, DepthColumn, FormatColumn };

    explicit FilesPanel(QObject *parent);

    // "kind|item id|media id": names a row across rebuilds.
    static QString rowKey(const QTreeWidgetItem *row);

    FilesPanelTree *tree() const { return m_tree; }
    // The open items of the selected top-level rows, in row order; closed ones skipped.
    QList<services::OpenItem *> selectedItems() const;
    // The open item a row stands for; null for a medium, a closed item or no row.
    services::OpenItem *itemForRow(const QTreeWidgetItem *row) const;
    // What the selected rows drag: every selected row in tree order, children after parents.
    QList<DraggedItem> draggedItems() const;
    // The session folder relinking works on: the first selected session, else the active one.
    services::SessionItem *relinkTarget() const;
    // The session Insert into Multitrack fills: the active one, else the remembered one
    // while it is open, else the first open session.
    services::SessionItem *insertTarget() const;

    bool eventFilter(QObject *watched, QEvent *event) override;

public slots:
    void rebuild();
    void openFiles();
    void importFiles();
    void showNewMenu();
    void closeSelected();
    void revealSelected();
    void saveSelected();
    void insertSelected();
    void showProperties();
    void showContextMenu(const QPoint &pos);
    void relinkSelected();
    void relinkFolder();

protected:
    void connectServices() override;
    void refresh() override;
    // The panel follows every item through its own connections (see rebuild).
    void documentChanged(const model::WaveChange &) override {}
    void sessionChanged(const model::SessionChange &) override {}
    void selectionChanged() override {}
    void itemStateChanged() override {}

private:
    QWidget *build();
    void applyFilter();
    void fitColumns();
    void updateButtons();
    void activateRow(QTreeWidgetItem *row);
    void addItemRow(services::OpenItem *item, services::OpenItem *active, int timeFormat);
    void addMediaRows(QTreeWidgetItem *parent, services::SessionItem *item, int timeFormat);

    // Commands.
    void saveItem(services::OpenItem *item);
    bool mustSaveAs(const services::OpenItem *item) const;
    void insertNextDocument();
    QString lastFolder() const;
    void rememberFolder(const QString &path);

    SearchField *m_search = nullptr;
    FilesPanelTree *m_tree = nullptr;
    QLabel *m_hint = nullptr;
    QToolButton *m_openButton = nullptr;
    QToolButton *m_importButton = nullptr;
    QToolButton *m_newButton = nullptr;
    QToolButton *m_closeButton = nullptr;
    QToolButton *m_revealButton = nullptr;
    QString m_filter;
    bool m_connected = false;
    bool m_rebuilding = false;
    QList<QMetaObject::Connection> m_rowConnections;
    QPointer<services::SessionItem> m_insertTarget;
    QList<QPointer<services::WaveItem>> m_insertQueue;
};

} // namespace cv::ui::panels
