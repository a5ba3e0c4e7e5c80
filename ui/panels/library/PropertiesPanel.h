#pragma once

#include "ui/panels/framework/PanelBase.h"

#include <array>
#include <functional>

class QComboBox;
class QDoubleSpinBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QSpinBox;

namespace cv::ui {
class ElidedLabel;
}

namespace cv::ui::panels {

// The properties of the active item. For an audio file: the facts of the file and its
// document, the seven metadata fields (edited in place, one undo step each) and the file's
// Broadcast Wave record. For a session: its facts, its name, its tempo and time signature
// and its notes, all edited in place.
//
// A refresh never writes into the field that has the keyboard focus, and a field commits
// only what the user typed into it: a stale field never undoes a change made elsewhere.
// Of the tempo, only the value the user changed is sent; the others come from the model.
//
// Main thread only.
class PropertiesPanel : public PanelBase
{
    Q_OBJECT
public:
    explicit PropertiesPanel(QObject *parent);

    bool eventFilter(QObject *watched, QEvent *event) override;

public slots:
    void commitNotes();

protected:
    void createContent() override;
    void connectServices() override;
    void refresh() override;
    void selectionChanged() override {}

private:
    enum MetadataField { Title, Artist, Album, Track, Year, Genre, Comment, MetadataFieldCount };
    enum class TempoPart { Bpm, BeatsPerBar, BeatUnit };

    void buildWavePage(QWidget *page);
    void buildSessionPage(QWidget *page);
    ElidedLabel *addValueRow(QFormLayout *form, const QString &caption, const char *objectName, Qt::TextElideMode elide);
    QLineEdit *addEditRow(QFormLayout *form, const QString &caption, const char *objectName);
    void fillWavePage();
    void fillSessionPage();
    void fillTempo();
    // Whether a refresh may write into the widget now.
    bool mayOverwrite(const QWidget *field) const;
    void setFieldText(QLineEdit *field, const QString &text);
    // Runs `fill` as a refresh does, the committed widget written even though it has the focus.
    void refillAfterCommit(const QWidget *committed, const std::function<void()> &fill);
    void commitSessionName();
    void commitMetadata(MetadataField field);
    void commitTempo(TempoPart part);

    QLabel *m_hint = nullptr;
    QWidget *m_wavePage = nullptr;
    QWidget *m_sessionPage = nullptr;

    ElidedLabel *m_fileName = nullptr;
    ElidedLabel *m_path = nullptr;
    ElidedLabel *m_format = nullptr;
    ElidedLabel *m_sampleRate = nullptr;
    ElidedLabel *m_channels = nullptr;
    ElidedLabel *m_bitDepth = nullptr;
    ElidedLabel *m_duration = nullptr;
    ElidedLabel *m_samples = nullptr;
    ElidedLabel *m_fileSize = nullptr;
    ElidedLabel *m_modified = nullptr;
    std::array<QLineEdit *, MetadataFieldCount> m_metadata{};
    QWidget *m_bext = nullptr;
    ElidedLabel *m_bextDescription = nullptr;
    ElidedLabel *m_bextOriginator = nullptr;
    ElidedLabel *m_bextReference = nullptr;
    ElidedLabel *m_bextDate = nullptr;
    ElidedLabel *m_bextTime = nullptr;
    ElidedLabel *m_bextTimeReference = nullptr;
    ElidedLabel *m_bextCodingHistory = nullptr;

    QLineEdit *m_sessionName = nullptr;
    ElidedLabel *m_sessionPath = nullptr;
    ElidedLabel *m_sessionRate = nullptr;
    ElidedLabel *m_sessionBitDepth = nullptr;
    ElidedLabel *m_sessionMaster = nullptr;
    ElidedLabel *m_sessionDuration = nullptr;
    ElidedLabel *m_sessionTracks = nullptr;
    ElidedLabel *m_sessionClips = nullptr;
    ElidedLabel *m_sessionMedia = nullptr;
    ElidedLabel *m_sessionMissing = nullptr;
    QDoubleSpinBox *m_tempo = nullptr;
    QSpinBox *m_beatsPerBar = nullptr;
    QComboBox *m_beatUnit = nullptr;
    QPlainTextEdit *m_notes = nullptr;

    bool m_updating = false; // the panel fills its own widgets
    const QWidget *m_committing = nullptr; // written even with the focus: it just committed
};

} // namespace cv::ui::panels
