// The headless session: the analysis tools "statistics", "loudness", "spectrum" and
// "diagnostics". Each measures a range of an open file (the selection by default, the
// whole file when nothing is selected) in a job over a snapshot, waits for it and
// shapes the answer; nothing is changed.

#include "headless/HeadlessSession.h"

#include "dsp/AverageSpectrum.h"
#include "dsp/BandMap.h"
#include "dsp/RealFft.h"
#include "dsp/SpectrumPeak.h"
#include "headless/AnalysisValues.h"
#include "headless/ArgReader.h"
#include "headless/ResultJson.h"
#include "headless/ToolSchema.h"
#include "headless/WaveTarget.h"
#include "model/WaveDocument.h"
#include "services/AnalysisReport.h"
#include "services/AnalysisService.h"
#include "services/SelectionSource.h"
#include "services/Session.h"
#include "services/WaveItem.h"

#include <QJsonArray>

#include <cmath>

namespace cv::headless {

namespace {

// Halves round away from zero: -23.456 becomes -2345.6, then -2346, then -23.46.
double round2(double value)
{
    return std::round(value * 100.0) / 100.0;
}

// Severities and values of findings keep three decimals: 0.12345 becomes 123.45, then 123, then
// 0.123.
double round3(double value)
{
    return std::round(value * 1000.0) / 1000.0;
}

// The position of a name is its scan kind: readScanKinds stores these indexes and diagnostics
// casts them to services::ScanKind. The list therefore has to stay in the order of that enum; a
// name moved here would run another scan under its key.
const QStringList &scanKindNames()
{
    static const QStringList names{QStringLiteral("clipping"), QStringLiteral("clicks"),   QStringLiteral("silence"),
                                   QStringLiteral("dc_offset"), QStringLiteral("phase"), QStringLiteral("dropouts")};
    return names;
}

} // namespace

// The first step of all four analysis tools. On false, `failure` holds the answer to return and
// `target` may be partly filled, so callers return at once without using it.
bool HeadlessSession::readAnalysisTarget(const QJsonObject &args, AnalysisTarget *target, Result *failure)
{
    QString error;
    target->item = resolveFile(args, &error);
    WaveTarget wave;
    // The item is tested first, so readWaveTarget is not called without a file, and `error` holds
    // the message of whichever step refused.
    if (!target->item || !readWaveTarget(target->item, args, false, &wave, &error)) {
        *failure = Result::failure(error);
        return false;
    }
    // The range is resolved against the length of this same data, and the tools later take sample
    // rate and channel layout from it, so frames, seconds and channel names in an answer belong
    // together.
    target->data = target->item->document()->data();
    target->range = services::resolveRange(wave.state.range, target->data->length());
    return true;
}

// Holds the keys that the four answers share; each tool inserts its own results into the returned
// object.
QJsonObject HeadlessSession::analysisAnswer(const AnalysisTarget &target) const
{
    return QJsonObject{{QStringLiteral("file"), handleOf(target.item)}, {QStringLiteral("range"), rangeJson(target.range)}};
}

// Reads the target and the option first, then runs one job and takes its result by the job's id.
// The result is fetched only after awaitJob has reported success.
HeadlessSession::Result HeadlessSession::statistics(const QJsonObject &args)
{
    AnalysisTarget target;
    Result failure;
    if (!readAnalysisTarget(args, &target, &failure))
        return failure;
    dsp::StatisticsOptions options;
    options.histogramBins = 0; // the answer has no histogram
    ArgReader reader(args, QStringLiteral("statistics"), ArgRows::ofTool(QStringLiteral("statistics")));
    reader.readNumber("rms_window_ms", &options.rmsWindowMs);
    if (!reader.ok())
        return Result::failure(reader.error());
    // Tested before the job is started, so an empty range gets a plain message instead of a failed
    // measurement.
    if (target.range.length < 1)
        return Result::failure(QStringLiteral("There is no audio to measure."));

    services::AnalysisService *analysis = m_session->analysisService();
    const int id = analysis->statistics(target.item, target.range, options);
    // On a failed wait awaitJob has put the answer into `failure`, and takeStatistics is not
    // reached.
    if (!awaitJob(id, &failure))
        return failure;
    const dsp::AmplitudeStatistics result = analysis->takeStatistics(id);
    // A job can end well and still give no usable figures, so the result carries its own flag.
    if (!result.valid)
        return Result::failure(QStringLiteral("The statistics could not be computed."));

    const int rate = target.data->sampleRate;
    QJsonObject answer = analysisAnswer(target);
    answer.insert(QStringLiteral("duration_seconds"), secondsOf(target.range.length, rate));
    answer.insert(QStringLiteral("total"), channelStatisticsJson(result.total, rate));
    QJsonArray channels;
    for (qsizetype c = 0; c < result.channels.size(); ++c) {
        // A channel's entry has the same fields as "total" plus its name. The index in the result
        // is used as the channel index of the layout, so both must be in the same order.
        QJsonObject channel = channelStatisticsJson(result.channels.at(c), rate);
        channel.insert(QStringLiteral("channel"), core::channelName(target.data->layout, int(c)));
        channels.append(channel);
    }
    answer.insert(QStringLiteral("channels"), channels);
    answer.insert(QStringLiteral("integrated_lufs"), lufsValue(result.integratedLufs));
    answer.insert(QStringLiteral("loudness_range_lu"), round2(result.rangeLu));
    // The readable report is written from the unrounded result, not from the JSON values above.
    answer.insert(QStringLiteral("text"), services::statisticsReport(result));
    return Result::success(answer);
}

// Works as statistics does, but has no options of its own to read, and takes the duration from the
// measurement instead of computing it from the range.
HeadlessSession::Result HeadlessSession::loudness(const QJsonObject &args)
{
    AnalysisTarget target;
    Result failure;
    if (!readAnalysisTarget(args, &target, &failure))
        return failure;
    if (target.range.length < 1)
        return Result::failure(QStringLiteral("There is no audio to measure."));
    services::AnalysisService *analysis = m_session->analysisService();
    const int id = analysis->loudness(target.item, target.range);
    if (!awaitJob(id, &failure))
        return failure;
    const dsp::LoudnessResult result = analysis->takeLoudness(id);
    if (!result.valid)
        return Result::failure(QStringLiteral("The loudness could not be measured."));
    QJsonObject answer = analysisAnswer(target);
    answer.insert(QStringLiteral("duration_seconds"), result.durationSeconds);
    answer.insert(QStringLiteral("integrated_lufs"), lufsValue(result.integratedLufs));
    answer.insert(QStringLiteral("loudness_range_lu"), round2(result.rangeLu));
    answer.insert(QStringLiteral("true_peak_db"), lufsValue(result.truePeakDb));
    answer.insert(QStringLiteral("sample_peak_db"), lufsValue(result.samplePeakDb));
    answer.insert(QStringLiteral("short_term_max_lufs"), lufsValue(result.maxShortTermLufs));
    answer.insert(QStringLiteral("momentary_max_lufs"), lufsValue(result.maxMomentaryLufs));
    return Result::success(answer);
}

namespace {

// The members start with the values that hold when an argument is not given; readSpectrumRequest
// writes over them.
struct SpectrumRequest {
    int channel = -1;
    int fftSize = 4096;
    int peaks = 5;
    int bands = 0; // 0: none asked
    double minHz = 0.0;
    // Not a usable edge yet: readSpectrumRequest sets it to half the sample rate before it looks
    // at "max_hz".
    double maxHz = 0.0;
};

// Later checks run only while the reader has no error, so the first thing found wrong is what the
// caller hears about. On false, `request` may be partly filled.
bool readSpectrumRequest(const QJsonObject &args, core::ChannelLayout layout, int sampleRate, SpectrumRequest *request,
                         QString *error)
{
    if (!readChannelArg(args, layout, &request->channel, error))
        return false;
    // The highest frequency the samples can hold, 22050 Hz at a rate of 44100. It depends on the
    // file, so it cannot be a fixed default of SpectrumRequest.
    const double nyquist = sampleRate / 2.0;
    request->maxHz = nyquist;
    ArgReader reader(args, QStringLiteral("spectrum"), ArgRows::ofTool(QStringLiteral("spectrum")));
    reader.readInt("fft_size", &request->fftSize);
    reader.readInt("peaks", &request->peaks);
    reader.readInt("bands", &request->bands);
    reader.readNumber("min_hz", &request->minHz, nyquist);
    reader.readNumber("max_hz", &request->maxHz, nyquist);
    // A plain range check would not do: 5000 lies between 64 and 65536 but is no power of two, and
    // the transform cannot take it.
    if (reader.ok() && !dsp::RealFft::isValidSize(request->fftSize))
        reader.fail(QStringLiteral("\"fft_size\" must be a power of two from 64 to 65536."));
    // Negating "less than" refuses equal edges too. It also catches a "min_hz" given alone at half
    // the sample rate, where "max_hz" has its default.
    if (reader.ok() && !(request->minHz < request->maxHz))
        reader.fail(QStringLiteral("\"max_hz\" must be above \"min_hz\"."));
    *error = reader.error();
    return reader.ok();
}

// The strongest distinct lobes between the request's edges, strongest first: each found
// peak's lobe (at least four bins each side, then down both slopes to the next minimum)
// is cleared before the next search. Nothing more than 100 dB below the strongest
// component of the whole spectrum, nor below -140 dB, counts.
QJsonArray spectrumPeaks(const dsp::AverageSpectrum &spectrum, const SpectrumRequest &request)
{
    const int count = int(spectrum.levels.size());
    // The width of one bin: 48000 / 4096 gives about 11.72 Hz. The test avoids a division by zero.
    const double binHz = spectrum.fftSize >= 1 ? double(spectrum.sampleRate) / spectrum.fftSize : 0.0;
    // The upper limit of 1e12 Hz lies beyond any bin, so this search covers the whole spectrum. A
    // loud hum outside the request's edges still sets the floor for the peaks inside them.
    const dsp::SpectrumPeak loudest = dsp::findPeak(spectrum.levels.data(), count, binHz, 0.0, 1e12);
    // A loudest level of -20 dB gives a floor of -120. At -60 dB the difference would be -160,
    // which is raised to -140, the same floor as when no peak is found.
    const double floor = std::max(loudest.found ? loudest.level - 100.0 : -140.0, -140.0);
    // Lobes are cleared in a copy, because spectrumBands reads the measured levels after this
    // function.
    std::vector<float> work = spectrum.levels;
    QJsonArray peaks;
    for (int n = 0; n < request.peaks; ++n) {
        const dsp::SpectrumPeak peak = dsp::findPeak(work.data(), count, binHz, request.minHz, request.maxHz);
        // Each search returns the strongest peak left, so once one is missing or too weak, further
        // searches could find nothing that counts.
        if (!peak.found || peak.level < floor)
            break;
        QJsonObject entry{{QStringLiteral("hz"), round2(peak.frequency)}, {QStringLiteral("db"), dbValue(peak.level)}};
        // Notes are named against a tuning of A at 440 Hz. A frequency without a valid note simply
        // gets no "note" and "cents".
        const dsp::NoteInfo note = dsp::noteForFrequency(peak.frequency, 440.0);
        if (note.valid) {
            entry.insert(QStringLiteral("note"), note.name);
            entry.insert(QStringLiteral("cents"), std::round(note.cents * 10.0) / 10.0);
        }
        peaks.append(entry);
        int left = peak.bin;
        // The walk stops at bin 1, so bin 0 is left alone unless it is the peak itself. From a
        // peak at bin 10 the distance test carries `left` down to 6 whatever the levels are; from
        // there it goes on only while the next lower bin is quieter.
        if (peak.bin >= 2) {
            while (left > 1 && (peak.bin - left <= 3 || work[size_t(left)] > work[size_t(left - 1)]))
                --left;
        }
        // The same walk upwards: from bin 10 at least to 14, and at most to the last bin, so that
        // the read of the bin above stays inside the vector.
        int right = peak.bin;
        if (peak.bin < count - 1) {
            while (right < count - 1 && (right - peak.bin <= 3 || work[size_t(right)] > work[size_t(right + 1)]))
                ++right;
        }
        // The end of a fill is exclusive, hence the + 1 to include `right`. The level -200 lies
        // under the lowest possible floor of -140, so a cleared bin cannot count as a peak again.
        std::fill(work.begin() + left, work.begin() + right + 1, -200.0f);
    }
    return peaks;
}

// `bands` logarithmic bands from max(min_hz, 20) to max_hz, of the spectrum as measured.
QJsonArray spectrumBands(const dsp::AverageSpectrum &spectrum, const SpectrumRequest &request, double low)
{
    // Needs an fftSize of at least 1, which the job in spectrum() has checked before it reports
    // success.
    const double binHz = double(spectrum.sampleRate) / spectrum.fftSize;
    std::vector<float> levels(size_t(request.bands));
    dsp::mapToBands(spectrum.levels.data(), int(spectrum.levels.size()), binHz, dsp::FrequencyLogarithmic, low,
                    request.maxHz, levels.data(), request.bands);
    QJsonArray bands;
    for (int i = 0; i < request.bands; ++i) {
        // `at` runs from 0 to the number of bands. The upper edge of one band and the lower edge
        // of the next come from the same call, so they agree after rounding: three bands from 20
        // to 20000 Hz meet at 200 and 2000.
        const auto edge = [&](int at) {
            const double hz = dsp::frequencyAt(at, request.bands, dsp::FrequencyLogarithmic, low, request.maxHz);
            return std::round(hz * 10.0) / 10.0;
        };
        bands.append(QJsonObject{{QStringLiteral("from_hz"), edge(i)},
                                 {QStringLiteral("to_hz"), edge(i + 1)},
                                 {QStringLiteral("db"), dbValue(levels[size_t(i)])}});
    }
    return bands;
}

} // namespace

// Reads the whole request, measures the average spectrum in a snapshot job, then derives peaks and
// bands from the finished result. Only the averaging runs in the job.
HeadlessSession::Result HeadlessSession::spectrum(const QJsonObject &args)
{
    AnalysisTarget target;
    Result failure;
    if (!readAnalysisTarget(args, &target, &failure))
        return failure;
    if (target.range.length < 1)
        return Result::failure(QStringLiteral("There is no audio to analyze."));
    SpectrumRequest request;
    QString error;
    if (!readSpectrumRequest(args, target.data->layout, target.data->sampleRate, &request, &error))
        return Result::failure(error);

    dsp::SpectrumSettings settings;
    settings.fftSize = request.fftSize;
    // Shared between this function and the job's closure, so the job has a valid place to write to
    // even if this function returns first after a failed wait.
    auto spectrum = std::make_shared<dsp::AverageSpectrum>();
    // Range and channel are copied into locals so the closure can hold them by value and does not
    // refer to this call's stack.
    const model::FrameRange range = target.range;
    const int channel = request.channel;
    const int id = startSnapshotJob(
        QStringLiteral("Frequency Analysis"), target.item,
        [spectrum, range, channel, settings](core::AudioSource &source, const core::ProgressFn &progress,
                                             QString *error) {
            // progress() answers false when the job is to stop. The callback notes that in
            // `cancelled` and passes the same answer on, which ends the averaging.
            bool cancelled = false;
            *spectrum = dsp::averageSpectrum(source, channel, range.start, range.length, settings,
                                             [&](double fraction) { return !(cancelled = !progress(fraction)); });
            // The code after the job divides by fftSize and searches the levels, so a result
            // lacking either must count as a failure.
            if (spectrum->sampleRate >= 1 && spectrum->fftSize >= 1 && !spectrum->levels.empty())
                return true;
            // A cancelled job sets no error text, since nothing went wrong. Otherwise the source's
            // own message, such as a read error, is preferred to the general one.
            if (!cancelled)
                *error = source.errorString().isEmpty() ? QStringLiteral("The spectrum could not be computed.")
                                                        : source.errorString();
            return false;
        });
    if (!awaitJob(id, &failure))
        return failure;

    QJsonObject answer = analysisAnswer(target);
    // The size comes from the result, and "bin_hz" is derived from that same size, so the two
    // agree with the levels that were searched.
    answer.insert(QStringLiteral("fft_size"), spectrum->fftSize);
    answer.insert(QStringLiteral("bin_hz"), double(spectrum->sampleRate) / spectrum->fftSize);
    answer.insert(QStringLiteral("frames_averaged"), double(spectrum->frameCount));
    answer.insert(QStringLiteral("peaks"), spectrumPeaks(*spectrum, request));
    if (request.bands >= 1) {
        // A logarithmic scale cannot start at 0 Hz, the default of "min_hz", so bands begin at 20
        // Hz or above.
        const double low = std::max(request.minHz, 20.0);
        // A "max_hz" of 15 passes readSpectrumRequest with "min_hz" at 0, but leaves no room above
        // the 20 Hz start. Without "bands" such a request is answered.
        if (!(request.maxHz > low))
            return Result::failure(QStringLiteral("\"bands\" needs \"max_hz\" above 20 Hz."));
        answer.insert(QStringLiteral("bands"), spectrumBands(*spectrum, request, low));
    }
    return Result::success(answer);
}

namespace {

// "end" is exclusive: a finding at 1000 with a length of 50 ends at 1050, the first frame after
// it.
QJsonObject findingJson(const dsp::Finding &finding, int sampleRate, core::ChannelLayout layout)
{
    QJsonObject json{{QStringLiteral("type"), dsp::findingKindName(finding.kind)},
                     {QStringLiteral("start"), double(finding.start)},
                     {QStringLiteral("end"), double(finding.start + finding.length)},
                     {QStringLiteral("start_seconds"), secondsOf(finding.start, sampleRate)},
                     {QStringLiteral("duration_seconds"), secondsOf(finding.length, sampleRate)},
                     {QStringLiteral("severity"), round3(finding.severity)},
                     {QStringLiteral("value"), round3(finding.value)}};
    // A negative channel marks a finding that belongs to no single channel; it gets no "channel"
    // key.
    if (finding.channel >= 0)
        json.insert(QStringLiteral("channel"), core::channelName(layout, finding.channel));
    return json;
}

// The scans "kinds" asks for, each once, in the order of first mention; false for a name
// that is none of them or an empty list.
bool readScanKinds(const QJsonObject &args, QList<int> *kinds)
{
    const QStringList &names = scanKindNames();
    // Without the key the scans are clipping, clicks and silence, the first three names.
    if (!args.contains(QLatin1String("kinds"))) {
        *kinds = {0, 1, 2};
        return true;
    }
    for (const QJsonValue &element : asArray(args.value(QLatin1String("kinds")))) {
        // An element that is not a string reads as empty text, matches no name and is refused like
        // an unknown one.
        const int kind = int(names.indexOf(element.toString()));
        if (kind < 0)
            return false;
        // A repeated name would run its scan twice and count its findings twice in the total:
        // "clicks", "clipping", "clicks" gives 1, 0.
        if (!kinds->contains(kind))
            kinds->append(kind);
    }
    return !kinds->isEmpty();
}

} // namespace

// Runs one job for each kind, one after the other, and waits for each before starting the next. If
// one fails, the whole call fails and the findings gathered so far are dropped.
HeadlessSession::Result HeadlessSession::diagnostics(const QJsonObject &args)
{
    AnalysisTarget target;
    Result failure;
    if (!readAnalysisTarget(args, &target, &failure))
        return failure;
    if (target.range.length < 1)
        return Result::failure(QStringLiteral("There is no audio to scan."));
    QList<int> kinds;
    if (!readScanKinds(args, &kinds))
        return Result::failure(QStringLiteral("\"kinds\" takes: %1.").arg(joinList(scanKindNames())));
    // One set of options serves all the scans of the call.
    services::ScanOptions options;
    // Applies to each kind separately, not to the call as a whole.
    int limit = 100;
    ArgReader reader(args, QStringLiteral("diagnostics"), ArgRows::ofTool(QStringLiteral("diagnostics")));
    reader.readNumber("threshold_db", &options.silence.thresholdDb);
    reader.readNumber("min_silence_ms", &options.silence.minSilenceMs);
    reader.readNumber("sensitivity", &options.clicks.sensitivity);
    reader.readInt("limit", &limit);
    if (!reader.ok())
        return Result::failure(reader.error());

    QJsonObject answer = analysisAnswer(target);
    qint64 total = 0;
    services::AnalysisService *analysis = m_session->analysisService();
    for (const int kind : kinds) {
        const int id = analysis->scan(target.item, services::ScanKind(kind), target.range, options);
        if (!awaitJob(id, &failure))
            return failure;
        const QList<dsp::Finding> findings = analysis->takeScan(id).findings;
        QJsonArray listed;
        // Only the list is cut: 250 clicks with a limit of 100 give 100 entries, while "count"
        // says 250 and the total grows by 250.
        for (qsizetype i = 0; i < findings.size() && i < limit; ++i)
            listed.append(findingJson(findings.at(i), target.data->sampleRate, target.data->layout));
        answer.insert(scanKindNames().at(kind),
                      QJsonObject{{QStringLiteral("count"), double(findings.size())}, {QStringLiteral("findings"), listed}});
        total += findings.size();
    }
    // The total over all kinds sits beside the objects named by kind. No kind is called
    // "findings", so the keys do not collide.
    answer.insert(QStringLiteral("findings"), double(total));
    return Result::success(answer);
}

} // namespace cv::headless
