/*
 * Keeps the constant table of panels, runs the group factories that make them, and looks after the
 * windows that float outside the docks. The table holds plain literals, turned into a translated
 * title or a key sequence on request. Floating windows are held in one process-wide list of
 * guarded pointers, which registerFloatingWindow fills and closeFloatingWindows empties;
 * placeFloatingWindow works without that list.
 */
#include "ui/panels/framework/PanelRegistry.h"

#include "dsp/fx/BuiltinEffects.h"

#include <QCoreApplication>
#include <QPointer>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <utility>

namespace cv::ui::panels {

namespace {

// Room kept for the window manager's frame and title bar around a floating window.
constexpr int frameAllowance = 32;

// Left 1, right 2, bottom 8, as Qt::DockWidgetArea counts them.
const QList<PanelRegistration> registrations{
    {"files", "files", "cv::ui::panels::FilesPanel", QT_TRANSLATE_NOOP("cv::ui::panels::FilesPanel", "Files"), "Alt+9", 1},
    {"files", "mediaBrowser", "cv::ui::panels::MediaBrowserPanel",
     QT_TRANSLATE_NOOP("cv::ui::panels::MediaBrowserPanel", "Media Browser"), "", 1},
    {"files", "markers", "cv::ui::panels::MarkersPanel", QT_TRANSLATE_NOOP("cv::ui::panels::MarkersPanel", "Markers"),
     "Alt+8", 1},
    {"files", "properties", "cv::ui::panels::PropertiesPanel",
     QT_TRANSLATE_NOOP("cv::ui::panels::PropertiesPanel", "Properties"), "", 1},
    {"files", "history", "cv::ui::panels::HistoryPanel", QT_TRANSLATE_NOOP("cv::ui::panels::HistoryPanel", "History"), "", 1},
    {"effects", "effectsRack", "cv::ui::panels::EffectsRackPanel",
     QT_TRANSLATE_NOOP("cv::ui::panels::EffectsRackPanel", "Effects Rack"), "Alt+0", 1},
    {"effects", "essentialBasics", "cv::ui::panels::EssentialPanel",
     QT_TRANSLATE_NOOP("cv::ui::panels::EssentialPanel", "Essential Basics"), "", 2},
    {"tools", "favorites", "cv::ui::panels::FavoritesPanel", QT_TRANSLATE_NOOP("cv::ui::panels::FavoritesPanel", "Favorites"),
     "", 1},
    {"tools", "diagnostics", "cv::ui::panels::DiagnosticsPanel",
     QT_TRANSLATE_NOOP("cv::ui::panels::DiagnosticsPanel", "Diagnostics"), "", 2},
    {"tools", "batchProcess", "cv::ui::panels::BatchPanel", QT_TRANSLATE_NOOP("cv::ui::panels::BatchPanel", "Batch Process"),
     "", 2},
    {"analysis", "levels", "cv::ui::panels::LevelsPanel", QT_TRANSLATE_NOOP("cv::ui::panels::LevelsPanel", "Levels"), "Alt+7", 8},
    {"analysis", "loudness", "cv::ui::panels::LoudnessPanel", QT_TRANSLATE_NOOP("cv::ui::panels::LoudnessPanel", "Loudness"),
     "", 2},
    {"analysis", "frequencyAnalysis", "cv::ui::panels::FrequencyPanel",
     QT_TRANSLATE_NOOP("cv::ui::panels::FrequencyPanel", "Frequency Analysis"), "Alt+Z", 2},
    {"analysis", "phaseMeter", "cv::ui::panels::PhasePanel", QT_TRANSLATE_NOOP("cv::ui::panels::PhasePanel", "Phase Meter"),
     "", 2},
};

// A window deleted elsewhere leaves a null entry behind, which stays in the list until
// closeFloatingWindows takes it and is harmless to delete.
QList<QPointer<QWidget>> &floatingWindows()
{
    static QList<QPointer<QWidget>> windows;
    return windows;
}

} // namespace

QString PanelRegistration::translatedTitle() const
{
    // Looked up at each call, so the title follows the translator installed at that time; without
    // a translation the source text comes back.
    return QCoreApplication::translate(titleContext, title);
}

QKeySequence PanelRegistration::keySequence() const
{
    return QKeySequence(QString::fromLatin1(shortcut), QKeySequence::PortableText);
}

const QList<PanelRegistration> &panelRegistrations()
{
    return registrations;
}

// The pointer leads into the constant table, so the caller must not delete it. The comparison is
// case-sensitive.
const PanelRegistration *findPanelRegistration(const QString &id)
{
    for (const PanelRegistration &row : registrations)
        if (id == QLatin1String(row.id))
            return &row;
    return nullptr;
}

QList<IPanel *> createPanels(QObject *parent, const PanelGroups &groups)
{
    // The effects panels list the catalog from their first paint.
    dsp::fx::registerBuiltinEffects();
    // The order of this array is the order of the panels in the result. An empty factory has to be
    // skipped, as calling an empty std::function throws.
    QList<IPanel *> panels;
    for (const PanelFactory *group : {&groups.files, &groups.effects, &groups.tools, &groups.analysis})
        if (*group)
            panels += (*group)(parent);
    return panels;
}

void registerFloatingWindow(QWidget *window)
{
    // A repeated registration is ignored, so a window keeps its first place in the order of
    // deletion.
    if (window && !floatingWindows().contains(window))
        floatingWindows().append(window);
}

void placeFloatingWindow(QWidget *window, const QSize &wanted)
{
    if (!window)
        return;
    QWidget *host = window->parentWidget() ? window->parentWidget()->window() : nullptr;
    QScreen *screen = host ? host->screen() : window->screen();
    const QRect area = screen ? screen->availableGeometry() : QRect();
    QSize size = wanted.expandedTo(window->sizeHint()).expandedTo(window->minimumSizeHint());
    // The cap comes last and so wins over the size hints: an available area of 1920 x 1040 allows
    // at most 1888 x 976.
    if (area.isValid())
        size = size.boundedTo(area.size() - QSize(frameAllowance, 2 * frameAllowance));
    window->resize(size);
    // A hidden host's frame is not used; the window is then centred on the screen's area. With
    // neither at hand it is resized but not moved.
    const QRect hostFrame = host && host->isVisible() ? host->frameGeometry() : area;
    if (!hostFrame.isValid())
        return;
    QRect placed(QPoint(0, 0), size);
    placed.moveCenter(hostFrame.center());
    if (area.isValid()) {
        // Keeps the window inside the area: with left 0 and right 1919, a window 500 wide centred
        // on x = 1800 would start at 1551 and is moved back to 1419. The inner std::max keeps the
        // upper bound from falling below the lower one, which std::clamp does not allow.
        placed.moveLeft(std::clamp(placed.left(), area.left(), std::max(area.left(), area.right() - size.width())));
        placed.moveTop(std::clamp(placed.top(), area.top(), std::max(area.top(), area.bottom() - size.height())));
    }
    window->move(placed.topLeft());
}

void closeFloatingWindows()
{
    // Taken first: a window's destruction may register or close others.
    const QList<QPointer<QWidget>> windows = std::exchange(floatingWindows(), {});
    // If deleting one window takes a later one with it, such as its child, that guarded pointer
    // turns null and its delete does nothing. A window registered during the loop goes into the
    // fresh list and waits for the next call.
    for (const QPointer<QWidget> &window : windows)
        delete window.data();
}

} // namespace cv::ui::panels
