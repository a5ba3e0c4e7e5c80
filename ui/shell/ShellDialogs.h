#pragma once

#include "media/AudioReader.h"
#include "media/ExportSpec.h"
#include "services/RecoveryLocks.h"
#include "services/Session.h"
#include "services/SessionItem.h"

#include <QDialog>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

class QLineEdit;
class QListWidget;

namespace cv::ui {

// What a command hands to the export-settings dialog.
struct ExportDialogSetup {
    enum Kind { SaveAs = 0, ExportFile = 1, SaveSelection = 2, Mixdown = 3, ExportSettings = 4, RangeMarkers = 5 };
    int kind = ExportFile;
    QString title;
    QString targetPath; // a file; the folder for RangeMarkers
    media::ExportSpec spec;
    int sampleRate = 48000;
    int channels = 2;
    int scope = 0; // 0 entire session, 1 time selection, 2 selected clips
    bool hasTimeSelection = false;
    bool hasSelectedClips = false;
    QString nameTemplate = QStringLiteral("{name}_{marker}");
    bool includeMarkers = true;
    bool includeMetadata = true;
    bool bestQuality = false;
};

// The dialogs of the file commands in their plainest form: each shows what it was given
// with OK and Cancel and hands back the proposal, changed through its setters. A prompt
// hook answering for the dialog uses the same setters.
class ExportSettingsDialog : public QDialog
{
    Q_OBJECT
public:
    ExportSettingsDialog(const ExportDialogSetup &setup, QWidget *parent = nullptr);

    const ExportDialogSetup &setup() const { return m_setup; }
    // The chosen spec; without markers or metadata when those choices are off.
    media::ExportSpec spec() const;
    QString targetPath() const;
    QString nameTemplate() const { return m_setup.nameTemplate; }
    bool includeMarkers() const { return m_setup.includeMarkers; }
    bool includeMetadata() const { return m_setup.includeMetadata; }
    bool bestQuality() const { return m_setup.bestQuality; }
    int scope() const { return m_setup.scope; }

    void setSpec(const media::ExportSpec &spec) { m_setup.spec = spec; }
    void setTargetPath(const QString &path);
    void setNameTemplate(const QString &text) { m_setup.nameTemplate = text; }
    void setIncludeMarkers(bool on) { m_setup.includeMarkers = on; }
    void setIncludeMetadata(bool on) { m_setup.includeMetadata = on; }
    void setBestQuality(bool on) { m_setup.bestQuality = on; }
    void setScope(int scope) { m_setup.scope = scope; }

private:
    ExportDialogSetup m_setup;
    QLineEdit *m_path = nullptr;
};

class NewAudioFileDialog : public QDialog
{
    Q_OBJECT
public:
    NewAudioFileDialog(const services::NewFileSettings &settings, QWidget *parent = nullptr);
    services::NewFileSettings settings() const;
    void setSettings(const services::NewFileSettings &settings) { m_settings = settings; }

private:
    services::NewFileSettings m_settings;
    QLineEdit *m_name = nullptr;
};

class NewSessionDialog : public QDialog
{
    Q_OBJECT
public:
    NewSessionDialog(const services::NewSessionSettings &settings, const QStringList &templateNames,
                     QWidget *parent = nullptr);
    services::NewSessionSettings settings() const;
    void setSettings(const services::NewSessionSettings &settings) { m_settings = settings; }
    const QStringList &templateNames() const { return m_templateNames; }
    // Called by "Delete the chosen template"; true when the template is gone.
    void setDeleteCallback(std::function<bool(const QString &)> callback) { m_delete = std::move(callback); }
    bool deleteTemplate(const QString &name);

private:
    services::NewSessionSettings m_settings;
    QStringList m_templateNames;
    std::function<bool(const QString &)> m_delete;
    QLineEdit *m_name = nullptr;
};

class RawImportDialog : public QDialog
{
    Q_OBJECT
public:
    RawImportDialog(const QString &path, const media::RawPcmFormat &format, QWidget *parent = nullptr);
    const QString &path() const { return m_path; }
    media::RawPcmFormat format() const { return m_format; }
    void setFormat(const media::RawPcmFormat &format) { m_format = format; }

private:
    QString m_path;
    media::RawPcmFormat m_format;
};

// Exec result: Open 1 (with a chosen row), DiscardAll 2, NotNow 0.
class RecoveryDialog : public QDialog
{
    Q_OBJECT
public:
    enum Result { NotNow = 0, Open = 1, DiscardAll = 2 };
    RecoveryDialog(const QList<services::RecoveryEntry> &entries, QWidget *parent = nullptr);
    const QList<services::RecoveryEntry> &entries() const { return m_entries; }
    // The chosen row's entry; an empty entry when none is chosen.
    services::RecoveryEntry selectedEntry() const;
    void setSelectedRow(int row);

private:
    QList<services::RecoveryEntry> m_entries;
    QListWidget *m_list = nullptr;
};

class RelinkMediaDialog : public QDialog
{
    Q_OBJECT
public:
    RelinkMediaDialog(services::SessionItem *session, QWidget *parent = nullptr);
    services::SessionItem *session() const { return m_session; }

private:
    QPointer<services::SessionItem> m_session;
};

// The singular text for 1, else the plural with %1 = n.
QString countText(int n, const QString &singular, const QString &plural);

} // namespace cv::ui
