#include "ui/dialogs/AboutDialog.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>

namespace cv::ui {

AboutDialog::AboutDialog(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("aboutDialog"));
    setWindowTitle(tr("About Wavelark"));
    auto *layout = new QVBoxLayout(this);
    auto *text = new QLabel(tr("Corvane Wavelark %1").arg(QCoreApplication::applicationVersion()), this);
    text->setObjectName(QStringLiteral("about.version"));
    layout->addWidget(text);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

} // namespace cv::ui
