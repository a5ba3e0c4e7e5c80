// The crossfade, keyframe and lane menus of the multitrack view, each filled on a fresh menu
// and triggered by object name: every item is one undo step with its text, and the clip
// fades and keyframes come out as worked by hand.

#include "MultitrackFixture.h"

#include <QAction>
#include <QMenu>

using namespace cv;
using namespace cv::ui::multitrack;
using cv::test::MultitrackFixture;

namespace {

constexpr core::Frames kCrossfadeSecond = 48000;

QAction *menuAction(QMenu *menu, const QString &name)
{
    QAction *action = menu->findChild<QAction *>(name);
    EXPECT_NE(action, nullptr) << name.toStdString();
    return action;
}

model::Fade fade(core::Frames length, model::FadeCurve curve, double amount, bool equalPower)
{
    model::Fade f;
    f.length = length;
    f.curve = curve;
    f.amount = amount;
    f.equalPower = equalPower;
    return f;
}

// The frames and interpolations of an envelope, for comparing with a list worked by hand.
QList<QPair<core::Frames, int>> keysOf(const model::Envelope &envelope)
{
    QList<QPair<core::Frames, int>> keys;
    for (const model::Keyframe &key : envelope.keys)
        keys.append({key.frame, int(key.interp)});
    return keys;
}

struct EditMenus : ::testing::Test {
    MultitrackFixture f{false};
    Controller &c = *f.controller;
    services::SessionItem *item = f.newSession(1);
    model::Session *model = item->session();
    core::Id track = MultitrackFixture::trackId(item, 0);

    // Triggers the item of that name in a fresh menu `fill` makes: one undo step with `text`.
    template <typename Fill>
    void choose(Fill fill, const QString &name, const QString &text, const QString &submenu = {})
    {
        QMenu menu;
        fill(&menu);
        QMenu *in = submenu.isEmpty() ? &menu : menu.findChild<QMenu *>(submenu);
        ASSERT_NE(in, nullptr) << submenu.toStdString();
        QAction *action = menuAction(in, name);
        ASSERT_TRUE(action && action->isEnabled()) << name.toStdString();
        const int steps = model->historyIndex();
        action->trigger();
        EXPECT_EQ(model->historyIndex(), steps + 1) << name.toStdString();
        EXPECT_EQ(model->undoText(), text) << name.toStdString();
        EXPECT_FALSE(model->inGesture());
    }
    const model::Clip &clip(core::Id id) const { return *model->data()->clip(id); }
};

} // namespace

