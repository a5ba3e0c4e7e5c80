// apply IN OUT --effect ID [--param NAME=VALUE]... [--preset NAME]: renders an effect
// over the whole of IN as the services apply it (a real-time effect streamed block by
// block through its render chain, an effect that needs the whole range rendered in
// memory) and writes the result with the PCM writers in IN's sample type, so effects can
// be compared with other tools sample by sample. --noise-print FROM:TO captures a noise
// print from those seconds of IN and hands it to the effect.

#include "Measure.h"

#include "core/EffectCatalog.h"
#include "dsp/NoisePrint.h"
#include "dsp/fx/BuiltinEffects.h"
#include "media/AudioReader.h"
#include "media/Ditherer.h"
#include "media/AtomicWrite.h"
#include "media/PcmFileWriter.h"
#include "media/SampleCoding.h"
#include "services/EffectChain.h"
#include "services/EffectRequest.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <memory>
#include <vector>

using namespace cv;

namespace {

// Decides by the text after the last dot, ignoring case, so "take.final.AIFF" selects WriteAiff.
// Only options->container is set; the caller fills in the sample type, rate and channels. On an
// unlisted or missing extension it returns false and leaves options as it was.
bool containerFor(const QString &path, media::PcmWriteOptions *options)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == "wav")
        options->container = media::WriteWav;
    else if (suffix == "w64")
        options->container = media::WriteWave64;
    else if (suffix == "aif" || suffix == "aiff" || suffix == "aifc")
        options->container = media::WriteAiff;
    else
        return false;
    return true;
}

// A PCM file written beside its target block by block, put in place once complete.
class PcmOutput
{
public:
    // A constructor has no return value, so a failed open is kept in m_open and m_error. The
    // caller learns of it from the first write(), or from finish() when nothing was written.
    PcmOutput(const QString &target, const media::PcmWriteOptions &options)
        : m_out(target)
        , m_ditherer(options.channels)
        , m_channels(options.channels)
    {
        // The order matters: the writer opens the side path, so m_out must have begun first. If
        // begin() fails the writer is not opened, and m_error keeps the first reason.
        m_open = m_out.begin(&m_error) && m_writer.open(m_out.sidePath(), options, &m_error, m_out.fileName());
        m_bytesPerSample = media::bitsPerSample(m_writer.sampleType()) / 8;
    }

    // Returns false on an output that did not open without touching m_error, so the message from
    // the constructor is still there for error().
    bool write(const float *const *channels, core::Frames frames)
    {
        if (!m_open)
            return false;
        // For example, 32768 frames of 24-bit stereo take 32768 * 2 * 3 = 196608 bytes. The
        // product is formed in 64 bits from the first factor on.
        const qint64 size = qint64(frames) * m_channels * m_bytesPerSample;
        // The samples are encoded straight into the space the writer reserves, so the commit()
        // that follows must name the same size for exactly these bytes to count as written.
        media::encodeSamples(channels, m_writer.sampleType(), m_writer.bigEndian(), m_channels, frames, m_ditherer,
                             m_scratch, m_writer.reserve(size));
        if (m_writer.commit(size))
            return true;
        m_error = m_writer.errorString();
        return false;
    }

    // The writer has to complete the side file before m_out puts it in place. A failure in opening
    // or finishing stops the chain before commit(), so an incomplete file does not become the
    // target.
    bool finish() { return m_open && m_writer.finish(&m_error) && m_out.commit(&m_error); }

    const QString &error() const { return m_error; }
    qint64 clipped() const { return m_ditherer.clipped(); }

private:
    // Declared before m_writer and therefore destroyed after it: the writer is gone before the
    // object that owns the side path is.
    media::AtomicWrite m_out;
    media::PcmFileWriter m_writer;
    // One ditherer serves every block, so clipped() is a figure for the whole output and not for
    // the last block.
    media::Ditherer m_ditherer;
    int m_channels;
    int m_bytesPerSample = 0;
    bool m_open = false;
    QString m_error;
    // Working space for encodeSamples(), held here so that it can be reused from one block to the
    // next.
    std::vector<int32_t> m_scratch;
};

