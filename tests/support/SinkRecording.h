#pragma once

// What a program plays on the real desktop's sound server (tests/desktop/real-desktop.sh), as
// the server's null sink passes it on: recorded from the sink's monitor by `parecord` at the
// sink's own format (48 kHz, stereo, 32-bit float), so every sample that reached the server
// comes back as it was.

#include <QProcess>
#include <QString>

#include <cstdint>
#include <vector>

namespace cv::test {

// The null sink of the real desktop, or empty where the test runs without it.
QString testSinkName();

class SinkRecording
{
public:
    static constexpr int kRate = 48000;
    static constexpr int kChannels = 2;

    // Records into `rawFile` (replaced) from `start` to `stop`.
    explicit SinkRecording(const QString &rawFile);
    ~SinkRecording();
    SinkRecording(const SinkRecording &) = delete;
    SinkRecording &operator=(const SinkRecording &) = delete;

    // Starts parecord and waits until its stream records; false (with the reason) otherwise.
    bool start(QString *error);
    // Ends the recording; the frames recorded, channel after channel.
    std::vector<std::vector<float>> stop();

private:
    QString m_file;
    QProcess m_process;
};

// The first index at which `recorded` holds `stretch` sample for sample, searched from `from`
// on; -1 when nowhere.
int64_t findStretch(const std::vector<float> &recorded, const float *stretch, int64_t length, int64_t from = 0);
// The first index from `from` on whose sample is not exactly 0; the size when none is.
int64_t firstSound(const std::vector<float> &samples, int64_t from = 0);

} // namespace cv::test
