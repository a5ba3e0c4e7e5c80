#pragma once

#include "ui/kit/Prompts.h"

#include <QDialog>
#include <QPointer>
#include <QString>

class QLabel;
class QPushButton;
class QTreeWidget;

namespace cv::services {
class Session;
class SessionItem;
}

namespace cv::ui {

// The media of a session whose files were not found, with two ways to find them: point one
// at another file, or search a folder and its subfolders for all of them by name. The
// services do the relinking; the file and folder choices and the warnings go through the
// host. Once the session item is gone every operation does nothing.
class RelinkMediaDialog : public QDialog
{
    Q_OBJECT
public:
    // startFolder is where the choosers open; fileFilter the open-file filter they offer.
    RelinkMediaDialog(services::Session *services, services::SessionItem *item, const PromptHost &host,
                      const QString &startFolder, const QString &fileFilter);

    // Rebuilds the list from the item's missing media and sets the status line.
    void refresh();
    // Each true when anything was relinked.
    bool searchFolder();
    bool relinkFile();

private:
    int rowCount() const;

    QPointer<services::Session> m_services;
    QPointer<services::SessionItem> m_item;
    PromptHost m_host;
    QString m_startFolder;
    QString m_fileFilter;
    QTreeWidget *m_list = nullptr;
    QLabel *m_status = nullptr;
    QPushButton *m_relinkFile = nullptr;
};

} // namespace cv::ui
