#include "ui/dialogs/SessionPropertiesDialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>

namespace cv::ui {

SessionPropertiesDialog::SessionPropertiesDialog(const model::SessionSettings &settings, QWidget *parent)
    : QDialog(parent), m_settings(settings)
{
    setObjectName(QStringLiteral("sessionPropertiesDialog"));
    setWindowTitle(tr("Session Properties"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("%1 Hz, %2-bit").arg(settings.sampleRate).arg(settings.bitDepth), this));
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

} // namespace cv::ui
