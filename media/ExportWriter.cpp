/*
 * Writes a range of an audio source to a file, either through FFmpeg or with the program's own PCM
 * writer. The request is checked first, then a chain of sources (range, channel mix, resampling,
 * read-ahead) is built and pulled block by block into the writer that is open. Both writers fill
 * the side file of an AtomicWrite, which becomes the target only in the commit at the end. Once a
 * writer is open, a failure or cancel goes through one closure that closes the writer before the
 * side file is discarded. The blocking entry point runs all this on a worker thread.
 */
#include "media/ExportWriter.h"

#include "core/ReadAheadSource.h"

#include "media/AtomicWrite.h"
#include "media/ChannelMixSource.h"
#include "media/Ditherer.h"
#include "media/EncoderProbe.h"
#include "media/FfWriter.h"
#include "media/NativeFile.h"
#include "media/PcmFileWriter.h"
#include "media/PcmLayout.h"
#include "media/RangeSource.h"
#include "media/ResamplingSource.h"
#include "media/SampleCoding.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <memory>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace cv::media {

namespace {

QString exportWriterText(const char *text)
{
    return QCoreApplication::translate("cv::media", text);
}

// Frames per block. The sample buffers have exactly this size, and cancel and progress are looked
// at once per block.
constexpr int64_t kChunk = 32768;

// What stands where a folder was named, for the refusal: a stream (standard output by any of
// its names) takes one file's bytes, never files of their own.
QString whatIsThere(const QString &path)
{
    struct stat out {}, there {};
    // Equal device and inode numbers mean the same file under whatever name. This has to come
    // before fileKind(), since a piped standard output would otherwise be described as just a pipe
    // or a device.
    if (::stat(QFile::encodeName(path).constData(), &there) == 0 && ::fstat(STDOUT_FILENO, &out) == 0
        && out.st_dev == there.st_dev && out.st_ino == there.st_ino)
        return exportWriterText("it is standard output");
    switch (fileKind(path)) {
    case FileKind::Stream: return exportWriterText("it is a pipe or a device");
    case FileKind::Socket: return exportWriterText("it is a socket");
    case FileKind::Disk: return exportWriterText("it is a disk device");
    default: return exportWriterText("it is a file");
    }
}

WriteResult refusal(const QString &path, const QString &message)
{
    WriteResult r;
    r.path = path;
    r.message = message;
    return r;
}

// Each mask has as many bits set as there are channels, for example seven in 0x13F; a new case
// must keep that. One and two channels get 0.
uint32_t channelMaskFor(int channels)
{
    switch (channels) {
    case 3:
        return 0x7;
    case 4:
        return 0x33;
    case 5:
        return 0x37;
    case 6:
        return 0x3F;
    case 7:
        return 0x13F;
    case 8:
        return 0x63F;
    default:
        return 0;
    }
}

// Lossy encoders take float samples nominally within +-1 and keep a moderate overshoot, but
// not any value: LAME aborts on an assertion at a NaN, an infinity or a magnitude near 1e7,
// and FFmpeg's AAC encoder loops without end on the same. +60 dBFS lies far above any
// overshoot real audio has and far below where an encoder fails.
constexpr float kLossyInputBound = 1000.0f;

// The number of samples clipped to the bound.
int64_t boundLossyInput(float *x, int64_t n)
{
    int64_t clipped = 0;
    for (int64_t i = 0; i < n; ++i) {
        const float v = x[i];
        // A NaN compares false both ways, so it is silenced below without being counted.
        clipped += (v > kLossyInputBound) | (v < -kLossyInputBound);
        // Only a NaN differs from itself. It needs its own case because std::clamp would hand it
        // back unchanged; an infinity is clamped like any large value. So 2500 becomes 1000 and
        // counts as clipped, while an overshoot of 1.5 passes untouched.
        x[i] = v == v ? std::clamp(v, -kLossyInputBound, kLossyInputBound) : 0.0f;
    }
    return clipped;
}

bool isMp3EncoderName(const QByteArray &encoder)
{
    return encoder.startsWith("mp3") || encoder == "libmp3lame";
}

// The chunks of a source file and the ExportSpec carried into a written WAV, minus those the
// writer makes itself from the ExportSpec.
void prepareChunks(const ExportSpec &spec, PcmWriteOptions &options)
{
    ExtraChunks chunks;
    if (!spec.chunkSource.isEmpty())
        chunks = readExtraChunks(spec.chunkSource);
    // The chunks of the spec come after those of the source file, so where both bring a usable
    // "bext", the later one from the spec replaces the other in rawBext.
    chunks += spec.extraChunks;
    const model::Metadata &m = spec.metadata;
    const bool hasTags = !m.title.isEmpty() || !m.artist.isEmpty() || !m.album.isEmpty() || !m.track.isEmpty()
        || !m.year.isEmpty() || !m.genre.isEmpty() || !m.comment.isEmpty();
    for (const auto &[id, body] : std::as_const(chunks)) {
        // Cue points are written from options.markers, which are already scaled and trimmed to the
        // exported range; the source's own would be a second set at the old positions. The "adtl"
        // list below belongs to those cues and goes with them.
        if (isStructuralChunk(id) || id == "cue ")
            continue;
        if (id == "LIST" && body.startsWith("adtl"))
            continue;
        // Tags found in the source survive only when the spec sets none of the seven fields above.
        // A single title is enough to drop them all, so old and new tags never stand side by side.
        if (hasTags && ((id == "LIST" && body.startsWith("INFO")) || id == "id3 " || id == "ID3 "))
            continue;
        if (id == "bext") {
            // Broadcast data in the spec wins over a carried chunk, and a body of 347 bytes or
            // fewer is dropped. Either way the chunk is not appended as an extra one, which would
            // put a second "bext" in the file.
            if (!spec.broadcast.present && body.size() > 347) {
                options.rawBext = body;
                options.broadcast.present = true;
            }
            continue;
        }
        options.extraChunks.append({id, body});
    }
}

} // namespace

