/*
 * Builds the effect commands and popup menus of the rack panel and carries out the rack edits they
 * start. Menu actions pass an effect id or a slot index; the slot methods check the index against
 * a fresh copy of the rack and turn it into an effect id, which is how RackTarget names its
 * effects. The last used effect id is kept in uiState, written by insertEffect and openEffect and
 * read by the two last-effect commands. openEffect serves both item types: a wave item gets an
 * effect window, a session item gets a new effect in a rack and then its slot editor.
 */
#include "core/EffectCatalog.h"
#include "model/Session.h"
#include "model/SessionSelection.h"
#include "services/EffectApplier.h"
#include "services/PresetStore.h"
#include "services/Session.h"
#include "services/SessionItem.h"
#include "services/WaveEditor.h"
#include "services/WaveItem.h"
#include "ui/kit/PropertyBus.h"
#include "ui/kit/SharedNames.h"
#include "ui/kit/UiState.h"
#include "ui/panels/effects/EffectEditorWindow.h"
#include "ui/panels/effects/EffectLauncher.h"
#include "ui/panels/effects/EffectsRackPanel.h"
#include "ui/panels/effects/RackSlotsView.h"
#include "ui/panels/effects/RackTarget.h"
#include "ui/panels/framework/MenuText.h"
#include "ui/panels/framework/OperationBar.h"
#include "ui/panels/framework/PanelDialogs.h"
#include "ui/panels/framework/PanelWidgets.h"

#include <QAction>
#include <QMenu>

#include <memory>

