// The clip area's other input: files dropped on the timeline, the context menu of each zone,
// Escape, the wheel and resizing.
#include "ui/multitrack/ClipArea.h"

#include "model/SessionSelection.h"
#include "ui/multitrack/Controller.h"
#include "ui/multitrack/DisplayHelpers.h"
#include "ui/panels/framework/ItemDrag.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QUrl>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace cv::ui::multitrack {

namespace {

// Each path from a drop passes through here, so a file named both in the item data and as a URL is
// listed once, at its first position. Blank entries are dropped.
void addPath(QStringList &paths, const QString &raw)
{
    const QString path = raw.trimmed();
    if (!path.isEmpty() && !paths.contains(path))
        paths.append(path);
}

// Accepts a plain string or an object with a path member. An object without one yields an empty
// string, which addPath discards; other JSON types are ignored.
void addElement(QStringList &paths, const QJsonValue &value)
{
    if (value.isString())
        addPath(paths, value.toString());
    else if (value.isObject())
        addPath(paths, value.toObject().value(QLatin1String("path")).toString());
}

// A value that is missing or not an array converts to an empty array and so adds nothing, which
// lets callers try keys that may not exist.
void addArray(QStringList &paths, const QJsonValue &value)
{
    for (const QJsonValue &element : value.toArray())
        addElement(paths, element);
}

} // namespace

// Collects the files of a drag from the program's own item format and from local file URLs, in
// that order. An empty result is how acceptDrag and dropEvent know that the drag is of no use
// here.
QStringList ClipArea::readDropPaths(const QMimeData *mime)
{
    QStringList paths;
    if (!mime)
        return paths;
    const QString itemsType = QLatin1String(panels::itemsMimeType);
    if (mime->hasFormat(itemsType)) {
        const QByteArray bytes = mime->data(itemsType);
        QJsonParseError error;
        const QJsonDocument json = QJsonDocument::fromJson(bytes, &error);
        // Data that is not JSON is read as plain text with one path per line.
        if (error.error != QJsonParseError::NoError) {
            for (const QString &line : QString::fromUtf8(bytes).split(QLatin1Char('\n')))
                addPath(paths, line);
        } else if (json.isArray()) {
            addArray(paths, json.array());
        } else if (json.isObject()) {
            const QJsonObject object = json.object();
            // Lists under all three keys are taken, then the object itself if it has a path. An
            // items list of a.wav and b.wav together with a path of a.wav gives a.wav, b.wav.
            for (const char *key : {"items", "paths", "files"})
                addArray(paths, object.value(QLatin1String(key)));
            addElement(paths, object);
        }
    }
    for (const QUrl &url : mime->urls()) {
        // Web addresses and other remote URLs are skipped, as they have no file path.
        if (url.isLocalFile())
            addPath(paths, url.toLocalFile());
    }
    return paths;
}

// Works out the frame and track a drop at this position would go to. The controller must exist
// when active is true; the callers have checked that.
void ClipArea::updateDropTarget(const QPointF &position, bool active)
{
    m_dropActive = active;
    if (active) {
        m_dropFrame = m_controller->snap(std::max<core::Frames>(0, frameAt(position.x())));
        // Starts from 0, meaning no audio track, so that a track from an earlier move does not
        // linger when the pointer is over another kind of row or over none.
        m_dropTrack = 0;
        const auto data = m_controller->snapshot();
        // Rows are looked up in scrolled content coordinates: y = 40.6 with a scroll of 100 gives
        // row position 140.
        const TrackLayout::Row *row =
            m_controller->layout().rowAt(int(std::floor(position.y() + m_controller->viewState().scrollY)));
        const model::Track *track = row && data ? data->track(row->track) : nullptr;
        if (track && track->kind == model::TrackKind::Audio)
            m_dropTrack = track->id;
    }
    update();
}

void ClipArea::dragEnterEvent(QDragEnterEvent *event)
{
    acceptDrag(event);
}

// Shared by enter and move, which works because QDragEnterEvent derives from QDragMoveEvent. The
// payload and the editable state are tested at each step, so a session that becomes locked during
// the drag refuses the next move.
void ClipArea::acceptDrag(QDragMoveEvent *event)
{
    if (m_controller && m_controller->isEditable() && !readDropPaths(event->mimeData()).isEmpty()) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
        updateDropTarget(event->position(), true);
        return;
    }
    event->ignore();
}

