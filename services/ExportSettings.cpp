/*
 * Works out how a document is to be written to a target format, from its current sample type and
 * what is known of the file it came from. The path and format overloads end in the last
 * specForCodec(), which finds the format, picks a codec, then a sample type, and from these a bit
 * rate and dither. That order matters, because each choice reads the ones before it. Nothing is
 * kept between calls, and an empty format id in the result means that no usable format was found.
 */
#include "services/ExportSettings.h"

#include <QFileInfo>

#include <cstdint>

namespace cv::services {

namespace {

// The result points into the caller's list, so it is valid only as long as that list; null when no
// id matches.
const media::ExportFormat *findFormat(const QList<media::ExportFormat> &formats, const QString &id)
{
    for (const media::ExportFormat &format : formats) {
        if (format.id == id)
            return &format;
    }
    return nullptr;
}

// A codec named by the caller wins, then the one the source used, then the format's first. The
// codec list must not be empty, and the result refers into `format`.
const media::ExportCodec &chooseCodec(const media::ExportFormat &format, const media::AudioFileInfo &source,
                                     const QString &named)
{
    if (!named.isEmpty()) {
        for (const media::ExportCodec &codec : format.codecs) {
            if (codec.id == named)
                return codec;
        }
    }
    if (source.valid) {
        for (const media::ExportCodec &codec : format.codecs) {
            // The source's codec text only has to contain the id, in any case, so longer
            // descriptions match too. When several ids fit, the first listed is taken.
            if (source.codec.contains(codec.id, Qt::CaseInsensitive))
                return codec;
        }
    }
    return format.codecs.first();
}

// Float types count as 25 bits: more than any 24-bit integer type, fewer than 32-bit PCM.
int effectiveBits(media::SampleType type)
{
    return media::isFloat(type) ? 25 : media::bitsPerSample(type);
}

// The listed type nearest the target without going below it where possible: among types
// at or above the target the fewest bits win, else the most bits; ties keep list order.
media::SampleType bestSampleType(const QList<int32_t> &types, int targetBits)
{
    // Needs a non-empty list. With a target of 20 and types of 16, 24 and float (25), 16 falls
    // short, 24 reaches the target and replaces it, and 25 is no smaller than 24, so 24 is the
    // result.
    media::SampleType best = types.first();
    for (const int32_t type : types) {
        const int bits = effectiveBits(type);
        const int bestBits = effectiveBits(best);
        const bool reaches = bits >= targetBits;
        const bool bestReaches = bestBits >= targetBits;
        // Only one of the two reaches the target here, and that one wins whatever the distance.
        if (reaches != bestReaches) {
            if (reaches)
                best = type;
        } else if (reaches ? bits < bestBits : bits > bestBits) {
            best = type;
        }
    }
    return best;
}

// Whether the document still holds what its A-law or mu-law source decodes to: no change
// of sample type since, so writing that codec again gives unchanged samples their codes back.
bool keepsCompandedSource(const model::WaveData &state, const media::AudioFileInfo &source)
{
    return source.valid && media::isCompanded(source.sampleType) && !state.floatSamples
           && state.bitDepth == media::decodedBits(source.sampleType);
}

void chooseSampleType(const model::WaveData &state, const media::AudioFileInfo &source,
                      const media::ExportCodec &codec, media::ExportSpec *spec)
{
    if (codec.sampleTypes.isEmpty())
        return;
    // This comes before the choice by bit depth, which would otherwise take a listed linear type
    // and give up the source's own codes.
    if (keepsCompandedSource(state, source) && codec.sampleTypes.contains(source.sampleType)) {
        spec->sampleFormat = source.sampleType;
        return;
    }
    // A float document asks for 32-bit float first. If that is not listed it counts as 24 bits, so
    // a 24-bit integer type is preferred to 32-bit PCM.
    const media::SampleType wanted = state.floatSamples ? media::SampleF32 : media::sampleTypeForBits(state.bitDepth);
    if (codec.sampleTypes.contains(wanted))
        spec->sampleFormat = wanted;
    else
        spec->sampleFormat = bestSampleType(codec.sampleTypes, state.floatSamples ? 24 : state.bitDepth);
}

// The resolution of what a source holds. A-law and mu-law hold exact 16-bit values; a source
// whose resolution is unknown or lossy counts as full 32-bit resolution.
int sourceBits(const media::AudioFileInfo &source)
{
    // Tested before the general rule, so that the decoded width counts and not the stored
    // bitsPerSample.
    if (source.valid && media::isCompanded(source.sampleType))
        return media::decodedBits(source.sampleType);
    const bool knownBits = source.valid && !source.lossy && source.bitsPerSample > 0
                           && !media::isFloat(source.sampleType);
    return knownBits ? source.bitsPerSample : 32;
}

// `spec` must already hold its sample type. A 24-bit source written as 16 bits keeps `dither`,
// since 16 < 24; a 16-bit source written as 16 bits gets 0. A document without a valid source
// counts as 32 bits, so it is dithered even at 24.
int ditherFor(const media::ExportCodec &codec, const media::AudioFileInfo &source, const media::ExportSpec &spec,
              int dither)
{
    if (codec.lossy || codec.sampleTypes.isEmpty() || media::isFloat(spec.sampleFormat))
        return 0;
    return media::decodedBits(spec.sampleFormat) < sourceBits(source) ? dither : 0;
}

bool isWavFamily(const QString &format)
{
    return format == QLatin1String("wav") || format == QLatin1String("rf64");
}

} // namespace

bool formatStoresMarkers(const QString &format)
{
    // Looks in the static format table and not in a list of probed formats, so no encoder is
    // needed for the answer.
    for (const media::FormatDef &row : media::formatTable())
        if (row.id == format)
            return row.supportsMarkers;
    return false;
}

media::ExportSpec specForPath(const model::WaveData &state, const media::AudioFileInfo &source,
                              const QString &path, int dither)
{
    // Only the text after the last dot counts: "take.old.wav" is looked up as "wav".
    return specForFormat(state, source, media::formatForExtension(QFileInfo(path).suffix()), dither);
}

media::ExportSpec specForPath(const model::WaveData &state, const media::AudioFileInfo &source,
                              const QString &path, int dither, const QList<media::ExportFormat> &formats)
{
    return specForFormat(state, source, media::formatForExtension(QFileInfo(path).suffix()), dither, formats);
}

media::ExportSpec specForFormat(const model::WaveData &state, const media::AudioFileInfo &source,
                                const QString &format, int dither)
{
    // That format alone: saving or converting one file never waits for the probe of every
    // encoder.
    return specForFormat(state, source, format, dither, {media::exportFormatAlone(format)});
}

media::ExportSpec specForFormat(const model::WaveData &state, const media::AudioFileInfo &source,
                                const QString &format, int dither, const QList<media::ExportFormat> &formats)
{
    return specForCodec(state, source, format, QString(), dither, formats);
}

media::ExportSpec specForCodec(const model::WaveData &state, const media::AudioFileInfo &source,
                               const QString &format, const QString &codec, int dither)
{
    // The one-element list is a temporary that lives until the call returns. The spec is returned
    // by value, so nothing in it refers to the list.
    return specForCodec(state, source, format, codec, dither, {media::exportFormatAlone(format)});
}

media::SampleType nearestSampleType(const QList<int32_t> &types, media::SampleType wanted)
{
    // bestSampleType() takes the first element without a check, so an empty list has to be
    // answered here.
    if (types.isEmpty())
        return media::SampleNone;
    if (types.contains(wanted))
        return wanted;
    return bestSampleType(types, media::isFloat(wanted) ? 24 : media::bitsPerSample(wanted));
}

media::ExportSpec specForCodec(const model::WaveData &state, const media::AudioFileInfo &source,
                               const QString &format, const QString &named, int dither,
                               const QList<media::ExportFormat> &formats)
{
    media::ExportSpec spec;
    spec.format = format;
    if (spec.format.isEmpty())
        return spec;
    const media::ExportFormat *found = findFormat(formats, spec.format);
    // Clearing the id tells the caller that the format cannot be written. The test for codecs also
    // keeps chooseCodec() from taking the first of an empty list.
    if (!found || found->codecs.isEmpty()) {
        spec.format.clear();
        return spec;
    }
    const media::ExportCodec &codec = chooseCodec(*found, source, named);
    // An unlisted name is kept although `codec` is then the source's or the first one, which still
    // supplies the sample types and bit rates below.
    spec.codec = named.isEmpty() ? codec.id : named;
    chooseSampleType(state, source, codec, &spec);
    // The range test comes before the narrowing to 32 bits. A rate that the codec does not list is
    // not rounded to a near one; the spec keeps its default.
    if (codec.lossy && source.valid && source.lossy && source.bitRate > 0 && source.bitRate <= INT32_MAX
        && codec.bitRates.contains(int32_t(source.bitRate)))
        spec.bitRate = int32_t(source.bitRate);
    spec.dither = ditherFor(codec, source, spec, dither);
    // Only the path of the source is noted for its further chunks; they are not read here.
    if (source.valid && isWavFamily(spec.format) && isWavFamily(source.format)) {
        spec.broadcast = source.broadcast;
        spec.chunkSource = source.path;
    }
    return spec;
}

} // namespace cv::services
