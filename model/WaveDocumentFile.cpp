/*
 * Turns a WaveData into the wave document JSON and reads such JSON back. Writing builds one object
 * from the lanes, markers and metadata and closes it with the header. Reading checks that header
 * first, then collects every field in a local WaveData and hands it to the caller only at the end.
 * The order inside the reader matters: the lanes are settled first, because their count decides
 * the layout and their longest length decides the padding and the marker limits. Problems found on
 * the way go to one warnings list and do not stop the load.
 */
#include "model/WaveDocumentFile.h"

#include "model/ModelFile.h"
#include "model/ObjectReader.h"

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace cv::model {

namespace {

// Bounds two things that must agree: how many lanes are kept, and the channel index a piece may
// name, 0 to 7.
constexpr int kMaxLanes = 8;
// Lane lengths stay exact in a double and far from overflowing when added up.
constexpr core::Frames kMaxLaneLength = core::Frames(1) << 53;

// The array is positional: readPiece takes the same six values by index, so the order here is part
// of the file format. Ids and frame counts pass through a double, which is exact up to 2^53.
QJsonArray pieceToJson(const Piece &p)
{
    QJsonArray a;
    a.append(double(p.block));
    a.append(int(p.channel));
    a.append(double(p.offset));
    a.append(double(p.length));
    a.append(double(p.gain));
    a.append(p.reversed);
    return a;
}

QJsonObject metadataToJson(const Metadata &m)
{
    QJsonObject o;
    o.insert(QStringLiteral("title"), m.title);
    o.insert(QStringLiteral("artist"), m.artist);
    o.insert(QStringLiteral("album"), m.album);
    o.insert(QStringLiteral("track"), m.track);
    o.insert(QStringLiteral("year"), m.year);
    o.insert(QStringLiteral("genre"), m.genre);
    o.insert(QStringLiteral("comment"), m.comment);
    QJsonObject other;
    // The free keys get an object of their own, so an entry that happens to be called "title"
    // cannot overwrite the real title.
    for (auto it = m.other.cbegin(); it != m.other.cend(); ++it)
        other.insert(it.key(), it.value());
    o.insert(QStringLiteral("other"), other);
    return o;
}

Metadata metadataFromJson(const QJsonObject &object, QStringList *warnings)
{
    Metadata m;
    ObjectReader r(object, modelFileText("the metadata"), warnings);
    r.readText(QStringLiteral("title"), &m.title);
    r.readText(QStringLiteral("artist"), &m.artist);
    r.readText(QStringLiteral("album"), &m.album);
    r.readText(QStringLiteral("track"), &m.track);
    r.readText(QStringLiteral("year"), &m.year);
    r.readText(QStringLiteral("genre"), &m.genre);
    r.readText(QStringLiteral("comment"), &m.comment);
    const QJsonObject other = r.readObject(QStringLiteral("other"));
    // An entry whose value is not text keeps its key and gets a null string, so the key itself
    // survives the load.
    for (auto it = other.constBegin(); it != other.constEnd(); ++it)
        m.other.insert(it.key(), it.value().isString() ? it.value().toString() : QString());
    r.finish();
    return m;
}

// Also covers values that are not there: QJsonArray::at gives an undefined value past the end, so
// a short piece array ends up with the fallbacks. NaN is caught here because it would slip through
// the comparisons in max and clamp.
double numberOr(const QJsonValue &v, double fallback)
{
    return v.isDouble() && !std::isnan(v.toDouble()) ? v.toDouble() : fallback;
}

// One piece array; false when it is to be skipped. `clamped` is set when a value
// lay beyond what its field holds.
bool readPiece(const QJsonArray &a, Piece *piece, bool *clamped)
{
    qint64 n = 0;
    core::Id block = 0;
    // A negative id is raised to 0 before the conversion, so it does not count as clamped. The
    // offset below is treated the same way.
    if (roundedId(std::max(0.0, numberOr(a.at(0), 0.0)), &block) == NumberFit::Clamped)
        *clamped = true;
    piece->block = block;

    const QJsonValue ch = a.at(1);
    int channel = 0;
    // Only whole numbers are taken: 1.5 or a string leaves channel 0, while 9 becomes 7 and -2
    // becomes 0, neither being reported. The clamp works on the double because converting an
    // out-of-range double to int is undefined.
    if (ch.isDouble() && ch.toDouble() == std::floor(ch.toDouble()))
        channel = int(std::clamp(ch.toDouble(), 0.0, double(kMaxLanes - 1)));
    piece->channel = qint16(channel);

    if (roundedInRange(std::max(0.0, numberOr(a.at(2), 0.0)), 0, kMaxLaneLength, &n) == NumberFit::Clamped)
        *clamped = true;
    piece->offset = n;
    // The length may stay negative here, unlike the offset, so that the test at the end rejects
    // the piece instead of turning it into a short one.
    if (roundedInRange(numberOr(a.at(3), 0.0), -kMaxLaneLength, kMaxLaneLength, &n) == NumberFit::Clamped)
        *clamped = true;
    piece->length = n;

    const double gain = numberOr(a.at(4), 1.0);
    // A gain such as 1e300 is finite as a double but does not fit a float, so it is limited before
    // the cast and reported.
    if (std::fabs(gain) > double(FLT_MAX))
        *clamped = true;
    piece->gain = float(std::clamp(gain, -double(FLT_MAX), double(FLT_MAX)));
    // Only a JSON true reverses the piece; 1 or "true" reads as false.
    piece->reversed = a.at(5).isBool() && a.at(5).toBool();
    // A piece without at least one frame is skipped. By then the piece is filled in and `clamped`
    // may be set, so the caller must not use the piece on false.
    return piece->length >= 1;
}

} // namespace

QByteArray toJson(const WaveData &data)
{
    QJsonObject o;
    o.insert(QStringLiteral("sampleRate"), data.sampleRate);
    o.insert(QStringLiteral("channels"), data.layout.channels);
    o.insert(QStringLiteral("discreteChannels"), data.layout.discrete);
    o.insert(QStringLiteral("bitDepth"), data.bitDepth);
    o.insert(QStringLiteral("floatSamples"), data.floatSamples);
    o.insert(QStringLiteral("noisePrint"), double(data.noisePrint));
    o.insert(QStringLiteral("markers"), markersToJson(data.markers));
    QJsonArray lanes;
    for (const PieceList &lane : data.lanes) {
        QJsonArray pieces;
        for (const Piece &p : lane.pieces())
            pieces.append(pieceToJson(p));
        lanes.append(pieces);
    }
    o.insert(QStringLiteral("lanes"), lanes);
    o.insert(QStringLiteral("metadata"), metadataToJson(data.metadata));
    // Derived from the lanes on each save, so the list cannot disagree with the pieces. The reader
    // does not use it.
    QJsonArray blocks;
    for (core::Id id : blocksOf(data.lanes))
        blocks.append(double(id));
    o.insert(QStringLiteral("blocks"), blocks);
    // The format word and version must match those given to checkHeader in fromJson.
    return withHeader(o, "cvaudio-wave", 1);
}

bool fromJson(const QByteArray &bytes, WaveData *data, LoadResult *result)
{
    // Stands in when the caller passes no result, so the code below has a warnings list to write
    // to in either case.
    LoadResult local;
    LoadResult &report = result ? *result : local;
    report = LoadResult();
    QJsonObject object;
    if (!checkHeader(bytes, "cvaudio-wave", 1, &object, &report))
        return false;
    QStringList *warnings = &report.warnings;

    // Filled apart from the caller's data, which therefore stays untouched when the header check
    // fails. The revision is set here because the file carries none.
    WaveData read;
    read.sampleRate = 48000;
    read.bitDepth = 24;
    read.floatSamples = false;
    read.noisePrint = 0;
    read.revision = 0;
    read.lanes.clear();
    bool discrete = false;
    // Used only when the file has no lanes; otherwise the number of lanes decides.
    int channels = 0;
    int sampleRate = 48000;

    ObjectReader r(object, modelFileText("the document"), warnings);
    // The returned values are dropped: the header has been checked already, and the pieces carry
    // their own block ids.
    r.value(QStringLiteral("format"));
    r.value(QStringLiteral("version"));
    r.value(QStringLiteral("blocks"));
    r.readInt(QStringLiteral("sampleRate"), &sampleRate);
    r.readInt(QStringLiteral("channels"), &channels);
    r.readBool(QStringLiteral("discreteChannels"), &discrete);
    r.readInt(QStringLiteral("bitDepth"), &read.bitDepth);
    r.readBool(QStringLiteral("floatSamples"), &read.floatSamples);
    readId(r, QStringLiteral("noisePrint"), &read.noisePrint);

    for (const QJsonValue &m : r.readArray(QStringLiteral("markers")))
        read.markers.append(markerFromJson(m.toObject(), warnings));

    const QJsonArray laneArray = r.readArray(QStringLiteral("lanes"));
    core::Frames longest = 0;
    bool clamped = false;
    // Lanes past the limit are still walked, so their bad pieces are reported too, but they are
    // not kept. An entry that is no array gives an empty lane, which keeps the later lanes at
    // their index.
    for (qsizetype li = 0; li < laneArray.size(); ++li) {
        std::vector<Piece> pieces;
        core::Frames laneLength = 0;
        for (const QJsonValue &pv : laneArray.at(li).toArray()) {
            const QJsonArray pa = pv.toArray();
            // Block, channel, offset and length are required; gain and the reversed flag may be
            // missing and then become 1.0 and false.
            if (pa.size() < 4) {
                r.warn(modelFileText("A piece of the edit list was not understood and was ignored."));
                continue;
            }
            Piece piece;
            if (!readPiece(pa, &piece, &clamped))
                continue;
            // Compares with the room left in the lane: at 10 frames below the limit a piece of 11
            // is skipped, while a later one of 10 still fits.
            if (piece.length > kMaxLaneLength - laneLength) {
                // A lane longer than any real recording would overflow its totals.
                r.warn(modelFileText("A piece of the edit list was not understood and was ignored."));
                continue;
            }
            laneLength += piece.length;
            pieces.push_back(piece);
        }
        if (li >= kMaxLanes)
            continue;
        // Only lanes that are kept set the length the others are padded to.
        read.lanes.append(PieceList::fromPieces(pieces));
        longest = std::max(longest, read.lanes.back().length());
    }
    // One report for the whole edit list, however many pieces hit a limit.
    if (clamped)
        r.outOfRange(QStringLiteral("lanes"));
    if (laneArray.size() > kMaxLanes) {
        r.warn(modelFileText("The document had more than %1 channels; the extra ones were dropped.").arg(kMaxLanes));
    }
    if (read.lanes.isEmpty()) {
        // A channel count of 0 gives one lane and 20 gives eight. These lanes are empty and
        // `longest` is 0, so the padding below leaves them alone.
        const int count = std::clamp(channels, 1, kMaxLanes);
        for (int c = 0; c < count; ++c)
            read.lanes.append(PieceList());
        r.warn(modelFileText("The document had no audio channels; empty ones were added."));
    }
    for (PieceList &lane : read.lanes) {
        const core::Frames missing = longest - lane.length();
        if (missing <= 0)
            continue;
        // Lanes of 100 and 80 frames give a `longest` of 100, so 20 frames of silence go in at
        // position 80 of the second. The result of insert is assigned back to the lane.
        lane = lane.insert(lane.length(), PieceList::silence(missing));
        r.warn(modelFileText("The document's channels had different lengths; the shorter ones were padded with silence."));
    }
    const int laneCount = int(read.lanes.size());
    // Taken from the lanes really present, so a file that claims 2 channels but holds 3 lanes gets
    // a layout for 3.
    read.layout = discrete ? core::ChannelLayout{laneCount, true} : core::fromChannelCount(laneCount);

    // Both limits are themselves allowed. Only the rate is replaced; the frames are not converted.
    if (sampleRate < 8000 || sampleRate > 192000) {
        r.warn(modelFileText("The sample rate was out of range; 48000 Hz is used."));
        sampleRate = 48000;
    }
    read.sampleRate = sampleRate;

    if (!r.value(QStringLiteral("metadata")).isUndefined())
        read.metadata = metadataFromJson(r.readObject(QStringLiteral("metadata")), warnings);
    // Needs the final length, so it has to follow the lanes.
    read.markers = clampMarkers(read.markers, longest);

    report.ok = true;
    // With a null `data` the call still does the full read and only reports.
    if (data)
        *data = read;
    r.finish();
    return true;
}

} // namespace cv::model
