#pragma once

#include "media/BroadcastInfo.h"
#include "media/FileMarker.h"
#include "media/PcmLayout.h"
#include "media/SampleType.h"
#include "model/Metadata.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>

class QIODevice;

namespace cv::media {

enum : int { WriteWav = 0, WriteWave64 = 1, WriteAiff = 2 };

struct PcmWriteOptions {
    int container = WriteWav; // WAV (RIFF, RF64 when needed), Wave64, AIFF (AIFF-C for float and companded)
    bool forceRf64 = false;
    SampleType sampleType = SampleS16;
    int sampleRate = 44100;
    int channels = 2;
    uint32_t channelMask = 0; // used above 2 channels
    FileMarkers markers;      // positions in output frames
    model::Metadata metadata;
    BroadcastInfo broadcast; // written when present
    QByteArray rawBext;      // a source file's bext body, written in place of `broadcast`'s fields
    ExtraChunks extraChunks; // WAV only
};

// The WAV header and the places that are patched when the size is known.
struct WavHeader {
    QByteArray bytes;
    int64_t junkPosition = -1;
    int64_t factPosition = -1; // -1 without a fact chunk
    int64_t dataSizePosition = -1;
};

// Writes a WAV, Wave64 or AIFF file: a header with placeholders, the encoded sample bytes
// as they come, then the trailing metadata chunks and the sizes at finish. A WAV becomes
// RF64 at finish when it outgrew RIFF, so the data never moves. After a failure every
// further call fails; the caller removes the partial file.
//
// The sample bytes are gathered into pieces that a thread of the writer's own writes while
// the caller encodes the next: the copy into the file system's cache then runs on another
// core. A write the system refuses is reported by the next write() or by finish().
// Threads: the object is used by one thread at a time; its own thread touches the file only
// while a piece is in flight, and the object waits for it before anything else does.
class PcmFileWriter
{
public:
    PcmFileWriter();
    ~PcmFileWriter();
    PcmFileWriter(const PcmFileWriter &) = delete;
    PcmFileWriter &operator=(const PcmFileWriter &) = delete;

    // Messages name `shownName` (the file the user chose, when `path` is a side file that
    // stands in for it), else the name of `path`.
    bool open(const QString &path, const PcmWriteOptions &options, QString *error = nullptr,
              const QString &shownName = QString());
    // The same into `descriptor`, an empty file open for writing (an AtomicWrite's side file,
    // `path`), filled through it and left open: its name is never opened again.
    bool open(int descriptor, const QString &path, const PcmWriteOptions &options, QString *error = nullptr,
              const QString &shownName = QString());
    bool write(const char *bytes, int64_t count);
    // Room for `count` more sample bytes, valid until the next call: the caller encodes into
    // it and passes the bytes on with commit(count), which spares write()'s copy.
    uint8_t *reserve(int64_t count);
    bool commit(int64_t count);
    bool finish(QString *error = nullptr);
    // A flag (may be null) that, once set, fails the next commit at once instead of waiting
    // for the piece in flight; the file is then only to be given up.
    void setCancel(const std::atomic<bool> *cancel) { m_cancel = cancel; }

    // The sample type and byte order to encode with.
    SampleType sampleType() const { return m_options.sampleType; }
    bool bigEndian() const { return m_options.container == WriteAiff; }
    bool finishedAsRf64() const { return m_rf64; }
    QString errorString() const { return m_error; }

private:
    struct WriteBehind;
    void reset(const QString &path, const PcmWriteOptions &options, const QString &shownName);
    bool writeHeader(QString *error);
    // Bytes gathered for the writing thread, grown without being cleared first.
    struct Piece {
        std::unique_ptr<char[]> bytes;
        size_t size = 0;
        size_t capacity = 0;

        void swap(Piece &other) noexcept;
    };

    bool fail(QString *error, const QString &reason = QString());
    bool handOff();
    bool drain();
    // Waits for the piece in flight; false when it failed or a cancel came meanwhile.
    bool waitForPiece();

    QFile m_file;
    PcmWriteOptions m_options;
    int64_t m_dataBytes = 0;
    bool m_failed = false;
    const std::atomic<bool> *m_cancel = nullptr;
    bool m_rf64 = false;
    int64_t m_headerLength = 0;
    WavHeader m_wav;
    int64_t m_dataSizePosition = -1;  // Wave64 and AIFF SSND size
    int64_t m_frameCountPosition = -1; // AIFF COMM frame count
    QString m_error;
    QString m_shownName;
    Piece m_pending; // bytes not yet handed to the thread
    std::unique_ptr<WriteBehind> m_behind; // started by the first full piece; stopped before the file closes
};

// The sample type a container stores: AIFF keeps 8-bit signed, WAV and Wave64 unsigned.
SampleType containerSampleType(int container, SampleType type);
WavHeader buildWavHeader(const PcmWriteOptions &options);
// The fmt chunk body; `needsFact` says whether a fact chunk must follow.
QByteArray buildFmtChunk(const PcmWriteOptions &options, bool *needsFact = nullptr);
// Rewrites the RIFF or RF64 sizes of a WAV on `device`; may be called again as a file grows.
bool patchWavHeader(QIODevice &device, const PcmWriteOptions &options, int64_t junkPosition,
                    int64_t factPosition, int64_t dataSizePosition, int64_t dataBytes, int64_t fileSize,
                    bool *isRf64 = nullptr);
// The 10-byte IEEE 754 extended big-endian form AIFF stores its rate in.
QByteArray toExtended80(double x);

} // namespace cv::media
