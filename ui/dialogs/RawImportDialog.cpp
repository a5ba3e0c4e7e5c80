/*
 * Lets the user say how the bytes of a headerless audio file are to be read: sample rate,
 * channels, encoding, byte order and start offset. The constructor fills the controls from a given
 * format, and format() reads them back into a new one. In between, updateLength() works out the
 * duration from the file size and the current choices, so a wrong guess shows as an unlikely
 * length. Only the size of the file is used, taken once at construction; its contents are not
 * read.
 */
#include "ui/dialogs/RawImportDialog.h"

#include "core/TimeFormat.h"
#include "media/SampleType.h"
#include "ui/dialogs/DialogForms.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QLocale>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>

namespace cv::ui {

namespace {

// The start offset is a spin box, so it stops at 1 GiB even in a larger file.
constexpr qint64 maxOffset = 1073741824;

} // namespace

RawImportDialog::RawImportDialog(const QString &path, const media::RawPcmFormat &format, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("importRawDialog"));
    setWindowTitle(tr("Import Raw Data"));
    setMinimumWidth(420);
    const QFileInfo info(path);
    // A path that is not a regular file counts as 0 bytes, which limits the offset to 0 and shows
    // a length of 0 samples.
    m_fileSize = info.isFile() ? info.size() : 0;

    auto *layout = new QVBoxLayout(this);
    auto *form = new QFormLayout();
    layout->addLayout(form);

    auto *file = new QLabel(QDir::toNativeSeparators(path), this);
    file->setObjectName(QStringLiteral("file"));
    file->setWordWrap(true);
    form->addRow(tr("File:"), file);

    m_sampleRate = new QComboBox(this);
    m_sampleRate->setObjectName(QStringLiteral("sampleRate"));
    for (const int rate : standardSampleRates())
        m_sampleRate->addItem(sampleRateChoiceText(rate), rate);
    selectComboData(m_sampleRate, format.sampleRate);
    form->addRow(tr("Sample rate:"), m_sampleRate);

    m_channels = new QSpinBox(this);
    m_channels->setObjectName(QStringLiteral("channels"));
    // The lower bound of 1 also keeps the divisor in updateLength() above zero.
    m_channels->setRange(1, 8);
    m_channels->setValue(format.channels);
    form->addRow(tr("Channels:"), m_channels);

    m_encoding = new QComboBox(this);
    m_encoding->setObjectName(QStringLiteral("encoding"));
    // Stepping through the kinds needs their constants to be consecutive from SampleU8 to
    // SampleMuLaw.
    for (media::SampleType type = media::SampleU8; type <= media::SampleMuLaw; ++type) {
        // The two 8-bit kinds share a display name elsewhere; here the choice between them is
        // the point, so each says which it is.
        QString text = media::sampleTypeName(type);
        if (type == media::SampleU8)
            text = tr("8-bit PCM (unsigned)");
        else if (type == media::SampleS8)
            text = tr("8-bit PCM (signed)");
        m_encoding->addItem(text, type);
    }
    selectComboData(m_encoding, format.sampleType);
    form->addRow(tr("Encoding:"), m_encoding);

    m_byteOrder = new QComboBox(this);
    m_byteOrder->setObjectName(QStringLiteral("byteOrder"));
    m_byteOrder->addItem(tr("Little-endian (Intel)"), false);
    m_byteOrder->addItem(tr("Big-endian (Motorola)"), true);
    selectComboData(m_byteOrder, format.bigEndian);
    form->addRow(tr("Byte order:"), m_byteOrder);

    m_offset = new QSpinBox(this);
    m_offset->setObjectName(QStringLiteral("offset"));
    // The minimum is taken in 64 bits before narrowing, so a 5 GiB file gives 1073741824 and not
    // an overflowed int. The range must precede setValue(), which would otherwise cut the offset
    // to the spin box's default maximum of 99.
    m_offset->setRange(0, int(std::min(m_fileSize, maxOffset)));
    m_offset->setSuffix(tr(" bytes"));
    m_offset->setValue(int(std::clamp<qint64>(format.headerBytes, 0, maxOffset)));
    form->addRow(tr("Start at:"), m_offset);

    m_length = new QLabel(this);
    m_length->setObjectName(QStringLiteral("length"));
    form->addRow(tr("Length:"), m_length);

    layout->addWidget(makeDialogButtons(this));

    // Connected only now, since updateLength() reads controls that did not exist earlier. Byte
    // order is left out because it does not affect the length.
    connect(m_sampleRate, &QComboBox::currentIndexChanged, this, &RawImportDialog::updateLength);
    connect(m_encoding, &QComboBox::currentIndexChanged, this, &RawImportDialog::updateLength);
    connect(m_channels, &QSpinBox::valueChanged, this, &RawImportDialog::updateLength);
    connect(m_offset, &QSpinBox::valueChanged, this, &RawImportDialog::updateLength);
    updateLength();
}

media::RawPcmFormat RawImportDialog::format() const
{
    media::RawPcmFormat format;
    format.sampleRate = m_sampleRate->currentData().toInt();
    format.channels = m_channels->value();
    format.sampleType = m_encoding->currentData().toInt();
    format.bigEndian = m_byteOrder->currentData().toBool();
    format.headerBytes = m_offset->value();
    return format;
}

void RawImportDialog::updateLength()
{
    const qint64 bytesPerSample = std::max(1, media::bitsPerSample(m_encoding->currentData().toInt()) / 8);
    const qint64 bytes = std::max<qint64>(0, m_fileSize - m_offset->value());
    // Whole frames only: 1003 bytes of 16-bit stereo give 1003 / (2 * 2) = 250, and the last 3
    // bytes are not counted.
    const qint64 frames = bytes / (m_channels->value() * bytesPerSample);
    const QString duration = core::formatTime(frames, m_sampleRate->currentData().toInt(), core::TimeFormat::decimal);
    m_length->setText(tr("%1 (%2 samples)").arg(duration, QLocale().toString(frames)));
}

} // namespace cv::ui
