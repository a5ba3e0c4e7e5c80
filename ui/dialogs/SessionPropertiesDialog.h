#pragma once

#include "model/SessionData.h"

#include <QDialog>

namespace cv::ui {

// A session's name, format, tempo and notes in their plainest form: it shows the settings it
// was given and hands them back, changed through setSettings (as a driver answering for the
// dialog does).
class SessionPropertiesDialog : public QDialog
{
    Q_OBJECT
public:
    SessionPropertiesDialog(const model::SessionSettings &settings, QWidget *parent = nullptr);
    const model::SessionSettings &settings() const { return m_settings; }
    void setSettings(const model::SessionSettings &settings) { m_settings = settings; }

private:
    model::SessionSettings m_settings;
};

} // namespace cv::ui
