#pragma once

#include "core/AudioBlock.h"
#include "core/Types.h"

#include <QList>
#include <QObject>
#include <QString>

#include <atomic>
#include <memory>

namespace cv::engine {

class Player;

// One armed track: which device input channels it records.
struct RecordingInput {
    core::Id track = 0;
    int firstChannel = 0; // 0-based device input channel
    int channelCount = 1; // 1..8
};

// What the owner asks to record.
struct RecordingSpec {
    QList<RecordingInput> inputs; // one file per input per take, in this order
    QString folder;
    QString baseName = QStringLiteral("Recording");
    int sampleType = 6; // 3, 4, 5: 16, 24, 32-bit PCM; 6: 32-bit float
    bool followTransport = true; // record only while the transport rolls, where it plays
    core::Frames startFrame = 0; // the first frame's position when not following the transport
    core::Frames punchStart = 0;
    core::Frames punchLength = 0; // from 1: only frames inside the punch range are kept
    core::Frames latencyAdjust = 0; // added to the device's round-trip latency
    int firstTake = 1;
};

// One file a recording wrote.
struct RecordedTake {
    core::Id track = 0;
    QString path;
    core::Frames timelineStart = 0;
    core::Frames frames = 0;
    int channels = 0;
    int sampleRate = 0;
    int take = 0;
    QString error; // empty when the file is good
};

// Records live input into WAV files, one per armed input per take, placing the captured
// frames on the timeline through the player's timeline stamps. A new take begins whenever
// the recorded position jumps (start of play, a loop wrap, a punch range, an overrun).
//
// Threads: `start`, `stop` and the signal belong to the UI thread. `onInput` runs on the
// device's input thread, attached through the player, and never locks, allocates or
// waits: it hands frames and take events to the writer thread through lock-free rings
// (four seconds of audio, 256 events). The writer thread writes the files.
class Recorder : public QObject
{
    Q_OBJECT
public:
    explicit Recorder(Player *player, QObject *parent = nullptr);
    ~Recorder() override;

    bool start(const RecordingSpec &spec, QString *error = nullptr);
    // Ends the recording and returns the takes that hold audio or an error, also those of
    // a recording that ended by itself.
    QList<RecordedTake> stop();

    bool isRecording() const { return m_recording.load(std::memory_order_acquire); }
    // Frames captured since start.
    core::Frames capturedFrames() const { return m_capturedFrames.load(std::memory_order_relaxed); }
    // Frames lost because the writer fell four seconds behind.
    core::Frames overruns() const { return m_overruns.load(std::memory_order_relaxed); }
    bool wasInterrupted() const { return m_interrupted; }

    // The player's side: captured input (input thread), the writer check of its tick and
    // the loss of the device (UI thread).
    void onInput(const core::AudioBlock &block, core::Frames clock) noexcept;
    void checkWriter();
    void onDeviceLost();

signals:
    void interrupted(const QString &reason);

private:
    struct Private;

    void endRecording();
    void stopWriter();
    void writeFrames(const core::AudioBlock &block, int offset, int count, core::Frames position) noexcept;
    void followTransport(const core::AudioBlock &block, core::Frames clock) noexcept;
    void closeTake() noexcept;

    Player *m_player = nullptr;
    std::unique_ptr<Private> d;
    std::atomic<bool> m_recording{false};
    std::atomic<core::Frames> m_capturedFrames{0};
    std::atomic<core::Frames> m_overruns{0};
    bool m_interrupted = false;
};

} // namespace cv::engine
