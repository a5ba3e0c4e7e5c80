// The waveform editor's commands: every command once, as one row of the command table (id,
// text, key, icon, menu place, handler, state rules) that the menus, the shortcut registry,
// the panels' buttons, the view's context menus and the state refresh all read.

#include "ui/editor/Actions.h"

#include "ui/editor/Hub.h"
#include "ui/editor/RulerTicks.h"
#include "ui/editor/Transport.h"
#include "ui/editor/WaveView.h"
#include "model/SessionSelection.h"
#include "model/WaveDocument.h"
#include "model/WaveSelection.h"
#include "services/Clipboards.h"
#include "services/EffectApplier.h"
#include "services/Session.h"
#include "services/SessionItem.h"
#include "services/WaveEditor.h"
#include "services/WaveItem.h"
#include "ui/kit/SharedNames.h"

#include <QAction>
#include <QKeySequence>

namespace cv::ui::editor {

// What the state rules read, computed afresh on every refresh.
struct CommandFacts {
    // At most one of these two pointers decides most rules: a wave item for the waveform commands,
    // a session item for the multitrack ones. Either can be null.
    services::WaveItem *item = nullptr;
    services::SessionItem *sessionItem = nullptr;
    bool editable = false;   // an item on which no operation runs
    qint64 length = 0;       // the item's document, busy or not
    bool selected = false;   // a time range of at least one frame
    bool spectral = false;   // a spectral region
    bool clipboardEmpty = true;
    // Counted from zero, while the menu texts and the keys count from one.
    int currentClipboard = 0;
    bool markerSelected = false;
    bool anyItem = false;
    bool clipsSelected = false;
    bool view = false;
    bool multitrack = false; // a multitrack view takes the commands: a session is active
    bool canPlay = false;
    bool canRecord = false;
    bool playing = false;
    bool recording = false;
    bool paused = false;
    bool looping = false;
    bool monitoring = false;
    bool playSelectionOnly = false;
    bool engine = false;
    // The navigation commands need at least 1 here. It is the transport's own length, separate
    // from the wave document's length above.
    qint64 transportLength = 0;

