#pragma once

#include "dsp/AmplitudeStatistics.h"
#include "dsp/AverageSpectrum.h"
#include "dsp/Diagnostics.h"
#include "dsp/LoudnessMeter.h"
#include "dsp/SpectrumSettings.h"
#include "model/FrameRange.h"
#include "services/MatchLoudness.h"
#include "services/OpResult.h"

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>

#include <memory>

namespace cv::services {

class Session;
class WaveItem;

// The problem scans; the console names them "clipping", "clicks", "silence", "dc_offset",
// "phase", "dropouts".
enum class ScanKind : int { Clipping = 0, Clicks = 1, Silence = 2, DcOffset = 3, Phase = 4, Dropouts = 5 };

// The settings of every scan kind.
struct ScanOptions {
    dsp::ClippingScanOptions clipping;
    dsp::ClickScanOptions clicks;
    dsp::SilenceSettings silence;
    dsp::DcOffsetScanOptions dcOffset;
    dsp::PhaseScanOptions phase;
    dsp::DropoutScanOptions dropouts;
};

struct ScanResult {
    ScanKind kind = ScanKind::Clipping;
    quint64 revision = 0; // of the analysed snapshot: a newer document makes the result stale
    QList<dsp::Finding> findings;
    QList<dsp::Finding> audio; // the silence scan's stretches of audio between the silences
};

struct SpectrumScan {
    dsp::AverageSpectrum average;
    dsp::AverageSpectrum peak; // per bin the highest level of any window
    int channel = -1;           // negative: all channels
    model::FrameRange range;
    quint64 revision = 0;
};

// Measures open audio files (and, for loudness, files on disk) in jobs of the parallel
// pool over immutable snapshots, so measuring never blocks editing; acts on scan findings
// (deleting silences, marking, repairing); and matches the loudness of files on disk
// (serial pool). A finished measurement is both signalled and kept under its job id until
// taken. Created and owned by the services Session. Main thread only.
class AnalysisService : public QObject
{
    Q_OBJECT
public:
    explicit AnalysisService(Session *session);
    ~AnalysisService() override;

    // Job ids, or 0 with the reason in the session's last result. A range of length 0 or
    // less is the whole file; others are clamped to it.
    int statistics(WaveItem *item, model::FrameRange range, const dsp::StatisticsOptions &options);
    int loudness(WaveItem *item, model::FrameRange range);
    int loudnessOfFile(const QString &path);
    int scan(WaveItem *item, ScanKind kind, model::FrameRange range, const ScanOptions &options);
    int spectrum(WaveItem *item, model::FrameRange range, int channel, const dsp::SpectrumSettings &settings);
    int matchLoudness(const MatchLoudnessSpec &spec);

    // Deletes the silences among the findings (overlapping ones as one) as one undo step.
    OpResult deleteFindings(WaveItem *item, const QList<dsp::Finding> &findings);
    // A marker on every finding, "<name> <n>", as one undo step.
    OpResult markFindings(WaveItem *item, const QList<dsp::Finding> &findings, const QString &name);
    // Clipping or clicks (the kind of the first finding) repaired through the effect applier.
    int repairFindings(WaveItem *item, const QList<dsp::Finding> &findings);
    int repairFinding(WaveItem *item, const dsp::Finding &finding);

    // Each removes and returns what the job left; the type's default for an unknown id.
    dsp::AmplitudeStatistics takeStatistics(int jobId);
    dsp::LoudnessResult takeLoudness(int jobId);
    ScanResult takeScan(int jobId);
    SpectrumScan takeSpectrum(int jobId);
    QList<MatchLoudnessFile> takeMatchResults(int jobId);

signals:
    void statisticsReady(int jobId, const cv::dsp::AmplitudeStatistics &statistics);
    void loudnessReady(int jobId, const cv::dsp::LoudnessResult &loudness);
    void scanReady(int jobId, const cv::services::ScanResult &result);
    void spectrumReady(int jobId, const cv::services::SpectrumScan &spectrum);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace cv::services

Q_DECLARE_METATYPE(cv::services::ScanResult)
Q_DECLARE_METATYPE(cv::services::SpectrumScan)
