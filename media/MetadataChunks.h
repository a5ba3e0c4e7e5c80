#pragma once

#include "media/BroadcastInfo.h"
#include "media/FileMarker.h"
#include "model/Metadata.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace cv::media {

class NativeFile;
struct PcmLayout;

// Chunk bodies above this are skipped when reading: metadata never costs unbounded memory.
constexpr int64_t kMaxMetadataChunk = 33554432;

// Fills the metadata, broadcast record and markers of a readable WAV, RF64 or BW64 layout
// from its bext, cue, LIST/adtl, LIST/INFO and id3 chunks. INFO values win over ID3 values.
void readWavMetadata(const NativeFile &file, PcmLayout &layout);

BroadcastInfo parseBextChunk(const QByteArray &body);
FileMarkers parseCueMarkers(const QByteArray &cue, const QList<QByteArray> &adtlBodies);
// The body of a LIST/INFO chunk after its "INFO" type.
void parseInfoList(const QByteArray &body, model::Metadata &metadata);
// An ID3v2.2/2.3/2.4 tag; the seven texts are replaced only when `overwrite` or still empty.
void parseId3Tag(const QByteArray &tag, model::Metadata &metadata, bool overwrite);
// AIFF "MARK" body to markers (unsorted, ids dropped).
FileMarkers parseAiffMarkers(const QByteArray &body);
// AIFF "NAME", "AUTH", "ANNO" and "(c) " bodies.
void parseAiffText(const QByteArray &id, const QByteArray &body, model::Metadata &metadata);

// Fixed-width chunk text: trailing zeros dropped, cut at the first zero, UTF-8 when valid
// (a single incomplete sequence at the very end, left by a writer that cut at a byte
// width, is dropped), else the local 8-bit code page.
QString decodeChunkText(const QByteArray &bytes);
// ID3 text of the given encoding byte, cut at its first zero character.
QString decodeId3Text(const QByteArray &bytes, int encoding);
// UTF-8 of `text` cut to at most `width` bytes at a character boundary.
QByteArray utf8Cut(const QString &text, int width);

QByteArray buildBextChunk(const BroadcastInfo &info);
QByteArray buildCueChunk(const FileMarkers &markers);
// Empty when no marker has a name, a description or a length.
QByteArray buildAdtlList(const FileMarkers &markers);
// Empty when all seven texts are empty; the map of other tags is not written.
QByteArray buildInfoList(const model::Metadata &metadata);
// An ID3v2.3 tag; empty when no frame would be written.
QByteArray buildId3Tag(const model::Metadata &metadata);
// AIFF "MARK" body (at most 65535 markers, names cut to 255 bytes).
QByteArray buildAiffMarkers(const FileMarkers &markers);

} // namespace cv::media
