#pragma once

#include <QStringList>
#include <QTreeWidget>

namespace cv::ui::panels {

// The input files of a processing run: one row per audio file in the order added, the file
// name in the first column (its full path as tooltip and under Qt::UserRole) and result
// columns the run fills in. Files and folders (searched recursively) are added by dropping
// them or by the owning panel; a file already listed (the same path, letter case included)
// is not added twice. While a run uses the list (busy) it refuses drops, additions and
// removals. Main thread only.
class ProcessFileList : public QTreeWidget
{
    Q_OBJECT
public:
    ProcessFileList(const QStringList &headerLabels, QWidget *parent = nullptr);

    QStringList files() const;
    // Adds a row for each openable file the paths name that is not listed yet; the count added.
    int addFiles(const QStringList &paths);
    // The openable files the paths name: a folder's files recursively, sorted ignoring case;
    // missing paths and other files left out.
    static QStringList expandPaths(const QStringList &paths);
    void removeSelected();
    void clearFiles();
    // Empties every result column (the first keeps its file).
    void clearResults();
    // A result in column 1 or later of an existing row; the tooltip is the text when empty.
    void setResult(int row, int column, const QString &text, const QString &toolTip = {});
    bool isBusy() const { return m_busy; }
    void setBusy(bool busy);

    QSize sizeHint() const override { return {320, 150}; }
    QSize minimumSizeHint() const override { return {120, 84}; }

signals:
    // Rows were added or removed by the list itself.
    void filesChanged();

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    bool deleteSelectedRows();

    bool m_busy = false;
};

} // namespace cv::ui::panels
