#pragma once

#include <QDialog>
#include <QHash>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>

#include "engine/live/AudioDevice.h"
#include "services/live/DeviceService.h"

class QComboBox;
class QFormLayout;
class QLabel;
class QListWidget;
class QStackedWidget;

namespace cv::services {
class Preferences;
class Session;
}

namespace cv::ui {

// The program-wide settings, one page per topic, every control bound to one settings key.
// The values are read when the dialog is built; OK and Apply write back, in one fixed order,
// the controls the user changed since then, so a stored value that a control cannot show
// (outside its range, finer than its decimals) is never replaced by what the control shows.
// Devices, buffer and device rate go through the device service when there is one, so open
// streams follow at once; without one they go straight into the preferences.
class PreferencesDialog : public QDialog
{
    Q_OBJECT
public:
    PreferencesDialog(services::Session *session, services::DeviceService *devices, QWidget *parent = nullptr);

    // Page id and title, in the order of the list.
    static QList<QPair<QString, QString>> pageTable();
    // Makes the page of that id current; an id no page has leaves the first page current.
    void showPage(const QString &pageId);
    QString currentPage() const;
    // The theme choice, "dark" or "light"; a change previews it.
    void chooseTheme(const QString &theme);

    // Writes the changed controls, syncs the settings and says applied.
    void apply();
    void accept() override;
    void reject() override;

    // Refills the device choices (keeping the user's picks) and the problem note.
    void refreshDevices();
    // The rate the device runs at and the latency of the open streams.
    void refreshDeviceInfo();

signals:
    void themePreview(QString theme);
    void applied();

private:
    QFormLayout *addPage(const QString &id, const QString &title);
    void addRow(QFormLayout *form, const QString &label, const QString &key, QWidget *control);
    QLabel *makeNoteLabel(const QString &text);
    void addNote(QFormLayout *form, const QString &text);
    // What a choice list shows for a stored value none of its entries has.
    enum class Unlisted { Offered, FirstEntry };
    // A choice list with (text, data) entries and the stored value selected; a stored value no
    // entry has is offered as an extra entry, or leaves the first entry shown (which OK does
    // not store unless the user picks it).
    QComboBox *addChoice(QFormLayout *form, const QString &label, const QString &key,
                         const QList<QPair<QString, QVariant>> &entries, const QVariant &stored,
                         const QString &extraText = {}, Unlisted unlisted = Unlisted::Offered);
    void addColorRow(QFormLayout *form, const QString &label, const QString &key, const QString &stored);

    void buildGeneral(QFormLayout *form);
    void buildAudio(QFormLayout *form);
    void buildPlayback(QFormLayout *form);
    void buildAppearance(QFormLayout *form);
    void buildMedia(QFormLayout *form);
    void buildAutosave(QFormLayout *form);
    void buildUpdates(QFormLayout *form);
    void applyAudio();
    void fillDeviceCombo(QComboBox *combo, const QList<engine::DeviceInfo> &devices,
                         const services::DeviceChoice &stored, const QString &kind, QStringList *notes);

    QWidget *control(const QString &key) const { return m_controls.value(key); }
    // What the control holds as the value its key stores.
    QVariant controlValue(const QString &key) const;
    bool changed(const QString &key) const;
    void rememberShown();

    services::Session *m_session;
    services::Preferences *m_prefs;
    QPointer<services::DeviceService> m_devices;
    QString m_themeInForce;
    QListWidget *m_pages = nullptr;
    QStackedWidget *m_stack = nullptr;
    QLabel *m_latency = nullptr;
    QLabel *m_problem = nullptr;
    QHash<QString, QWidget *> m_controls;
    QHash<QString, QVariant> m_shown;
};

} // namespace cv::ui