// Clip a plays 0 .. 2 s, clip b from 1.5 s: a crossfade of 0.5 s (24000 frames) from a to b.
TEST_F(EditMenus, CrossfadeItemsWriteBothClipsInOneStep)
{
    const core::Id a = f.addClip(item, 0, 0, 2 * kCrossfadeSecond);
    const core::Id b = f.addClip(item, 0, 3 * kCrossfadeSecond / 2, 2 * kCrossfadeSecond);
    ASSERT_TRUE(model->setClipFadeOut(a, fade(6000, model::FadeCurve::Linear, 0.4, false)));
    ASSERT_TRUE(model->setClipFadeIn(b, fade(0, model::FadeCurve::Cosine, -0.2, false)));
    const auto crossfade = [&] {
        const QList<model::Crossfade> all = model->data()->crossfadesOnTrack(track);
        EXPECT_EQ(all.size(), 1);
        return all.value(0);
    };
    const model::Crossfade x = crossfade();
    EXPECT_EQ(x.outgoing, a);
    EXPECT_EQ(x.incoming, b);
    EXPECT_EQ(x.start, 72000);
    EXPECT_EQ(x.length, 24000);
    const auto fill = [&](QMenu *menu) { c.fillCrossfadeMenu(menu, crossfade()); };

    // Not symmetric yet: no shape is checked; automatic crossfading is.
    {
        QMenu menu;
        fill(&menu);
        for (int curve = 0; curve < 3; ++curve)
            EXPECT_FALSE(menuAction(&menu, QStringLiteral("crossfade.curve%1").arg(curve))->isChecked()) << curve;
        EXPECT_FALSE(menuAction(&menu, QStringLiteral("crossfade.equalPower"))->isChecked());
        EXPECT_TRUE(menuAction(&menu, QStringLiteral("crossfade.auto"))->isChecked());
        EXPECT_FALSE(menuAction(menu.findChild<QMenu *>(QStringLiteral("crossfade.fadeIn")), QStringLiteral("fade.none"))
                         ->isEnabled())
            << "b has no fade of its own to remove";
    }

    // Symmetric Cosine: both shapes, the amounts back to 0; each clip keeps its own length.
    choose(fill, QStringLiteral("crossfade.curve2"), QStringLiteral("Crossfade"));
    EXPECT_EQ(clip(a).fadeOut, fade(6000, model::FadeCurve::Cosine, 0.0, false));
    EXPECT_EQ(clip(b).fadeIn, fade(0, model::FadeCurve::Cosine, 0.0, false));
    {
        QMenu menu;
        fill(&menu);
        EXPECT_TRUE(menuAction(&menu, QStringLiteral("crossfade.curve2"))->isChecked());
        EXPECT_FALSE(menuAction(&menu, QStringLiteral("crossfade.curve0"))->isChecked());
    }
    ASSERT_TRUE(model->undo());
    EXPECT_EQ(clip(a).fadeOut, fade(6000, model::FadeCurve::Linear, 0.4, false));
    EXPECT_EQ(clip(b).fadeIn, fade(0, model::FadeCurve::Cosine, -0.2, false));
    ASSERT_TRUE(model->redo());

    choose(fill, QStringLiteral("crossfade.equalPower"), QStringLiteral("Crossfade"));
    EXPECT_TRUE(clip(a).fadeOut.equalPower);
    EXPECT_TRUE(clip(b).fadeIn.equalPower);

    // An asymmetric shape changes one side only.
    choose(fill, QStringLiteral("fade.curve1"), QStringLiteral("Fade Out"), QStringLiteral("crossfade.fadeOut"));
    EXPECT_EQ(clip(a).fadeOut, fade(6000, model::FadeCurve::Logarithmic, 0.0, true));
    EXPECT_EQ(clip(b).fadeIn, fade(0, model::FadeCurve::Cosine, 0.0, true));

    // Automatic crossfade off for both clips: the overlap no longer crossfades.
    choose(fill, QStringLiteral("crossfade.auto"), QStringLiteral("Automatic Crossfade"));
    EXPECT_FALSE(clip(a).autoCrossfade);
    EXPECT_FALSE(clip(b).autoCrossfade);
    EXPECT_TRUE(model->data()->crossfadesOnTrack(track).isEmpty());
}

