#pragma once

#include "media/ExportSpec.h"
#include "ui/kit/Prompts.h"

#include <QDialog>
#include <QList>
#include <QString>

#include <functional>

class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;

namespace cv::ui {

// The six uses of the export dialog; each shows the rows its use needs.
enum class ExportDialogKind : int {
    SaveAs = 0,
    ExportFile = 1,
    SaveSelection = 2,
    ExportMixdown = 3,
    ExportSettings = 4, // settings only: no destination
    ExportMarkers = 5,  // a folder and a name pattern in place of a file
};

// What a mixdown renders.
enum class MixdownExtent { EntireSession = 0, TimeSelection = 1, SelectedClips = 2 };

// What the caller proposes.
struct ExportDialogOptions {
    ExportDialogKind kind = ExportDialogKind::ExportFile;
    QString title;
    QString path; // the file proposed; the folder for ExportMarkers
    media::ExportSpec spec;
    // Named by "Same as source"; not for ExportSettings, whose files each keep their own.
    int sourceSampleRate = 48000;
    int sourceChannels = 2;
    MixdownExtent scope = MixdownExtent::EntireSession; // mixdown only
    bool hasTimeSelection = false;
    bool hasSelectedClips = false;
    QString nameTemplate = QStringLiteral("{name}_{marker}");
    bool includeMarkers = true;
    bool includeMetadata = true;
    bool bestQuality = false;
    int markerCount = 0; // markers the written file would carry; a format without them says so
    // Why the target may not be written (open in another tab, say); empty when it may. Asked
    // before the question of replacing the file: a name that would be refused is no question.
    std::function<QString(const QString &target)> targetRefusal;
};

// The one dialog through which the shell asks for a destination and an output format. Its
// choices are limited to what this computer's encoders accept: the bit depths, bit rates,
// rates and channel counts offered are those of the codec the returned export settings use.
// It reads and writes no settings and starts no work; the caller reads the getters after
// Accepted.
// Warnings, the question before replacing a file and the folder chooser go through the
// host, so a driver can answer them by id. Main thread only.
class ExportSettingsDialog : public QDialog
{
    Q_OBJECT
public:
    // Over the formats this computer can write.
    ExportSettingsDialog(const ExportDialogOptions &options, const PromptHost &host);
    // Over a given list of formats.
    ExportSettingsDialog(const ExportDialogOptions &options, const PromptHost &host,
                         const QList<media::ExportFormat> &formats);

    // Closes only when the choices can be used: a format, a destination in a folder that is
    // there (the marker export makes its own), and for an existing file the user's word that
    // it may be replaced.
    void accept() override;

    // The proposed export settings with the choices laid over them; markers and metadata emptied when
    // they are not to be written, the channel mix dropped when the channel count changed.
    media::ExportSpec spec() const;
    // The file to write: the name as typed, completed by the format's extension when it has
    // no suffix (a suffix of another format is the caller's to honour or refuse); the folder
    // for ExportMarkers; empty for ExportSettings or while the name or folder is missing. A
    // relative folder lies in the folder the dialog showed.
    QString targetPath() const;
    QString nameTemplate() const; // trimmed; empty without the pattern row
    MixdownExtent scope() const; // the entire session without the scope row
    bool bestQuality() const;
    // Checked and possible with the chosen format.
    bool includeMarkers() const;
    // The user's choice, whatever the chosen format can hold: a format without markers shows
    // the box unticked but leaves the choice for the formats that have them.
    bool markersWanted() const { return m_markersWanted; }
    bool includeMetadata() const;
    const ExportDialogOptions &options() const { return m_options; }

private:
    void buildRows(QFormLayout *form);
    const media::ExportFormat *chosenFormat() const;
    // The codec the returned export settings carry: the proposed one while its format stays chosen and this
    // computer offers it, else the format's first; an empty codec for a format without one.
    media::ExportCodec chosenCodec() const;
    void updateFormatChoices();
    void fillSampleRates(const media::ExportCodec &codec, const QVariant &remembered);
    void fillChannels(const media::ExportCodec &codec, const QVariant &remembered);
    void fillSampleFormats(const media::ExportCodec &codec, const QVariant &remembered);
    void fillBitRates(const media::ExportCodec &codec, const QVariant &remembered);
    void setPath(const QString &path);
    // The name field takes the chosen format's suffix in place of a format's suffix it has.
    void nameAfterFormat();
    void followTypedSuffix(const QString &name);
    // The suffix (without its dot) names a type of audio file: one of this computer's formats,
    // the table's, or one the program reads.
    bool isFormatSuffix(const QString &suffix) const;
    // The typed file name when its suffix names a type of audio file that no format of this
    // computer writes; empty otherwise.
    QString unwritableSuffixName() const;
    void updateNote();
    void browse();

    ExportDialogOptions m_options;
    PromptHost m_host;
    QList<media::ExportFormat> m_formats;
    QFormLayout *m_form = nullptr;
    QLineEdit *m_fileName = nullptr;
    QLineEdit *m_folder = nullptr;
    QLineEdit *m_nameTemplate = nullptr;
    QComboBox *m_scope = nullptr;
    QComboBox *m_quality = nullptr;
    QComboBox *m_format = nullptr;
    QComboBox *m_sampleRate = nullptr;
    QComboBox *m_channels = nullptr;
    QComboBox *m_sampleFormat = nullptr;
    QComboBox *m_bitRate = nullptr;
    QComboBox *m_dither = nullptr;
    QCheckBox *m_includeMarkers = nullptr;
    QCheckBox *m_includeMetadata = nullptr;
    QLabel *m_note = nullptr;
    // The absolute folder the dialog last showed (proposed or browsed to): a relative folder
    // typed over it lies there.
    QString m_shownFolder;
    bool m_markersWanted = true;
    bool m_followingName = false; // the format changes to follow the typed name, which stays as typed
};

} // namespace cv::ui
