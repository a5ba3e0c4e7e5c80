#pragma once

#include "media/BroadcastInfo.h"
#include "media/FileMarker.h"
#include "media/SampleType.h"
#include "model/Metadata.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <cstdint>

namespace cv::media {

class NativeFile;

using PcmContainer = int;
enum : PcmContainer {
    ContainerNone = 0,
    ContainerWav = 1,  // RIFF
    ContainerRf64 = 2, // RF64 or BW64
    ContainerW64 = 3,
    ContainerAiff = 4,
    ContainerAifc = 5,
};

// One chunk of a RIFF/RF64/BW64 file: where its body lies and how much of it is used
// (sizes that run past the end of the file are clipped to it).
struct ChunkRecord {
    QByteArray id;
    QByteArray listType; // the 4-byte type of a "LIST" chunk, else empty
    int64_t offset = 0;
    int64_t size = 0;
    bool clipped = false; // the stated size ran past the end of the file
};

// What the chunk walk found in a PCM container: where the samples lie, how they are
// coded, and the chunks around them.
struct PcmLayout {
    PcmContainer container = ContainerNone;
    bool readable = false;
    int16_t formatTag = 0;
    SampleType sampleType = SampleNone;
    bool bigEndian = false;
    int channels = 0;
    int sampleRate = 0;
    int validBits = 0;
    uint32_t channelMask = 0;
    int64_t dataOffset = 0;
    int64_t dataSize = 0; // bytes of whole frames
    int64_t frames = 0;
    // The data chunk states no size (0 or 0xFFFFFFFF, as a recorder leaves it before its first
    // header update) or one past the end of the file: its audio runs to the end of the file.
    bool lengthFromFileSize = false;
    // The header states more audio than the file holds (the file was cut short): the frames it
    // states; 0 when it states no more than frames.
    int64_t promisedFrames = 0;
    QList<ChunkRecord> chunks;
    model::Metadata metadata;
    BroadcastInfo broadcast;
    FileMarkers markers;
    QString error; // why the file is not readable
    // The error is that the samples are compressed (formatTag, or compressionType for AIFF-C),
    // which another decoder may still read.
    bool codingUnsupported = false;
    QByteArray compressionType; // AIFF-C's four characters
};

using ExtraChunks = QList<QPair<QByteArray, QByteArray>>;

// Resets `layout` and walks the file's chunks. False when the file is none of the
// containers; true otherwise, the layout then saying whether it is readable and why not.
// Only headers and bounded bodies are read; sizes are never trusted past the file's end.
bool readPcmLayout(const NativeFile &file, PcmLayout &layout);

// The non-structural chunks of a WAV, RF64 or BW64 file as (id, body) pairs, for carrying
// them into a file written from it. Chunks above 64 MiB are left out, and so are chunks
// that are not whole: cut short by the end of the file, or a "LIST" whose type or
// sub-chunks do not fit its body (copied, they would make the new file unreadable to others).
ExtraChunks readExtraChunks(const QString &path);

// True for the chunks that describe the samples themselves ("fmt ", "fact", "data", "ds64")
// and for padding ("JUNK", "junk", "PAD ", "FLLR").
bool isStructuralChunk(const QByteArray &id);

// A chunk's size field that claims more bytes than follow it, and the 4 bytes it would hold
// if it claimed only what the file holds.
struct ClippedSize {
    int64_t offset = 0; // of the size field
    QByteArray bytes;   // in the container's byte order
};

// The chunk size fields of a RIFF, RF64, BW64, AIFF or AIFF-C file, other than the sample
// data's, that claim more than the file holds after them. Another parser of the file is shown
// them clipped, so that no size it allocates for runs past the end of the file.
QList<ClippedSize> oversizedChunkSizes(const NativeFile &file);

// The sample rates the readers accept; anything outside is refused as damaged input.
constexpr int kMinSampleRate = 1000;
constexpr int kMaxSampleRate = 768000;

bool sampleRateInRange(double rate);
// The reader's refusal of a rate outside kMinSampleRate..kMaxSampleRate (or of none at all).
QString sampleRateError(double rate, const QString &fileName);
// The readers' refusal of more than 8 channels.
QString channelLimitError(int channels, const QString &fileName);

} // namespace cv::media
