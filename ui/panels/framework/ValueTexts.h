#pragma once

#include <QString>

namespace cv::media {
struct AudioFileInfo;
}

namespace cv::ui::panels {

// The texts panels show for values, each empty where the value says nothing.
QString sampleRateText(int rate);                 // "48000 Hz"; empty below 1
QString channelsText(int channels);               // "Mono", "Stereo", "5.1", "%1 channels"; empty for none
QString bitDepthText(int bits, bool isFloat);     // "24-bit", "32-bit float"; empty below 1
QString fileSizeText(qint64 bytes);               // "0 bytes", "12 kB", "1.0 MB" (base 1024); empty below 0
QString dbText(double db, int decimals);          // "-3.0 dB"; "-inf dB" at -144 dB and below
QString frequencyText(double hz);                 // "50.0 Hz", "440 Hz", "2.50 kHz", "12.0 kHz"; empty below 0
// `singular` when n is 1, else `plural`, with %1 the count: the caller's translated patterns.
QString countText(qint64 n, const QString &singular, const QString &plural);
// "container / codec", or one of them when the other is missing or says the same.
QString formatCodecText(const media::AudioFileInfo &info);

} // namespace cv::ui::panels
