// The headless session: the select tool, which reads or sets an open file's selection.

#include "headless/HeadlessSession.h"

#include "headless/ArgReader.h"
#include "headless/WaveTarget.h"
#include "services/WaveItem.h"

namespace cv::headless {

HeadlessSession::Result HeadlessSession::select(const QJsonObject &args)
{
    QString error;
    services::WaveItem *item = resolveFile(args, &error);
    if (!item)
        return Result::failure(error);
    ArgReader reader(args, QStringLiteral("select"));
    bool clear = false;
    if (!reader.readBool("clear", &clear))
        return Result::failure(reader.error());
    if (args.contains(QLatin1String("range")) && args.contains(QLatin1String("at")))
        return Result::failure(QStringLiteral("Give \"range\" or \"at\", not both."));

    // "clear" starts from an empty selection, but only a call that is read through changes
    // the file's own one: a refused call leaves the selection as it was.
    const model::WaveSelectionState start = clear ? model::WaveSelectionState{} : item->selection()->state();
    WaveTarget target;
    if (!readWaveTarget(item, start, args, false, &target, &error))
        return Result::failure(error);
    item->selection()->setState(target.state);
    return Result::success(QJsonObject{{QStringLiteral("file"), handleOf(item)},
                                       {QStringLiteral("selection"), selectionJson(item)}});
}

} // namespace cv::headless
