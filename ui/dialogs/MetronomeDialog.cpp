#include "ui/dialogs/MetronomeDialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>

namespace cv::ui {

MetronomeDialog::MetronomeDialog(const model::Metronome &metronome, QWidget *parent)
    : QDialog(parent), m_metronome(metronome)
{
    setObjectName(QStringLiteral("metronomeDialog"));
    setWindowTitle(tr("Metronome"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(metronome.enabled ? tr("The metronome is on.") : tr("The metronome is off."), this));
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

} // namespace cv::ui
