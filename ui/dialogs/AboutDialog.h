#pragma once

#include <QDialog>

namespace cv::ui {

// The program's name, version and maker in their plainest form.
class AboutDialog : public QDialog
{
    Q_OBJECT
public:
    explicit AboutDialog(QWidget *parent = nullptr);
};

} // namespace cv::ui