// Joins the worker before returning, so the references captured by the lambda stay valid. The
// progress callback is called on the worker, not on the caller's thread. An exception leaving the
// lambda would end the process.
WriteResult writeAudioFile(core::AudioSource &source, core::Frames start, core::Frames length, const ExportSpec &spec,
                           const QString &path, const WriteProgress &progress, const std::atomic<bool> *cancel,
                           const ReleaseLater &releaseLater, const CommitCheck &mayCommit)
{
    WriteResult result;
    std::thread worker([&] {
        result = writeAudioFileNow(source, start, length, spec, path, progress, cancel, true, releaseLater, mayCommit);
    });
    worker.join();
    return result;
}

QString missingFolderText(const QString &path)
{
    // The inner call makes a relative path absolute, the outer one cuts off the file name:
    // /tmp/takes/one.wav gives /tmp/takes. An empty result means the folder is there.
    const QString folder = QFileInfo(QFileInfo(path).absoluteFilePath()).absolutePath();
    const QFileInfo there(folder);
    if (there.isDir())
        return QString();
    if (there.exists())
        return exportWriterText("Cannot write into %1: %2, not a folder.").arg(QDir::toNativeSeparators(folder), whatIsThere(folder));
    return exportWriterText("The folder %1 does not exist.").arg(QDir::toNativeSeparators(folder));
}

// Takes the folder itself, unlike missingFolderText(), which takes the file's path. It answers
// only for streams: a folder that is missing gets no text here.
QString streamFolderText(const QString &folder)
{
    if (folder.isEmpty() || !writePlaces(folder).stream)
        return QString();
    return exportWriterText("Cannot write into %1: %2, not a folder.").arg(QDir::toNativeSeparators(folder), whatIsThere(folder));
}

