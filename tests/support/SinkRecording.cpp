/*
 * Records a sink's monitor through a parecord process and compares the result with what was
 * played. The process writes interleaved floats into a raw file, and that file is the only link to
 * it: start watches it grow, soFar splits it into channels, and stop ends the process before
 * reading it the same way. The search functions then work on those vectors and compare samples
 * exactly, so any change of gain or format on the way counts as a difference.
 */
#include "support/SinkRecording.h"

#include <QFile>
#include <QThread>

#include <algorithm>
#include <cstring>

#include <signal.h>

namespace cv::test {

QString testSinkName()
{
    return QString::fromLocal8Bit(qgetenv("WL_TEST_SINK"));
}

SinkRecording::SinkRecording(const QString &rawFile, int latencyMs)
    : m_file(rawFile)
    , m_latencyMs(latencyMs)
{
}

SinkRecording::~SinkRecording()
{
    // A recording still running here is killed outright, as nobody will read its last samples; the
    // raw file stays on disk.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

bool SinkRecording::start(QString *error)
{
    // A step that failed halfway and is run again may have left its recording running.
    if (m_process.state() != QProcess::NotRunning)
        (void)stop();
    // An old file would pass the size check below before the new stream had recorded anything.
    QFile::remove(m_file);
    const QString sink = testSinkName();
    if (sink.isEmpty()) {
        *error = QStringLiteral("no test sink: the test runs without the real desktop");
        return false;
    }
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList arguments{QStringLiteral("-d"), sink + QStringLiteral(".monitor"), QStringLiteral("--raw"),
                          QStringLiteral("--format=float32le"), QStringLiteral("--rate=%1").arg(kRate),
                          QStringLiteral("--channels=%1").arg(kChannels)};
    if (m_latencyMs > 0)
        arguments << QStringLiteral("--latency-msec=%1").arg(m_latencyMs);
    m_process.start(QStringLiteral("parecord"), arguments << m_file);
    if (!m_process.waitForStarted(10000)) {
        *error = QStringLiteral("parecord did not start: ") + m_process.errorString();
        return false;
    }
    // The stream records once the file grows: the monitor delivers even when nothing plays.
    for (int i = 0; i < 500; ++i) {
        // 500 rounds with pauses of 10 ms give the stream about five seconds to deliver its first
        // bytes.
        if (QFile(m_file).size() > 0)
            return true;
        // A process that has ended will write nothing more, so waiting on is pointless.
        if (m_process.state() == QProcess::NotRunning)
            break;
        QThread::msleep(10);
    }
    *error = QStringLiteral("parecord recorded nothing from ") + sink + QStringLiteral(".monitor");
    return false;
}

std::vector<std::vector<float>> SinkRecording::stop()
{
    if (m_process.state() != QProcess::NotRunning) {
        // SIGINT lets parecord write out what it holds.
        ::kill(pid_t(m_process.processId()), SIGINT);
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    // Read only now that the process has been told to end, so that what it wrote on SIGINT is
    // included.
    return soFar();
}

std::vector<std::vector<float>> SinkRecording::soFar() const
{
    QFile file(m_file);
    std::vector<std::vector<float>> channels(kChannels);
    // Without a file the result is still kChannels vectors, all empty, so callers may index them.
    if (!file.open(QIODevice::ReadOnly))
        return channels;
    const QByteArray bytes = file.readAll();
    // The division drops a frame that is only partly written: at 8 bytes a frame, 20 bytes give 2
    // frames.
    const size_t frames = size_t(bytes.size()) / (sizeof(float) * kChannels);
    for (auto &channel : channels)
        channel.resize(frames);
    for (size_t f = 0; f < frames; ++f) {
        for (int c = 0; c < kChannels; ++c) {
            float v;
            // Samples are interleaved: channel 1 of frame 3 is sample 7, at byte 28. Copying the
            // bytes needs no float alignment.
            std::memcpy(&v, bytes.constData() + (f * kChannels + size_t(c)) * sizeof(float), sizeof(float));
            channels[size_t(c)][f] = v;
        }
    }
    return channels;
}

int64_t findStretch(const std::vector<float> &recorded, const float *stretch, int64_t length, int64_t from)
{
    const int64_t size = int64_t(recorded.size());
    // The bound keeps the whole stretch inside the recording; a negative start counts as 0.
    for (int64_t at = std::max<int64_t>(from, 0); at + length <= size; ++at) {
        int64_t j = 0;
        while (j < length && recorded[size_t(at + j)] == stretch[j])
            ++j;
        if (j == length)
            return at;
    }
    return -1;
}

HeardStretch findHeard(const std::vector<std::vector<float>> &recorded, const std::vector<std::vector<float>> &source,
                       int64_t from, int64_t length, int64_t searchFrom)
{
    HeardStretch h;
    if (recorded.empty() || source.empty() || recorded.size() < source.size())
        return h;
    // Only the first channel is searched, so its opening should be distinctive: silence or a
    // repeating tone matches at the first place that fits. The source must hold from + length
    // frames on each channel.
    h.at = findStretch(recorded[0], source[0].data() + from, std::min<int64_t>(length, 4800), searchFrom);
    if (h.at < 0)
        return h;
    for (int64_t f = 0; f < length; ++f) {
        const auto i = size_t(h.at + f);
        // Frames past the recording's end count as differing: with 9600 asked for and 9000 left,
        // an otherwise exact copy gives 600 differing, the first at 9000.
        bool same = i < recorded[0].size();
        for (size_t c = 0; c < source.size() && same; ++c)
            same = recorded[c][i] == source[c][size_t(from + f)];
        if (!same && h.differing++ == 0)
            h.firstDiffering = f;
    }
    if (h.firstDiffering >= 0) {
        // Up to 960 frames, 20 ms at kRate, identify the place. If 480 zeros were inserted at
        // frame 1000 of a non-repeating signal, it is found again at h.at + 1480.
        const int64_t rest = std::min<int64_t>(length - h.firstDiffering, 960);
        h.foundAgainAt = findStretch(recorded[0], source[0].data() + from + h.firstDiffering, rest, h.at);
    }
    return h;
}

bool silentBetween(const std::vector<std::vector<float>> &recorded, int64_t from, int64_t to)
{
    // The end is cut to the channel's size, so a range beyond the recording, or an empty
    // recording, counts as silent.
    for (const std::vector<float> &channel : recorded)
        if (firstSound(channel, from) < std::min<int64_t>(to, int64_t(channel.size())))
            return false;
    return true;
}

int64_t firstSound(const std::vector<float> &samples, int64_t from)
{
    // Clamping the start to 0 and the size keeps the iterator valid; a start past the end returns
    // the size.
    const auto it = std::find_if(samples.begin() + std::min<int64_t>(std::max<int64_t>(from, 0), int64_t(samples.size())),
                                 samples.end(), [](float v) { return v != 0.0f; });
    return int64_t(it - samples.begin());
}

} // namespace cv::test
