/*
 * Turns raw numbers and audio file details into the short texts panels display. The functions are
 * independent of one another and keep no state. Channel words and rate units go through
 * QObject::tr, while file sizes are written in the English locale.
 */
#include "ui/panels/framework/ValueTexts.h"

#include "core/NumberText.h"
#include "media/AudioFileInfo.h"
#include "media/AudioReader.h"

#include <QLocale>
#include <QObject>

#include <cmath>

namespace cv::ui::panels {

QString sampleRateText(int rate)
{
    return rate < 1 ? QString() : QObject::tr("%1 Hz").arg(rate);
}

QString channelsText(int channels)
{
    switch (channels) {
    case 1:
        return QObject::tr("Mono");
    case 2:
        return QObject::tr("Stereo");
    case 6:
        return QObject::tr("5.1");
    default:
        return channels < 1 ? QString() : QObject::tr("%1 channels").arg(channels);
    }
}

QString bitDepthText(int bits, bool isFloat)
{
    if (bits < 1)
        return {};
    return isFloat ? QObject::tr("%1-bit float").arg(bits) : QObject::tr("%1-bit").arg(bits);
}

QString fileSizeText(qint64 bytes)
{
    if (bytes < 0)
        return {};
    // One decimal only where it tells something: from a mebibyte on.
    const int decimals = bytes >= 1048576 ? 1 : 0;
    // Units step by 1024 here: 1572864 bytes divided by 1048576 gives "1.5 MB".
    return QLocale(QLocale::English).formattedDataSize(bytes, decimals, QLocale::DataSizeTraditionalFormat);
}

QString dbText(double db, int decimals)
{
    // The negated comparison also catches NaN, which is not greater than any number.
    if (!(db > -144.0))
        return QObject::tr("-inf dB");
    return QObject::tr("%1 dB").arg(core::fixedText(db, decimals));
}

QString frequencyText(double hz)
{
    if (!(hz >= 0.0))
        return {};
    // The unit changes at exactly 1000: 999 gives "999 Hz" and 1000 gives "1.00 kHz".
    if (hz >= 1000.0)
        return QObject::tr("%1 kHz").arg(core::fixedText(hz / 1000.0, hz < 10000.0 ? 2 : 1));
    return QObject::tr("%1 Hz").arg(core::fixedText(hz, hz < 100.0 ? 1 : 0));
}

QString countText(qint64 n, const QString &singular, const QString &plural)
{
    return (n == 1 ? singular : plural).arg(n);
}

QString formatCodecText(const media::AudioFileInfo &info)
{
    if (!info.valid)
        return {};
    const QString container = info.formatName.isEmpty() ? info.format.toUpper() : info.formatName;
    const QString codec = media::codecLongName(info.codec);
    // Without the equality test a file whose container and codec share a name would read "X / X".
    if (codec.isEmpty() || codec == container)
        return container;
    if (container.isEmpty())
        return codec;
    return QObject::tr("%1 / %2").arg(container, codec);
}

} // namespace cv::ui::panels
