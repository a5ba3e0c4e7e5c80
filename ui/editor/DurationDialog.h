#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;

namespace cv::ui::editor {

class Hub;

// Asks for one duration in the editor's time format, proposing one second. OK accepts only
// a time that reads as more than zero frames; anything else keeps the dialog open with an
// example of what it reads.
class DurationDialog : public QDialog
{
    Q_OBJECT
public:
    DurationDialog(Hub *hub, const QString &title, const QString &objectName, QWidget *parent = nullptr);

    qint64 duration() const { return m_duration; } // frames
    void accept() override;

private:
    Hub *m_hub;
    QLineEdit *m_edit;
    QLabel *m_message;
    qint64 m_duration = 0;
};

} // namespace cv::ui::editor
