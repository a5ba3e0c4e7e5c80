#pragma once

#include <QDialog>

namespace cv::ui {

// The program's name, version, maker, the documents shipped beside it and what it is built
// with. It reads only the application's version and folder.
class AboutDialog : public QDialog
{
    Q_OBJECT
public:
    explicit AboutDialog(QWidget *parent = nullptr);
};

} // namespace cv::ui
