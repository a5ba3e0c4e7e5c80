#include "cli/CommandFrame.h"

// The one-shot commands whose tools the headless session cannot run yet. Each answers
// through the frame as a failed command, so scripts see exit code 4 and a reason on
// standard error, never a silent success.

namespace cv::headless {

namespace {

int notYetAvailable(const Context &ctx, const char *command)
{
    return reportFailure(ctx, HeadlessSession::Result::failure(
                                  QStringLiteral("The command \"%1\" is not implemented.").arg(QLatin1String(command))));
}

} // namespace

int cmdInfo(QStringList, const Context &ctx) { return notYetAvailable(ctx, "info"); }
int cmdStats(QStringList, const Context &ctx, bool loudness)
{
    return notYetAvailable(ctx, loudness ? "loudness" : "stats");
}
int cmdConvert(QStringList, const Context &ctx) { return notYetAvailable(ctx, "convert"); }
int cmdApply(QStringList, const Context &ctx) { return notYetAvailable(ctx, "apply"); }
int cmdNormalize(QStringList, const Context &ctx) { return notYetAvailable(ctx, "normalize"); }
int cmdMixdown(QStringList, const Context &ctx) { return notYetAvailable(ctx, "mixdown"); }
int cmdBatch(QStringList, const Context &ctx) { return notYetAvailable(ctx, "batch"); }
int cmdSpectrogram(QStringList, const Context &ctx) { return notYetAvailable(ctx, "spectrogram"); }

} // namespace cv::headless
