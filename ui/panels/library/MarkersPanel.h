#pragma once

#include "core/Types.h"
#include "model/Marker.h"
#include "ui/panels/framework/PanelBase.h"

#include <QList>

class QAction;
class QKeyEvent;
class QLabel;
class QTableWidget;

namespace cv::media {
struct AudioFileInfo;
}

namespace cv::services {
struct MarkerExportSpec;
}

namespace cv::ui::panels {

class OperationBar;

// The markers of the active item, a file's document or a session's model alike, one row
// each in the model's order: name, start, end, duration, type and description, every cell
// editable in place as one undo step. Adds cue markers at the cursor and range markers
// from the selection, deletes and merges, moves the selection to a marker on a click, and
// moves marker lists in and out: a CSV list, the markers stored in an audio file, and the
// range markers of a file as audio files of their own.
//
// An item that is busy or read-only is shown but not changed: its cells and commands are
// disabled. Main thread only.
class MarkersPanel : public PanelBase
{
    Q_OBJECT
public:
    explicit MarkersPanel(QObject *parent);

    enum Column { NameColumn, StartColumn, EndColumn, DurationColumn, TypeColumn, DescriptionColumn, ColumnCount };
    // On a row's name cell: the marker's id.
    static constexpr int IdRole = Qt::UserRole + 1;

    // "Cue", "Subclip", "CD Track" in type order; any other type reads as a cue.
    static QString typeName(model::MarkerType type);

    bool eventFilter(QObject *watched, QEvent *event) override;

public slots:
    void addCue();
    void addRange();
    void deleteSelected();
    void mergeSelected();
    void exportRanges();
    void exportCsv();
    void importMarkers();

protected:
    void createContent() override;
    void connectServices() override;
    void refresh() override;
    void documentChanged(const model::WaveChange &change) override;
    void sessionChanged(const model::SessionChange &change) override;
    void selectionChanged() override;

private:
    model::MarkerList markers() const;
    // An active item that is not busy and that its model lets change.
    bool isUsable() const;
    // The import's second half, once the file has been read off the main thread.
    void addImportedMarkers(const QString &fileName, const media::AudioFileInfo &info);
    model::FrameRange selectionRange() const;
    core::Frames markerLimit() const;
    QList<core::Id> selectedIds() const;
    void selectMarkers(const QList<core::Id> &ids);
    // Adds one marker as its own undo step; its row is selected, a refusal shown.
    void addMarker(core::Frames start, core::Frames length);
    void cellEdited(int row, int column);
    void locate(int row, bool withLength);
    // Whether a key pressed on the table is the table's rather than a window command's.
    bool tableTakesKey(const QKeyEvent &key) const;
    // The model's reason for the last refused edit of the active item.
    QString modelError() const;
    bool runExportDialog(services::MarkerExportSpec &spec);

    QTableWidget *m_table = nullptr;
    QLabel *m_hint = nullptr;
    OperationBar *m_bar = nullptr;
    QAction *m_addCue = nullptr;
    QAction *m_addRange = nullptr;
    QAction *m_delete = nullptr;
    QAction *m_merge = nullptr;
    QAction *m_exportRanges = nullptr;
    QAction *m_exportCsv = nullptr;
    QAction *m_import = nullptr;
    bool m_filling = false; // the panel itself fills cells or sets the selection
    bool m_barBound = false;
};

} // namespace cv::ui::panels