// Cuts a finished buffer into slices so that the writer is asked for a bounded amount at a time:
// 70000 frames go out as 32768, 32768 and 4464. An empty buffer writes nothing and returns true.
// Stops at the first failed write, whose reason stays in output.error().
bool writeBuffer(const core::AudioBuffer &buffer, PcmOutput &output)
{
    const core::Frames block = 32768;
    std::vector<const float *> from(static_cast<size_t>(buffer.channels));
    for (core::Frames at = 0; at < buffer.frames; at += block) {
        // The pointers move into the buffer's own channels; no samples are copied here.
        for (int c = 0; c < buffer.channels; ++c)
            from[size_t(c)] = buffer.channel(c) + at;
        if (!output.write(from.data(), std::min(block, buffer.frames - at)))
            return false;
    }
    return true;
}

} // namespace

// Settles the arguments, effect, parameters, input, noise print and render chain in that order,
// and opens the output only when they have all succeeded, so a mistyped option does not begin an
// output file. Both ways of rendering then feed the same PcmOutput.
WL_MEASURE_COMMAND(applyCommand, "apply", "IN OUT --effect ID [--param NAME=VALUE]... [--preset NAME] [--noise-print FROM:TO]")
{
    const QString usage =
        QStringLiteral("usage: wl-measure apply IN OUT --effect ID [--param NAME=VALUE]... [--preset NAME] "
                       "[--noise-print FROM:TO]");
    QStringList files;
    QString effectId;
    QString presetName;
    QList<std::pair<QString, double>> given;
    // A negative value stands for no --noise-print; the capture further down is done only when
    // printTo is above 0.
    double printFrom = -1.0;
    double printTo = -1.0;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &arg = args[i];
        if (arg == "--noise-print") {
            // A missing value becomes an empty list, which leaves both flags false and so ends in
            // the same message as a malformed span.
            const QStringList span = i + 1 < args.size() ? args[++i].split(':') : QStringList();
            bool fromOk = false;
            bool toOk = false;
            if (span.size() == 2) {
                printFrom = span[0].toDouble(&fromOk);
                printTo = span[1].toDouble(&toOk);
            }
            if (!fromOk || !toOk || printFrom < 0.0 || printTo <= printFrom)
                return measure::fail(QStringLiteral("--noise-print takes FROM:TO in seconds, FROM below TO."));
        } else if (arg == "--effect" || arg == "--preset" || arg == "--param") {
            if (i + 1 >= args.size())
                return measure::fail(QStringLiteral("%1 needs a value.").arg(arg));
            const QString value = args[++i];
            if (arg == "--effect") {
                effectId = value;
            } else if (arg == "--preset") {
                presetName = value;
            } else {
                const qsizetype eq = value.indexOf('=');
                bool ok = false;
                // Requiring eq > 0 turns away both a missing "=" and an empty name, since ok then
                // stays false. "gain=-3" splits at the first "=" into "gain" and -3.
                const double number = eq > 0 ? value.mid(eq + 1).toDouble(&ok) : 0.0;
                if (!ok)
                    return measure::fail(QStringLiteral("--param takes NAME=NUMBER, not \"%1\".").arg(value));
                given.append({value.left(eq), number});
            }
        } else if (arg.startsWith("--")) {
            return measure::fail(QStringLiteral("Unknown option %1.\n%2").arg(arg, usage));
        } else {
            files.append(arg);
        }
    }
    if (files.size() != 2 || effectId.isEmpty())
        return measure::fail(usage);

    dsp::fx::registerBuiltinEffects();
    const core::EffectDescriptor *descriptor = core::EffectCatalog::instance().find(effectId);
    if (!descriptor)
        return measure::fail(QStringLiteral("Unknown effect \"%1\".").arg(effectId));

    // The preset first, then the parameters given one by one, then completed and
    // clamped against the descriptor as every caller of an effect does.
    core::ParamValues values;
    if (!presetName.isEmpty()) {
        const core::EffectPreset *preset = nullptr;
        for (const core::EffectPreset &p : descriptor->presets)
            if (p.name == presetName)
                preset = &p;
        if (!preset)
            return measure::fail(QStringLiteral("Effect \"%1\" has no preset \"%2\".").arg(effectId, presetName));
        values = preset->values;
    }
    for (const auto &[id, number] : given) {
        bool known = false;
        // Curve and data parameters cannot be given as one number, so their ids count as unknown
        // here even though the descriptor has them.
        for (const core::ParamSpec &spec : descriptor->parameters)
            known = known || (spec.id == id && spec.kind != core::ParamKind::Curve && spec.kind != core::ParamKind::Data);
        if (!known)
            return measure::fail(QStringLiteral("Effect \"%1\" has no number parameter \"%2\".").arg(effectId, id));
        values.numbers.insert(id, number);
    }
    values = core::normalizeParams(*descriptor, values);

    media::PcmWriteOptions options;
    if (!containerFor(files[1], &options))
        return measure::fail(QStringLiteral("Unknown output format: .%1 (use .wav, .w64 or .aiff)")
                                 .arg(QFileInfo(files[1]).suffix()));
    const std::unique_ptr<media::AudioReader> reader = cv::measure::openInput(files[0]);
    if (!reader)
        return 1;
    const media::AudioFileInfo &info = reader->info();
    // An input without a PCM sample type of its own is written as 32-bit float.
    options.sampleType = info.sampleType != media::SampleNone ? info.sampleType : media::SampleF32;
    options.sampleRate = reader->sampleRate();
    options.channels = reader->channelCount();
    options.channelMask = info.channelMask;
    if (printTo > 0.0) {
        const double rate = reader->sampleRate();
        // Both ends are rounded to frames and then subtracted, so the span ends on the frame
        // nearest TO. At 44100 Hz, 0.5:2 gives from = 22050 and length = 88200 - 22050 = 66150.
        const qint64 from = std::llround(printFrom * rate);
        const qint64 length = std::llround(printTo * rate) - from;
        const QByteArray print = dsp::captureNoisePrint(*reader, from, length, {}, {}).toBytes();
        if (print.isEmpty())
            return measure::fail(QStringLiteral("No noise print could be captured from %1 s to %2 s.")
                                     .arg(printFrom)
                                     .arg(printTo));
        // Added after normalizeParams(), so that step does not see the print, but before the
        // request is built from these values.
        values.data.insert(QStringLiteral("noisePrint"), print);
    }

    const services::EffectRequest request = services::EffectRequest::forEffect(effectId, values);
    services::EffectChain chain;
    QString error;
    // Fills the chain for this rate, channel count and length, and with it chain.offline, which
    // picks the branch below.
    if (!request.prepare(reader->sampleRate(), reader->channelCount(), reader->frameCount(), false, &chain, &error))
        return measure::fail(error);
    PcmOutput output(files[1], options);
    QElapsedTimer timer;
    timer.start();
    core::Frames rendered = 0;
    // The offline branch holds the whole result in memory before any of it is written. The length
    // reported is that of the result, not of the input.
    if (chain.offline) {
        const std::unique_ptr<core::OfflineEffect> effect = descriptor->makeOffline();
        core::AudioBuffer out;
        if (!effect->render(*reader, 0, reader->frameCount(), chain.params, &out, {}, &error))
            return measure::fail(error.isEmpty() ? QStringLiteral("The effect did not finish.") : error);
        rendered = out.frames;
        if (!writeBuffer(out, output))
            return measure::fail(output.error());
    } else {
        std::vector<const float *> from(size_t(reader->channelCount()));
        // Runs once for each block the chain hands over. The channel pointers are taken afresh
        // each time, and the frame count comes from the argument, not from the block.
        const auto sink = [&](const core::AudioBuffer &block, core::Frames frames) {
            for (int c = 0; c < block.channels; ++c)
                from[size_t(c)] = block.channel(c);
            rendered += frames;
            return output.write(from.data(), frames);
        };
        // A failed write reaches run() as the sink's false return. If run() then fails without a
        // message of its own, the reason is in output.error().
        if (!chain.run(*reader, 0, reader->frameCount(), sink, {}, &error))
            return measure::fail(error.isEmpty() ? output.error() : error);
    }
    // Must come before the report: until it succeeds the target is not in place, and its time
    // belongs to the measured seconds.
    if (!output.finish())
        return measure::fail(output.error());
    const double seconds = double(timer.nsecsElapsed()) * 1e-9; // rendering and writing
    // Based on the frames rendered: 441000 frames at 44100 Hz are 10 s, and done in 0.5 s they
    // give a realtimeMultiple of 20. The max() keeps a rate of 0 from dividing by zero.
    const double audioSeconds = double(rendered) / double(std::max(1, reader->sampleRate()));
    measure::printJson({
        {"effect", effectId},
        {"path", files[1]},
        {"frames", double(rendered)},
        {"channels", reader->channelCount()},
        {"sampleType", int(options.sampleType)},
        {"seconds", seconds},
        {"realtimeMultiple", seconds > 0.0 ? audioSeconds / seconds : 0.0},
        {"clipped", double(output.clipped())},
    });
    return 0;
}
