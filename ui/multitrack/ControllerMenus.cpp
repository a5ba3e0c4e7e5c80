// The context menus of the multitrack view. Each adds items to a menu its caller made and
// shows; items capture, when built, the ids and values they act on.

#include "ui/multitrack/Controller.h"

#include "core/EffectCatalog.h"
#include "model/Session.h"
#include "model/SessionData.h"
#include "model/SessionSelection.h"
#include "services/live/DeviceService.h"
#include "services/live/EngineHost.h"
#include "ui/kit/Theme.h"
#include "ui/multitrack/DisplayHelpers.h"
#include "ui/multitrack/MultitrackDialogs.h"

#include <QAction>
#include <QMenu>
#include <QPixmap>

#include <algorithm>

namespace cv::ui::multitrack {

// ---- clip, track, crossfade, fade and keyframe menus

void Controller::fillClipMenu(QMenu *menu, core::Id clipId)
{
    // The local shared pointer keeps this snapshot alive while the menu is built, so clip stays
    // valid even if m_snapshot is replaced in the meantime. Items capture clipId and never the
    // pointer, because they run after this function has returned.
    const std::shared_ptr<const model::SessionData> data = m_snapshot;
    const model::Clip *clip = data ? data->clip(clipId) : nullptr;
    model::SessionSelection *sel = selection();
    if (!clip || !sel)
        return;
    // A clip outside the selection is selected first, because some entries work on the selection
    // and not on clipId: Clip Color, for one, writes to selectedClipIds(). A clip that is already
    // selected leaves the selection alone, so several clips can be coloured at once.
    if (!sel->clips().contains(clipId))
        sel->selectClip(clipId, false);
    // Comes after the selection change so that the shared actions added below show states that fit
    // the clip just selected.
    updateActions();
    // Adds the controller's existing actions, found by id. QMenu does not take ownership of an
    // action passed in this way, so destroying the menu leaves them intact.
    const auto add = [&](QMenu *to, const QStringList &ids) {
        for (const QString &id : ids)
            to->addAction(action(id));
    };
    add(menu, {QStringLiteral("multitrack.clip.editSource"), QStringLiteral("multitrack.clip.properties")});
    menu->addSeparator();
    add(menu, {QStringLiteral("multitrack.clip.split"), QStringLiteral("multitrack.clip.trimToSelection"),
               QStringLiteral("multitrack.clip.duplicate"), QStringLiteral("multitrack.clip.delete")});
    add(submenu(menu, tr("Ripple Delete"), QStringLiteral("clip.rippleDelete")),
        {QStringLiteral("multitrack.clip.rippleDeleteClips"), QStringLiteral("multitrack.clip.rippleDeleteTime"),
         QStringLiteral("multitrack.clip.rippleDeleteTimeAll")});
    menu->addSeparator();
    add(menu, {QStringLiteral("multitrack.clip.group"), QStringLiteral("multitrack.clip.ungroup"),
               QStringLiteral("multitrack.clip.nudgeLeft"), QStringLiteral("multitrack.clip.nudgeRight"),
               QStringLiteral("multitrack.clip.bringToFront"), QStringLiteral("multitrack.clip.sendToBack")});
    menu->addSeparator();
    add(menu, {QStringLiteral("multitrack.clip.mute"), QStringLiteral("multitrack.clip.lock"),
               QStringLiteral("multitrack.clip.loop"), QStringLiteral("multitrack.clip.autoCrossfade")});
    // Both fade submenus come from one id pattern. With side "fadeIn" the first id becomes
    // multitrack.clip.fadeInLinear, so the action ids must keep this spelling.
    for (const bool fadeIn : {true, false}) {
        const QString side = fadeIn ? QStringLiteral("fadeIn") : QStringLiteral("fadeOut");
        add(submenu(menu, fadeIn ? tr("Fade In") : tr("Fade Out"), QStringLiteral("clip.") + side),
            {QStringLiteral("multitrack.clip.%1Linear").arg(side), QStringLiteral("multitrack.clip.%1Logarithmic").arg(side),
             QStringLiteral("multitrack.clip.%1Cosine").arg(side)});
    }
    add(menu, {QStringLiteral("multitrack.clip.removeFades"), QStringLiteral("multitrack.clip.resetStretch")});
    menu->addSeparator();

    const bool editable = isEditable();
    QMenu *envelopes = submenu(menu, tr("Envelopes"), QStringLiteral("clip.envelopes"));
    // Unlike the shared actions, the two clearing entries act on the clicked clip alone. The flag
    // given to clearClipEnvelope picks the envelope: false for volume, true for pan.
    menuItem(envelopes, this, tr("Clear Volume Keyframes"), QStringLiteral("clip.clearVolumeEnvelope"),
         editable && !clip->volumeEnvelope.keys.isEmpty(), [this, clipId](bool) { clearClipEnvelope(clipId, false); });
    menuItem(envelopes, this, tr("Clear Pan Keyframes"), QStringLiteral("clip.clearPanEnvelope"),
         editable && !clip->panEnvelope.keys.isEmpty(), [this, clipId](bool) { clearClipEnvelope(clipId, true); });
    add(envelopes, {QStringLiteral("multitrack.showVolumeEnvelopes"), QStringLiteral("multitrack.showPanEnvelopes")});

    // The selected clips are read when a colour is chosen, not when the menu is built, and
    // editability is tested again then because it may have changed while the menu was open.
    fillColorMenu(submenu(menu, tr("Clip Color"), QStringLiteral("clip.color")), [this](const QString &color) {
        if (isEditable() && !selection()->clips().isEmpty())
            reportIfRefused(session()->setClipColor(selectedClipIds(), color));
    });
    QMenu *effects = submenu(menu, tr("Add Clip Effect"), QStringLiteral("clip.addEffect"));
    // fillEffectMenu creates its items enabled, so the submenu as a whole has to carry the
    // editable state.
    effects->setEnabled(editable);
    // The rack is addressed by a track id and a clip id with the unused one set to zero: {0,
    // clipId} here, {trackId, 0} in fillTrackMenu.
    fillEffectMenu(effects, [this, clipId](const QString &effect) { addEffect(model::RackRef{0, clipId}, effect, -1); });
    menu->addSeparator();
    add(menu, {QStringLiteral("multitrack.bounceInPlace")});
    addCommandSubmenu(menu, QStringLiteral("multitrack.bounceSelectedClips"), QStringLiteral("clip.bounce"));
    addCommandSubmenu(menu, QStringLiteral("multitrack.mixdownSelectedClips"), QStringLiteral("clip.mixdown"));
}

void Controller::fillTrackMenu(QMenu *menu, core::Id trackId)
{
    const std::shared_ptr<const model::SessionData> data = m_snapshot;
    const model::Track *track = data ? data->track(trackId) : nullptr;
    model::SessionSelection *sel = selection();
    if (!track || !sel)
        return;
    // The shared track actions take no track id from this menu, so the clicked track must be in
    // the selection before their states are updated. A track already selected keeps the others
    // selected with it.
    if (!sel->tracks().contains(trackId))
        sel->selectTrack(trackId, false);
    updateActions();
    const bool editable = isEditable();
    const auto add = [&](QMenu *to, const QStringList &ids) {
        for (const QString &id : ids)
            to->addAction(action(id));
    };
    add(submenu(menu, tr("Add Track"), QStringLiteral("track.addTrack")),
        {QStringLiteral("multitrack.addMonoTrack"), QStringLiteral("multitrack.addStereoTrack"),
         QStringLiteral("multitrack.add51Track"), QStringLiteral("multitrack.addMonoBus"),
         QStringLiteral("multitrack.addStereoBus"), QStringLiteral("multitrack.add51Bus")});
    add(menu, {QStringLiteral("multitrack.duplicateTrack"), QStringLiteral("multitrack.deleteTrack"),
               QStringLiteral("multitrack.renameTrack")});
    QMenu *colors = submenu(menu, tr("Track Color"), QStringLiteral("track.color"));
    // Disabled at submenu level because fillColorMenu enables its own items unconditionally.
    colors->setEnabled(editable);
    // The colour goes to the clicked track only, even when several are selected, in contrast to
    // the clip menu, which colours the whole selection.
    fillColorMenu(colors, [this, trackId](const QString &color) {
        if (isEditable())
            reportIfRefused(session()->setTrackColor(trackId, color));
    });
    menu->addSeparator();
    add(submenu(menu, tr("Track Height"), QStringLiteral("track.height")),
        {QStringLiteral("multitrack.trackHeightSmall"), QStringLiteral("multitrack.trackHeightMedium"),
         QStringLiteral("multitrack.trackHeightLarge"), QStringLiteral("multitrack.collapseTrack")});
    QMenu *automation = submenu(menu, tr("Automation"), QStringLiteral("track.automation"));
    automation->addAction(action(QStringLiteral("multitrack.showAutomation")));
    fillAddLaneMenu(submenu(automation, tr("Add Lane"), QStringLiteral("track.addLane")), trackId);
    fillAutomationModeMenu(submenu(automation, tr("Mode"), QStringLiteral("track.mode")), trackId);
    // The master track gets neither an output nor sends. fillOutputMenu makes the same test
    // itself, but testing here also avoids leaving an empty Output submenu.
    if (track->kind != model::TrackKind::Master) {
        fillOutputMenu(submenu(menu, tr("Output"), QStringLiteral("track.output")), trackId);
        QMenu *sends = submenu(menu, tr("Add Send"), QStringLiteral("track.addSend"));
        for (const auto &bus : data->tracks) {
            // Only buses can receive a send, and a bus is not offered to itself: in the menu of
            // bus 5, bus 5 is skipped.
            if (bus->kind != model::TrackKind::Bus || bus->id == trackId)
                continue;
            // The bus id is copied into the item, since the loop variable is gone by the time the
            // item is chosen.
            menuItem(sends, this, bus->name, QStringLiteral("send.%1").arg(bus->id), editable,
                 [this, trackId, bus = bus->id](bool) { addSend(trackId, bus); });
        }
        // A disabled hint stands in when no bus qualifies, which tells the user what is needed
        // instead of showing an empty submenu.
        if (sends->isEmpty())
            sends->addAction(tr("Add a bus track first"))->setEnabled(false);
    }
    if (track->kind == model::TrackKind::Audio)
        fillInputMenu(submenu(menu, tr("Input"), QStringLiteral("track.input")), trackId);
    QMenu *effects = submenu(menu, tr("Add Effect"), QStringLiteral("track.addEffect"));
    effects->setEnabled(editable);
    fillEffectMenu(effects, [this, trackId](const QString &effect) { addEffect(model::RackRef{trackId, 0}, effect, -1); });
    menu->addSeparator();
    add(menu, {QStringLiteral("multitrack.soloSafe"), QStringLiteral("multitrack.phaseInvert")});
    menu->addSeparator();
    addCommandSubmenu(menu, QStringLiteral("multitrack.bounceTrack"), QStringLiteral("track.bounce"));
}

void Controller::applyToCrossfade(const model::Crossfade &crossfade, const std::function<void(model::Fade &)> &change)
{
    // Makes the same change to the outgoing clip's fade-out and the incoming clip's fade-in. Both
    // fades are read from the current snapshot and not from the crossfade captured by the menu
    // item, so fields that change does not touch, such as length, keep their present values.
    model::Session *model = session();
    const std::shared_ptr<const model::SessionData> data = m_snapshot;
    if (!model || !data)
        return;
    const model::Clip *outgoing = data->clip(crossfade.outgoing);
    const model::Clip *incoming = data->clip(crossfade.incoming);
    // Both clips must still exist. If either has gone nothing is written, so a crossfade is not
    // changed on one side only.
    if (!outgoing || !incoming)
        return;
    // The snapshot is const and shared, so change works on copies, which are then sent to the
    // model.
    model::Fade fadeOut = outgoing->fadeOut;
    model::Fade fadeIn = incoming->fadeIn;
    change(fadeOut);
    change(fadeIn);
    // The two writes form one gesture named Crossfade. No return may be placed between
    // beginGesture and endGesture, or the gesture would stay open. A refusal of the first write is
    // reported and the second is still tried.
    model->beginGesture(tr("Crossfade"));
    reportIfRefused(model->setClipFadeOut(crossfade.outgoing, fadeOut));
    reportIfRefused(model->setClipFadeIn(crossfade.incoming, fadeIn));
    model->endGesture();
}

void Controller::fillCrossfadeMenu(QMenu *menu, const model::Crossfade &crossfade)
{
    const bool editable = isEditable();
    const model::Fade &out = crossfade.fadeOut;
    const model::Fade &in = crossfade.fadeIn;
    // The sides match only if curve, amount and equal power all agree; length plays no part. With
    // curve 1 on both sides but amounts 0.3 and 0.0, symmetric is false and no curve below is
    // marked as current.
    const bool symmetric = out.curve == in.curve && out.amount == in.amount && out.equalPower == in.equalPower;
    // The numbers 0 to 2 are cast straight to model::FadeCurve and also passed to fadeCurveName,
    // so the enum values and the names must stay in the same order.
    for (int curve = 0; curve < 3; ++curve) {
        menuItem(menu, this, tr("Symmetric %1").arg(fadeCurveName(curve)), QStringLiteral("crossfade.curve%1").arg(curve),
             editable,
             [this, crossfade, curve](bool) {
                 applyToCrossfade(crossfade, [curve](model::Fade &fade) {
                     fade.curve = model::FadeCurve(curve);
                     // Amount is reset on both sides, so a shape adjusted on one of them does not
                     // survive as a difference between the two.
                     fade.amount = 0.0;
                 });
             },
             symmetric && int(in.curve) == curve ? 1 : 0);
    }
    // Marked only when both sides have it. If just one side does, the item starts unchecked and
    // choosing it turns equal power on for both.
    menuItem(menu, this, tr("Equal Power"), QStringLiteral("crossfade.equalPower"), editable,
         [this, crossfade](bool on) {
             applyToCrossfade(crossfade, [on](model::Fade &fade) { fade.equalPower = on; });
         },
         out.equalPower && in.equalPower ? 1 : 0);
    menu->addSeparator();
    // These submenus reuse the single-clip fade menu, so each edits one side of the crossfade and
    // leaves the other as it is.
    fillFadeMenu(submenu(menu, tr("Fade Out Shape (Asymmetric)"), QStringLiteral("crossfade.fadeOut")), crossfade.outgoing,
                 false);
    fillFadeMenu(submenu(menu, tr("Fade In Shape (Asymmetric)"), QStringLiteral("crossfade.fadeIn")), crossfade.incoming,
                 true);
    menu->addSeparator();
    // Both clip ids travel in one list and one call, so the setting is changed for the pair
    // together.
    menuItem(menu, this, tr("Automatic Crossfade"), QStringLiteral("crossfade.auto"), editable,
         [this, clips = QList<core::Id>{crossfade.outgoing, crossfade.incoming}](bool on) {
             if (model::Session *model = session())
                 reportIfRefused(model->setClipAutoCrossfade(clips, on));
         },
         1);
}

void Controller::fillFadeMenu(QMenu *menu, core::Id clipId, bool fadeIn)
{
    const std::shared_ptr<const model::SessionData> data = m_snapshot;
    const model::Clip *clip = data ? data->clip(clipId) : nullptr;
    if (!clip)
        return;
    // A copy of the whole fade, which the items below capture. Each item changes one field of its
    // copy and writes the complete fade back, because the model's setters take a full Fade.
    const model::Fade fade = fadeIn ? clip->fadeIn : clip->fadeOut;
    const bool editable = isEditable();
    // Captured by value in each item, since this local no longer exists when an item is chosen. It
    // fetches the session at that moment and does nothing if there is none.
    const auto write = [this, clipId, fadeIn](const model::Fade &changed) {
        if (model::Session *model = session())
            reportIfRefused(fadeIn ? model->setClipFadeIn(clipId, changed) : model->setClipFadeOut(clipId, changed));
    };
    for (int curve = 0; curve < 3; ++curve) {
        menuItem(menu, this, fadeCurveName(curve), QStringLiteral("fade.curve%1").arg(curve), editable,
             [write, fade, curve](bool) {
                 model::Fade changed = fade;
                 // Only the curve changes here; amount is kept, whereas the symmetric entries of
                 // the crossfade menu reset it to zero.
                 changed.curve = model::FadeCurve(curve);
                 write(changed);
             },
             int(fade.curve) == curve ? 1 : 0);
    }
    menuItem(menu, this, tr("Equal Power"), QStringLiteral("fade.equalPower"), editable,
         [write, fade](bool on) {
             model::Fade changed = fade;
             changed.equalPower = on;
             write(changed);
         },
         fade.equalPower ? 1 : 0);
    menu->addSeparator();
    // Removes the fade by setting its length to zero while curve, amount and equal power stay
    // stored. A fade that already has zero length disables the entry.
    menuItem(menu, this, tr("No Fade"), QStringLiteral("fade.none"), editable && fade.length > 0, [write, fade](bool) {
        model::Fade changed = fade;
        changed.length = 0;
        write(changed);
    });
}

void Controller::fillKeyframeMenu(QMenu *menu)
{
    const model::SessionSelection *sel = selection();
    // One condition serves every entry, since all of them act on the selected keyframes. The items
    // capture no keyframe ids, so they apply to whatever is selected when they are chosen.
    const bool enabled = isEditable() && sel && !sel->keyframes().isEmpty();
    menuItem(menu, this, tr("Delete Keyframe"), QStringLiteral("key.delete"), enabled,
         [this](bool) { deleteSelectedKeyframes(); });
    menu->addSeparator();
    // QT_TR_NOOP only marks the literals for translation; tr(kind.text) in the loop does the
    // lookup when the menu is built.
    const struct {
        const char *text;
        const char *name;
        model::Interp interp;
    } kinds[] = {{QT_TR_NOOP("Linear"), "key.linear", model::Interp::Linear},
                 {QT_TR_NOOP("Hold"), "key.hold", model::Interp::Hold},
                 {QT_TR_NOOP("Spline"), "key.spline", model::Interp::Spline}};
    // The interpolation is copied into each item as an int, because the array is local and must
    // not be referred to after this function returns.
    for (const auto &kind : kinds)
        menuItem(menu, this, tr(kind.text), QLatin1String(kind.name), enabled,
             [this, interp = int(kind.interp)](bool) { setKeyframeInterpolation(interp); });
}

// ---- lanes, automation mode and routing

void Controller::fillAddLaneMenu(QMenu *menu, core::Id trackId)
{
    // Offers what can be automated on the track: volume, pan, mute, the level of each send and the
    // suitable parameters of each rack effect. Both the track menu and the lane menu use it.
    const std::shared_ptr<const model::SessionData> data = m_snapshot;
    const model::Track *track = data ? data->track(trackId) : nullptr;
    if (!track)
        return;
    const bool editable = isEditable();
    // This helper captures by reference, which is fine because it runs only inside this function.
    // The item it creates copies target, and that is what lets the single target below be reused
    // with a different kind for volume, pan and mute.
    const auto addTarget = [&](QMenu *to, const QString &text, const QString &name, const model::AutomationTarget &target) {
        // An item is marked only if its lane exists and is visible. A hidden lane therefore looks
        // the same as a missing one, and choosing either calls ensureAutomationLane.
        const model::Lane *lane = track->findLane(target);
        menuItem(to, this, text, name, editable, [this, trackId, target](bool) { ensureAutomationLane(trackId, target); },
             lane && lane->visible ? 1 : 0);
    };
    model::AutomationTarget target;
    target.kind = model::TargetKind::Volume;
    addTarget(menu, tr("Volume"), QStringLiteral("lane.volume"), target);
    target.kind = model::TargetKind::Pan;
    addTarget(menu, tr("Pan"), QStringLiteral("lane.pan"), target);
    target.kind = model::TargetKind::Mute;
    addTarget(menu, tr("Mute"), QStringLiteral("lane.mute"), target);
    for (const model::Send &send : track->sends) {
        // A fresh target for each send, so the send id does not leak into the targets of other
        // entries.
        model::AutomationTarget sendTarget;
        sendTarget.kind = model::TargetKind::SendLevel;
        sendTarget.send = send.id;
        addTarget(menu, laneName(*data, *track, sendTarget), QStringLiteral("lane.send%1").arg(send.id), sendTarget);
    }
    for (const model::EffectInstance &effect : track->rack.effects) {
        const core::EffectDescriptor *descriptor = core::EffectCatalog::instance().find(effect.effect);
        // An effect the catalog does not know has no parameter list to offer, so it is passed
        // over.
        if (!descriptor)
            continue;
        QMenu *sub = nullptr;
        for (const core::ParamSpec &param : descriptor->parameters) {
            // Curve and data parameters are left out even when they are flagged automatable.
            if (!param.automatable || param.kind == core::ParamKind::Curve || param.kind == core::ParamKind::Data)
                continue;
            // The submenu is created at the first parameter that passes the test, so an effect
            // with none leaves no empty submenu behind.
            if (!sub)
                sub = menu->addMenu(descriptor->name);
            model::AutomationTarget paramTarget;
            paramTarget.kind = model::TargetKind::EffectParam;
            paramTarget.effect = effect.id;
            paramTarget.param = param.id;
            // The item name uses the id of the effect instance, so the same effect placed twice in
            // a rack still gives distinct names.
            addTarget(sub, param.label, QStringLiteral("lane.fx%1.%2").arg(effect.id).arg(param.id), paramTarget);
        }
    }
}

void Controller::fillLaneMenu(QMenu *menu, core::Id trackId, core::Id laneId)
{
    const std::shared_ptr<const model::SessionData> data = m_snapshot;
    const model::Track *track = data ? data->track(trackId) : nullptr;
    // Each lookup depends on the one before, so a missing snapshot, track or lane ends as a null
    // lane and the menu stays empty.
    const model::Lane *lane = track ? track->lane(laneId) : nullptr;
    const model::SessionSelection *sel = selection();
    if (!lane || !sel)
        return;
    const bool editable = isEditable();
    const model::EnvelopeRef ref{trackId, laneId, 0, false};
    // The label reflects the time selection at the moment the menu is built. A range shorter than
    // one frame counts as no time selection.
    menuItem(menu, this, sel->timeRange().length < 1 ? tr("Clear All Keyframes") : tr("Clear Keyframes in Time Selection"),
         QStringLiteral("lane.clear"), editable && !lane->envelope.keys.isEmpty(), [this, ref](bool) {
             if (!isEditable())
                 return;
             // Read again when the item is chosen, so the current selection decides between
             // clearing everything and clearing a range, whatever the label said.
             const model::FrameRange range = selection()->timeRange();
             if (range.length < 1)
                 reportIfRefused(session()->setEnvelope(ref, model::Envelope{}, tr("Clear Keyframes")));
             else
                 reportIfRefused(session()->clearEnvelopeRange(ref, range));
         });
    // Offered only from three keyframes upward.
    menuItem(menu, this, tr("Thin Keyframes"), QStringLiteral("lane.thin"), editable && lane->envelope.keys.size() > 2,
         [this, trackId, laneId, ref](bool) {
             if (!isEditable())
                 return;
             // Works from the current snapshot and looks up the track and lane by id again,
             // because the lane may have been removed while the menu was open.
             const std::shared_ptr<const model::SessionData> now = m_snapshot;
             const model::Track *t = now->track(trackId);
             const model::Lane *l = t ? t->lane(laneId) : nullptr;
             if (!l)
                 return;
             const ValueScale scale = laneParam(*t, *l).scale;
             // The tolerance follows the lane's scale: 0.5 for a volume taper, otherwise one
             // hundredth of the value range. A scale from -100 to 100 gives 0.01 * 200 = 2.
             const double tolerance = scale.kind == ValueScale::Kind::VolumeTaper ? 0.5 : 0.01 * (scale.max - scale.min);
             reportIfRefused(session()->thinEnvelope(ref, tolerance));
         });
    menu->addSeparator();
    menuItem(menu, this, tr("Lane Enabled"), QStringLiteral("lane.enabled"), editable,
         [this, trackId, laneId](bool on) {
             if (model::Session *model = session())
                 reportIfRefused(model->setLaneEnabled(trackId, laneId, on));
         },
         lane->enabled ? 1 : 0);
    // Hiding only clears the visible flag, so the lane stays in the model and Add Lane shows it
    // unchecked. Remove Lane takes it out of the track.
    menuItem(menu, this, tr("Hide Lane"), QStringLiteral("lane.hide"), editable, [this, trackId, laneId](bool) {
        if (model::Session *model = session())
            reportIfRefused(model->setLaneVisible(trackId, laneId, false));
    });
    menuItem(menu, this, tr("Remove Lane"), QStringLiteral("lane.remove"), editable, [this, trackId, laneId](bool) {
        if (isEditable())
            reportIfRefused(session()->removeLane(trackId, laneId));
    });
    menu->addSeparator();
    fillAddLaneMenu(submenu(menu, tr("Add Lane"), QStringLiteral("lane.addLane")), trackId);
}

void Controller::fillAutomationModeMenu(QMenu *menu, core::Id trackId)
{
    const std::shared_ptr<const model::SessionData> data = m_snapshot;
    const model::Track *track = data ? data->track(trackId) : nullptr;
    if (!track)
        return;
    // The loop number is cast to model::AutomationMode and used for the name and the item id as
    // well, so all three rely on the enum running from 0 to 4.
    for (int mode = 0; mode < 5; ++mode) {
        menuItem(menu, this, automationModeName(mode), QStringLiteral("automationMode.%1").arg(mode), isEditable(),
             [this, trackId, mode](bool) {
                 if (model::Session *model = session())
                     reportIfRefused(model->setTrackAutomationMode(trackId, model::AutomationMode(mode)));
             },
             int(track->automationMode) == mode ? 1 : 0);
    }
}

void Controller::fillInputMenu(QMenu *menu, core::Id trackId)
{
    const std::shared_ptr<const model::SessionData> data = m_snapshot;
    const model::Track *track = data ? data->track(trackId) : nullptr;
    if (!track || track->kind != model::TrackKind::Audio)
        return;
    // Two inputs are assumed until a device is open. An open device gives the real count, raised
    // to at least one so that a mono choice is always listed.
    int inputs = 2;
    if (const services::EngineHost *host = engineHost(); host && host->devices()->isInputOpen())
        inputs = std::max(1, host->devices()->inputChannels());
    const bool editable = isEditable();
    // The whole InputSource is compared to find the current entry, so mono input 1, {0, 1}, and
    // stereo inputs 1 + 2, {0, 2}, are told apart although both start at channel 0.
    const auto add = [&](const QString &text, const QString &name, model::InputSource input) {
        menuItem(menu, this, text, name, editable,
             [this, trackId, input](bool) {
                 if (model::Session *model = session())
                     reportIfRefused(model->setTrackInput(trackId, input));
             },
             track->input == input ? 1 : 0);
    };
    add(tr("None"), QStringLiteral("input.none"), model::InputSource{-1, 0});
    // Labels count from one and InputSource from zero: Input 3 becomes {2, 1}, the first channel
    // followed by the number of channels.
    for (int i = 1; i <= inputs; ++i)
        add(tr("Mono: Input %1").arg(i), QStringLiteral("input.mono%1").arg(i), model::InputSource{i - 1, 1});
    // Pairs are offered only to tracks with at least two channels and do not overlap. With five
    // inputs the list is 1 + 2 and 3 + 4; input 5 has no partner and appears only as mono.
    if (track->channels.channels >= 2 && inputs >= 2)
        for (int first = 1; first + 1 <= inputs; first += 2)
            add(tr("Stereo: Inputs %1 + %2").arg(first).arg(first + 1), QStringLiteral("input.stereo%1").arg(first),
                model::InputSource{first - 1, 2});
}

void Controller::fillOutputMenu(QMenu *menu, core::Id trackId)
{
    const std::shared_ptr<const model::SessionData> data = m_snapshot;
    const model::Track *track = data ? data->track(trackId) : nullptr;
    if (!track || track->kind == model::TrackKind::Master)
        return;
    const bool editable = isEditable();
    const auto add = [&](const QString &text, const QString &name, core::Id output) {
        menuItem(menu, this, text, name, editable,
             [this, trackId, output](bool) {
                 if (model::Session *model = session())
                     reportIfRefused(model->setTrackOutput(trackId, output));
             },
             track->output == output ? 1 : 0);
    };
    // Output id 0 stands for the master, so the entry needs no lookup of the master track's own
    // id.
    add(tr("Master"), QStringLiteral("output.master"), 0);
    // A bus cannot be routed to itself, so the track being edited is left out.
    for (const auto &bus : data->tracks)
        if (bus->kind == model::TrackKind::Bus && bus->id != trackId)
            add(bus->name, QStringLiteral("output.%1").arg(bus->id), bus->id);
}

// ---- colours and effects

void Controller::fillColorMenu(QMenu *menu, const std::function<void(const QString &)> &apply)
{
    // Each item copies apply, because the callers pass temporary lambdas that are gone before an
    // item can be chosen.
    menuItem(menu, menu, tr("Default"), QStringLiteral("color.default"), true, [apply](bool) { apply(QString()); });
    for (int label = 1; label <= 16; ++label) {
        const QColor color = Theme::labelColor(label);
        QPixmap swatch(12, 12);
        swatch.fill(color);
        // The colour is stored as text in #rrggbb form, without alpha, which is also how the
        // custom colour is passed on.
        QAction *action = menuItem(menu, menu, Theme::labelColorName(label), QStringLiteral("color.%1").arg(label), true,
                               [apply, name = color.name(QColor::HexRgb)](bool) { apply(name); });
        action->setIcon(QIcon(swatch));
    }
    menu->addSeparator();
    // Copied to a local so that the item can capture the pointer itself.
    QWidget *parent = m_services.window;
    // Nothing is applied on cancel or for an invalid colour. The session can change while the
    // dialog is open, which is why the callers test isEditable() inside apply and do not rely on
    // the state of the menu.
    menuItem(menu, this, tr("Custom..."), QStringLiteral("color.custom"), true, [apply, parent](bool) {
        ColorDialog dialog(Theme::labelColor(8), parent);
        if (execDialog(&dialog) == QDialog::Accepted && dialog.color().isValid())
            apply(dialog.color().name(QColor::HexRgb));
    });
}

void Controller::fillEffectMenu(QMenu *menu, const std::function<void(const QString &)> &apply)
{
    const core::EffectCatalog &catalog = core::EffectCatalog::instance();
    bool any = false;
    // The loop covers ten categories by casting the number to core::EffectCategory, so a category
    // added beyond that needs a higher bound here.
    for (int category = 0; category < 10; ++category) {
        QMenu *sub = nullptr;
        for (const core::EffectDescriptor *descriptor : catalog.byCategory(core::EffectCategory(category))) {
            // Only effects that are marked realtime and can create a processor are offered.
            if (!descriptor->realtime || !descriptor->makeProcessor)
                continue;
            // Created on the first usable effect, so categories without one do not appear.
            if (!sub)
                sub = menu->addMenu(core::categoryName(core::EffectCategory(category)));
            QAction *action = menuItem(sub, menu, descriptor->name, QStringLiteral("effect.") + descriptor->id, true,
                                   [apply, id = descriptor->id](bool) { apply(id); });
            action->setToolTip(descriptor->description);
            any = true;
        }
    }
    // any stays false if every effect was filtered out, not just if the catalog is empty; the
    // disabled text then keeps the menu from being blank.
    if (!any)
        menu->addAction(tr("No effects are installed"))->setEnabled(false);
}

} // namespace cv::ui::multitrack
