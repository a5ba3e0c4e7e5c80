/*
 * Checks the envelope model by comparing computed curves and edited key lists with hand-worked
 * numbers. Most tests build an envelope from a literal key list, call one operation and compare
 * either a value or the list of key frames. Curve tests cover the hold, linear and spline segments
 * and the coefficients behind the splines. Edit tests cover normalizing, setting and removing
 * keys, cutting time, slicing and thinning. The last test runs thinning on a worker thread with a
 * small stack.
 */
#include "model/Envelope.h"

#include <QThread>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace cv;
using model::Envelope;
using model::Interp;
using model::Keyframe;

namespace {

// The keys go in exactly as listed, without a normalize call, so a test can start from unsorted,
// duplicate or NaN keys.
Envelope env(std::initializer_list<Keyframe> keys)
{
    Envelope e;
    e.keys = keys;
    return e;
}

constexpr Interp L = Interp::Linear;
constexpr Interp H = Interp::Hold;
constexpr Interp S = Interp::Spline;

using Frames = std::vector<core::Frames>;
// Drops values and interpolation, so a comparison shows only which keys are left, where they are
// and in what order.
Frames framesOf(const Envelope &e)
{
    Frames out;
    for (const Keyframe &k : e.keys)
        out.push_back(k.frame);
    return out;
}

} // namespace

TEST(Envelope, ValueAt)
{
    struct Case {
        const char *name;
        Envelope envelope;
        core::Frames frame;
        double expected;
    };
    // The default passed to every case is -3.5, a value no curve here reaches, so a default
    // returned by mistake shows up. Spline values follow from y0 + c1 t + c2 t^2 + c3 t^3: at
    // frame 50 t is 0.5, and the plateau case gives 0.5 + 0.125 - 0.0625 = 0.5625.
    const Case cases[] = {
        {"no keys: the default", Envelope{}, 10, -3.5},
        {"one key everywhere", env({{50, 2.0, L}}), -1000, 2.0},
        {"one key after it", env({{50, 2.0, L}}), 1000, 2.0},
        {"linear midpoint", env({{0, 0.0, L}, {100, 1.0, L}}), 50, 0.5},
        {"at the last key", env({{0, 0.0, L}, {100, 1.0, L}}), 100, 1.0},
        {"after the last key", env({{0, 0.0, L}, {100, 1.0, L}}), 5000, 1.0},
        {"before the first key", env({{0, 0.0, L}, {100, 1.0, L}}), -1, 0.0},
        {"hold until the next key", env({{0, 0.0, H}, {100, 1.0, L}}), 99, 0.0},
        {"hold reaches the next key", env({{0, 0.0, H}, {100, 1.0, L}}), 100, 1.0},
        // Secant 0.01 at the start, 0.005 (0..200) at the end: c1 1, c2 0.5, c3 -0.5.
        {"spline rising into a plateau", env({{0, 0.0, S}, {100, 1.0, S}, {200, 1.0, S}}), 50, 0.5625},
        {"spline plateau stays flat", env({{0, 0.0, S}, {100, 1.0, S}, {200, 1.0, S}}), 150, 1.0},
        // End slope (0 - 0) / 200 = 0: c1 1, c2 1, c3 -1.
        {"spline into a peak", env({{0, 0.0, S}, {100, 1.0, S}, {200, 0.0, S}}), 50, 0.625},
        {"unknown interpolation is a spline", env({{0, 0.0, Interp(7)}, {100, 1.0, L}, {200, 1.0, L}}), 50, 0.5625},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(c.envelope.valueAt(c.frame, -3.5), c.expected, 1e-12);
        // The free function takes a bare key array and a count, and must agree with the member
        // function, also for a count of 0.
        EXPECT_NEAR(model::envelopeValueAt(c.envelope.keys.constData(), int(c.envelope.keys.size()), c.frame, -3.5),
                    c.expected, 1e-12);
    }
}

