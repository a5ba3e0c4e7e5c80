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

    // Records into `rawFile` (replaced) from `start` to `stop`. The recording asks the server
    // for `latencyMs` (0: for no latency, as a listener that leaves the sink as it is).
    explicit SinkRecording(const QString &rawFile, int latencyMs = 20);
    ~SinkRecording();
    SinkRecording(const SinkRecording &) = delete;
    SinkRecording &operator=(const SinkRecording &) = delete;

    // Starts parecord and waits until its stream records; false (with the reason) otherwise.
    bool start(QString *error);
    // Ends the recording; the frames recorded, channel after channel.
    std::vector<std::vector<float>> stop();
    // What the recording holds so far, while it goes on.
    std::vector<std::vector<float>> soFar() const;

private:
    QString m_file;
    int m_latencyMs;
    QProcess m_process;
};

// How the frames [from, from + length) of `source` (one vector per channel) came back in a
// recording: where they start in it (found by their first 4800 frames, searched from
// `searchFrom` on; -1 when nowhere) and how many of them differ on any channel.
struct HeardStretch {
    int64_t at = -1;
    int64_t differing = 0;
    int64_t firstDiffering = -1; // frames after `from`
    // Where the source's frames from the first differing one on were found again later in
    // the recording (a gap the server filled with silence), -1 when nowhere.
    int64_t foundAgainAt = -1;
};
HeardStretch findHeard(const std::vector<std::vector<float>> &recorded, const std::vector<std::vector<float>> &source,
                       int64_t from, int64_t length, int64_t searchFrom = 0);
// Every channel of the recording holds nothing but zeros in [from, to).
bool silentBetween(const std::vector<std::vector<float>> &recorded, int64_t from, int64_t to);

// The first index at which `recorded` holds `stretch` sample for sample, searched from `from`
// on; -1 when nowhere.
int64_t findStretch(const std::vector<float> &recorded, const float *stretch, int64_t length, int64_t from = 0);
// The first index from `from` on whose sample is not exactly 0; the size when none is.
int64_t firstSound(const std::vector<float> &samples, int64_t from = 0);

} // namespace cv::test
