#pragma once

// The editor commands the panels show, for tests of the panels alone: for every id the hub's
// command set does not hold (yet), an action as a child of the hub that does what that
// command does, so the buttons have something to show and trigger. Ids the command set
// holds keep their own actions; the stand-ins are made only for the others.

#include "ui/editor/FlowPanelWidget.h"
#include "ui/editor/Hub.h"
#include "ui/editor/WaveView.h"
#include "ui/kit/Theme.h"

#include <QAction>
#include <QObject>

#include <functional>
#include <utility>
#include <vector>

namespace cv::test {

inline void addStandInCommands(ui::editor::Hub *hub)
{
    using View = ui::editor::WaveView;
    auto *holder = new QObject(hub);
    holder->setObjectName(QStringLiteral("standInCommands"));
    const auto add = [&](const char *id, const QString &text, const QString &icon, std::function<void()> handler,
                         bool checkable = false) {
        if (ui::editor::editorAction(hub, QLatin1String(id)))
            return;
        auto *action = new QAction(text, holder);
        if (!icon.isEmpty())
            action->setIcon(ui::Theme::icon(icon));
        action->setObjectName(QLatin1String(id));
        action->setCheckable(checkable);
        QObject::connect(action, &QAction::triggered, holder, std::move(handler));
    };
    const std::pair<const char *, const char *> tools[] = {
        {"editor.tool.timeSelection", "time-selection"}, {"editor.tool.marquee", "marquee"},
        {"editor.tool.lasso", "lasso"}, {"editor.tool.move", "move"}, {"editor.tool.razor", "razor"},
        {"editor.tool.slip", "slip"}, {"editor.tool.hand", "hand"}, {"editor.tool.zoom", "zoom"},
    };
    for (const auto &[id, tool] : tools)
        add(id, QLatin1String(tool), QStringLiteral("tool-") + QLatin1String(tool), [hub, tool] { hub->setTool(QLatin1String(tool)); }, true);
    add("editor.snap", QStringLiteral("Snap"), QStringLiteral("snap"), [hub] { hub->setSnapEnabled(!hub->snapEnabled()); }, true);
    add("editor.spectral", QStringLiteral("Spectral"), QStringLiteral("spectral"), [hub] { hub->setSpectralVisible(!hub->spectralVisible()); },
        true);
    const struct {
        const char *id;
        const char *icon;
        void (View::*slot)();
    } zooms[] = {
        {"editor.zoomInAmplitude", "zoom-in-amp", &View::zoomInAmplitude},
        {"editor.zoomOutAmplitude", "zoom-out-amp", &View::zoomOutAmplitude},
        {"editor.zoomResetAmplitude", "zoom-100", &View::resetAmplitudeZoom},
        {"editor.zoomInTime", "zoom-in-time", &View::zoomIn},
        {"editor.zoomOutTime", "zoom-out-time", &View::zoomOut},
        {"editor.zoomFull", "zoom-full", &View::zoomFull},
        {"editor.zoomInPoint", "chevron-left", &View::zoomInAtInPoint},
        {"editor.zoomOutPoint", "chevron-right", &View::zoomInAtOutPoint},
        {"editor.zoomSelection", "zoom-selection", &View::zoomToSelection},
    };
    for (const auto &[id, icon, slot] : zooms)
        add(id, QLatin1String(id), QLatin1String(icon), [hub, slot] {
            if (View *view = hub->view())
                (view->*slot)();
        });
    const char *formats[] = {"editor.timeFormat.decimal", "editor.timeFormat.samples", "editor.timeFormat.smpte24",
                             "editor.timeFormat.smpte25", "editor.timeFormat.smpte2997", "editor.timeFormat.smpte30",
                             "editor.timeFormat.barsBeats"};
    for (int i = 0; i < 7; ++i)
        add(formats[i], QLatin1String(formats[i]), QString(), [hub, i] { hub->setTimeFormat(i); }, true);
}

} // namespace cv::test