    // A pause is a fact of its own and is not part of this, so the rules for Stop and Pause test
    // it separately.
    bool active() const { return playing || recording; }
};

// The table is filled first, because connecting the triggers can already cause a refresh through
// watchView(). The last call then sets every command's first state, with the active item bound.
Actions::Actions(Hub *hub)
    : QObject(hub)
    , m_hub(hub)
{
    build();
    connectTriggers();
    bindItem();
    refresh();
}

Actions::~Actions() = default;

// Turns one row into a Command and adds it to the table. The callers write their rules on
// CommandFacts, while the table evaluates rules on a CommandContext, so both rules are wrapped on
// the way.
QAction *Actions::addAction(const QString &menu, const QString &submenu, const char *id, const QString &text,
                            const QString &key, const std::function<void()> &handler, const QString &icon,
                            Rule enabled, Rule checked, bool actsInToolWindows)
{
    // A missing rule has to stay an empty function. Wrapped, it would look like a rule to the
    // table, and calling it would throw std::bad_function_call.
    const auto onFacts = [](Rule rule) -> std::function<bool(const CommandContext &)> {
        if (!rule)
            return {};
        // The facts read here are those refresh() has put into the context, so a rule works only
        // on a context prepared that way.
        return [rule = std::move(rule)](const CommandContext &context) { return rule(context.facts<CommandFacts>()); };
    };
    Command command;
    command.id = QLatin1String(id);
    command.text = text;
    // Keys are written as users read them, in the native form.
    command.key = QKeySequence(key, QKeySequence::NativeText);
    command.menu = menu;
    command.submenu = submenu;
    command.handler = handler;
    command.enabledWhen = onFacts(std::move(enabled));
    command.checkedWhen = onFacts(std::move(checked));
    command.icon = icon;
    command.actsInToolWindows = actsInToolWindows;
    return m_table.add(command);
}

void Actions::addSeparator(const QString &menu, const QString &submenu)
{
    m_table.add(Command::separator(menu, false, submenu));
}

// Rows enter the table in the order of these calls and of the calls inside them, separators
// included. Moving a row moves it relative to its neighbours and separators.
void Actions::build()
{
    buildEdit();
    buildTransport();
    buildView();
}

void Actions::buildEdit()
{
    using F = CommandFacts;
    const QString none;
    // A row straight in the Edit menu, with no submenu and no check mark. An empty key string
    // gives a command without a shortcut.
    const auto edit = [this](const char *id, const QString &text, const char *key, std::function<void()> handler,
                             const char *icon, Rule enabled) {
        addAction(editMenu, QString(), id, text, QLatin1String(key), handler, QLatin1String(icon), std::move(enabled));
    };
    // editable is false without a wave item and while an operation runs on it, so these three
    // rules need no test of their own for either.
    const auto editableSelected = [](const F &f) { return f.editable && f.selected; };
    const auto editableWithAudio = [](const F &f) { return f.editable && f.length > 0; };
    const auto editableWithClipboard = [](const F &f) { return f.editable && !f.clipboardEmpty; };
    // Makes a handler from a WaveEditor method that takes only the item. Both the editor and the
    // item are looked up when the command fires, not here, so the handler follows the active item.
    const auto wave = [this](services::OpResult (services::WaveEditor::*call)(services::WaveItem *)) {
        return [this, call] { reportResult((waveEditor()->*call)(item())); };
    };

    // With a multitrack view the command is on whatever is selected. For a waveform it needs an
    // idle file and a range of at least one frame.
    edit("editor.cut", tr("Cu&t"), "Ctrl+X", [this] { cut(); }, "",
         [](const F &f) { return f.multitrack || (f.editable && f.selected); });
    // Copying asks for audio but not for a selection, unlike Cut.
    edit("editor.copy", tr("&Copy"), "Ctrl+C", [this] { copy(); }, "copy",
         [](const F &f) { return f.multitrack || (f.editable && f.length > 0); });
    edit("editor.copyToNew", tr("Copy to &New"), "", [this] {
        reportResult(waveEditor()->copyToNew(item()));
    }, "", editableWithAudio);
    edit("editor.paste", tr("&Paste"), "Ctrl+V", [this] { paste(); }, "paste",
         [](const F &f) { return f.multitrack || (f.editable && !f.clipboardEmpty); });
    // The only paste command that needs no open item: it depends on the clipboard alone.
    edit("editor.pasteToNew", tr("Paste to Ne&w"), "Ctrl+Alt+V", [this] {
        reportResult(waveEditor()->pasteToNew());
    }, "", [](const F &f) { return !f.clipboardEmpty; });
    edit("editor.mixPaste", tr("&Mix Paste..."), "Ctrl+Shift+V", [this] { mixPaste(); }, "", editableWithClipboard);
    // Selected clips turn this on by themselves, so it also works when a session is active but no
    // multitrack view takes the commands.
    edit("editor.delete", tr("&Delete"), "Delete", [this] { deleteSelection(); }, "trash", [](const F &f) {
        return f.multitrack || (f.editable && f.selected) || f.clipsSelected;
    });
    edit("editor.crop", tr("C&rop"), "Ctrl+T", wave(&services::WaveEditor::crop), "crop", editableSelected);
    addSeparator(editMenu, none);

    const QString clipboards = tr("Set Current Clipboard");
    static const char *const clipboardIds[] = {"editor.clipboard1", "editor.clipboard2", "editor.clipboard3",
                                               "editor.clipboard4", "editor.clipboard5"};
    // Ctrl+1 to Ctrl+5 choose the clipboards with index 0 to 4. For n = 3 the id is
    // clipboardIds[2], the handler sets index 2 and the row is checked while currentClipboard is
    // 2.
    for (int n = 1; n <= 5; ++n)
        addAction(editMenu, clipboards, clipboardIds[n - 1], tr("Clipboard &%1").arg(n), QStringLiteral("Ctrl+%1").arg(n),
                  [this, n] {
                      m_hub->services().session->clipboards()->setCurrent(n - 1);
                      refresh(); // the current one again keeps its check mark
                  },
                  {}, {}, [n](const F &f) { return f.currentClipboard == n - 1; });
    addSeparator(editMenu, none);

    // Tests the length and not editable, since selecting changes no audio: it stays on while an
    // operation runs on the file.
    edit("editor.selectAll", tr("Select &All"), "Ctrl+A", [this] { selectAll(); }, "",
         [](const F &f) { return f.multitrack || f.length > 0; });
    edit("editor.deselect", tr("D&eselect All"), "Ctrl+Shift+A", [this] { deselectAll(); }, "",
         [](const F &f) { return f.multitrack || f.spectral || f.selected; });
    // The rule looks at the document only, so the handler has to allow for there being no view.
    edit("editor.selectVisible", tr("Select Current &View Time"), "", [this] {
        if (WaveView *view = m_hub->view())
            view->selectVisibleRange();
    }, "", [](const F &f) { return f.length > 0; });

    const QString zeroCrossings = tr("Zero Crossings");
    // The submenu title is captured by reference, which holds because this helper runs only inside
    // this function. The handler it stores outlives the function and so takes the mode by value.
    const auto zero = [this, &zeroCrossings](const char *id, const QString &text, int mode) {
        addAction(editMenu, zeroCrossings, id, text, QString(),
                  [this, mode] {
                      if (WaveView *view = m_hub->view())
                          view->adjustSelectionToZeroCrossings(mode);
                  },
                  {}, [](const F &f) { return f.selected; });
    };
    // The last number is the mode handed to the view unchanged, so the numbers and the texts have
    // to agree with what the view does for each.
    zero("editor.zeroCrossing.inward", tr("Adjust Selection &Inward"), 0);
    zero("editor.zeroCrossing.outward", tr("Adjust Selection &Outward"), 1);
    zero("editor.zeroCrossing.left", tr("Adjust Selection to the &Left"), 2);
    zero("editor.zeroCrossing.right", tr("Adjust Selection to the &Right"), 3);
    addSeparator(editMenu, none);

    edit("editor.silence", tr("&Silence"), "", wave(&services::WaveEditor::silence), "mute", editableSelected);
    // Needs no selection and no audio, so it also works on an empty file. Silence above overwrites
    // a range and needs one.
    edit("editor.insertSilence", tr("&Insert Silence..."), "", [this] { insertSilence(); }, "",
         [](const F &f) { return f.editable; });
    edit("editor.reverse", tr("Re&verse"), "", wave(&services::WaveEditor::reverse), "", editableWithAudio);
    edit("editor.invert", tr("In&vert Polarity"), "", wave(&services::WaveEditor::invert), "phase-invert",
         editableWithAudio);
    // Needs a spectral region, and a time range alone does not turn it on. reportStart() gets what
    // the call returns at once; the end of an operation arrives through operationFinished,
    // connected in connectTriggers().
    edit("editor.autoHeal", tr("Auto &Heal Selection"), "Ctrl+U", [this] {
        reportStart(waveEditor()->autoHeal(item()));
    }, "", [](const F &f) { return f.editable && f.spectral; });
    edit("editor.captureNoisePrint", tr("Capture &Noise Print"), "Shift+P", [this] {
        reportStart(m_hub->services().session->effectApplier()->captureNoisePrint(item()));
    }, "noise-reduction", editableSelected);
    // openDialog is an optional callback. Without one the command does nothing.
    edit("editor.noiseReduction", tr("Noise Reduction (process)..."), "Ctrl+Shift+P", [this] {
        if (m_hub->services().openDialog)
            m_hub->services().openDialog(QStringLiteral("effect:noiseReduction"));
    }, "", editableWithAudio);
    edit("editor.convertSampleType", tr("Convert Sample T&ype..."), "", [this] { convertSampleType(); }, "",
         [](const F &f) { return f.editable; });
    addSeparator(editMenu, none);

    const QString marker = tr("Marker");
    // Marker commands share the submenu title by reference, so this helper too may be used only
    // while buildEdit() runs.
    const auto markerRow = [this, &marker](const char *id, const QString &text, const char *key, const char *icon,
                                           std::function<void()> handler, Rule enabled) {
        addAction(editMenu, marker, id, text, QLatin1String(key), handler, QLatin1String(icon), std::move(enabled));
    };
    // A marker written while an operation runs on the file would make that operation drop its
    // result, so a busy file takes no marker edit.
    markerRow("editor.marker.addCue", tr("Add &Cue Marker"), "M", "marker", [this] { addMarker(false); },
              [](const F &f) { return f.item ? f.editable && f.length > 0 : f.sessionItem != nullptr; });
    // Works on a wave file only: editable is false when a session is active, whereas a cue marker
    // can also be added to a session.
    markerRow("editor.marker.addRange", tr("Add &Range Marker from Selection"), "", "marker-range",
              [this] { addMarker(true); }, [](const F &f) { return f.editable && f.selected; });
    // The selected marker belongs to the view, so this and Delete are off for a file that has no
    // view, even if it has markers.
    markerRow("editor.marker.rename", tr("Re&name Selected Marker"), "", "", [this] { renameMarker(); },
              [](const F &f) { return f.editable && f.markerSelected; });
    markerRow("editor.marker.delete", tr("&Delete Selected Marker"), "", "", [this] { deleteMarker(); },
              [](const F &f) { return f.editable && f.markerSelected; });

    // tool points to the shared tool name, which the loop reads when it builds the row. text is
    // the untranslated source string: QT_TR_NOOP only marks it for the translators, and tr()
    // translates it in the loop.
    struct Tool {
        const char *id;
        const QString *tool;
        const char *text;
        const char *key;
    };
    static const Tool tools[] = {
        {"editor.tool.timeSelection", &timeSelectionTool, QT_TR_NOOP("&Time Selection Tool"), "T"},
        {"editor.tool.marquee", &marqueeTool, QT_TR_NOOP("&Marquee Selection Tool"), "E"},
        {"editor.tool.lasso", &lassoTool, QT_TR_NOOP("&Lasso Selection Tool"), "D"},
        {"editor.tool.move", &moveTool, QT_TR_NOOP("Mo&ve Tool"), "V"},
        {"editor.tool.razor", &razorTool, QT_TR_NOOP("&Razor Tool"), "R"},
        {"editor.tool.slip", &slipTool, QT_TR_NOOP("&Slip Tool"), "Y"},
        {"editor.tool.hand", &handTool, QT_TR_NOOP("&Hand Tool"), "H"},
        {"editor.tool.zoom", &zoomTool, QT_TR_NOOP("&Zoom Tool"), "Z"},
    };
    const QString toolsMenu = tr("Tools");
    for (const Tool &tool : tools) {
        // Copied so that the handler and the check rule each own the name after the loop has moved
        // on. It also gives the icon its name.
        const QString toolId = *tool.tool;
        // The check rule asks the hub directly and ignores the facts. Exactly the row whose name
        // equals the hub's current tool is checked.
        QAction *action = addAction(editMenu, toolsMenu, tool.id, tr(tool.text), QLatin1String(tool.key),
                                    [this, toolId] {
                                        m_hub->setTool(toolId);
                                        // Choosing the current tool again changes nothing in the
                                        // hub, but the click can still flip the check mark. The
                                        // refresh puts it back.
                                        refresh();
                                    },
                                    QStringLiteral("tool-") + toolId, {},
                                    [this, toolId](const F &) { return m_hub->toolId() == toolId; });
        // Lets code that holds only the action find out which tool it stands for.
        action->setProperty("toolId", toolId);
    }
}

void Actions::buildTransport()
{
    using F = CommandFacts;
    const QString transport = tr("Transport");
    // The handlers below keep this pointer for as long as they exist, so the hub must keep the
    // same transport for the life of these actions.
    Transport *t = m_hub->transport();
    // The keys that start and stop playback and recording act from an effect's window too, so
    // the user hears the effect while editing it; the others (shuttle letters, Home, End) are
    // the window's controls' there.
    const auto rows = [this, &transport](bool actsInToolWindows) {
        // A helper that makes helpers: the outer call fixes whether the rows act in tool windows,
        // the inner one adds a row. The submenu title is held by reference, so neither may outlive
        // this function.
        return [this, &transport, actsInToolWindows](const char *id, const QString &text, const char *key,
                                                     const char *icon, std::function<void()> handler, Rule enabled,
                                                     Rule checked = {}) {
            addAction(editMenu, transport, id, text, QLatin1String(key), handler, QLatin1String(icon),
                      std::move(enabled), std::move(checked), actsInToolWindows);
        };
    };
    const auto row = rows(false);
    const auto heard = rows(true);
    // Nothing open, nothing to play, pause or stop, whatever state the engine's transport was
    // left in by the item closed last.
    const auto playable = [](const F &f) { return f.anyItem && (f.canPlay || f.active()); };
    // Moving the position is allowed during playback but not during recording, and needs a length
    // of at least 1.
    const auto navigable = [](const F &f) { return f.anyItem && f.transportLength >= 1 && !f.recording; };

    // One command both starts and stops, so its rule holds while something runs even when canPlay
    // is false.
    heard("editor.transport.playStop", tr("&Play / Stop"), "Space", "", [t] { t->togglePlay(); }, playable);
    heard("editor.transport.playFromSelection", tr("Play from the Start of the &Selection"), "Shift+Space", "",
          [t] { t->playFromSelectionStart(); }, playable);
    // Goes off as soon as playback or recording runs, unlike the combined command above.
    heard("editor.transport.play", tr("Pla&y"), "", "play", [t] { t->play(); },
          [](const F &f) { return f.canPlay && !f.active(); });
    // A paused transport is not active, so the pause is tested too. Otherwise Stop would be off
    // exactly when a pause should be ended.
    heard("editor.transport.stop", tr("S&top"), "", "stop", [t] { t->stop(); },
          [](const F &f) { return f.anyItem && (f.active() || f.paused); });
    // Stays on during a pause so that the same command can be given again. While recording runs
    // without a pause it is off.
    heard("editor.transport.pause", tr("Pa&use"), "Ctrl+Space", "pause", [t] { t->pause(); },
          [](const F &f) { return f.anyItem && ((f.playing && !f.recording) || f.paused); });
    heard("editor.transport.record", tr("&Record"), "Shift+R", "record", [t] { t->toggleRecord(); },
          [](const F &f) { return f.canRecord; }, [](const F &f) { return f.recording; });
    // The handlers of the switches read the present state when they fire and set its opposite. The
    // check mark follows from the transport afterwards, so it shows what the transport reports and
    // not what was clicked.
    row("editor.transport.loop", tr("&Loop Playback"), "Ctrl+L", "loop", [t] { t->setLoop(!t->isLooping()); },
        [](const F &f) { return f.anyItem; }, [](const F &f) { return f.looping; });
    row("editor.transport.playSelectionOnly", tr("Play the Selection &Only"), "", "play-selection",
        [t] { t->setPlaySelectionOnly(!t->playSelectionOnly()); }, [](const F &f) { return f.anyItem; },
        [](const F &f) { return f.playSelectionOnly; });
    // Needs an audio engine as well as an open item; the loop and selection switches above are
    // only settings and do without the engine.
    row("editor.transport.monitorInput", tr("&Monitor Input Level"), "", "microphone",
        [t] { t->setInputMonitoring(!t->isMonitoring()); }, [](const F &f) { return f.engine && f.anyItem; },
        [](const F &f) { return f.monitoring; });
    addSeparator(editMenu, transport);
    const auto canPlay = [](const F &f) { return f.canPlay; };
    row("editor.transport.shuttleReverse", tr("Shuttle Re&verse"), "J", "", [t] { t->shuttleReverse(); }, canPlay);
    row("editor.transport.shuttleStop", tr("Shuttle Stop"), "K", "", [t] { t->shuttleStop(); }, canPlay);
    row("editor.transport.shuttleForward", tr("Shuttle &Forward"), "L", "", [t] { t->shuttleForward(); }, canPlay);
    // Rewind and fast forward are the same step with opposite signs.
    row("editor.transport.rewind", tr("Re&wind"), "", "rewind", [t] { t->stepBy(-1.0); }, navigable);
    row("editor.transport.fastForward", tr("Fast F&orward"), "", "fast-forward", [t] { t->stepBy(1.0); },
        navigable);
    addSeparator(editMenu, transport);
    // The position moves first and the follow-up comes after it, since the follow-up deals with
    // where the transport now is. The argument says what kind of place was reached.
    row("editor.transport.goToStart", tr("Go to Star&t"), "Home", "skip-start", [this, t] {
        t->goToStart();
        locateFollowUp(LocatedTo::Start);
    }, navigable);
    row("editor.transport.goToEnd", tr("Go to &End"), "End", "skip-end", [this, t] {
        t->goToEnd();
        locateFollowUp(LocatedTo::End);
    }, navigable);
    row("editor.transport.previousMarker", tr("Go to Pre&vious Marker"), "", "chevron-left", [this, t] {
        t->previousMarker();
        locateFollowUp(LocatedTo::Marker);
    }, navigable);
    row("editor.transport.nextMarker", tr("Go to &Next Marker"), "", "chevron-right", [this, t] {
        t->nextMarker();
        locateFollowUp(LocatedTo::Marker);
    }, navigable);
}

void Actions::buildView()
{
    using F = CommandFacts;
    const QString none;
    // Makes a handler from a WaveView method. The view is looked up on each trigger because it can
    // be made or closed while the commands live on, and with no view the handler does nothing.
    const auto viewSlot = [this](void (WaveView::*slot)()) {
        return [this, slot] {
            if (WaveView *view = m_hub->view())
                (view->*slot)();
        };
    };
    // Adds a zoom command that can serve two kinds of view. member is the multitrack counterpart
    // of the waveform slot, or null when the command has none.
    const auto zoom = [this, viewSlot](const char *id, const QString &text, const char *key, const char *icon,
                                       void (WaveView::*slot)(), void (ViewCommands::*member)(),
                                       Rule enabled) {
        const auto waveform = viewSlot(slot);
        std::function<void()> handler = waveform;
        // The multitrack view is tried first. Only when runOnMultitrack() returns false does the
        // waveform view get the command, so one key press zooms one view.
        if (member)
            handler = [this, waveform, member] {
                if (!runOnMultitrack(member))
                    waveform();
            };
        addAction(viewMenu, QString(), id, text, QLatin1String(key), handler, QLatin1String(icon), std::move(enabled));
    };
    // Audio alone is not enough, because a file can be open without a view to zoom.
    const auto shown = [](const F &f) { return f.length > 0 && f.view; };
    const auto orMultitrack = [shown](const F &f) { return f.multitrack || shown(f); };
    zoom("editor.zoomInTime", tr("Zoom &In (Time)"), "=", "zoom-in-time", &WaveView::zoomIn, &ViewCommands::zoomIn,
         orMultitrack);
    zoom("editor.zoomOutTime", tr("Zoom &Out (Time)"), "-", "zoom-out-time", &WaveView::zoomOut,
         &ViewCommands::zoomOut, orMultitrack);
    zoom("editor.zoomFull", tr("Zoom Out &Full"), "\\", "zoom-full", &WaveView::zoomFull, &ViewCommands::zoomFull,
         orMultitrack);
    // Zooming a waveform to the selection needs a range, but the multitrack command stays on
    // without one.
    zoom("editor.zoomSelection", tr("Zoom to &Selection"), "", "zoom-selection", &WaveView::zoomToSelection,
         &ViewCommands::zoomToSelection, [](const F &f) { return f.multitrack || (f.selected && f.view); });
    // This and the commands below pass a null member, so their rule leaves out the multitrack
    // case: turning them on there would have no effect on the session.
    zoom("editor.zoomInPoint", tr("Zoom In at I&n Point"), "", "chevron-left", &WaveView::zoomInAtInPoint, nullptr,
         shown);
    // Both point commands zoom in: one at the selection's start, one at its end.
    zoom("editor.zoomOutPoint", tr("Zoom In at Ou&t Point"), "", "chevron-right", &WaveView::zoomInAtOutPoint,
         nullptr, shown);
    zoom("editor.zoomInAmplitude", tr("Zoom In (&Amplitude)"), "Alt+=", "zoom-in-amp", &WaveView::zoomInAmplitude,
         nullptr, shown);
    zoom("editor.zoomOutAmplitude", tr("Zoom Out (A&mplitude)"), "Alt+-", "zoom-out-amp",
         &WaveView::zoomOutAmplitude, nullptr, shown);
    zoom("editor.zoomResetAmplitude", tr("&Reset Amplitude Zoom"), "", "zoom-100", &WaveView::resetAmplitudeZoom,
         nullptr, shown);
    addSeparator(viewMenu, none);
    // No refresh is needed in the handler, since the hub's spectralVisibleChanged is connected to
    // it. The check mark comes from the hub.
    addAction(viewMenu, none, "editor.spectral", tr("Spectral Frequency &Display"), QStringLiteral("Shift+D"),
              [this] { m_hub->setSpectralVisible(!m_hub->spectralVisible()); }, QStringLiteral("spectral"), {},
              [this](const F &) { return m_hub->spectralVisible(); });
    // Only display settings change, so neither an idle file nor any audio is required, just a file
    // with a view.
    addAction(viewMenu, none, "editor.spectralSettings", tr("Spectral Display Settin&gs..."), QString(),
              [this] { showSpectralSettings(); }, QStringLiteral("settings"), [](const F &f) { return f.item && f.view; });
    addSeparator(viewMenu, none);

    const QString timeDisplay = tr("Time Display");
    // One index ties together the command id, the name shown and the format set in the hub, so
    // these have to keep the same order. The temporary Latin-1 bytes live until the end of the
    // whole call, long enough for addAction() to read the id.
    for (int index = 0; index < timeFormatCommandIds().size(); ++index)
        addAction(viewMenu, timeDisplay, timeFormatCommandIds()[index].toLatin1().constData(), timeFormatName(index),
                  QString(),
                  [this, index] {
                      m_hub->setTimeFormat(index);
                      refresh();
                  },
                  {}, {}, [this, index](const F &) { return m_hub->timeFormat() == index; });

    const QString ampRuler = tr("Amplitude Ruler");
    // As with the tools, the text is stored untranslated and goes through tr() when its row is
    // built.
    struct Scale {
        AmplitudeScale scale;
        const char *id;
        const char *text;
    };
    static const Scale scales[] = {{AmplitudeScale::Decibels, "editor.ampScale.decibels", QT_TR_NOOP("&Decibels")},
                                   {AmplitudeScale::Percent, "editor.ampScale.percent", QT_TR_NOOP("&Percent")},
                                   {AmplitudeScale::SampleValues, "editor.ampScale.sampleValues",
                                    QT_TR_NOOP("&Sample Values")},
                                   {AmplitudeScale::Normalized, "editor.ampScale.normalized",
                                    QT_TR_NOOP("&Normalized Values")}};
    for (const Scale &row : scales) {
        // The handler and the check rule take the value itself, so they do not depend on the row
        // after the loop.
        const AmplitudeScale scale = row.scale;
        QAction *action = addAction(viewMenu, ampRuler, row.id, tr(row.text), QString(),
                                    [this, scale] {
                                        m_hub->setAmpScale(scale);
                                        refresh();
                                    },
                                    {}, [](const F &f) { return f.item != nullptr; },
                                    [this, scale](const F &) { return m_hub->ampScale() == scale; });
        // Stored as a plain int, so a reader of the property has to convert it back to the enum.
        action->setProperty("ampScale", int(scale));
    }

    const QString snapping = tr("Snapping");
    // The main switch for snapping. The targets below are separate settings, and they can be
    // changed while it is off.
    addAction(viewMenu, snapping, "editor.snap", tr("&Enabled"), QString(),
              [this] { m_hub->setSnapEnabled(!m_hub->snapEnabled()); }, QStringLiteral("snap"), {},
              [this](const F &) { return m_hub->snapEnabled(); });
    addSeparator(viewMenu, snapping);
    // byDefault is the state of a target whose setting has not been stored yet.
    struct Target {
        const char *id;
        const char *text;
        const char *key;
        bool byDefault;
    };
    static const Target targets[] = {
        {"editor.snap.markers", QT_TR_NOOP("Snap to &Markers"), setting::snapMarkers, true},
        {"editor.snap.ruler", QT_TR_NOOP("Snap to &Ruler"), setting::snapRuler, false},
        {"editor.snap.zeroCrossings", QT_TR_NOOP("Snap to &Zero Crossings"), setting::snapZeroCrossings, false},
        {"editor.snap.frames", QT_TR_NOOP("Snap to &Frames"), setting::snapFrames, true},
    };
    for (const Target &target : targets) {
        // The toggle and the check rule get the same default. If they differed, the first click on
        // an unset target could set the state already shown. The row is captured by value, so each
        // closure has its own copy.
        QAction *action = addAction(viewMenu, snapping, target.id, tr(target.text), QString(),
                                    [this, target] { toggleBoolSetting(target.key, target.byDefault); }, {}, {},
                                    [this, target](const F &) { return m_hub->boolSetting(target.key, target.byDefault); });
        // Key and default are attached together, so code holding only the action can read the
        // setting in the same way as the rule does.
        action->setProperty("prefKey", QByteArray(target.key));
        action->setProperty("prefDefault", target.byDefault);
    }

    // These rows go to the Effects menu, although they are built with the view commands. They need
    // an idle file but no audio, so they can fill an empty one.
    const QString generateMenu = tr("Generate");
    const auto editable = [](const F &f) { return f.editable; };
    addAction(effectsMenu, generateMenu, "editor.generate.silence", tr("&Silence..."), QString(), [this] { generate(Generated::Silence); },
              {}, editable);
    addAction(effectsMenu, generateMenu, "editor.generate.tones", tr("&Tones..."), QString(), [this] { generate(Generated::Tones); }, {},
              editable);
    addAction(effectsMenu, generateMenu, "editor.generate.noise", tr("&Noise..."), QString(), [this] { generate(Generated::Noise); }, {},
              editable);
}

// State refresh -------------------------------------------------------------------------

void Actions::connectTriggers()
{
    services::Session *session = m_hub->services().session;
    // The new item is bound before the refresh, so that a change following right after it is
    // already heard.
    connect(session, &services::Session::activeItemChanged, this, [this] {
        bindItem();
        refresh();
    });
    // Reports the end of every operation and job of the session, whoever started it.
    connect(session, &services::Session::operationFinished, this,
            [this](int, const services::OpResult &result) {
                // A failure without a message shows nothing. The refresh follows either way,
                // because the end of an operation can make the file editable again.
                if (!result.ok && !result.message.isEmpty())
                    m_hub->showMessage(result.message);
                refresh();
            });
    // Both signals matter: one for content, which decides whether pasting is possible, and one for
    // which clipboard is checked.
    connect(session->clipboards(), &services::Clipboards::changed, this, &Actions::refresh);
    connect(session->clipboards(), &services::Clipboards::currentChanged, this, &Actions::refresh);
    connect(m_hub->transport(), &Transport::changed, this, &Actions::refresh);
    connect(m_hub, &Hub::toolChanged, this, &Actions::refresh);
    connect(m_hub, &Hub::timeFormatChanged, this, &Actions::refresh);
    connect(m_hub, &Hub::snapChanged, this, &Actions::refresh);
    connect(m_hub, &Hub::spectralVisibleChanged, this, &Actions::refresh);
    connect(m_hub, &Hub::ampScaleChanged, this, &Actions::refresh);
    // Picks up a view that exists already. For a later one watchView() has to be called again.
    watchView(m_hub->view());
}

void Actions::watchView(WaveView *view)
{
    // Repeated calls with the same view do nothing, so its signal is never connected twice.
    if (view == m_watchedView)
        return;
    // Removes every connection from the old view to this object, so a marker selected there no
    // longer causes a refresh.
    if (m_watchedView)
        disconnect(m_watchedView, nullptr, this, nullptr);
    m_watchedView = view;
    if (view)
        connect(view, &WaveView::selectedMarkerChanged, this, &Actions::refresh);
    // The zoom commands act on the view: a view made after the file was opened (or closed
    // while it stays open) changes what they may do without any other change to refresh on.
    refresh();
}

// Moves the connections from the item bound before to the one active now. It refreshes nothing
// itself, so callers follow it with refresh().
void Actions::bindItem()
{
    if (m_boundItem) {
        // The document and the selection are separate senders, so disconnecting the item does not
        // cover them. Left connected, they would go on causing refreshes for an item that is no
        // longer active.
        disconnect(m_boundItem, nullptr, this, nullptr);
        disconnect(m_boundItem->document(), nullptr, this, nullptr);
        disconnect(m_boundItem->selection(), nullptr, this, nullptr);
    }
    if (m_boundSessionSelection)
        disconnect(m_boundSessionSelection, nullptr, this, nullptr);
    services::Session *session = m_hub->services().session;
    m_boundItem = session->activeWaveItem();
    m_boundSessionSelection = nullptr;
    // A wave item takes precedence, and a session is looked at only without one. Busy state,
    // document and selection are what the waveform rules read, so each is watched.
    if (m_boundItem) {
        connect(m_boundItem, &services::OpenItem::busyChanged, this, &Actions::refresh);
        connect(m_boundItem->document(), &model::WaveDocument::changed, this, &Actions::refresh);
        connect(m_boundItem->selection(), &model::WaveSelection::changed, this, &Actions::refresh);
    } else if (services::SessionItem *sessionItem = session->activeSessionItem()) {
        // For a session only the clip selection is watched here, which the rule for Delete reads.
        m_boundSessionSelection = sessionItem->selection();
        connect(m_boundSessionSelection, &model::SessionSelection::clipsChanged, this, &Actions::refresh);
    }
}

// Null when no session item is active, even if a multitrack view still exists. That keeps its
// commands from acting while a wave file is in front.
ViewCommands *Actions::multitrackView() const
{
    services::Session *session = m_hub->services().session;
    return session->activeSessionItem() ? viewCommands(session) : nullptr;
}

// Gathers everything the rules read in one pass, so all commands of a refresh are judged on the
// same state. What is not set here keeps the defaults of the struct, as the waveform facts do when
// no wave item is active.
CommandFacts Actions::facts(const CommandContext &context) const
{
    CommandFacts f;
    services::Session *session = context.session;
    f.item = context.wave;
    f.sessionItem = context.multitrack;
    // Busy means not editable, but length and selection are still filled in below. That is why
    // Select All and zooming keep working during an operation.
    f.editable = f.item && context.idle;
    if (f.item) {
        const model::WaveSelectionState &selection = f.item->selection()->state();
        f.length = f.item->document()->length();
        // A cursor without a range has length 0 and counts as nothing selected; one frame is
        // enough.
        f.selected = selection.range.length > 0;
        f.spectral = selection.spectralMode != model::SpectralMode::None;
    }
    f.clipboardEmpty = session->clipboards()->isEmpty(-1);
    f.currentClipboard = session->clipboards()->current();
    WaveView *view = m_hub->view();
    f.view = view != nullptr;
    // A marker id of 0 stands for no marker selected.
    f.markerSelected = f.item && view && view->selectedMarker() != 0;
    // True for either kind of item, while f.item is set for a wave file only. The transport rules
    // use it because they serve both.
    f.anyItem = context.item != nullptr;
    f.clipsSelected = f.sessionItem && !f.sessionItem->selection()->clips().isEmpty();
    f.multitrack = multitrackView() != nullptr;
    const Transport *t = m_hub->transport();
    f.canPlay = t->canPlay();
    f.canRecord = t->canRecord();
    f.playing = t->isPlaying();
    f.recording = t->isRecording();
    f.paused = t->isPaused();
    f.looping = t->isLooping();
    f.monitoring = t->isMonitoring();
    f.playSelectionOnly = t->playSelectionOnly();
    f.engine = t->hasEngine();
    f.transportLength = t->length();
    return f;
}

// Brings every command's enabled and checked state up to date. It is the common slot of all the
// triggers, so it may run often and keeps nothing between calls.
void Actions::refresh()
{
    CommandContext context = CommandContext::of(m_hub->services().session);
    // The facts have to be in the context before the table is refreshed, because the wrapped rules
    // read them from there. They are computed from the same context, so item and idle state agree.
    context.module = facts(context);
    m_table.refresh(context);
    // Record off for want of an input says why where the user looks for it: its tooltip and
    // the status bar.
    if (QAction *record = m_table.action(QStringLiteral("editor.transport.record")))
        record->setStatusTip(m_hub->transport()->recordProblem());
}

} // namespace cv::ui::editor
