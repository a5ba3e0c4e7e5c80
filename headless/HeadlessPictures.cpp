// The headless session: the picture tools "render_waveform" and "render_spectrogram".
// The drawing runs as a job of the parallel pool over a snapshot of the file, so a long
// file shows progress and can be cancelled while the event loop keeps turning.

#include "core/NumberText.h"
#include "headless/HeadlessSession.h"

#include "dsp/ColorMap.h"
#include "dsp/RealFft.h"
#include "dsp/SpectrogramRenderer.h"
#include "headless/AnalysisValues.h"
#include "headless/ArgReader.h"
#include "headless/PictureDrawing.h"
#include "headless/PngEncoding.h"
#include "headless/ResultJson.h"
#include "headless/WaveTarget.h"
#include "media/AtomicWrite.h"
#include "media/ExportWriter.h"
#include "media/ChannelMixSource.h"
#include "model/BlockLease.h"
#include "model/DocumentSource.h"
#include "model/WaveDocument.h"
#include "services/BlockStoreImpl.h"
#include "services/Session.h"
#include "services/WaveItem.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>

#include <cmath>

namespace cv::headless {

namespace {

// The range a picture covers, inside the document; empty when it has nothing to draw.
bool readPictureRange(services::WaveItem *item, const QJsonObject &args, model::FrameRange *range, QString *error)
{
    // The target is read from the same arguments as the picture's own settings. A false return
    // leaves the message in `error`; an empty range is still a true return, so the callers test
    // for it themselves.
    WaveTarget target;
    if (!readWaveTarget(item, args, true, &target, error))
        return false;
    const core::Frames length = item->document()->length();
    // Start is held within the document and end between start and the document's length, so the
    // length can't be negative. In a document of 1000 frames, a request for 300 frames from 900
    // gives 900 to 1000, which is 100 frames; one from 1200 gives 1000 to 1000, which is empty.
    const core::Frames start = std::clamp<core::Frames>(target.state.range.start, 0, length);
    const core::Frames end = std::clamp<core::Frames>(target.state.range.start + target.state.range.length, start, length);
    *range = model::FrameRange{start, end - start};
    return true;
}

// Gives the range in frames and again as a start and end in seconds, the end being the first
// moment after the range. At 48000 Hz, 48000 frames from frame 24000 are 0.5 to 1.5 seconds.
QJsonObject describeRange(const QString &handle, model::FrameRange range, int rate)
{
    return QJsonObject{{QStringLiteral("file"), handle},
                       {QStringLiteral("range"), rangeJson(range)},
                       {QStringLiteral("range_seconds"),
                        QJsonArray{secondsOf(range.start, rate), secondsOf(range.start + range.length, rate)}}};
}

// Converts a linear peak to decibels with a floor of -144, so that silence gives a number JSON can
// hold instead of minus infinity.
double peakDb(double peak)
{
    // The constant is 10^(-144/20), the linear value of the floor. Written as a negated "greater
    // than" so that NaN, for which each comparison is false, takes the floor too.
    if (!(peak > 6.3095734448e-8))
        return -144.0;
    const double db = 20.0 * std::log10(peak);
    // An infinite peak passes the first test and is caught here.
    if (!std::isfinite(db) || db < -144.0)
        return -144.0;
    // Rounded to three decimals: a peak of 0.5 gives -6.021.
    return std::round(db * 1000.0) / 1000.0;
}

} // namespace

// Answers why the picture can't go to "output_path", or an empty text when it can. `path` may
// already be set when a problem is returned, so it counts only with an empty answer. Asked twice
// for a picture: before the drawing, to refuse early, and in finishPicture(), just before the file
// is written.
QString HeadlessSession::pictureTargetProblem(const QJsonObject &args, const services::WaveItem *item,
                                             QString *path) const
{
    // Comes first, so that where file writes are refused the answer does not depend on the path
    // given.
    if (const std::optional<Result> refusal = refuseFileWrite())
        return refusal->message;
    ArgReader reader(args, QStringLiteral("the picture"));
    QString given;
    if (!reader.readString("output_path", &given))
        return reader.error();
    given = media::targetPath(given);
    if (const QString descriptor = media::refusedDescriptorText(given); !descriptor.isEmpty())
        return descriptor;
    *path = QFileInfo(given).absoluteFilePath();
    if (!takesPng(*path))
        return QStringLiteral("\"output_path\" must be a .png file.");
    // The item being drawn is passed along, as its own file is one the picture must not replace.
    if (QString occupied = occupiedTargetText(*path, item, QStringLiteral("the picture must go to another file."));
        !occupied.isEmpty())
        return occupied;
    // Said as the audio writers say it, not as the system's "No such file or directory".
    return media::missingFolderText(*path);
}

// Runs `work` in the parallel pool over the document as it is now and returns the job's id for
// awaitJob(). The contract for `work`: true means done, false with a text in `error` means failed,
// and false with an empty `error` means cancelled. A drawing that fails without setting a text
// would therefore be reported as a cancel.
int HeadlessSession::startSnapshotJob(const QString &title, services::WaveItem *item, const SnapshotWork &work)
{
    const std::shared_ptr<const model::WaveData> snapshot = item->document()->data();
    services::BlockStoreImpl *store = m_session->blockStore();
    // The blocks stay readable however the document changes while the job runs.
    auto lease = std::make_shared<model::BlockLease>(store, model::blocksOf(snapshot->lanes));
    // Everything is captured by value because the job runs on after this call has returned, when
    // the reference to `work` may no longer hold. `lease` isn't used in the body: the capture
    // itself keeps it alive as long as the job.
    auto job = [snapshot, store, lease, work](services::JobContext &context) -> services::JobResult {
        model::DocumentSource source(snapshot, store);
        // The return value tells the drawing whether to go on, so a cancel is noticed at its next
        // report of progress.
        const core::ProgressFn progress = [&context](double fraction) {
            context.progress(fraction);
            return !context.cancelled.load();
        };
        QString error;
        if (work(source, progress, &error))
            return services::JobResult::success();
        if (error.isEmpty())
            return services::JobResult::cancelledResult();
        return services::JobResult{false, false, error, QVariant()};
    };
    return m_session->startJob(title, std::move(job), {}, services::JobMode::Parallel, nullptr);
}

// Each early return hands back a picture with a message and no image. The arguments, the range and
// the target are all checked before the job starts, so a bad request costs no drawing.
HeadlessSession::PictureResult HeadlessSession::renderWaveform(const QJsonObject &args)
{
    PictureResult picture;
    services::WaveItem *item = resolveFile(args, &picture.message);
    model::FrameRange range;
    // The order matters: readPictureRange() uses the item at once, so a null one has to end the
    // test before it.
    if (!item || !readPictureRange(item, args, &range, &picture.message))
        return picture;
    ArgReader reader(args, QStringLiteral("render_waveform"), ArgRows::ofTool(QStringLiteral("render_waveform")));
    int width = 1200;
    int height = 400;
    reader.readInt("width", &width);
    reader.readInt("height", &height);
    if (!reader.ok()) {
        picture.message = reader.error();
        return picture;
    }
    // Held for the whole call: the rate and the layout in the answer come from this data, even if
    // the document changes while the picture is drawn.
    const std::shared_ptr<const model::WaveData> data = item->document()->data();
    if (range.isEmpty() || data->layout.channels < 1) {
        picture.message = QStringLiteral("There is no audio to draw.");
        return picture;
    }
    // The path found here is dropped; the check alone matters, and finishPicture() works the path
    // out again.
    if (QString path; args.contains(QLatin1String("output_path"))) {
        if (picture.message = pictureTargetProblem(args, item, &path); !picture.message.isEmpty())
            return picture;
    }

    // Shared between the job, which fills it, and this method, which reads it only after
    // awaitJob() has reported success.
    auto drawing = std::make_shared<WaveformDrawing>();
    const int id = startSnapshotJob(
        QStringLiteral("Draw Waveform"), item,
        [range, width, height, drawing](core::AudioSource &source, const core::ProgressFn &progress, QString *error) {
            return drawWaveform(source, range, width, height, progress, drawing.get(), error);
        });
    Result failure;
    if (!awaitJob(id, &failure)) {
        // A picture left partly painted takes a while to free: not on the way to the answer.
        m_session->blockStore()->releaseLater([held = std::move(drawing)] {});
        picture.message = failure.message;
        return picture;
    }
    const int rate = data->sampleRate;
    picture.image = std::move(drawing->image);
    picture.json = describeRange(handleOf(item), range, rate);
    picture.json.insert(QStringLiteral("channel_count"), data->layout.channels);
    // A fraction when the range does not divide evenly: 48000 frames over 1200 pixels are 40 per
    // pixel, 600 frames are 0.5.
    picture.json.insert(QStringLiteral("frames_per_pixel"), double(range.length) / width);
    picture.json.insert(QStringLiteral("peak_db"), peakDb(drawing->peak));
    picture.json.insert(QStringLiteral("layout"),
                        QStringLiteral("one lane per channel, top to bottom; each lane spans -1..+1 around its center line"));
    // The result needs no test: on failure finishPicture() has already replaced the picture by one
    // that holds just the message.
    finishPicture(picture, args, item);
    return picture;
}

// Follows the same path as renderWaveform(): check, draw in a job, finish. It adds the choice of a
// channel or a mix, and a limit on the picture's size that can be tested before drawing.
HeadlessSession::PictureResult HeadlessSession::renderSpectrogram(const QJsonObject &args)
{
    PictureResult picture;
    services::WaveItem *item = resolveFile(args, &picture.message);
    model::FrameRange range;
    if (!item || !readPictureRange(item, args, &range, &picture.message))
        return picture;
    const std::shared_ptr<const model::WaveData> data = item->document()->data();
    const double nyquist = data->sampleRate / 2.0;

    ArgReader reader(args, QStringLiteral("render_spectrogram"), ArgRows::ofTool(QStringLiteral("render_spectrogram")));
    int width = 1200;
    int height = 512;
    int fftSize = 2048;
    int colorMap = dsp::ColorMapSpectral;
    int scale = dsp::FrequencyLinear;
    double minDb = -110.0;
    double maxDb = 0.0;
    double minHz = 0.0;
    // Zero stands for "not given": the comparison with min_hz below is skipped for it, and the
    // renderer receives it as it is.
    double maxHz = 0.0;
    reader.readInt("width", &width);
    reader.readInt("height", &height);
    reader.readInt("fft_size", &fftSize);
    reader.readChoice("color_map", &colorMap,
                      {QStringLiteral("spectral"), QStringLiteral("greyscale"), QStringLiteral("viridis"), QStringLiteral("heat")});
    reader.readChoice("scale", &scale, {QStringLiteral("linear"), QStringLiteral("log")});
    reader.readNumber("min_db", &minDb);
    reader.readNumber("max_db", &maxDb);
    reader.readNumber("min_hz", &minHz, nyquist);
    reader.readNumber("max_hz", &maxHz, nyquist);
    // Each check from here on first asks whether the reader is still good, so the first error
    // found is the one reported.
    if (reader.ok() && !dsp::RealFft::isValidSize(fftSize))
        reader.fail(QStringLiteral("\"fft_size\" must be a power of two from 64 to 65536."));
    // Equal limits are refused too, as they would leave no span of levels to spread the colours
    // over.
    if (reader.ok() && !(minDb < maxDb))
        reader.fail(QStringLiteral("\"max_db\" must be above \"min_db\"."));
    if (reader.ok() && maxHz > 0.0 && !(maxHz > minHz))
        reader.fail(QStringLiteral("\"max_hz\" must be above \"min_hz\"."));
    // -1 means that no single channel was chosen; the drawing and the answer below both take it as
    // the mix.
    int channel = -1;
    QString channelError;
    if (reader.ok() && !readChannelArg(args, data->layout, &channel, &channelError))
        reader.fail(channelError);
    if (!reader.ok()) {
        picture.message = reader.error();
        return picture;
    }
    if (range.isEmpty() || data->layout.channels < 1) {
        picture.message = QStringLiteral("There is no audio to draw.");
        return picture;
    }

    // A logarithmic axis can't start at 0 Hz, so its lower edge is raised to at least 20: a min_hz
    // of 0 or 5 becomes 20, while 100 stays.
    if (scale == dsp::FrequencyLogarithmic)
        minHz = std::max(minHz, 20.0);
    dsp::SpectrogramSettings settings;
    settings.fftSize = fftSize;
    settings.window = dsp::WindowBlackmanHarris;
    settings.kaiserBeta = 8.6;
    settings.scale = scale;
    // One band for each pixel row, which is why the height is part of the renderer's settings.
    settings.bands = height;
    settings.minHz = minHz;
    settings.maxHz = maxHz;
    auto renderer = std::make_shared<const dsp::SpectrogramRenderer>(data->sampleRate, settings);
    if (!renderer->isValid()) {
        picture.message = QStringLiteral("These spectrogram settings cannot be used.");
        return picture;
    }

    // A spectrogram's PNG keeps far more than a quarter of its pixels' bytes (noise keeps
    // two fifths): at this size it is too large for a reply whatever it shows.
    const bool beyondReply = qint64(width) * height * 3 > 4 * kMaxInlinePictureBytes;
    // A picture with a target file is drawn whatever its size; one without is refused when its
    // three bytes per pixel exceed four times the reply's limit. 1200 x 512 pixels count as
    // 1,843,200 bytes. The product is taken in 64 bits, so large sizes don't overflow an int.
    if (QString path; args.contains(QLatin1String("output_path"))) {
        if (picture.message = pictureTargetProblem(args, item, &path); !picture.message.isEmpty())
            return picture;
    } else if (beyondReply) {
        // The drawing could only end in that refusal.
        picture.message = QStringLiteral("A %1 x %2 spectrogram is more than a reply can carry (%3 MB): pass "
                                         "\"output_path\" to write it to a file, or ask for a smaller \"width\" or "
                                         "\"height\".")
                              .arg(QString::number(width), QString::number(height),
                                   QString::number(kMaxInlinePictureBytes / 1'000'000));
        return picture;
    }

    // Shared with the job like the waveform's drawing, and not touched here until the job has
    // ended.
    auto image = std::make_shared<Raster>();
    const LevelColours colours{minDb, maxDb, dsp::colorMapTable(colorMap)};
    const int channels = data->layout.channels;
    // The capture copies the shared pointers with the plain settings, so renderer and image live
    // as long as the job.
    const int id = startSnapshotJob(
        QStringLiteral("Draw Spectrogram"), item,
        [=](core::AudioSource &source, const core::ProgressFn &progress, QString *error) {
            // A file with one channel needs no mixing. Its `channel` may still be -1, which the
            // maximum turns into 0.
            if (channel >= 0 || channels == 1)
                return drawSpectrogram(source, std::max(channel, 0), *renderer, range, width, colours, progress,
                                       image.get(), error);
            // All channels mixed into one, equally.
            const media::ChannelMatrix mix{QList<float>(channels, 1.0f / float(channels))};
            // The matrix has one output row with a gain of 1/channels for each input, 0.5 in
            // stereo. Sound that is equal in both channels keeps its level; sound in opposite
            // phase cancels out and does not show.
            media::ChannelMixSource mixed(source, mix);
            return drawSpectrogram(mixed, 0, *renderer, range, width, colours, progress, image.get(), error);
        });
    Result failure;
    if (!awaitJob(id, &failure)) {
        // On a failure or a cancel the pixels are handed to the store to free later, as in
        // renderWaveform().
        m_session->blockStore()->releaseLater([held = std::move(image)] {});
        picture.message = failure.message;
        return picture;
    }
    const int rate = data->sampleRate;
    picture.image = std::move(*image);
    picture.json = describeRange(handleOf(item), range, rate);
    picture.json.insert(QStringLiteral("channel"), channel < 0 ? QStringLiteral("mix") : core::channelName(data->layout, channel));
    // The time of one frame times the frames per pixel: 480000 frames at 48000 Hz over 1000 pixels
    // give 0.01 seconds.
    picture.json.insert(QStringLiteral("seconds_per_pixel"), secondsOf(1, rate) * (double(range.length) / width));
    picture.json.insert(QStringLiteral("scale"), scale == dsp::FrequencyLogarithmic ? QStringLiteral("log") : QStringLiteral("linear"));
    // Both edges are asked of the renderer, not copied from the arguments, so they are the ones it
    // drew with, also where min_hz was raised or max_hz not given. Row 0 is the bottom and row
    // `height` the top edge.
    picture.json.insert(QStringLiteral("bottom_hz"), renderer->frequencyAtRow(0.0));
    picture.json.insert(QStringLiteral("top_hz"), renderer->frequencyAtRow(height));
    picture.json.insert(QStringLiteral("min_db"), minDb);
    picture.json.insert(QStringLiteral("max_db"), maxDb);
    picture.json.insert(QStringLiteral("color_map"), dsp::colorMapName(colorMap));
    picture.json.insert(QStringLiteral("fft_size"), fftSize);
    picture.json.insert(QStringLiteral("layout"),
                        QStringLiteral("x = time, left to right; y = frequency, bottom_hz at the bottom edge and top_hz at the top"));
    // One refused for its size without "output_path" is only in the file with it too,
    // however small its PNG came out.
    if (finishPicture(picture, args, item) && beyondReply && !picture.encoded.isEmpty()) {
        // Reached only while the bytes are still there: had finishPicture() dropped them as too
        // large, its own note would stand. The file is already written, so nothing is lost.
        picture.encoded.clear();
        picture.json.insert(QStringLiteral("note"),
                            QStringLiteral("A %1 x %2 spectrogram is more than a reply can carry: it is only in the "
                                           "file at \"path\".")
                                .arg(QString::number(width), QString::number(height)));
    }
    return picture;
}

// Encodes the drawn picture, writes it to "output_path" if there is one and completes the answer.
// True means that the picture can be returned as it is; false means that it has been emptied down
// to a message.
bool HeadlessSession::finishPicture(PictureResult &picture, const QJsonObject &args, const services::WaveItem *item)
{
    // The whole picture is reset, so an image or facts gathered earlier don't go out beside an
    // error.
    const auto fail = [&picture](const QString &message) {
        picture = PictureResult();
        picture.message = message;
        return false;
    };
    // Asked again: the document or the tabs may have changed while the picture was drawn.
    QString path;
    // Without "output_path" the path stays empty, and the job and the code after it take an empty
    // path to mean that no file is wanted.
    if (args.contains(QLatin1String("output_path"))) {
        if (const QString problem = pictureTargetProblem(args, item, &path); !problem.isEmpty())
            return fail(problem);
    }
    // Encoding and writing a large picture take seconds: a job, so that a cancel is heard
    // meanwhile, and the file replaces what was there only when no cancel came first.
    auto raster = std::make_shared<Raster>(std::move(picture.image));
    // The bytes and the raster are shared with the job. The pixels have been moved out of
    // `picture`, not copied, and are moved back once the job is done.
    auto encoded = std::make_shared<QByteArray>();
    services::BlockStoreImpl *store = m_session->blockStore();
    auto job = [raster, encoded, path, store](services::JobContext &context) -> services::JobResult {
        const auto failed = [](const QString &message) { return services::JobResult{false, false, message, QVariant()}; };
        // Of the progress: the encoding's share; the file's is the rest.
        constexpr double kEncodingShare = 0.9;
        // Maps a step's own 0 to 1 onto its part of the job's progress: halfway through the
        // writing is 0.9 + 0.1 * 0.5 = 0.95. The inner function copies `from` and `to`, since it
        // is used after this call has returned.
        const auto reporting = [&context](double from, double to) -> core::ProgressFn {
            return [&context, from, to](double fraction) {
                context.progress(from + (to - from) * fraction);
                return !context.cancelled.load();
            };
        };
        // The encoder returns false for a cancel as well as for a fault; the flag tells which it
        // was.
        if (!encodePng(*raster, encoded.get(), reporting(0.0, kEncodingShare))) {
            return context.cancelled.load() ? services::JobResult::cancelledResult()
                                            : failed(QStringLiteral("The picture could not be encoded."));
        }
        if (path.isEmpty())
            return services::JobResult::success();
        QString error;
        // Shared, not local, because after a cancel the discard is handed to the store and runs
        // when this job may be over.
        auto file = std::make_shared<media::AtomicWrite>(path);
        file->listWhenPlaced();
        if (!file->begin(&error))
            return failed(error);
        // A write cut short by a cancel isn't an error: it falls through to the commit, which gets
        // the same flag and has the last word on whether the file is placed.
        if (!file->write(*encoded, reporting(kEncodingShare, 1.0), &error) && !context.cancelled.load())
            return failed(error);
        switch (file->commitUnlessCancelled(&context.cancelled, &error)) {
        case media::AtomicWrite::End::Committed:
            return services::JobResult::success();
        case media::AtomicWrite::End::Failed:
            return failed(error);
        // Leaves the switch for the clean-up below, which belongs to the cancelled end alone.
        case media::AtomicWrite::End::Cancelled:
            break;
        }
        // The side file goes after the answer: its flush may still run.
        store->releaseLater([file] { file->discard(); });
        return services::JobResult::cancelledResult();
    };
    Result failure;
    const bool done = awaitJob(m_session->startJob(QStringLiteral("Encode Picture"), std::move(job), {},
                                                   services::JobMode::Parallel, nullptr),
                               &failure);
    // After the move both pointers are empty, so this branch has to return without using them.
    if (!done) {
        // A large picture's pixels and bytes take a while to free: not on the way to the answer.
        store->releaseLater([pixels = std::move(raster), bytes = std::move(encoded)] {});
        return fail(failure.message);
    }
    picture.mimeType = QStringLiteral("image/png");
    // Read before the next line moves the raster's contents away.
    picture.json.insert(QStringLiteral("size"), QJsonArray{raster->width(), raster->height()});
    picture.image = std::move(*raster);
    picture.encoded = std::move(*encoded);
    const bool tooLarge = picture.encoded.size() > kMaxInlinePictureBytes;
    // In millions of bytes, the unit the limit is also given in: 12,340,000 bytes read "12.3".
    const QString megabytes = core::fixedText(double(picture.encoded.size()) / 1e6, 1);
    // The size decides differently in the two cases: without a file a picture over the limit is a
    // failure, since it could not be delivered at all; with one it is a success whose bytes are
    // left out.
    if (path.isEmpty()) {
        if (!tooLarge)
            return true;
        return fail(QStringLiteral("The picture is %1 MB, more than a reply can carry (%2 MB): pass \"output_path\" "
                                   "to write it to a file, or ask for a smaller \"width\" or \"height\".")
                        .arg(megabytes, QString::number(kMaxInlinePictureBytes / 1'000'000)));
    }
    picture.json.insert(QStringLiteral("path"), QDir::toNativeSeparators(path));
    if (tooLarge) {
        // `image` and the facts stay; a caller has to expect a successful picture without encoded
        // bytes.
        picture.encoded.clear();
        picture.json.insert(QStringLiteral("note"),
                            QStringLiteral("The picture is %1 MB, more than a reply can carry: it is only in the file "
                                           "at \"path\".")
                                .arg(megabytes));
    }
    return true;
}

} // namespace cv::headless