void ClipArea::dragMoveEvent(QDragMoveEvent *event)
{
    acceptDrag(event);
}

void ClipArea::dragLeaveEvent(QDragLeaveEvent *)
{
    m_dropActive = false;
    update();
}

void ClipArea::dropEvent(QDropEvent *event)
{
    const QStringList paths = readDropPaths(event->mimeData());
    // The checks are repeated because the session may have changed since the last move.
    if (paths.isEmpty() || !m_controller || !m_controller->isEditable()) {
        event->ignore();
        m_dropActive = false;
        update();
        return;
    }
    // Computes the target from the drop position itself instead of relying on the last move.
    // Clearing m_dropActive afterwards removes the marker but keeps m_dropFrame and m_dropTrack,
    // which insertFiles needs below.
    updateDropTarget(event->position(), true);
    m_dropActive = false;
    update();
    event->setDropAction(Qt::CopyAction);
    event->accept();
    m_controller->insertFiles(paths, m_dropTrack, m_dropFrame);
}

// Before matching a key against shortcuts, Qt offers it to the focused widget as ShortcutOverride.
// Accepting Escape here makes it arrive in keyPressEvent and cancel the drag, even if a shortcut
// uses the same key. Without a drag, Escape keeps its usual meaning.
bool ClipArea::event(QEvent *event)
{
    if (event->type() == QEvent::ShortcutOverride && m_drag.kind != DragKind::None
        && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

void ClipArea::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && m_drag.kind != DragKind::None) {
        cancelDrag();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

// The plain wheel zooms around the pointer, Ctrl scrolls vertically and Shift horizontally; Ctrl
// wins if both are held.
void ClipArea::wheelEvent(QWheelEvent *event)
{
    if (!m_controller || !m_controller->item()) {
        event->ignore();
        return;
    }
    const QPoint angle = event->angleDelta();
    // The horizontal angle stands in when there is no vertical one, as with a sideways wheel or
    // where the platform swaps the axes for a modifier.
    const int delta = angle.y() != 0 ? angle.y() : angle.x();
    if (delta == 0) {
        event->ignore();
        return;
    }
    event->accept();
    const ViewState &view = m_controller->viewState();
    // One wheel notch is 120. Ctrl then scrolls by 60 pixels and Shift by 80 pixels, converted to
    // frames because scrollX counts frames: 8000 at 100 frames per pixel. Zooming multiplies by
    // 0.8 per notch, so 100 becomes 80 one way and 125 the other.
    if (event->modifiers() & Qt::ControlModifier)
        m_controller->setScrollY(view.scrollY - delta / 2);
    else if (event->modifiers() & Qt::ShiftModifier)
        m_controller->setScrollX(view.scrollX - (double(delta) / 120.0) * 80.0 * view.framesPerPixel);
    else
        m_controller->setZoom(view.framesPerPixel * std::pow(0.8, double(delta) / 120.0), event->position().x());
}

void ClipArea::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_controller)
        m_controller->setViewSize(width(), height());
    invalidate();
}

// Builds the menu for empty timeline space and track rows. The frame is fixed when the menu opens,
// so the playhead goes to where the right click was, not to where the entry is chosen.
void ClipArea::fillTimelineMenu(QMenu *menu, core::Frames frame)
{
    QAction *paste = menu->addAction(tr("Paste Clips at Playhead"));
    paste->setObjectName(QStringLiteral("area.paste"));
    paste->setEnabled(m_controller->isEditable() && !m_controller->clipboard().isEmpty());
    connect(paste, &QAction::triggered, m_controller, &Controller::pasteClips);
    QAction *locate = menu->addAction(tr("Move Playhead Here"));
    locate->setObjectName(QStringLiteral("area.locate"));
    // The lambda holds a guarded pointer, because its context object is this widget and the
    // controller could be gone before the entry is triggered.
    const QPointer<Controller> controller = m_controller;
    connect(locate, &QAction::triggered, this, [controller, frame] {
        if (controller)
            controller->locate(frame);
    });
    // Ids for which the controller has no action are left out of the menu without a message.
    const auto addActions = [this](QMenu *to, std::initializer_list<const char *> ids) {
        for (const char *id : ids) {
            if (QAction *action = m_controller->action(QLatin1String(id)))
                to->addAction(action);
        }
    };
    menu->addSeparator();
    addCommandEntry(menu, "multitrack.insertFiles", QStringLiteral("area.insertFiles"), tr("Insert Files..."));
    addActions(menu, {"multitrack.addMarker"});
    QMenu *add = menu->addMenu(tr("Add Track"));
    add->setObjectName(QStringLiteral("area.addTrack"));
    addActions(add, {"multitrack.addMonoTrack", "multitrack.addStereoTrack", "multitrack.add51Track",
                     "multitrack.addMonoBus", "multitrack.addStereoBus", "multitrack.add51Bus"});
    menu->addSeparator();
    QMenu *ripple = menu->addMenu(tr("Ripple Delete"));
    ripple->setObjectName(QStringLiteral("area.rippleDelete"));
    addActions(ripple, {"multitrack.clip.rippleDeleteTime", "multitrack.clip.rippleDeleteTimeAll"});
    addCommandEntry(menu, "multitrack.mixdownTimeSelection", QStringLiteral("area.mixdownTimeSelection"),
                    tr("Mixdown Time Selection to New File"));
    addCommandEntry(menu, "multitrack.bounceTimeSelection", QStringLiteral("area.bounceTimeSelection"),
                    tr("Bounce Time Selection to New Track"));
}

