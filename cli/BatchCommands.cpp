// "batch" hands a JSON script's object to the batch_process tool and lists every file;
// "spectrogram" writes the picture of an audio file's spectrogram as a PNG file.

#include "cli/CommandFrame.h"
#include "core/NumberText.h"
#include "headless/PngEncoding.h"
#include "media/AtomicWrite.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>

namespace cv::headless {

namespace {

const QString &batchUsage()
{
    static const QString text = QStringLiteral(
        "batch takes one script: wavelark-cli batch SCRIPT.json\n"
        "  SCRIPT.json holds the arguments of the batch_process tool, e.g.\n"
        "  {\"files\": [\"a.wav\", \"b.wav\"], \"rack_preset\": \"Podcast Voice\", \"folder\": \"out\", \"format\": \"flac\"}");
    return text;
}

const QString &spectrogramUsage()
{
    static const QString text =
        QStringLiteral("spectrogram takes an audio file and a .png to write:\n"
                       "  wavelark-cli spectrogram FILE OUT.png [--width N] [--height N] "
                       "[--color-map spectral|greyscale|viridis|heat]\n")
        + QString(QStringLiteral("wavelark-cli").size() + 2, QLatin1Char(' '))
        + QStringLiteral("[--fft N] [--scale linear|log] [--min-db DB] [--max-db DB] [--min-hz HZ] [--max-hz HZ] "
                         "[--channel N]");
    return text;
}

// One line per file: "state: source -> output (message)".
QString fileLine(const QJsonObject &file)
{
    const QString output = file.contains(QLatin1String("output"))
                               ? QStringLiteral(" -> ") + file.value(QStringLiteral("output")).toString()
                               : QString();
    const QString message = file.value(QStringLiteral("message")).toString();
    // One multi-argument call: a "%" in a path or message is never taken for a placeholder.
    return QStringLiteral("%1: %2%3%4")
        .arg(file.value(QStringLiteral("state")).toString(), file.value(QStringLiteral("source")).toString(), output,
             message.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(message));
}

} // namespace

int cmdBatch(QStringList args, const Context &ctx)
{
    if (args.size() != 1 || args.first().startsWith(QLatin1String("--"))) {
        ctx.err(batchUsage());
        return ExitUsage;
    }
    const QString script = args.first();
    QJsonDocument document;
    if (!readJsonFile(script, document, ctx))
        return ExitUsage;
    if (!document.isObject()) {
        ctx.err(QStringLiteral("%1: expected a JSON object with the arguments of batch_process (\"files\", ...).")
                    .arg(QDir::toNativeSeparators(script)));
        return ExitUsage;
    }
    // Paths in the script are relative to the script, wherever the command was started.
    QDir::setCurrent(QFileInfo(script).absolutePath());
    const HeadlessSession::Result batch = ctx.session->call(QStringLiteral("batch_process"), document.object());
    // A batch that ended early still tells what became of each file, then why it ended.
    const QJsonArray files = batch.json.value(QStringLiteral("files")).toArray();
    // The lines come once every file is written: an output that went into standard output
    // (through a link of that name) keeps them out of its stream.
    QStringList outputs;
    for (const QJsonValue &file : files)
        outputs.append(file.toObject().value(QStringLiteral("output")).toString());
    const Context writing = ctx.writingTo(outputs);
    qint64 unfinished = 0;
    for (const QJsonValue &file : files) {
        const QString state = file.toObject().value(QStringLiteral("state")).toString();
        unfinished += state == QLatin1String("pending") || state == QLatin1String("running")
                              || state == QLatin1String("cancelled")
                          ? 1
                          : 0;
        writing.out(fileLine(file.toObject()));
    }
    // A run in which every file failed is a failure that still has its count; any other
    // failure (refused, cut short) says why it ended.
    if (!batch.ok() && !(batch.json.contains(QStringLiteral("done")) && unfinished == 0))
        return reportFailure(writing, batch);
    const qint64 failed = wholeNumber(batch.json.value(QStringLiteral("failed")));
    writing.out(QStringLiteral("%1 done, %2 failed").arg(wholeNumber(batch.json.value(QStringLiteral("done")))).arg(failed));
    // Files left pending, running or cancelled were not done: never a success.
    return failed + unfinished >= 1 ? ExitFailed : ExitDone;
}

int cmdSpectrogram(QStringList args, const Context &ctx)
{
    const std::pair<const char *, const char *> options[] = {
        {"--width", "width"},   {"--height", "height"}, {"--color-map", "color_map"}, {"--fft", "fft_size"},
        {"--scale", "scale"},   {"--min-db", "min_db"}, {"--max-db", "max_db"},       {"--min-hz", "min_hz"},
        {"--max-hz", "max_hz"}, {"--channel", "channel"}};
    QJsonObject picture;
    bool missing = false;
    for (const auto &[option, key] : options) {
        if (const std::optional<QString> value = takeOption(args, QLatin1String(option), missing))
            picture.insert(QLatin1String(key), parseOptionValue(*value));
    }
    if (missing || args.size() != 2 || firstOptionLike(args)) {
        ctx.err(spectrogramUsage());
        return ExitUsage;
    }
    args[1] = media::targetPath(args.at(1));
    const Context writing = ctx.writingTo({args.at(1)});
    int code = ExitDone;
    if (!openInput(writing, args.at(0), code))
        return code;
    // Said in the command's own words: the tool would name its "output_path".
    if (!takesPng(args.at(1))) {
        writing.err(QStringLiteral("%1 is not a .png file: the spectrogram goes to a .png file, a pipe or standard "
                                   "output.")
                        .arg(QDir::toNativeSeparators(args.at(1))));
        return ExitFailed;
    }
    if (outputIsInput(writing, args.at(0), args.at(1), code))
        return code;
    picture.insert(QStringLiteral("output_path"), args.at(1));
    const HeadlessSession::PictureResult drawn = ctx.session->callPicture(QStringLiteral("render_spectrogram"), picture);
    if (!drawn.message.isEmpty() || drawn.image.isNull()) {
        writing.err(drawn.message.isEmpty() ? QStringLiteral("The spectrogram could not be computed.") : drawn.message);
        return ExitFailed;
    }
    writing.out(QStringLiteral("Wrote %1 (%2 x %3, %4 Hz .. %5 Hz)")
                .arg(drawn.json.value(QStringLiteral("path")).toString(), QString::number(drawn.image.width()),
                     QString::number(drawn.image.height()),
                     core::fixedText(drawn.json.value(QStringLiteral("bottom_hz")).toDouble(), 0),
                     core::fixedText(drawn.json.value(QStringLiteral("top_hz")).toDouble(), 0)));
    return ExitDone;
}

} // namespace cv::headless
