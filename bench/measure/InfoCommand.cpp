/*
 * Probes one file and prints what was found as a single JSON object. infoCommand takes everything
 * from the AudioFileInfo that probeFile() returns, turning the markers into an array and leaving
 * tags and broadcast data to two helpers that build nested objects. A failed probe prints its
 * reason on standard error and no JSON.
 */
#include "Measure.h"

#include "core/ChannelLayout.h"
#include "media/AudioReader.h"

#include <QJsonArray>

using namespace cv::media;

namespace {

QJsonObject metadataJson(const cv::model::Metadata &m)
{
    // Tags outside the fixed set stay in an object of their own, so that a tag whose key is
    // "title" cannot replace the title field.
    QJsonObject other;
    for (auto it = m.other.cbegin(); it != m.other.cend(); ++it)
        other.insert(it.key(), it.value());
    return QJsonObject{{"title", m.title}, {"artist", m.artist}, {"album", m.album}, {"track", m.track},
                       {"year", m.year},   {"genre", m.genre},   {"comment", m.comment}, {"other", other}};
}

// All fields are written even when the file has no broadcast data, so the object keeps one shape;
// "present" tells the two cases apart.
QJsonObject broadcastJson(const BroadcastInfo &b)
{
    // The raw UMID bytes go out as hex digits because a JSON string holds text. timeReference is
    // passed as a double, which is exact for whole numbers up to 2^53.
    return QJsonObject{{"present", b.present},
                       {"description", b.description},
                       {"originator", b.originator},
                       {"originatorReference", b.originatorReference},
                       {"originationDate", b.originationDate},
                       {"originationTime", b.originationTime},
                       {"timeReference", double(b.timeReference)},
                       {"version", b.version},
                       {"umid", QString::fromLatin1(b.umid.toHex())},
                       {"loudnessValue", b.loudnessValue},
                       {"loudnessRange", b.loudnessRange},
                       {"maxTruePeakLevel", b.maxTruePeakLevel},
                       {"maxMomentaryLoudness", b.maxMomentaryLoudness},
                       {"maxShortTermLoudness", b.maxShortTermLoudness},
                       {"codingHistory", b.codingHistory}};
}

} // namespace

WL_MEASURE_COMMAND(infoCommand, "info", "FILE   the probed file information as JSON")
{
    if (args.size() != 1)
        return cv::measure::fail("usage: wl-measure info FILE");
    const AudioFileInfo info = probeFile(args[0]);
    // Returns before anything is printed, so a JSON object from this command has "valid" true.
    if (!info.valid)
        return cv::measure::fail(info.error);
    QJsonArray markers;
    for (const FileMarker &m : info.markers)
        markers.append(QJsonObject{{"start", double(m.start)}, {"length", double(m.length)}, {"name", m.name},
                                   {"description", m.description}});
    // The modification time is converted to UTC, so the output does not depend on the time zone of
    // the machine that ran the command.
    cv::measure::printJson(QJsonObject{
        {"valid", info.valid},
        {"error", info.error},
        {"path", info.path},
        {"fileSize", double(info.fileSize)},
        {"modified", info.modified.toUTC().toString(Qt::ISODateWithMs)},
        {"format", info.format},
        {"formatName", info.formatName},
        {"codec", info.codec},
        {"sampleTypeName", info.sampleTypeName},
        {"frames", double(info.frames)},
        {"framesExact", info.framesExact},
        {"lengthFromFileSize", info.lengthFromFileSize},
        {"sampleRate", info.sampleRate},
        {"channels", info.channels},
        {"layout", cv::core::layoutName(info.layout)},
        {"channelMask", double(info.channelMask)},
        {"sampleType", info.sampleType},
        {"bitsPerSample", info.bitsPerSample},
        {"bitRate", double(info.bitRate)},
        {"lossy", info.lossy},
        {"hasVideo", info.hasVideo},
        {"directPcm", info.directPcm},
        {"metadata", metadataJson(info.metadata)},
        {"broadcast", broadcastJson(info.broadcast)},
        {"markers", markers},
    });
    return 0;
}
