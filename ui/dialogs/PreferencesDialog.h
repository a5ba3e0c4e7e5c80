#pragma once

#include <QDialog>
#include <QList>
#include <QPair>
#include <QString>

class QComboBox;
class QListWidget;
class QStackedWidget;

namespace cv::services {
class DeviceService;
class Session;
}

namespace cv::ui {

// The program-wide settings, one page per topic. So far only the Appearance page holds a
// control (the theme); the other pages are listed and empty. Changing the theme asks for a
// preview at once; OK stores it and says applied; Cancel previews the theme it opened with.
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

    void accept() override;
    void reject() override;

signals:
    void themePreview(QString theme);
    void applied();

private:
    services::Session *m_session;
    QString m_themeInForce;
    QListWidget *m_pages = nullptr;
    QStackedWidget *m_stack = nullptr;
    QComboBox *m_theme = nullptr;
};

} // namespace cv::ui