namespace cv::ui::panels {

namespace {

// Taken from the model, so the tests for a full rack here use the same limit as the rack itself.
constexpr int kMaxEffects = model::EffectRack::kMaxEffects;

// Gives an empty string when there is no uiState or no effect has been used yet; callers treat
// that as no last effect.
QString lastEffectId(const EditorServices &services)
{
    return services.uiState ? bus::lastEffect.value(services.uiState, QString()) : QString();
}

} // namespace

// Both menu builders walk this list and cast its numbers to core::EffectCategory. Its order is the
// order of the submenus, and a category missing here would get neither an open command nor a rack
// menu entry.
const QList<int> &effectCategoryOrder()
{
    static const QList<int> order{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    return order;
}

// Runs from the constructor. Adds the two last-effect commands, then one open command for each
// catalog effect that no other command stands for.
void EffectsRackPanel::buildEffectActions()
{
    const QString &menu = effectsMenu;
    // The last effect's commands take their texts from the effect (updateLastEffectActions).
    const auto lastUsable = [this](const CommandContext &) {
        // Read again at each check instead of being captured, so the commands follow a change of
        // the last effect.
        const QString id = lastEffectId(m_services);
        return !id.isEmpty() && core::EffectCatalog::instance().find(id) && canUseEffect(m_services, id);
    };
    m_applyLast = addCommand(command(QStringLiteral("effects.applyLast"), tr("Apply Last Effect"), menu,
                                     [this] { applyLastEffect(); },
                                     [this, lastUsable](const CommandContext &context) {
                                         // canUseEffect accepts a wave item even while it is busy,
                                         // so Apply adds its own busy test. Show Last only opens a
                                         // window for such an item and goes without the test.
                                         return lastUsable(context) && !isItemBusy();
                                     }));
    m_showLast = addCommand(command(QStringLiteral("effects.showLast"), tr("Show Last Effect..."), menu,
                                    [this] { showLastEffect(); }, lastUsable));
    addMenuSeparator(menu, QString());
    const core::EffectCatalog &catalog = core::EffectCatalog::instance();
    for (int category : effectCategoryOrder()) {
        for (const core::EffectDescriptor *descriptor : catalog.byCategory(core::EffectCategory(category))) {
            // The editor's own Generate commands stand for these in the same submenu.
            if (descriptor->id == QLatin1String("autoHeal") || editorGenerators.contains(descriptor->id))
                continue;
            // The lambdas hold their own copy of the id and do not depend on the loop's descriptor
            // pointer.
            const QString id = descriptor->id;
            Command open = command(QStringLiteral("effects.open.") + id, tr("%1...").arg(descriptor->name), menu,
                                   [this, id] { openEffect(m_services, id); },
                                   [this, id](const CommandContext &) { return canUseEffect(m_services, id); });
            open.submenu = menuPathPart(core::categoryName(core::EffectCategory(category)));
            open.toolTip = descriptor->description;
            // The action carries the effect id as data, so code that has only the action can tell
            // which effect it opens.
            addCommand(open)->setData(id);
        }
    }
    // Has to come after both addCommand calls above, because it writes through m_applyLast and
    // m_showLast.
    updateLastEffectActions();
}

// Adds a submenu of rack-capable effects for each category and passes the chosen effect's id to
// the callback. Object names are the prefix followed by the id, so the same effect can appear
// under both "rack.insert." and "rack.replace." with different names.
void EffectsRackPanel::fillEffectsMenu(QMenu *menu, const QString &objectNamePrefix,
                                       std::function<void(const QString &)> chosen)
{
    const core::EffectCatalog &catalog = core::EffectCatalog::instance();
    for (int category : effectCategoryOrder()) {
        QMenu *submenu = nullptr;
        for (const core::EffectDescriptor *descriptor : catalog.byCategory(core::EffectCategory(category))) {
            if (!isRackCapable(*descriptor))
                continue;
            // Created at the first rack-capable effect, so a category without one leaves no empty
            // submenu behind.
            if (!submenu)
                submenu = menu->addMenu(core::categoryName(core::EffectCategory(category)));
            QAction *action = submenu->addAction(descriptor->name);
            action->setObjectName(objectNamePrefix + descriptor->id);
            action->setToolTip(descriptor->description);
            const QString id = descriptor->id;
            // The callback and the id are captured by value because the action fires after this
            // function has returned.
            connect(action, &QAction::triggered, this, [chosen, id] { chosen(id); });
        }
        if (submenu)
            submenu->setToolTipsVisible(true);
    }
}

// The panel keeps one popup at a time. A new call deletes the previous menu with its actions, so a
// returned pointer must not be kept beyond the next call.
QMenu *EffectsRackPanel::newPopup(const QString &objectName)
{
    delete m_popup.data();
    auto *menu = new QMenu(m_panelWidget.data());
    menu->setObjectName(objectName);
    menu->setToolTipsVisible(true);
    m_popup = menu;
    return menu;
}

// A valid index gives the menu of that slot; an index outside the rack gives a plain list of
// effects to add, and no target gives an empty menu. The actions keep the index, not the effect
// id, and the methods they call check it again against the rack at the time of the click.
QMenu *EffectsRackPanel::buildSlotMenu(int index)
{
    QMenu *menu = newPopup(QStringLiteral("rackSlotMenu"));
    if (!liveTarget())
        return menu;
    const model::EffectRack rack = m_target->rack();
    const int count = int(rack.effects.size());
    if (index < 0 || index >= count) {
        // -1 asks for no particular position and leaves the place to the rack target.
        fillEffectsMenu(menu, QStringLiteral("rack.insert."), [this](const QString &id) { insertEffect(id, -1); });
        return menu;
    }
    QAction *edit = menu->addAction(tr("Edit Effect..."));
    edit->setObjectName(QStringLiteral("rack.slot.edit"));
    connect(edit, &QAction::triggered, this, [this, index] { openSlotEditor(index); });
    QAction *bypass = menu->addAction(tr("Bypass"));
    bypass->setObjectName(QStringLiteral("rack.slot.bypass"));
    bypass->setCheckable(true);
    bypass->setChecked(rack.effects.at(index).bypass);
    // The checked state passed by triggered is ignored: toggleBypass flips what the rack holds at
    // that moment.
    connect(bypass, &QAction::triggered, this, [this, index] { toggleBypass(index); });
    menu->addSeparator();
    QMenu *insert = menu->addMenu(tr("Insert Before"));
    // Inserting needs a free slot. Replacing keeps the count as it is, so that submenu stays
    // enabled in a full rack.
    insert->setEnabled(count < kMaxEffects);
    fillEffectsMenu(insert, QStringLiteral("rack.insert."), [this, index](const QString &id) { insertEffect(id, index); });
    QMenu *replace = menu->addMenu(tr("Replace With"));
    fillEffectsMenu(replace, QStringLiteral("rack.replace."),
                    [this, index](const QString &id) { replaceEffect(index, id); });
    menu->addSeparator();
    QAction *up = menu->addAction(tr("Move Up"));
    up->setObjectName(QStringLiteral("rack.slot.moveUp"));
    up->setEnabled(index > 0);
    connect(up, &QAction::triggered, this, [this, index] { moveEffect(index, index - 1); });
    QAction *down = menu->addAction(tr("Move Down"));
    down->setObjectName(QStringLiteral("rack.slot.moveDown"));
    // With three effects, index 2 gives 3 < 3, so the last slot cannot move down; index 0 cannot
    // move up.
    down->setEnabled(index + 1 < count);
    connect(down, &QAction::triggered, this, [this, index] { moveEffect(index, index + 1); });
    menu->addSeparator();
    QAction *remove = menu->addAction(tr("Remove Effect"));
    remove->setObjectName(QStringLiteral("rack.slot.remove"));
    connect(remove, &QAction::triggered, this, [this, index] { removeEffectAt(index); });
    QAction *removeAll = menu->addAction(tr("Remove All Effects"));
    removeAll->setObjectName(QStringLiteral("rack.removeAll"));
    connect(removeAll, &QAction::triggered, this, [this] { removeAllEffects(); });
    return menu;
}

// Adds an effect, remembers it as the last one used and selects its slot. Returns the id of the
// new instance, or 0 when nothing was added; a full rack or a refusal by the target is also shown
// as a message.
quint64 EffectsRackPanel::insertEffect(const QString &effectId, int index)
{
    if (!liveTarget() || !m_target->isValid() || isItemBusy())
        return 0;
    const model::EffectRack rack = m_target->rack();
    const int count = int(rack.effects.size());
    if (count >= kMaxEffects) {
        showMessage(tr("The rack is full (%1 effects).").arg(kMaxEffects));
        return 0;
    }
    // Positions 0 to count are kept, where count means behind the last effect. With three effects,
    // 3 stays 3 while 4 and -5 both become -1.
    const int position = index >= 0 && index <= count ? index : -1;
    const quint64 id = m_target->addEffect(effectId, {}, position, QString());
    if (id == 0) {
        // rebindTarget deletes a target that no longer fits, so m_target is tested again after a
        // call that may have changed the rack.
        const QString error = m_target ? m_target->lastError() : QString();
        showMessage(error.isEmpty() ? tr("This effect cannot be used in a rack.") : error);
        return 0;
    }
    // Written only after the effect was added, so a refused effect does not become the last one.
    // onUiStateChanged answers this key by renaming the last-effect commands.
    if (m_services.uiState)
        setPropertyIfChanged(m_services.uiState, bus::lastEffect.name, effectId);
    if (m_target) {
        // The new slot is looked up by id in the rack as it is now, because a position of -1 does
        // not tell where the effect ended up.
        const model::EffectRack after = m_target->rack();
        for (int i = 0; i < after.effects.size(); ++i)
            if (after.effects.at(i).id == id) {
                // The view needs the new rack before the index: after adding to three slots, index
                // 3 does not exist in its old list.
                m_slots->setRack(after);
                m_slots->setCurrentIndex(i);
            }
    }
    return id;
}

// Moves an effect to another slot and keeps it selected. Returns false for an index outside the
// rack, for equal indexes and when the target refuses.
bool EffectsRackPanel::moveEffect(int from, int to)
{
    if (!liveTarget() || isItemBusy())
        return false;
    const model::EffectRack rack = m_target->rack();
    const int count = int(rack.effects.size());
    if (from < 0 || from >= count || to < 0 || to >= count || from == to)
        return false;
    // Taken before the move, because afterwards the index belongs to another effect.
    const quint64 id = rack.effects.at(from).id;
    if (!m_target->moveEffect(id, to))
        return false;
    const model::EffectRack after = m_target->rack();
    m_slots->setRack(after);
    for (int i = 0; i < after.effects.size(); ++i)
        if (after.effects.at(i).id == id)
            m_slots->setCurrentIndex(i);
    return true;
}

// An index outside the rack is ignored without a message. The controls are not touched here; they
// follow when the target reports a changed rack.
void EffectsRackPanel::removeEffectAt(int index)
{
    if (!liveTarget() || isItemBusy())
        return;
    const model::EffectRack rack = m_target->rack();
    if (index >= 0 && index < rack.effects.size())
        m_target->removeEffect(rack.effects.at(index).id);
}

// Serves both the slot's power button and the Bypass menu entry. The new state is the opposite of
// the one in the rack, so callers need not pass one.
bool EffectsRackPanel::toggleBypass(int index)
{
    if (!liveTarget() || isItemBusy())
        return false;
    const model::EffectRack rack = m_target->rack();
    if (index < 0 || index >= rack.effects.size())
        return false;
    // A reference into the local copy of the rack, which stays unchanged while the target is being
    // edited.
    const model::EffectInstance &instance = rack.effects.at(index);
    return m_target->setBypass(instance.id, !instance.bypass);
}

// Choosing the effect that is already in the slot returns false, which leaves its present settings
// alone.
bool EffectsRackPanel::replaceEffect(int index, const QString &effectId)
{
    if (!liveTarget() || isItemBusy())
        return false;
    const model::EffectRack rack = m_target->rack();
    if (index < 0 || index >= rack.effects.size() || rack.effects.at(index).effect == effectId)
        return false;
    return m_target->replaceEffect(rack.effects.at(index).id, effectId, {}, QString());
}

// Replaces the whole list in one labelled call instead of removing effects one by one. Only the
// list is passed; the gains and the bypass state go through setRackOptions. An already empty rack
// returns false and makes no edit.
bool EffectsRackPanel::removeAllEffects()
{
    if (!liveTarget() || isItemBusy() || m_target->rack().effects.isEmpty())
        return false;
    return m_target->setEffects({}, tr("Remove All Effects"));
}

// Works on a busy item too, since it only opens a window. Returns null when the slot or its target
// does not exist.
QWidget *EffectsRackPanel::openSlotEditor(int index)
{
    if (!liveTarget() || !m_target->isValid())
        return nullptr;
    const model::EffectRack rack = m_target->rack();
    if (index < 0 || index >= rack.effects.size())
        return nullptr;
    // The editor gets a target of its own for the same rack. The panel's target is deleted as soon
    // as the selection leads to another rack, while the editor window may stay open.
    RackTarget *target = makeRackTarget(m_activeItem.data(), rackScope(m_target.data()), nullptr);
    return target ? openRackSlotEditor(m_services, target, rack.effects.at(index).id) : nullptr;
}

// Lists the rack presets, then Save and a Delete submenu that holds the user presets only. Without
// a session service or a target the menu is empty.
QMenu *EffectsRackPanel::buildPresetsMenu()
{
    QMenu *menu = newPopup(QStringLiteral("rackPresetsMenu"));
    if (!m_services.session || !liveTarget())
        return menu;
    QStringList userNames;
    for (const services::RackPreset &preset : m_services.session->presetStore()->rackPresets()) {
        // An empty userNames also means that no user preset has been seen yet, so the separator is
        // added once. It divides the two groups only if the store lists its factory presets first.
        if (!preset.factory && userNames.isEmpty())
            menu->addSeparator();
        QAction *action = menu->addAction(preset.name);
        action->setObjectName(QStringLiteral("rack.preset.load.") + preset.name);
        action->setToolTip(preset.description);
        const QString name = preset.name;
        connect(action, &QAction::triggered, this, [this, name] { loadRackPreset(name); });
        if (!preset.factory)
            userNames.append(preset.name);
    }
    menu->addSeparator();
    QAction *save = menu->addAction(tr("Save Rack as Preset..."));
    save->setObjectName(QStringLiteral("rack.preset.save"));
    save->setEnabled(!m_target->rack().effects.isEmpty());
    connect(save, &QAction::triggered, this, [this] {
        QString name;
        // A cancelled dialog or an empty name does nothing; a name of blanks gets through here and
        // is refused by saveRackPreset.
        if (askText(dialogParent(), tr("Save Rack Preset"), tr("Preset name:"), &name) && !name.isEmpty())
            saveRackPreset(name);
    });
    QMenu *remove = menu->addMenu(tr("Delete Preset"));
    remove->setEnabled(!userNames.isEmpty());
    // as_const keeps the range loop from detaching the Qt list.
    for (const QString &name : std::as_const(userNames)) {
        QAction *action = remove->addAction(name);
        action->setObjectName(QStringLiteral("rack.preset.delete.") + name);
        connect(action, &QAction::triggered, this, [this, name] { deleteRackPreset(name); });
    }
    return menu;
}

// Replaces the effects and both gains of the current rack with those of a preset. Returns false
// when the preset is not found or the effects were not replaced.
bool EffectsRackPanel::loadRackPreset(const QString &name)
{
    if (!liveTarget() || !m_services.session || isItemBusy())
        return false;
    model::EffectRack preset;
    if (!m_services.session->presetStore()->findRackPreset(name, &preset))
        return false;
    QList<model::EffectInstance> instances;
    // Effects that the catalog does not know or that cannot run in a rack are dropped and the
    // others keep their order: a preset of four with one unknown effect loads three.
    for (const model::EffectInstance &instance : std::as_const(preset.effects)) {
        const core::EffectDescriptor *descriptor = core::EffectCatalog::instance().find(instance.effect);
        if (descriptor && isRackCapable(*descriptor))
            instances.append(instance);
    }
    const QString label = tr("Load Rack Preset");
    // A guarded pointer to this very target. It turns null if the target is deleted while
    // setEffects runs, and the gesture ends on the target it began on even if m_target has changed
    // meanwhile.
    QPointer<RackTarget> target = m_target;
    // The gesture joins the new effects and the new gains, which are two separate edits, under one
    // label.
    target->beginGesture(label);
    // A file's rack asks before its effects are replaced; declined, nothing else changes.
    const bool loaded = target->setEffects(instances, label);
    if (loaded && target) {
        // Starts from the rack as it is after setEffects and changes the gains only, so its bypass
        // state is kept.
        model::EffectRack rack = target->rack();
        rack.inputGainDb = preset.inputGainDb;
        rack.outputGainDb = preset.outputGainDb;
        target->setRackOptions(rack);
    }
    // Also needed when setEffects was declined, because the gesture was already begun.
    if (target)
        target->endGesture();
    return loaded;
}

// Only reads the rack, so a busy item does not prevent saving. The name is trimmed, and one that
// is empty after that is refused.
bool EffectsRackPanel::saveRackPreset(const QString &name)
{
    if (!liveTarget() || !m_services.session || name.trimmed().isEmpty())
        return false;
    const services::OpResult result =
        m_services.session->presetStore()->saveRackPreset(name.trimmed(), m_target->rack(), QString());
    if (!result.ok)
        showMessage(result.message.isEmpty() ? tr("The preset could not be saved.") : result.message);
    return result.ok;
}

// Works on the store alone and therefore needs neither a target nor an idle item.
void EffectsRackPanel::deleteRackPreset(const QString &name)
{
    if (!m_services.session)
        return;
    const services::OpResult result = m_services.session->presetStore()->removeRackPreset(name);
    if (!result.ok)
        showMessage(result.message);
}

// Runs the last effect without opening a window. Returns a positive job id for a wave item, -1
// when a session rack gained the effect, which needs no job, and 0 when nothing was done.
int EffectsRackPanel::applyLastEffect()
{
    const QString id = lastEffectId(m_services);
    const core::EffectDescriptor *descriptor = core::EffectCatalog::instance().find(id);
    if (!descriptor || !m_services.session || !canUseEffect(m_services, id) || !m_activeItem || isItemBusy())
        return 0;
    const core::ParamValues params = core::normalizeParams(*descriptor, lastAppliedParams(id));
    if (services::WaveItem *wave = waveItem()) {
        // Effects of the generate category go to the wave editor; the others are processed by the
        // effect applier.
        const int job = descriptor->category == core::CategoryGenerate
                            ? m_services.session->waveEditor()->generate(wave, id, params)
                            : m_services.session->effectApplier()->apply(
                                  wave, services::EffectRequest::forEffect(id, params, services::TailCut));
        if (job <= 0) {
            reportResult(m_services.session->lastResult());
            return 0;
        }
        // Tells onOperationFinished that this job is not a rack apply, so its success does not
        // mark the file's rack as applied.
        m_lastEffectJob = true;
        m_operationBar->start(job, tr("Applying %1").arg(descriptor->name));
        return job;
    }
    if (!liveTarget() || !m_target->isValid())
        return 0;
    // In a session nothing is rendered: the effect joins the rack with the same values a wave item
    // would have been processed with.
    const quint64 instance = m_target->addEffect(id, params, -1, QString());
    if (instance == 0 || !m_target)
        return 0;
    const model::EffectRack after = m_target->rack();
    m_slots->setRack(after);
    for (int i = 0; i < after.effects.size(); ++i)
        if (after.effects.at(i).id == instance)
            m_slots->setCurrentIndex(i);
    return -1;
}

// openEffect makes all further checks. For a session item it adds a new instance each time rather
// than reopening an earlier one.
void EffectsRackPanel::showLastEffect()
{
    const QString id = lastEffectId(m_services);
    if (!id.isEmpty())
        openEffect(m_services, id);
}

// Puts the effect's name into both command texts; an id that the catalog does not know counts as
// no effect. The commands are refreshed at the end because their enabled state depends on the same
// id.
void EffectsRackPanel::updateLastEffectActions()
{
    const QString id = lastEffectId(m_services);
    const core::EffectDescriptor *descriptor = id.isEmpty() ? nullptr : core::EffectCatalog::instance().find(id);
    if (!descriptor) {
        m_applyLast->setText(tr("Apply Last Effect"));
        m_showLast->setText(tr("Show Last Effect..."));
    } else {
        m_applyLast->setText(tr("Apply Last Effect (%1)").arg(descriptor->name));
        m_showLast->setText(tr("Show Last Effect (%1)...").arg(descriptor->name));
    }
    refreshCommands();
}

// Finds the rack of a session item that a new effect should go to and returns a new target without
// a parent, which the caller owns. Returns null when there is no such rack.
RackTarget *sessionRackTarget(const EditorServices &services, services::SessionItem *item)
{
    if (!item)
        return nullptr;
    for (EffectsRackPanel *panel : rackPanels()) {
        // The first panel working with the same session service decides alone. If it shows no
        // valid rack of this item the result is null; the selection below counts only when there
        // is no such panel.
        if (panel->editorServices().session != services.session)
            continue;
        RackTarget *shown = panel->target();
        // A second target is made for the rack on screen, because the panel owns and may delete
        // its own.
        if (shown && shown->item() == item && shown->isValid())
            return makeRackTarget(item, rackScope(shown), nullptr);
        return nullptr;
    }
    const model::SessionSelection *selection = item->selection();
    const auto data = item->session()->data();
    model::RackRef ref;
    // A selected clip goes before tracks, and the first one of several is used.
    if (!selection->clips().isEmpty()) {
        ref.clip = selection->clips().first();
        if (const model::Clip *clip = data->clip(ref.clip))
            ref.track = clip->track;
    } else {
        // The active track comes first, then the first selected one; 0 means none. A track that
        // the session data does not hold is ignored.
        core::Id track = selection->activeTrack();
        if (track == 0 && !selection->tracks().isEmpty())
            track = selection->tracks().first();
        if (track != 0 && data->track(track))
            ref.track = track;
    }
    if (ref.clip == 0 && ref.track == 0)
        return nullptr;
    return makeSessionRackTarget(item, ref, nullptr);
}

// A wave item accepts any effect in the catalog. A session item must be idle and writable, the
// effect must fit a rack, and the rack must have a free slot. The open commands call this for
// their enabled state, so it must not change anything.
bool canUseEffect(const EditorServices &services, const QString &effectId)
{
    const core::EffectDescriptor *descriptor = core::EffectCatalog::instance().find(effectId);
    if (!descriptor || !services.session)
        return false;
    services::OpenItem *active = services.session->activeItem();
    if (qobject_cast<services::WaveItem *>(active))
        return true;
    auto *item = qobject_cast<services::SessionItem *>(active);
    if (!item || !isRackCapable(*descriptor) || item->isBusy() || item->session()->isReadOnly())
        return false;
    // sessionRackTarget gives ownership to its caller, so this trial target is deleted on return.
    std::unique_ptr<RackTarget> target(sessionRackTarget(services, item));
    return target && target->isValid() && target->rack().effects.size() < kMaxEffects;
}

// Opens an effect for the active item. For a session item this already changes the rack, before
// the editor appears.
bool openEffect(const EditorServices &services, const QString &effectId)
{
    // Also establishes that services.session is set, which the next line relies on.
    if (!canUseEffect(services, effectId))
        return false;
    services::OpenItem *active = services.session->activeItem();
    if (auto *wave = qobject_cast<services::WaveItem *>(active)) {
        if (!openEffectWindow(services, wave, effectId))
            return false;
        // Reached only once the window is open, so a failed attempt does not change the last
        // effect.
        setPropertyIfChanged(services.uiState, bus::lastEffect.name, effectId);
        return true;
    }
    RackTarget *target = sessionRackTarget(services, qobject_cast<services::SessionItem *>(active));
    if (!target)
        return false;
    const quint64 instance = target->addEffect(effectId, {}, -1, QString());
    if (instance == 0) {
        // The error text has to be read before the target is deleted.
        if (services.showMessage)
            services.showMessage(target->lastError());
        delete target;
        return false;
    }
    setPropertyIfChanged(services.uiState, bus::lastEffect.name, effectId);
    // The target is handed on to the editor and so is not deleted here. False at this point means
    // that no editor opened; the effect is in the rack by then.
    return openRackSlotEditor(services, target, instance) != nullptr;
}

} // namespace cv::ui::panels