TEST(Envelope, SplinesStayMonotone)
{
    // Every spline segment between rising keys rises and stays within its keys.
    const Envelope cases[] = {
        env({{0, 0.0, S}, {100, 1.0, S}, {200, 1.0, S}}),
        env({{0, 0.0, S}, {100, 1.0, S}, {200, 0.0, S}}),
        env({{0, 0.0, S}, {10, 10.0, S}, {110, 11.0, S}}),
        env({{0, 5.0, S}, {30, 0.0, S}, {60, -0.1, S}, {70, -50.0, S}}),
    };
    for (const Envelope &e : cases) {
        for (qsizetype i = 0; i + 1 < e.keys.size(); ++i) {
            const Keyframe &a = e.keys[i];
            const Keyframe &b = e.keys[i + 1];
            // Multiplying by the direction lets one comparison serve rising and falling segments.
            // Equal keys count as rising, and the two bounds below then pin the curve to their
            // common value.
            const double dir = b.value >= a.value ? 1.0 : -1.0;
            double previous = a.value;
            // The end frame is included, so the step across the join to the next segment is
            // checked as well.
            for (core::Frames f = a.frame; f <= b.frame; ++f) {
                const double v = e.valueAt(f, 0.0);
                EXPECT_GE(dir * (v - previous), -1e-12) << "frame " << f;
                EXPECT_LE(v, std::max(a.value, b.value) + 1e-12);
                EXPECT_GE(v, std::min(a.value, b.value) - 1e-12);
                previous = v;
            }
        }
    }
}

TEST(Envelope, SplineSlopesAreLimited)
{
    // Key 0..10 rises steeply: the slope at frame 10 between its neighbours is 0.1,
    // ten times the next segment's secant of 0.01, so it is limited to three times it.
    const Envelope e = env({{0, 0.0, S}, {10, 10.0, S}, {110, 11.0, S}});
    // Index 1 selects the segment from the second key to the third, which is why x0 is 10 and dx
    // is 100. The count lets the function look at neighbouring keys for its slopes.
    const model::SegmentCurve c = model::segmentCurve(e.keys.constData(), 3, 1);
    EXPECT_DOUBLE_EQ(c.x0, 10.0);
    EXPECT_DOUBLE_EQ(c.dx, 100.0);
    EXPECT_DOUBLE_EQ(c.y0, 10.0);
    // Coefficients are per whole segment, not per frame: the limited slope 0.03 times 100 frames
    // gives 3.
    EXPECT_DOUBLE_EQ(c.c1, 3.0);
    // With a rise of 1, a start slope of 3 and an end slope of 1, c2 is 3 x 1 - 2 x 3 - 1 = -4 and
    // c3 is 3 + 1 - 2 x 1 = 2. The sum 3 - 4 + 2 is 1, so the curve lands on the next key.
    EXPECT_DOUBLE_EQ(c.c2, 3.0 - 6.0 - 1.0);
    EXPECT_DOUBLE_EQ(c.c3, 3.0 - 2.0 + 1.0);

    // Against the segment's direction a slope becomes 0.
    const Envelope peak = env({{0, 0.0, S}, {100, 1.0, S}, {200, 0.0, S}});
    const model::SegmentCurve p = model::segmentCurve(peak.keys.constData(), 3, 0);
    EXPECT_DOUBLE_EQ(p.c1, 1.0);
    EXPECT_DOUBLE_EQ(p.c2, 1.0);
    EXPECT_DOUBLE_EQ(p.c3, -1.0);
}

TEST(Envelope, Normalize)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // One input holds three irregularities: keys out of order, a NaN value and two keys at frame
    // 10. Normalizing sorts them, turns the NaN into 0 while keeping its interpolation, and lets
    // the later of the two keys at frame 10 win.
    Envelope e = env({{10, 1.0, L}, {5, nan, H}, {10, 3.0, S}});
    EXPECT_FALSE(e == e) << "a NaN value makes an envelope unequal to itself";
    e.normalize();
    EXPECT_EQ(framesOf(e), (Frames{5, 10}));
    EXPECT_EQ(e.keys[0].value, 0.0);
    EXPECT_EQ(e.keys[0].interp, H);
    EXPECT_EQ(e.keys[1].value, 3.0);
    EXPECT_EQ(e.keys[1].interp, S);
    EXPECT_TRUE(e == e);

    // An envelope already normal keeps its storage.
    const Envelope before = e;
    e.normalize();
    // QList shares storage between copies until one is written to, so this holds only if normalize
    // touched nothing. A non-const access to e.keys between the copy and this check, such as
    // e.keys[0], would detach the list and break the test.
    EXPECT_TRUE(e.keys.isSharedWith(before.keys));
}

