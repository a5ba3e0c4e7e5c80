#pragma once

#include "media/ExportSpec.h"

#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>

class QComboBox;
class QLabel;
class QLineEdit;

namespace cv::ui::panels {

// What the range export dialog starts from.
struct RangeExportSetup {
    QString baseName;      // the audio file's name without its last extension
    QString exampleMarker; // the marker the first file is named after; empty: "Marker 1"
    int selectedRanges = 0; // 0: every range marker becomes a file
    QString nameTemplate;
    QString folder;
    QList<media::ExportFormat> formats;
    // Format ids in order of preference; the first one listed in `formats` is selected,
    // else the first format.
    QStringList preferredFormats;
};

// "Export Ranges as Files": the name template with the name of the first file as an
// example, the folder and the format of the range files. The caller runs it through
// execDialog and reads the choice. Export without a folder, a format or a name template is
// refused: the dialog stays open with what the user typed, and says why through `refused`.
class RangeExportDialog : public QDialog
{
    Q_OBJECT
public:
    RangeExportDialog(const RangeExportSetup &setup, QWidget *parent);

    QString nameTemplate() const; // trimmed
    QString folder() const;       // trimmed, with "/" separators
    QString formatId() const;     // empty when no format is selected
    // The first extension of the selected format, else its id.
    QString formatExtension() const;
    QString example() const;
    // Why the choice cannot be exported; empty when it can.
    QString problem() const;

    void accept() override;

signals:
    void refused(const QString &reason);

private:
    void updateExample();
    void browse();

    RangeExportSetup m_setup;
    QLineEdit *m_template = nullptr;
    QLabel *m_example = nullptr;
    QLineEdit *m_folder = nullptr;
    QComboBox *m_format = nullptr;
};

} // namespace cv::ui::panels
