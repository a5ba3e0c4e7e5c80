#pragma once

#include "services/Session.h"

#include <QDialog>
#include <QStringList>

#include <functional>

class QComboBox;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace cv::ui {

// The name, template and format of a new multitrack session. It reads and writes no
// settings and deletes no file: the caller proposes the values, takes the chosen ones, and
// removes a template through deleteTemplate.
class NewSessionDialog : public QDialog
{
    Q_OBJECT
public:
    NewSessionDialog(const services::NewSessionSettings &settings, const QStringList &templateNames,
                     QWidget *parent = nullptr);

    // The choices; the track count is returned even while a template makes it unused.
    services::NewSessionSettings settings() const;

    // Removes the named template; true when it is gone, and the dialog then drops its entry.
    std::function<bool(const QString &)> deleteTemplate;

private:
    void updateTemplateState();
    void deleteChosenTemplate();

    QLineEdit *m_name = nullptr;
    QComboBox *m_template = nullptr;
    QPushButton *m_delete = nullptr;
    QComboBox *m_sampleRate = nullptr;
    QComboBox *m_bitDepth = nullptr;
    QComboBox *m_master = nullptr;
    QSpinBox *m_tracks = nullptr;
};

} // namespace cv::ui
