/*
 * Edits a view's spectral settings in a small form. sync() loads the fields from the view, and
 * apply() reads them back and hands the view a whole settings value. The two must not feed each
 * other: the constructor fills the form before it connects the signals, and later loads are
 * covered by m_loading.
 */
#include "ui/editor/SpectralSettingsPopup.h"

#include "dsp/Window.h"
#include "ui/editor/WaveView.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>

namespace cv::ui::editor {

SpectralSettingsPopup::SpectralSettingsPopup(WaveView *view, QWidget *parent)
    : QFrame(parent, Qt::Popup)
    , m_view(view)
{
    setObjectName(QStringLiteral("editor.spectralSettings"));
    setFrameShape(QFrame::StyledPanel);
    auto *form = new QFormLayout(this);
    form->setContentsMargins(8, 8, 8, 8);

    m_fftSize = new QComboBox(this);
    m_fftSize->setObjectName(QStringLiteral("fftSize"));
    // Doubling from 256 to 16384 gives seven entries. Each carries its size as item data, which
    // sync() searches and apply() reads back, so the shown text is never parsed.
    for (int size = 256; size <= 16384; size *= 2)
        m_fftSize->addItem(QString::number(size), size);
    m_window = new QComboBox(this);
    m_window->setObjectName(QStringLiteral("window"));
    // The item's index is the window's number in dsp::WindowType, and sync() and apply() pass it
    // through unchanged, so the entries must keep this order without gaps.
    for (int type = 0; type <= 6; ++type)
        m_window->addItem(dsp::windowName(dsp::WindowType(type)));
    m_colorMap = new QComboBox(this);
    m_colorMap->setObjectName(QStringLiteral("colorMap"));
    // Colour map names are names, like the window functions', and stay untranslated.
    m_colorMap->addItems({QStringLiteral("Spectral"), QStringLiteral("Grayscale"), QStringLiteral("Viridis"), QStringLiteral("Heat")});
    m_range = new QDoubleSpinBox(this);
    m_range->setObjectName(QStringLiteral("range"));
    m_range->setRange(20.0, 160.0);
    m_range->setDecimals(0);
    m_range->setSingleStep(6.0);
    m_range->setSuffix(QStringLiteral(" dB"));
    m_scale = new QComboBox(this);
    m_scale->setObjectName(QStringLiteral("scale"));
    m_scale->addItem(tr("Linear"), false);
    m_scale->addItem(tr("Logarithmic"), true);

    form->addRow(tr("FFT size:"), m_fftSize);
    form->addRow(tr("Window:"), m_window);
    form->addRow(tr("Colors:"), m_colorMap);
    form->addRow(tr("Range:"), m_range);
    form->addRow(tr("Frequency axis:"), m_scale);

    sync();
    for (QComboBox *box : {m_fftSize, m_window, m_colorMap, m_scale}) {
        connect(box, &QComboBox::currentIndexChanged, this, &SpectralSettingsPopup::apply);
        // Picking the item already shown counts too: a stored size the list lacks shows as
        // its first item, and choosing that item must store it.
        connect(box, &QComboBox::activated, this, &SpectralSettingsPopup::apply);
    }
    connect(m_range, &QDoubleSpinBox::valueChanged, this, &SpectralSettingsPopup::apply);
}

void SpectralSettingsPopup::sync()
{
    if (!m_view)
        return;
    // The setters below emit change signals one field at a time. Without the flag the first of
    // them would run apply(), which would store the fields not yet loaded over the view's
    // settings.
    m_loading = true;
    const SpectralSettings settings = m_view->spectralTiles()->settings();
    // findData() gives -1 for a size the list lacks; the first entry, 256, is shown then instead
    // of an empty box.
    m_fftSize->setCurrentIndex(std::max(0, m_fftSize->findData(settings.fftSize)));
    m_window->setCurrentIndex(settings.window);
    m_colorMap->setCurrentIndex(settings.colorMap);
    m_range->setValue(settings.rangeDb);
    m_scale->setCurrentIndex(settings.logScale ? 1 : 0);
    m_loading = false;
}

void SpectralSettingsPopup::apply()
{
    if (m_loading || !m_view)
        return;
    SpectralSettings settings = m_view->spectralTiles()->settings();
    settings.fftSize = m_fftSize->currentData().toInt();
    settings.window = m_window->currentIndex();
    settings.colorMap = m_colorMap->currentIndex();
    settings.rangeDb = m_range->value();
    settings.logScale = m_scale->currentData().toBool();
    m_view->setSpectralSettings(settings);
}

} // namespace cv::ui::editor