// Keys on the track's volume lane (0 dB, -6, -12.2, -18, 0 dB a half second apart) and on
// clip a's volume envelope; one of each selected.
TEST_F(EditMenus, KeyframeItemsActOnTheSelectedKeysOfEveryEnvelope)
{
    const core::Id a = f.addClip(item, 0, 0, 2 * kCrossfadeSecond);
    const core::Id lane = c.ensureAutomationLane(track, test::target(model::TargetKind::Volume));
    ASSERT_NE(lane, 0u);
    const model::EnvelopeRef laneRef{track, lane, 0, false};
    const model::EnvelopeRef clipRef{0, 0, a, false};
    const double values[] = {0.0, -6.0, -12.2, -18.0, 0.0};
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(model->setKeyframe(laneRef, model::Keyframe{i * 24000, values[i]}));
    ASSERT_TRUE(model->setKeyframe(clipRef, model::Keyframe{1000, -3.0}));
    ASSERT_TRUE(model->setKeyframe(clipRef, model::Keyframe{50000, 2.0}));
    const auto laneKeys = [&] { return keysOf(model->data()->track(track)->lane(lane)->envelope); };
    const auto clipKeys = [&] { return keysOf(clip(a).volumeEnvelope); };
    const auto fill = [&](QMenu *menu) { c.fillKeyframeMenu(menu); };

    {
        QMenu menu;
        fill(&menu);
        for (const char *name : {"key.delete", "key.linear", "key.hold", "key.spline"})
            EXPECT_FALSE(menuAction(&menu, QLatin1String(name))->isEnabled()) << name << " with no key selected";
    }

    const QList<model::KeyframeRef> chosen{{laneRef, 24000}, {clipRef, 50000}};
    item->selection()->setKeyframes(chosen);
    const struct {
        const char *name;
        int interp;
    } kinds[] = {{"key.hold", 1}, {"key.spline", 2}, {"key.linear", 0}};
    for (const auto &kind : kinds) {
        SCOPED_TRACE(kind.name);
        choose(fill, QLatin1String(kind.name), QStringLiteral("Keyframe Interpolation"));
        using Keys = QList<QPair<core::Frames, int>>;
        EXPECT_EQ(laneKeys(), (Keys{{0, 0}, {24000, kind.interp}, {48000, 0}, {72000, 0}, {96000, 0}}));
        EXPECT_EQ(clipKeys(), (Keys{{1000, 0}, {50000, kind.interp}}));
        EXPECT_EQ(item->selection()->keyframes(), chosen) << "the keys stay selected";
    }

    choose(fill, QStringLiteral("key.delete"), QStringLiteral("Delete Keyframes"));
    using Keys = QList<QPair<core::Frames, int>>;
    EXPECT_EQ(laneKeys(), (Keys{{0, 0}, {48000, 0}, {72000, 0}, {96000, 0}}));
    EXPECT_EQ(clipKeys(), (Keys{{1000, 0}}));
    EXPECT_TRUE(item->selection()->keyframes().isEmpty()) << "deleted keys are no longer selected";
    ASSERT_TRUE(model->undo());
    EXPECT_EQ(laneKeys().size(), 5);
    EXPECT_EQ(clipKeys().size(), 2);
}

// The lane menu on the same five keys. Thinning at the volume lane's 0.5 dB: on the line from
// 0 dB at 0 to -18 dB at 72000, the key at 24000 lies on it and the one at 48000 0.2 dB off,
// so both go; 72000 is where the envelope turns back up and stays.
TEST_F(EditMenus, LaneItemsClearAndThinItsKeyframes)
{
    const core::Id lane = c.ensureAutomationLane(track, test::target(model::TargetKind::Volume));
    ASSERT_NE(lane, 0u);
    const model::EnvelopeRef laneRef{track, lane, 0, false};
    const double values[] = {0.0, -6.0, -12.2, -18.0, 0.0};
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(model->setKeyframe(laneRef, model::Keyframe{i * 24000, values[i]}));
    const auto frames = [&] {
        QList<core::Frames> out;
        for (const model::Keyframe &key : model->data()->track(track)->lane(lane)->envelope.keys)
            out.append(key.frame);
        return out;
    };
    const auto fill = [&](QMenu *menu) { c.fillLaneMenu(menu, track, lane); };

    choose(fill, QStringLiteral("lane.thin"), QStringLiteral("Thin Keyframes"));
    EXPECT_EQ(frames(), (QList<core::Frames>{0, 72000, 96000}));
    ASSERT_TRUE(model->undo());

    // With a time selection of 20000 .. 30000 only the key at 24000 goes.
    item->selection()->setTimeRange({20000, 10000});
    {
        QMenu menu;
        fill(&menu);
        EXPECT_EQ(menuAction(&menu, QStringLiteral("lane.clear"))->text(), QStringLiteral("Clear Keyframes in Time Selection"));
    }
    choose(fill, QStringLiteral("lane.clear"), QStringLiteral("Clear Keyframes"));
    EXPECT_EQ(frames(), (QList<core::Frames>{0, 48000, 72000, 96000}));

    item->selection()->setTimeRange({0, 0});
    choose(fill, QStringLiteral("lane.clear"), QStringLiteral("Clear Keyframes"));
    EXPECT_TRUE(frames().isEmpty());
    QMenu menu;
    fill(&menu);
    EXPECT_FALSE(menuAction(&menu, QStringLiteral("lane.clear"))->isEnabled());
    EXPECT_FALSE(menuAction(&menu, QStringLiteral("lane.thin"))->isEnabled());
}
