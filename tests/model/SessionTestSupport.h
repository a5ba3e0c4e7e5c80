#pragma once

// A small session to run commands on, and a runner for tables of command cases that
// checks the one-step-per-command rule: a success records exactly one undo step with
// its text (or none when nothing changes), a refusal records nothing and leaves its
// exact message.

#include "QtPrinters.h"
#include "core/EffectCatalog.h"
#include "model/Session.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <vector>

namespace sessiontest {

using namespace cv;
using model::Clip;
using model::Session;
using model::SessionData;
using model::Track;
using model::TrackKind;
using Ids = QList<core::Id>;

inline const double kNaN = std::numeric_limits<double>::quiet_NaN();
inline const double kInf = std::numeric_limits<double>::infinity();

// Ids of the standard session.
enum : core::Id {
    A1 = 1, // audio tracks, top to bottom
    A2 = 2,
    B1 = 3, // buses
    A3 = 4,
    B2 = 5,
    M = 6,  // the master
    Media = 10,     // "/media/Take.One.wav", 48000 frames at the session's 48000 Hz
    LoopMedia = 11, // "/media/loop.wav", 1000 frames
    C1 = 20,        // A1 0..1000
    C2 = 21,        // A1 2000..3000
    C3 = 22,        // A2 500..1500
    FirstFree = 23,
};

// A catalogued rack effect: "gain" -20..20 (default 0), "table" a curve, "fixed" a
// number that cannot be automated.
inline const QString kFx = QStringLiteral("sessionCommandTestFx");

inline void registerTestFx()
{
    core::EffectDescriptor d(kFx, QStringLiteral("Command test"), core::CategoryAmplitude, QString());
    d.parameters = {core::ParamSpec::number(QStringLiteral("gain"), QStringLiteral("Gain"), -20.0, 20.0, 0.0),
                    core::ParamSpec::curve(QStringLiteral("table"), QStringLiteral("Table")),
                    core::ParamSpec::notAutomatable(
                        core::ParamSpec::number(QStringLiteral("fixed"), QStringLiteral("Fixed"), 0.0, 1.0, 0.5))};
    core::EffectCatalog::instance().add(d);
}

inline std::shared_ptr<Track> makeTrack(core::Id id, TrackKind kind, const QString &name)
{
    auto t = std::make_shared<Track>();
    t->id = id;
    t->kind = kind;
    t->name = name;
    return t;
}

inline std::shared_ptr<Clip> makeClip(core::Id id, core::Id track, core::Frames start, core::Frames length)
{
    auto c = std::make_shared<Clip>();
    c->id = id;
    c->track = track;
    c->start = start;
    c->length = length;
    c->media = Media;
    c->name = QStringLiteral("C%1").arg(id);
    return c;
}

inline SessionData standardData()
{
    SessionData d;
    d.tracks = {makeTrack(A1, TrackKind::Audio, QStringLiteral("A1")),
                makeTrack(A2, TrackKind::Audio, QStringLiteral("A2")),
                makeTrack(B1, TrackKind::Bus, QStringLiteral("B1")),
                makeTrack(A3, TrackKind::Audio, QStringLiteral("A3")),
                makeTrack(B2, TrackKind::Bus, QStringLiteral("B2")),
                makeTrack(M, TrackKind::Master, QStringLiteral("Master"))};
    model::MediaRef take;
    take.id = Media;
    take.path = QStringLiteral("/media/Take.One.wav");
    take.frames = 48000;
    take.sampleRate = 48000;
    take.channels = 2;
    model::MediaRef loop = take;
    loop.id = LoopMedia;
    loop.path = QStringLiteral("/media/loop.wav");
    loop.frames = 1000;
    d.media = {take, loop};
    d.clips = {makeClip(C1, A1, 0, 1000), makeClip(C2, A1, 2000, 1000), makeClip(C3, A2, 500, 1000)};
    return d;
}

// A session reset to `data` (standardData by default), so its history holds only the base.
inline void resetTo(Session &s, const SessionData &data = standardData())
{
    s.reset(data, QStringLiteral("Open"));
}

inline const Track &trackOf(const Session &s, core::Id id)
{
    const Track *t = s.data()->track(id);
    EXPECT_TRUE(t) << "track " << id;
    static const Track none;
    return t ? *t : none;
}

inline const Clip &clipOf(const Session &s, core::Id id)
{
    const Clip *c = s.data()->clip(id);
    EXPECT_TRUE(c) << "clip " << id;
    static const Clip none;
    return c ? *c : none;
}

// One command case. `run` answers whether the command succeeded; `text` is the undo
// text of the step it records (empty: succeeds without a step); `error` the exact
// refusal (then `text` is unused); `check` looks at the result.
struct Case {
    const char *name = "";
    std::function<void(Session &)> setup = {};
    std::function<bool(Session &)> run = {};
    QString text = {};
    QString error = {};
    std::function<void(const Session &)> check = {};
};

inline void runCases(const std::vector<Case> &cases, const SessionData &data = standardData())
{
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Session s;
        resetTo(s, data);
        if (c.setup)
            c.setup(s);
        const int steps = int(s.historyTexts().size());
        const auto before = s.data();
        const bool ok = c.run(s);
        if (!c.error.isEmpty()) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(s.lastError(), c.error);
            EXPECT_EQ(s.data(), before) << "a refusal changes nothing";
            EXPECT_EQ(s.historyTexts().size(), steps);
        } else {
            EXPECT_TRUE(ok) << s.lastError().toStdString();
            EXPECT_EQ(s.lastError(), QString());
            if (c.text.isEmpty()) {
                EXPECT_EQ(s.data(), before) << "nothing changes";
                EXPECT_EQ(s.historyTexts().size(), steps);
            } else {
                EXPECT_EQ(s.historyTexts().size(), steps + 1);
                EXPECT_EQ(s.undoText(), c.text);
                EXPECT_NE(s.data(), before);
            }
        }
        if (c.check)
            c.check(s);
    }
}

} // namespace sessiontest
