/*
 * Declares the shell's dialogs for a new session, raw audio import, recovery of automatic saves
 * and missing media, plus a helper for counted texts. Each dialog receives its data in the
 * constructor and offers getters for the caller to read once it has closed. They keep values as
 * copies, except for the session, which is only watched.
 */
#pragma once

#include "media/AudioReader.h"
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
    // Runs the delete callback for the name; templateNames() drops it only when that returns true.
    bool deleteTemplate(const QString &name);

private:
    services::NewSessionSettings m_settings;
    QStringList m_templateNames;
    std::function<bool(const QString &)> m_delete;
    QLineEdit *m_name = nullptr;
};

// Carries the path and the format between the caller and the dialog; format() returns the last one
// set, or the one from the constructor.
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
    // NotNow equals QDialog::Rejected, so Escape or closing the window also means "not now" and
    // discards nothing. Keep it at 0.
    enum Result { NotNow = 0, Open = 1, DiscardAll = 2 };
    RecoveryDialog(const QList<services::RecoveryEntry> &entries, QWidget *parent = nullptr);
    const QList<services::RecoveryEntry> &entries() const { return m_entries; }
    // The chosen row's entry; an empty entry when none is chosen.
    services::RecoveryEntry selectedEntry() const;
    void setSelectedRow(int row);

private:
    // Parallel to the rows of m_list; neither may be reordered alone.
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
    // Turns null when the session item is destroyed while the dialog is open, so session() can
    // return null.
    QPointer<services::SessionItem> m_session;
};

// The singular text for 1, else the plural with %1 = n.
QString countText(int n, const QString &singular, const QString &plural);

} // namespace cv::ui
