/*
 * Turns the result of an audio import into a document's first state and converts between file cues
 * and document markers. The rate checks share one range and differ in their message. They are
 * separate from waveDataFromImport, which does not check the rate itself, so a caller has to run
 * them first.
 */
#include "services/ImportedAudio.h"

#include "services/ServiceText.h"

#include <QFileInfo>

#include <algorithm>

namespace cv::services {

namespace {

constexpr int kMinDocumentRate = 8000;
constexpr int kMaxDocumentRate = 192000;

bool rateInRange(int sampleRate)
{
    return sampleRate >= kMinDocumentRate && sampleRate <= kMaxDocumentRate;
}

// Rounds up to a depth documents use: 12 gives 16, 20 gives 24. Zero or a negative count fails the
// first test and gives 16.
int bitDepthOf(int bits)
{
    if (bits >= 1 && bits <= 8)
        return 8;
    if (bits <= 16)
        return 16;
    if (bits <= 24)
        return 24;
    return 32;
}

} // namespace

model::WaveData waveDataFromImport(const model::BlockInfo &block, const media::AudioFileInfo &file)
{
    const bool floatFile = media::isFloat(file.sampleType);
    // Companded samples count with their decoded width, not the smaller one stored in the file.
    const int bits = media::isCompanded(file.sampleType) ? media::decodedBits(file.sampleType) : file.bitsPerSample;
    model::WaveData state = model::waveDataOfBlock(block, floatFile ? 32 : bitDepthOf(bits), floatFile);
    // A layout for another channel count would not match the block's audio, so the one from
    // waveDataOfBlock stays.
    if (file.valid && file.layout.channels == block.channels)
        state.layout = file.layout;
    state.markers = cuesToMarkers(file.markers);
    state.metadata = file.metadata;
    return state;
}

bool documentRateFits(const model::BlockInfo &block, const QString &path, QString *error)
{
    if (rateInRange(block.sampleRate))
        return true;
    // The texts go into one arg() call, so a file name containing "%2" is not itself substituted.
    if (error)
        *error = serviceText("%1 has a sample rate of %2 Hz; files of %3 to %4 Hz can be opened.")
                     .arg(QFileInfo(path).fileName(), QString::number(block.sampleRate),
                          QString::number(kMinDocumentRate), QString::number(kMaxDocumentRate));
    return false;
}

bool documentRateFits(int sampleRate, QString *error)
{
    if (rateInRange(sampleRate))
        return true;
    if (error)
        *error = serviceText("The sample rate must be between %1 and %2 Hz.").arg(kMinDocumentRate).arg(kMaxDocumentRate);
    return false;
}

model::MarkerList cuesToMarkers(const media::FileMarkers &cues)
{
    model::MarkerList markers;
    for (const media::FileMarker &cue : cues) {
        model::Marker marker;
        marker.start = cue.start;
        marker.length = cue.length;
        marker.name = cue.name;
        marker.description = cue.description;
        markers.append(marker);
    }
    return markers;
}

media::FileMarkers markersToCues(const model::MarkerList &markers, model::FrameRange range)
{
    const core::Frames end = range.start + range.length;
    media::FileMarkers cues;
    for (const model::Marker &marker : markers) {
        // For a range starting at 100 with length 50, a marker at 120 of length 60 becomes a cue
        // at 20 of length 30. One at 150 is kept at 50 with length 0.
        if (marker.start < range.start || marker.start > end)
            continue;
        cues.append({marker.start - range.start, std::min(marker.length, end - marker.start), marker.name,
                     marker.description});
    }
    return cues;
}

} // namespace cv::services