void ClipArea::addCommandEntry(QMenu *menu, const char *commandId, const QString &objectName, const QString &text)
{
    // The menu bar's text of these commands ("Files...", "Time Selection") reads right only under
    // its submenu's title, which a menu of this style cannot show: the entry here is the menu's
    // own, saying the whole of what it does, and runs the command.
    QAction *command = m_controller->action(QLatin1String(commandId));
    // A command that does not exist gets no entry, so the menu can be shorter than the calls in
    // fillTimelineMenu suggest.
    if (!command)
        return;
    QAction *entry = menu->addAction(text);
    entry->setObjectName(objectName);
    // The key is shown; the command's own action keeps answering it.
    entry->setShortcut(command->shortcut());
    // Limits the key to the menu entry's own widget. With a wider context, two actions would claim
    // the same key, and Qt would report it as ambiguous and trigger neither.
    entry->setShortcutContext(Qt::WidgetShortcut);
    // Copied once; the entry does not follow later changes of the command, which is enough for a
    // menu built anew at each right click.
    entry->setEnabled(command->isEnabled());
    connect(entry, &QAction::triggered, command, &QAction::trigger);
}

// Fills a fresh menu according to the zone under the pointer, adjusting the active track or key
// selection first where the entries depend on it.
void ClipArea::contextMenuEvent(QContextMenuEvent *event)
{
    if (!m_controller || !m_controller->item())
        return;
    const QPointF point = event->pos();
    const HitResult hit = hitTest(point);
    QMenu menu(this);
    switch (hit.zone) {
    case HitZone::None:
    case HitZone::TrackRow:
        if (hit.track)
            if (model::SessionSelection *selection = m_controller->selection())
                selection->setActiveTrack(hit.track);
        fillTimelineMenu(&menu, m_controller->snap(frameAt(point.x())));
        break;
    case HitZone::FadeInHandle:
    case HitZone::FadeOutHandle:
        m_controller->fillFadeMenu(&menu, hit.clip, hit.zone == HitZone::FadeInHandle);
        break;
    case HitZone::CrossfadeHandle:
        m_controller->fillCrossfadeMenu(&menu, hit.crossfade);
        break;
    case HitZone::ClipKeyframe:
    case HitZone::LaneKeyframe:
        // A right click on an unselected key selects it alone, while one on a selected key keeps
        // the whole selection, so the menu can act on all of those keys.
        if (model::SessionSelection *selection = m_controller->selection()) {
            const model::KeyframeRef key{hit.envelope, hit.keyframeFrame};
            if (!selection->keyframes().contains(key))
                selection->setKeyframes({key});
        }
        m_controller->fillKeyframeMenu(&menu);
        break;
    case HitZone::LaneLine:
    case HitZone::LaneRow:
        m_controller->fillLaneMenu(&menu, hit.track, hit.lane);
        break;
    // Everything else belongs to a clip, including its envelope line, edges and gain line, and
    // shares the clip menu.
    default:
        m_controller->fillClipMenu(&menu, hit.clip);
        break;
    }
    // The fill functions may add nothing, and then no empty menu pops up.
    if (!menu.isEmpty())
        execMenu(&menu, event->globalPos());
}

} // namespace cv::ui::multitrack
