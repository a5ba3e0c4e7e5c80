// The headless session: the JSON facts of open items and of files on disk, and the
// tools that answer them (list_open, file_info).

#include "headless/HeadlessSession.h"
#include "headless/InputPaths.h"

#include "headless/ArgReader.h"
#include "headless/ResultJson.h"
#include "media/AudioReader.h"
#include "media/EncoderProbe.h"
#include "model/ModelFile.h"
#include "model/Session.h"
#include "model/WaveDocument.h"
#include "services/EffectApplier.h"
#include "services/Session.h"
#include "services/SessionItem.h"
#include "services/WaveItem.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>

namespace cv::headless {

namespace {

QJsonObject codecJson(const media::ExportCodec &codec)
{
    // "max_channels" takes the last channel count, so it relies on the list being in rising order.
    // A codec that lists no counts gets 0.
    QJsonObject json{{QStringLiteral("id"), codec.id},
                     {QStringLiteral("lossy"), codec.lossy},
                     {QStringLiteral("max_channels"), codec.channelCounts.isEmpty() ? 0 : codec.channelCounts.last()}};
    // The key is left out, not written as an empty array, when the codec lists no bit rates.
    if (!codec.bitRates.isEmpty()) {
        QJsonArray kbps;
        // Whole-number division: 128000 is written as 128, and any remainder below 1000 is
        // dropped.
        for (int32_t bitRate : codec.bitRates)
            kbps.append(bitRate / 1000);
        json.insert(QStringLiteral("bitrates"), kbps);
    }
    return json;
}

// Every format this computer can write, as agents choose among them for export options;
// as far as known without the encoder probe, which only the tools that write a file wait for.
QJsonArray exportFormatsJson()
{
    QJsonArray formats;
    for (const media::ExportFormat &format : media::exportFormatsDeclared()) {
        QJsonArray codecs;
        for (const media::ExportCodec &codec : format.codecs)
            codecs.append(codecJson(codec));
        formats.append(QJsonObject{{QStringLiteral("format"), format.id},
                                   {QStringLiteral("name"), format.label},
                                   {QStringLiteral("extensions"), QJsonArray::fromStringList(format.extensions)},
                                   {QStringLiteral("codecs"), codecs},
                                   {QStringLiteral("stores_metadata"), format.supportsMetadata},
                                   {QStringLiteral("stores_markers"), format.supportsMarkers}});
    }
    return formats;
}

// The array keeps the order of the rack. Bypassed effects are listed too, marked by "bypass", and
// "mix" is the stored wetDry value, not rescaled.
QJsonArray rackJson(const model::EffectRack &rack)
{
    QJsonArray effects;
    for (const model::EffectInstance &entry : rack.effects) {
        effects.append(QJsonObject{{QStringLiteral("effect"), entry.effect},
                                   {QStringLiteral("bypass"), entry.bypass},
                                   {QStringLiteral("mix"), entry.wetDry}});
    }
    return effects;
}

// What file_info tells of a file on disk, from its probe.
QJsonObject probedFileJson(const media::AudioFileInfo &info, const QString &path)
{
    // "frames_exact" qualifies "duration_seconds" as well, because the duration is worked out from
    // the same frame count. "path" is the path handed in by fileInfo, not the absolute form that
    // it probes.
    QJsonObject json{{QStringLiteral("path"), nativePath(path)},
                     {QStringLiteral("container"), info.format},
                     {QStringLiteral("container_name"), info.formatName},
                     {QStringLiteral("codec"), info.codec},
                     {QStringLiteral("codec_name"), media::codecLongName(info.codec)},
                     {QStringLiteral("sample_rate"), info.sampleRate},
                     {QStringLiteral("channel_count"), info.channels},
                     {QStringLiteral("layout"), core::layoutName(info.layout)},
                     {QStringLiteral("bits"), info.bitsPerSample},
                     {QStringLiteral("sample_format"), media::sampleTypeName(info.sampleType)},
                     {QStringLiteral("frames"), qint64(info.frames)},
                     {QStringLiteral("frames_exact"), info.framesExact},
                     {QStringLiteral("duration_seconds"), secondsOf(info.frames, info.sampleRate)},
                     {QStringLiteral("bit_rate"), qint64(info.bitRate)},
                     {QStringLiteral("lossy"), info.lossy},
                     {QStringLiteral("has_video"), info.hasVideo},
                     {QStringLiteral("file_size"), qint64(info.fileSize)}};
    QJsonArray markers;
    for (const media::FileMarker &marker : info.markers) {
        QJsonObject entry{{QStringLiteral("name"), marker.name}};
        insertFrames(entry, QStringLiteral("start"), marker.start, info.sampleRate);
        // Only a marker with a length gets an "end", and that is the first frame after it: start
        // 1000 with length 500 gives 1500. A marker without "end" is a single point.
        if (marker.length > 0)
            entry.insert(QStringLiteral("end"), qint64(marker.start + marker.length));
        markers.append(entry);
    }
    // Written even when the file has no markers, so the key is there for every probed file.
    json.insert(QStringLiteral("markers"), markers);
    json.insert(QStringLiteral("metadata"), metadataJson(info.metadata, false));
    return json;
}

} // namespace

// The facts shared by files and sessions; fileInfoJson and sessionFactsJson add their own to them.
// The handle is only looked up, not made, so an item that has none yet shows an empty "handle".
QJsonObject HeadlessSession::itemJson(services::OpenItem *item) const
{
    QJsonObject json{{QStringLiteral("handle"), handleOf(item)},
                     {QStringLiteral("kind"), item->kind() == services::OpenItem::Kind::Session
                                                  ? QStringLiteral("session")
                                                  : QStringLiteral("file")},
                     {QStringLiteral("name"), item->displayName()},
                     {QStringLiteral("modified"), item->isModified()}};
    // An item with no file on disk has no "path" key at all.
    if (!item->filePath().isEmpty())
        json.insert(QStringLiteral("path"), nativePath(item->filePath()));
    return json;
}

// Without detail this is the short form that listOpen gives for each file; fileInfo asks for the
// full one. Keys added after the early return are therefore missing from list_open.
QJsonObject HeadlessSession::fileInfoJson(services::WaveItem *item, bool detail) const
{
    model::WaveDocument *document = item->document();
    // Holding the shared pointer keeps this data alive while the answer is built, and the format,
    // length, markers and metadata are all read from that one object.
    const std::shared_ptr<const model::WaveData> data = document->data();
    QJsonObject json = itemJson(item);
    json.insert(QStringLiteral("sample_rate"), data->sampleRate);
    json.insert(QStringLiteral("channel_count"), data->layout.channels);
    json.insert(QStringLiteral("layout"), core::layoutName(data->layout));
    json.insert(QStringLiteral("bits"), data->bitDepth);
    json.insert(QStringLiteral("float"), data->floatSamples);
    json.insert(QStringLiteral("frames"), qint64(data->length()));
    json.insert(QStringLiteral("duration_seconds"), secondsOf(data->length(), data->sampleRate));
    if (!detail)
        return json;

    QJsonArray channels;
    // The names follow the channel order of the layout, so the position in the array is the
    // channel index.
    for (int c = 0; c < data->layout.channels; ++c)
        channels.append(core::channelName(data->layout, c));
    json.insert(QStringLiteral("channels"), channels);
    QJsonArray markers;
    for (const model::Marker &marker : data->markers)
        markers.append(markerJson(marker, data->sampleRate, model::markerTypeName(marker.type)));
    json.insert(QStringLiteral("markers"), markers);
    json.insert(QStringLiteral("metadata"), metadataJson(data->metadata, true));
    json.insert(QStringLiteral("selection"), selectionJson(item));
    json.insert(QStringLiteral("rack"), rackJson(item->rack()));
    // Id 0 means the file has no noise print. The "np" form must stay the same as in listOpen, so
    // that a handle shown here can be found in its "noise_prints".
    if (data->noisePrint != 0)
        json.insert(QStringLiteral("noise_print"), QStringLiteral("np%1").arg(data->noisePrint));
    json.insert(QStringLiteral("can_undo"), document->canUndo());
    json.insert(QStringLiteral("can_redo"), document->canRedo());
    // The text is asked for only when there is a step to undo.
    if (document->canUndo())
        json.insert(QStringLiteral("undo_text"), document->undoText());
    const media::AudioFileInfo &source = item->sourceInfo();
    // "source" is left out for an item whose source info is not valid, so readers must not count
    // on the key.
    if (source.valid) {
        json.insert(QStringLiteral("source"), QJsonObject{{QStringLiteral("container"), source.format},
                                                          {QStringLiteral("codec"), source.codec},
                                                          {QStringLiteral("lossy"), source.lossy},
                                                          {QStringLiteral("has_video"), source.hasVideo},
                                                          {QStringLiteral("file_size"), qint64(source.fileSize)}});
    }
    return json;
}

// Shows a selection either as "range" or as "at", never both: a length of 0 is a cursor position.
// The channels are listed in both cases.
QJsonObject HeadlessSession::selectionJson(services::WaveItem *item) const
{
    const std::shared_ptr<const model::WaveData> data = item->document()->data();
    const model::WaveSelectionState &state = item->selection()->state();
    const int rate = data->sampleRate;
    QJsonObject json;
    if (state.range.length > 0) {
        // The end is the first frame after the selection: start 1000 with length 500 gives the
        // range 1000 to 1500.
        const core::Frames end = state.range.start + state.range.length;
        json.insert(QStringLiteral("range"), QJsonArray{qint64(state.range.start), qint64(end)});
        json.insert(QStringLiteral("range_seconds"),
                    QJsonArray{secondsOf(state.range.start, rate), secondsOf(end, rate)});
    } else {
        insertFrames(json, QStringLiteral("at"), state.range.start, rate);
    }
    QJsonArray channels;
    // Shifting 1u is defined only for counts below its width, hence the stop at 32. Mask bits
    // above the layout are ignored: with mask 5 in a two-channel file, bit 0 lists the first
    // channel, bit 1 is clear, and bit 2 is not reached.
    for (int c = 0; c < data->layout.channels && c < 32; ++c) {
        if (state.channelMask & (1u << c))
            channels.append(core::channelName(data->layout, c));
    }
    json.insert(QStringLiteral("channels"), channels);
    // The frequency limits are given only for a spectral selection, so their absence means that
    // the selection has no frequency bounds.
    if (state.spectralMode != model::SpectralMode::None) {
        json.insert(QStringLiteral("low_hz"), state.lowFrequency);
        json.insert(QStringLiteral("high_hz"), state.highFrequency);
    }
    return json;
}

// Adds the session's own facts to those of itemJson. Tracks and clips are given as counts only.
QJsonObject HeadlessSession::sessionFactsJson(services::SessionItem *item) const
{
    const std::shared_ptr<const model::SessionData> data = item->session()->data();
    QJsonObject json = itemJson(item);
    json.insert(QStringLiteral("sample_rate"), data->settings.sampleRate);
    json.insert(QStringLiteral("tracks"), int(data->tracks.size()));
    json.insert(QStringLiteral("clips"), int(data->clips.size()));
    json.insert(QStringLiteral("read_only"), item->isReadOnly());
    QJsonArray missing;
    for (core::Id id : item->missingMedia()) {
        // A missing id with no media reference in this data has no path to show and is skipped, so
        // the array can be shorter than the item's own list.
        if (const model::MediaRef *media = data->mediaRef(id))
            missing.append(nativePath(media->path));
    }
    // The key appears only when at least one path was found, so a session without it may still
    // have missing ids that could not be named.
    if (!missing.isEmpty())
        json.insert(QStringLiteral("missing_media"), missing);
    return json;
}

HeadlessSession::Result HeadlessSession::listOpen(const QJsonObject &)
{
    // Closed items must go first, since the lists below are built from the handle entries and not
    // from the session's items. Items therefore come in the order in which they got their handles.
    pruneHandles();
    QJsonArray files;
    QJsonArray sessions;
    // Iterating over a const view keeps the loop from detaching, and so copying, the shared Qt
    // list.
    for (const ItemHandle &entry : std::as_const(m_handles)) {
        if (auto *wave = qobject_cast<services::WaveItem *>(entry.item.data()))
            files.append(fileInfoJson(wave, false));
        else if (entry.item)
            sessions.append(itemJson(entry.item.data()));
    }
    QJsonArray prints;
    for (core::Id id : std::as_const(m_noisePrints)) {
        const dsp::NoisePrint print = m_session->effectApplier()->noisePrint(id);
        // A print without a sample rate, FFT size, frames or channels is not usable and is passed
        // over. Its id stays in m_noisePrints, so it is looked up again on the next call.
        if (print.sampleRate <= 0 || print.fftSize <= 0 || print.frames <= 0 || print.channelCount() < 1)
            continue;
        prints.append(QJsonObject{{QStringLiteral("handle"), QStringLiteral("np%1").arg(id)},
                                  {QStringLiteral("sample_rate"), print.sampleRate},
                                  {QStringLiteral("channel_count"), print.channelCount()},
                                  {QStringLiteral("fft_size"), print.fftSize}});
    }
    QJsonObject json{{QStringLiteral("files"), files},
                     {QStringLiteral("sessions"), sessions},
                     {QStringLiteral("noise_prints"), prints},
                     {QStringLiteral("export_formats"), exportFormatsJson()},
                     {QStringLiteral("session_templates"), QJsonArray::fromStringList(m_session->templateNames())}};
    // With no active item the key is left out, so a reader can tell that calls must name their
    // file or session.
    if (services::OpenItem *active = m_session->activeItem())
        json.insert(QStringLiteral("active"), handleOf(active));
    return Result::success(json);
}

// Describes either a file on disk or an open item. "path" decides first, and "file" is then
// ignored. A path is only probed: nothing is opened and the active item stays as it is, whereas
// "file" goes through resolveFile and makes the named file active.
HeadlessSession::Result HeadlessSession::fileInfo(const QJsonObject &args)
{
    if (args.contains(QLatin1String("path"))) {
        ArgReader reader(args, QStringLiteral("file_info"));
        QString path;
        if (!reader.readString("path", &path))
            return Result::failure(reader.error());
        const QFileInfo file(path);
        // The path is checked before the probe, so a problem found here is reported in its own
        // words and the probe is not run.
        if (const QString problem = inputFileProblem(path); !problem.isEmpty())
            return Result::failure(problem);
        const media::AudioFileInfo info = media::probeFile(file.absoluteFilePath());
        if (!info.valid) {
            // The reader's own error is preferred because it says more; the general text, with
            // just the file name, is used when there is none.
            return Result::failure(info.error.isEmpty() ? QStringLiteral("%1 is not an audio file.").arg(file.fileName())
                                                        : info.error);
        }
        return Result::success(probedFileJson(info, path));
    }
    QString error;
    services::WaveItem *item = resolveFile(args, &error);
    if (!item)
        return Result::failure(error);
    return Result::success(fileInfoJson(item, true));
}

} // namespace cv::headless