TEST(Envelope, KeyEdits)
{
    Envelope e = env({{0, 0.0, L}, {100, 1.0, L}});
    EXPECT_EQ(e.indexOf(100), 1);
    EXPECT_EQ(e.indexOf(50), -1);
    // Setting a key equal to the one already there reports no change. A difference in
    // interpolation alone is enough to report one, and the key is then replaced, not added.
    EXPECT_FALSE(e.setKey({100, 1.0, L}));
    EXPECT_TRUE(e.setKey({100, 1.0, H}));
    EXPECT_TRUE(e.setKey({50, 0.7, L}));
    EXPECT_EQ(framesOf(e), (Frames{0, 50, 100}));
    EXPECT_EQ(e.keys[2].interp, H);
    EXPECT_TRUE(e.removeAt(50));
    EXPECT_FALSE(e.removeAt(50));
    // Keys may move to negative frames; they are not clamped at 0.
    e.shift(-10);
    EXPECT_EQ(framesOf(e), (Frames{-10, 90}));

    Envelope r = env({{50, 1, L}, {100, 2, L}, {149, 3, L}, {150, 4, L}, {200, 5, L}});
    Envelope cleared = r;
    // A range is a start and a length, with the end left out: {100, 50} covers frames 100 to 149,
    // so the key at 149 goes and the one at 150 stays.
    EXPECT_EQ(cleared.clearRange({100, 50}), 2);
    EXPECT_EQ(framesOf(cleared), (Frames{50, 150, 200}));
    // Unlike clearRange, this also closes the gap: the keys at 150 and 200 move 50 frames earlier.
    r.removeTime({100, 50});
    EXPECT_EQ(framesOf(r), (Frames{50, 100, 150}));
    // The value tells the key moved here from 150 apart from the removed one that stood at 100
    // before, which the frame list alone can't do.
    EXPECT_EQ(r.keys[1].value, 4.0);
    r.removeTime({0, 0});
    EXPECT_EQ(framesOf(r), (Frames{50, 100, 150}));

    // Ranges whose end lies beyond the 64-bit frames end there instead of wrapping.
    constexpr core::Frames lowest = std::numeric_limits<core::Frames>::min();
    constexpr core::Frames highest = std::numeric_limits<core::Frames>::max();
    struct Case {
        model::FrameRange range;
        int cleared;
    };
    // In the first two cases a wrapped end would become a huge positive frame and clear the keys
    // at -5 and 100; a negative length must clear nothing. In the last two the end stops at the
    // highest frame, so the key at highest - 1 is still inside.
    const Case cases[] = {
        {{lowest, -(core::Frames(1) << 53)}, 0},
        {{lowest + 10, -100}, 0},
        {{highest - 10, 100}, 1},
        {{1, highest}, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.range.start);
        Envelope far = env({{-5, 1, L}, {100, 2, L}, {highest - 1, 3, L}});
        EXPECT_EQ(far.clearRange(c.range), c.cleared);
        // No result is compared here: the call only has to get through the same extreme ranges.
        Envelope shifted = env({{-5, 1, L}, {100, 2, L}});
        shifted.removeTime(c.range);
    }
}

