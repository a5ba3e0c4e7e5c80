#pragma once

#include "services/MixPaste.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QSpinBox;

namespace cv::ui::editor {

// The options of pasting the current clipboard mixed into the file: how it meets the
// file's audio, the gains of both, inverting, a crossfade and the number of copies.
class MixPasteDialog : public QDialog
{
    Q_OBJECT
public:
    explicit MixPasteDialog(QWidget *parent = nullptr);

    services::MixPasteOptions options() const;

private:
    QComboBox *m_mode;
    QDoubleSpinBox *m_clipboardGain;
    QDoubleSpinBox *m_existingGain;
    QCheckBox *m_invert;
    QDoubleSpinBox *m_crossfade;
    QSpinBox *m_repeat;
};

} // namespace cv::ui::editor
