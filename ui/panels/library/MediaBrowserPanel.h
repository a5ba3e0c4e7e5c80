#pragma once

#include "ui/panels/framework/ItemDrag.h"
#include "ui/panels/framework/PanelBase.h"

#include <QList>
#include <QString>

class QFileSystemModel;
class QLabel;
class QLineEdit;
class QListWidget;
class QSlider;
class QSplitter;
class QToolButton;
class QTreeView;
class QTreeWidgetItem;

namespace cv::services {
class MediaBrowserService;
}

namespace cv::ui {
class ElidedLabel;
}

namespace cv::ui::panels {

class FilesPanelTree;

// Walks the file system: places, a folder tree and the audio files of one folder with their
// duration, rate, channels and format as the services' media browser probes them. A file is
// previewed through the browser's preview player, opened with a double click or Return, and
// dragged out to the other views. The panel is a view of the service: the listed folder,
// its entries, the preview and its volume live there; the panel keeps no copy.
//
// Main thread only. Probe results arrive as the service's signals, one row each.
class MediaBrowserPanel : public PanelBase
{
    Q_OBJECT
public:
    // Item data of column 0 of the file list and of the places.
    enum Role { PathRole = Qt::UserRole + 1, FolderRole = Qt::UserRole + 2 };

    explicit MediaBrowserPanel(QObject *parent);

    // These build the controls first.
    FilesPanelTree *fileList()
    {
        ensureContent();
        return m_files;
    }
    QFileSystemModel *folderModel()
    {
        ensureContent();
        return m_folderModel;
    }
    // What the file list drags: the selected files, folders left out.
    QList<DraggedItem> draggedItems() const;
    // The listed folder when the path names an existing one; false otherwise.
    bool navigateTo(const QString &path);

    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    void goUp();
    void play();
    void stop();

protected:
    void createContent() override;
    void onAttached() override;
    void connectServices() override;
    void refresh() override;
    // The list follows the service, not the active item.
    void documentChanged(const model::WaveChange &) override {}
    void sessionChanged(const model::SessionChange &) override {}
    void selectionChanged() override {}
    void itemStateChanged() override {}

private:
    QWidget *build();
    void fillPlaces();
    void commitPath();
    void activateItem(QTreeWidgetItem *row);
    void rebuildList();
    void updateRow(int index);
    void syncTree();
    void updateButtons();
    void syncToggles();
    void firstShow();
    void setStatus(const QString &text);
    QString currentFilePath() const;
    services::MediaBrowserService *service() const;

    QToolButton *m_up = nullptr;
    QLineEdit *m_path = nullptr;
    QSplitter *m_splitter = nullptr;
    QListWidget *m_places = nullptr;
    QTreeView *m_tree = nullptr;
    QLabel *m_hint = nullptr;
    FilesPanelTree *m_files = nullptr;
    QToolButton *m_play = nullptr;
    QToolButton *m_stop = nullptr;
    QToolButton *m_autoPlay = nullptr;
    QToolButton *m_loop = nullptr;
    QSlider *m_volume = nullptr;
    QLabel *m_volumeLabel = nullptr;
    ElidedLabel *m_status = nullptr;
    QFileSystemModel *m_folderModel = nullptr;
    bool m_controlsSynced = false;
    bool m_updating = false;
    bool m_shown = false;
};

} // namespace cv::ui::panels