TEST(Envelope, Slice)
{
    struct Case {
        const char *name;
        Envelope envelope;
        core::Frames a;
        core::Frames b;
        QList<Keyframe> expected;
    };
    const Envelope tri = env({{0, 0.0, L}, {100, 1.0, L}, {200, 0.0, L}});
    // Expected frames count from the start of the slice, and both ends are included. Cutting the
    // triangle at 50 and 150 adds keys of value 0.5 at both ends, and the peak moves from 100 to
    // 50. An added key takes the interpolation of the segment it lies in, so the hold case ends in
    // a hold key.
    const Case cases[] = {
        {"ends added where the curve runs past", tri, 50, 150, {{0, 0.5, L}, {50, 1.0, L}, {100, 0.5, L}}},
        {"keys on the ends are not doubled", tri, 100, 200, {{0, 1.0, L}, {100, 0.0, L}}},
        {"reversed range", tri, 150, 50, {}},
        {"no keys", Envelope{}, 0, 10, {}},
        {"hold carried into the added key", env({{0, 2.0, H}, {100, 4.0, L}}), 20, 50, {{0, 2.0, H}, {30, 2.0, H}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.envelope.slice(c.a, c.b).keys, c.expected);
    }
}

TEST(Envelope, Thin)
{
    struct Case {
        const char *name;
        Envelope envelope;
        double tolerance;
        int removed;
        Frames frames;
    };
    // Deviation is measured from the straight line between the keys that stay. In the worst-key
    // case the line from 0 to 40 is flat at 0, so the key of value 5 stays; in the left half the
    // line passes 2.5 at frame 10, and 2.6 is within 0.5 of it. With 0.1 instead the deviation is
    // 2.4 and that key stays.
    const Case cases[] = {
        {"collinear middle key goes at tolerance 0", env({{0, 0, L}, {10, 1, L}, {20, 2, L}}), 0.0, 1, {0, 20}},
        {"two keys stay", env({{0, 0, L}, {10, 1, L}}), 5.0, 0, {0, 10}},
        {"deviation equal to the tolerance is dropped", env({{0, 0, L}, {10, 1, L}, {20, 0, L}}), 1.0, 1, {0, 20}},
        {"deviation above the tolerance stays", env({{0, 0, L}, {10, 1, L}, {20, 0, L}}), 0.99, 0, {0, 10, 20}},
        {"negative tolerance counts as 0", env({{0, 0, L}, {10, 1, L}, {20, 2, L}}), -1.0, 1, {0, 20}},
        {"hold keys and their successors stay",
         env({{0, 0, L}, {10, 1, H}, {20, 2, L}, {30, 3, L}, {40, 4, L}}), 0.0, 1, {0, 10, 20, 40}},
        {"spline keys and their successors stay",
         env({{0, 0, L}, {10, 1, S}, {20, 2, L}, {30, 3, L}}), 0.0, 0, {0, 10, 20, 30}},
        {"worst key kept, halves reduced",
         env({{0, 0, L}, {10, 2.6, L}, {20, 5, L}, {30, 2.5, L}, {40, 0, L}}), 0.5, 2, {0, 20, 40}},
        {"a half that needs its key keeps it",
         env({{0, 0, L}, {10, 0.1, L}, {20, 5, L}, {30, 2.5, L}, {40, 0, L}}), 0.5, 1, {0, 10, 20, 40}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Envelope e = c.envelope;
        EXPECT_EQ(e.thin(c.tolerance), c.removed);
        EXPECT_EQ(framesOf(e), c.frames);
    }
}

// Keys whose worst deviation always sits next to the end split one key at a time; a crafted
// envelope like that must not exhaust the stack (run on a small one to show it).
TEST(Envelope, ThinningAnAdversarialEnvelopeKeepsTheStack)
{
    Envelope e;
    const int count = 20000;
    // The values run 0, -1, 2, -3 and so on, so the largest swing is at the end. On the full line
    // down to -19999 the key before the last deviates most, by 39996, and each split then takes
    // off just one key.
    for (int i = 0; i < count; ++i)
        e.keys.append(Keyframe{i, (i % 2 ? -1.0 : 1.0) * i, Interp::Linear});
    // Starts at -1 so that a worker that never ran can't pass for one that removed nothing.
    int removed = -1;
    std::unique_ptr<QThread> worker(QThread::create([&] { removed = e.thin(0.0); }));
    // 256 KiB over 20000 keys is about 13 bytes each, too little for one nested call per key. The
    // size must be set before the thread starts.
    worker->setStackSize(256 * 1024);
    worker->start();
    // Waits up to 30 seconds. The result and the envelope belong to the worker until it has
    // finished, so they are read only after this.
    ASSERT_TRUE(worker->wait(30000));
    EXPECT_EQ(removed, 0); // every key deviates from its neighbours' line
    EXPECT_EQ(e.keys.size(), count);
}