// Requests are refused before the output is begun wherever the answer is known by then. With
// checkCapabilities false, as the probe needs for its own test files, encoderSupport() is not
// asked, since such a write is what supplies its answer.
WriteResult writeAudioFileNow(core::AudioSource &source, core::Frames start, core::Frames length, const ExportSpec &spec,
                              const QString &path, const WriteProgress &progress, const std::atomic<bool> *cancel,
                              bool checkCapabilities, const ReleaseLater &releaseLater, const CommitCheck &mayCommit)
{
    const int sourceRate = source.sampleRate();
    const int sourceChannels = source.channelCount();
    if (sourceRate < 1 || sourceChannels < 1 || sourceChannels > 8)
        return refusal(path, exportWriterText("There is no audio to write."));
    // The start is clamped first because the length depends on it. With 100 source frames, start
    // 120 and length 50, the remainder is -20 and the length becomes 0, which writes a file
    // without audio instead of refusing. A negative start moves to 0 without shortening the
    // length.
    start = std::max<core::Frames>(start, 0);
    length = std::max<core::Frames>(std::min<core::Frames>(length, source.frameCount() - start), 0);

    const int rate = spec.sampleRate >= 1 ? spec.sampleRate : sourceRate;
    const int channels = !spec.mixMatrix.isEmpty() ? static_cast<int>(spec.mixMatrix.size())
        : spec.channels >= 1                       ? spec.channels
                                                   : sourceChannels;
    if (channels < 1 || channels > 8)
        return refusal(path, exportWriterText("Files can have 1 to 8 channels."));
    if (rate < 8000 || rate > 192000)
        return refusal(path, exportWriterText("The sample rate must be between 8,000 and 192,000 Hz."));

    const FormatDef *row = nullptr;
    for (const FormatDef &f : formatTable())
        if (f.id == spec.format) {
            row = &f;
            break;
        }
    // A table id always wins: a free FFmpeg name is considered only when no row matches, and then
    // both the format and the codec must be given.
    const bool anyFfmpeg = !row && spec.anyFfmpegFormat && !spec.format.isEmpty() && !spec.codec.isEmpty();
    if (!row && !anyFfmpeg)
        return refusal(path, exportWriterText("Unknown file format \"%1\".").arg(spec.format));

    // row is null only when anyFfmpeg is true, so the order of this test protects the dereference.
    const bool encoded = anyFfmpeg || row->kind == FormatKind::Encoded;
    EncoderSettings settings;
    PcmWriteOptions pcmOptions;
    int64_t bitRate = 0;
    if (anyFfmpeg) {
        settings.muxer = spec.format.toLatin1();
        settings.encoder = spec.codec.toLatin1();
        settings.experimental = true;
        bitRate = spec.bitRate;
    } else {
        const CodecDef *codec = nullptr;
        for (const CodecDef &c : row->codecs)
            if (spec.codec.isEmpty() || c.id == spec.codec) {
                codec = &c;
                break;
            }
        if (!codec)
            return refusal(path, exportWriterText("%1 files cannot hold %2 audio.").arg(row->label, spec.codec));
        // This may wait for a test encode the first time a combination is asked for. It runs
        // before the output is begun, so a refusal leaves no side file.
        if (encoded && checkCapabilities) {
            QString untried;
            switch (encoderSupport(row->id, codec->id, rate, channels, &untried)) {
            case EncoderSupport::Works:
                break;
            case EncoderSupport::Untried:
                return refusal(path, untried);
            case EncoderSupport::Unavailable:
                return refusal(path, exportWriterText("%1 export is not available on this computer.").arg(codec->label));
            case EncoderSupport::RateRefused:
                return refusal(path, exportWriterText("%1 does not support a sample rate of %2 Hz.").arg(codec->label).arg(rate));
            case EncoderSupport::ChannelsRefused:
                return refusal(path, exportWriterText("%1 does not support %2 channels.").arg(codec->label).arg(channels));
            }
        }
        if (codec->lossy) {
            // The default is per pair of channels, rounded up: 192000 gives 192000 for mono or
            // stereo and 576000 for five or six channels. A rate set in the spec is the total and
            // is not scaled.
            bitRate = spec.bitRate >= 1 ? spec.bitRate
                                        : int64_t(codec->defaultBitRate) * std::max(1, (channels + 1) / 2);
        } else {
            if (!codec->sampleTypes.contains(spec.sampleFormat))
                return refusal(path, exportWriterText("%1 does not support %2.")
                                         .arg(encoded ? codec->label : row->label, sampleTypeName(spec.sampleFormat)));
            // A depth of 0 stands for float samples.
            if (encoded)
                settings.bitDepth = isFloat(spec.sampleFormat) ? 0 : bitsPerSample(spec.sampleFormat);
        }
        settings.muxer = row->muxer;
        settings.encoder = codec->encoder;
    }
    // Repeats the codec choice made above, and must follow the same rule. A codec named freely
    // counts as lossy whatever it is, so its float input is bounded and its integer input gets no
    // dither.
    const bool lossy = anyFfmpeg || (row && [&] {
                           for (const CodecDef &c : row->codecs)
                               if (spec.codec.isEmpty() || c.id == spec.codec)
                                   return c.lossy;
                           return false;
                       }());
    // Markers in frames of the written rate, those that start past the end left out.
    const auto writtenMarkers = [&](int64_t frames) {
        FileMarkers kept;
        for (FileMarker marker : spec.markers) {
            // Going from 44100 to 48000 Hz, a marker at frame 44100 moves to 48000. Start and
            // length are rounded separately.
            if (rate != sourceRate) {
                const double scale = double(rate) / double(sourceRate);
                marker.start = std::llround(double(marker.start) * scale);
                marker.length = std::llround(double(marker.length) * scale);
            }
            if (marker.start < 0 || marker.start > frames)
                continue;
            // A marker reaching past the end is shortened: start 900 and length 300 in 1000 frames
            // leave 100. One that starts exactly at the end is kept with length 0.
            marker.length = std::min(marker.length, frames - marker.start);
            kept.append(marker);
        }
        return kept;
    };
    if (encoded) {
        settings.sampleRate = rate;
        settings.channels = channels;
        settings.bitRate = lossy ? bitRate : 0;
        settings.compressionLevel = spec.compressionLevel;
        settings.metadata = spec.metadata;
        // mp3Delay() depends on the written rate, not the source's, and may itself return -1 when
        // nothing was measured.
        settings.mp3Compensation = isMp3EncoderName(settings.encoder) ? mp3Delay(rate) : -1;
        settings.tailPadding = settings.encoder.startsWith("wmav") ? 4096 : 0;
    }

    // The source chain: range, channel mix, rate.
    RangeSource range(source, start, length);
    // Points at the last stage so far. Each stage reads from the one before it, so they are
    // declared in this order; on return the read-ahead goes first, before the sources it reads.
    core::AudioSource *chain = &range;
    std::unique_ptr<ChannelMixSource> mix;
    // A given matrix is applied even when the channel count stays the same; the default one is
    // used only when the count changes.
    if (!spec.mixMatrix.isEmpty())
        mix = channelMixSource(*chain, spec.mixMatrix);
    else if (channels != sourceChannels)
        mix = channelMixSource(*chain, defaultMixMatrix(sourceChannels, channels));
    if (mix)
        chain = mix.get();
    std::unique_ptr<ResamplingSource> resampler;
    // Mixing comes first, so a six-channel source written as stereo has only two channels to
    // resample.
    if (rate != sourceRate) {
        resampler = std::make_unique<ResamplingSource>(chain, rate, spec.resampleQuality);
        chain = resampler.get();
    }
    // Reading, mixing and converting the next block run on a second core while this one
    // is encoded and written.
    core::ReadAheadSource readAhead(*chain, kChunk * 2);
    chain = &readAhead;
    // Counted at the end of the chain, so in frames of the written rate. From here on this is the
    // length used, not the clamped source length.
    const int64_t total = std::max<int64_t>(chain->frameCount(), 0);

    const QFileInfo target(path);
    const QString absolute = target.absoluteFilePath();
    if (const QString missing = missingFolderText(path); !missing.isEmpty())
        return refusal(path, missing);

    // Made only for an encoded format: a PCM file needs nothing of FFmpeg, which is then never loaded.
    std::unique_ptr<FfWriter> ffWriter;
    if (encoded)
        ffWriter = std::make_unique<FfWriter>();
    auto pcmHolder = std::make_unique<PcmFileWriter>();
    // Refers to an object that abandon() moves away and may destroy, so nothing may use it after
    // that call.
    PcmFileWriter &pcmWriter = *pcmHolder;
    QString error;
    auto output = std::make_unique<AtomicWrite>(absolute);
    // The probe's test files are the program's own.
    if (checkCapabilities)
        output->listWhenPlaced();
    if (!output->begin(&error))
        return refusal(path, error);
    // As the writer's messages name it: a descriptor by its whole path.
    const QString targetName = output->fileName();
    const QString temporary = output->sidePath();
    // The encoder probe's own writes are never held: an export waits for what it finds.
    const detail::FillDelay delay(checkCapabilities);
    if (encoded) {
        if (!ffWriter->open(output->descriptor(), temporary, settings, &error, targetName))
            return refusal(path, error);
    } else {
        pcmOptions.container = row->kind == FormatKind::Aiff ? WriteAiff
            : row->kind == FormatKind::Wave64               ? WriteWave64
                                                            : WriteWav;
        pcmOptions.forceRf64 = row->kind == FormatKind::Rf64;
        // Block sizes, dither and encoding below go by this type, which the container settles, not
        // by spec.sampleFormat.
        pcmOptions.sampleType = containerSampleType(pcmOptions.container, spec.sampleFormat);
        pcmOptions.sampleRate = rate;
        pcmOptions.channels = channels;
        pcmOptions.channelMask = channelMaskFor(channels);
        // Computed in double so the product cannot overflow an integer. Stereo 24-bit takes 6
        // bytes a frame, so it is refused from 715816960 frames, a little over four hours at 48000
        // Hz.
        if (row->kind == FormatKind::Aiff
            && double(channels) * (bitsPerSample(pcmOptions.sampleType) / 8) * double(total) >= 4294901760.0)
            return refusal(path, exportWriterText("AIFF files cannot be larger than 4 GB. Use WAV (RF64) or Wave64."));
        pcmOptions.markers = writtenMarkers(total);
        pcmOptions.metadata = spec.metadata;
        if (pcmOptions.container == WriteWav) {
            pcmOptions.broadcast = spec.broadcast;
            // Must follow the assignment of broadcast: prepareChunks() sets its present flag for a
            // carried chunk, and the copy would overwrite that.
            prepareChunks(spec, pcmOptions);
        }
        if (!pcmWriter.open(output->descriptor(), temporary, pcmOptions, &error, targetName))
            return refusal(path, error);
        pcmWriter.setCancel(cancel);
    }

    // Moves the writers and the output out of the enclosing function, so it can run only once and
    // each caller returns its result straight away.
    auto abandon = [&](const QString &message, bool cancelled) {
        // Held in a shared record: a std::function is copied, the writers cannot be.
        struct Unfinished {
            std::unique_ptr<FfWriter> ff;
            std::unique_ptr<PcmFileWriter> pcm;
            std::unique_ptr<AtomicWrite> side;
        };
        auto unfinished = std::make_shared<Unfinished>(
            Unfinished{std::move(ffWriter), std::move(pcmHolder), std::move(output)});
        auto release = [unfinished] {
            // ffWriter is null for a PCM file. Whichever writer is in use has to let go of the
            // side file before discard() removes it.
            if (unfinished->ff)
                unfinished->ff->close();
            unfinished->pcm.reset(); // closes its file
            unfinished->side->discard();
        };
        // A failure is reported with the disk as it was; a cancel is answered first.
        if (releaseLater && cancelled)
            releaseLater(release);
        else
            release();
        WriteResult r = refusal(path, message);
        r.cancelled = cancelled;
        return r;
    };

    // Asks the FFmpeg writer only after its open(), when the encoder is known. Dither then goes to
    // lossless integer output alone; A-law, mu-law and lossy encoders get mode 0.
    const bool integerOutput = encoded ? ffWriter->integerInput() : !isFloat(pcmOptions.sampleType);
    int ditherMode = 0;
    if (integerOutput) {
        if (encoded)
            ditherMode = lossy ? 0 : spec.dither;
        else if (!isCompanded(pcmOptions.sampleType))
            ditherMode = spec.dither;
    }
    // Needed in mode 0 as well: it does the conversion to integers and counts the clipped samples.
    Ditherer ditherer(channels, ditherMode, spec.ditherSeed);

    std::vector<std::vector<float>> buffers(static_cast<size_t>(channels), std::vector<float>(kChunk));
    std::vector<float *> pointers(static_cast<size_t>(channels));
    for (int c = 0; c < channels; ++c)
        pointers[static_cast<size_t>(c)] = buffers[static_cast<size_t>(c)].data();
    std::vector<int32_t> scratch;
    std::vector<std::vector<int32_t>> ints;
    std::vector<const int32_t *> intPointers;
    if (encoded && integerOutput) {
        ints.assign(static_cast<size_t>(channels), std::vector<int32_t>(kChunk));
        for (auto &v : ints)
            intPointers.push_back(v.data());
    }

    // Float output keeps samples beyond full scale: only those bounded for a lossy encoder
    // are clipped there.
    int64_t boundedSamples = 0;
    // Relaxed order is enough, as the flag carries no other data with it.
    const auto cancelled = [cancel] { return cancel && cancel->load(std::memory_order_relaxed); };
    // The last block is the rest: 70000 frames make two blocks of 32768 and one of 4464. With a
    // total of 0 the loop is skipped, which also keeps the progress division from seeing a zero.
    for (int64_t done = 0; done < total; done += kChunk) {
        const int64_t n = std::min(kChunk, total - done);
        if (cancelled())
            return abandon(exportWriterText("Cancelled."), true);
        if (!chain->read(done, n, pointers.data())) {
            const QString text = chain->errorString();
            return abandon(text.isEmpty() ? exportWriterText("The audio could not be read.") : text, false);
        }
        bool written;
        if (!encoded) {
            // Bytes for this block: stereo 24-bit gives 2 * 3 * 32768 = 196608. The samples are
            // encoded straight into the space reserve() returns, and commit() must be given the
            // same size.
            const int64_t size = int64_t(channels) * (bitsPerSample(pcmOptions.sampleType) / 8) * n;
            encodeSamples(pointers.data(), pcmOptions.sampleType, pcmWriter.bigEndian(), channels, n, ditherer,
                          scratch, pcmWriter.reserve(size));
            written = pcmWriter.commit(size);
            // commit() only says whether it worked; the reason is fetched through finish(), or
            // from errorString() when that leaves the text empty.
            if (!written && !pcmWriter.finish(&error) && error.isEmpty())
                error = pcmWriter.errorString();
        } else if (integerOutput) {
            for (int c = 0; c < channels; ++c)
                ditherer.quantize(c, pointers[static_cast<size_t>(c)], n, ffWriter->bitDepth(),
                                  ints[static_cast<size_t>(c)].data());
            written = ffWriter->writeInt(intPointers.data(), n, &error);
        } else {
            // Works in place on the block buffers, which the next read refills. Lossless float
            // output, such as WavPack, skips it and keeps every value.
            for (int c = 0; lossy && c < channels; ++c)
                boundedSamples += boundLossyInput(pointers[static_cast<size_t>(c)], n);
            written = ffWriter->writeFloat(pointers.data(), n, &error);
        }
        // A write that fails once the flag is set is reported as a cancel, since the PCM writer
        // watches the same flag and may have stopped because of it.
        if (!written && cancelled())
            return abandon(exportWriterText("Cancelled."), true);
        if (!written)
            return abandon(error.isEmpty() ? exportWriterText("Cannot write %1.").arg(targetName) : error, false);
        // Reaches 1.0 with the last block, before the file is finished and committed, so a caller
        // must not take that value as the end.
        if (progress)
            progress(double(done + n) / double(total));
    }
    // Catches a cancel that came during the last block, and is the first check at all when there
    // are no frames.
    if (cancelled())
        return abandon(exportWriterText("Cancelled."), true);

    const bool finished = encoded ? ffWriter->finish(&error) : pcmWriter.finish(&error);
    if (!finished && cancelled())
        return abandon(exportWriterText("Cancelled."), true);
    if (!finished)
        return abandon(error.isEmpty() ? exportWriterText("Cannot write %1.").arg(targetName) : error, false);
    // Measured after finish() has completed the file and before the commit, while the side file
    // can still be found under its temporary name.
    const int64_t fileSize = QFileInfo(temporary).size();
    // Bringing a gigabyte to the disk takes a good part of a second: a cancel that comes
    // meanwhile still wins.
    switch (output->commitUnlessCancelled(cancel, &error, mayCommit)) {
    case AtomicWrite::End::Cancelled:
        return abandon(exportWriterText("Cancelled."), true);
    case AtomicWrite::End::Failed:
        return abandon(error, false);
    case AtomicWrite::End::Committed:
        break;
    }

    WriteResult result;
    result.path = path;
    // Asked after finish(), because a plain WAV may also end up as RF64. For an encoded format the
    // PCM writer was never opened.
    result.wroteRf64 = !encoded && pcmWriter.finishedAsRf64();
    result.fileSize = fileSize;
    result.ok = true;
    result.frames = total;
    // Adds the samples clipped on conversion to integers and those bounded for a lossy encoder; a
    // block goes through one of the two at most.
    result.clippedSamples = ditherer.clipped() + boundedSamples;
    result.sampleRate = rate;
    result.channels = channels;
    if (progress)
        progress(1.0);
    return result;
}

} // namespace cv::media
