#pragma once

#include "ui/editor/ViewCommands.h"
#include "ui/panels/framework/Command.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

namespace cv::model {
class SessionSelection;
}

namespace cv::services {
struct OpResult;
class WaveEditor;
class WaveItem;
}

namespace cv::ui::editor {

class Hub;
class SpectralSettingsPopup;
class WaveView;
struct CommandFacts;

// The waveform editor's commands: one fixed set of rows of the framework's command table,
// built once per hub in a fixed order, each an id (its action's object name), a text, a
// default key, an icon, a menu place, a handler and its state rules. The shell's menus and
// shortcut registry, the editor's panels and the view's context menus all take the actions
// from here by id; refresh recomputes every enabled and checked state from the services
// Session, the clipboards, the transport and the hub, and runs whenever one of them
// announces a change.
//
// Main thread only.
class Actions : public QObject
{
    Q_OBJECT
public:
    // The hub is also the parent; it must be attached (it has its transport).
    explicit Actions(Hub *hub);
    ~Actions() override;

    // Null for an id that is not one of the editor's commands.
    QAction *action(const QString &id) const { return m_table.action(id); }
    QList<QAction *> actionList() const { return m_table.rowActions(); }
    QList<MenuEntry> menuEntries() const { return m_table.menuEntries(); }

    // Follows a view's selected marker (the marker commands' state depends on it).
    void watchView(WaveView *view);

    // The edit commands as their rows run them: on the multitrack view while a session is
    // active and the shell registered one, else on the active file (the services refuse
    // what the file's state does not allow). The waveform view's own view commands.
    void cut();
    void copy();
    void paste();
    void deleteSelection();
    void selectAll();
    void deselectAll();
    // A cue marker at the playhead, or with `range` a range marker over the selection.
    void addMarker(bool range);

public slots:
    void refresh();

private:
    using Rule = std::function<bool(const CommandFacts &)>;

    void build();
    void buildEdit();
    void buildTransport();
    void buildView();
    // One row with its state rules: enabled (none: stays enabled) and checked (none: not
    // checked by a rule), its key acting in tool windows too when asked.
    QAction *addAction(const QString &menu, const QString &submenu, const char *id, const QString &text,
                       const QString &key, const std::function<void()> &handler, const QString &icon = {},
                       Rule enabled = {}, Rule checked = {}, bool actsInToolWindows = false);
    void addSeparator(const QString &menu, const QString &submenu);
    void connectTriggers();
    void bindItem();
    CommandFacts facts(const CommandContext &context) const;
    // The multitrack view while a session item is active and the shell registered one; null otherwise.
    ViewCommands *multitrackView() const;

    // Handlers.
    void reportResult(const services::OpResult &result);
    void reportStart(int id);
    // Runs the command on the multitrack view; false when there is none to run it.
    bool runOnMultitrack(void (ViewCommands::*command)());
    void renameMarker();
    void deleteMarker();
    // What a Generate row makes: silence of a length, or the tone or noise of its dialog.
    enum class Generated { Silence, Tones, Noise };
    void generate(Generated what);
    void insertSilence();
    void mixPaste();
    void convertSampleType();
    void showSpectralSettings();
    // Where a locate command put the playhead.
    enum class LocatedTo { Start, End, Marker };
    // The multitrack view follows the playhead; on the waveform a move to the start or the end
    // leaves the selection empty there, and the view brings the playhead into view.
    void locateFollowUp(LocatedTo where);
    void toggleBoolSetting(const char *key, bool byDefault);
    services::WaveItem *item() const;
    services::WaveEditor *waveEditor() const;

    Hub *m_hub;
    CommandTable m_table{this};
    QPointer<services::WaveItem> m_boundItem;
    QPointer<model::SessionSelection> m_boundSessionSelection;
    QPointer<SpectralSettingsPopup> m_spectralPopup;
    QPointer<WaveView> m_watchedView;
};

} // namespace cv::ui::editor
