/*
 * Checks the piece list, an immutable sequence of references to block frames kept in a balanced
 * tree, along with the fragments and the lookup table built on it. Small tests fix the rules for
 * splitting, slicing, joining, reversing and scaling. A random test applies the same edits to the
 * list and to a plain frame array and compares them after each step. Helpers expand a list to
 * frames and verify the tree's stored sums. Comparing root pointers shows where an operation that
 * changes nothing must reuse the tree.
 */
#include "model/AudioFragment.h"
#include "model/PieceList.h"
#include "model/PieceTable.h"

#include <gtest/gtest.h>

#include <random>

using namespace cv;
using model::Piece;
using model::PieceList;

namespace {

// One frame of a list as a reader sees it: which block frame it plays, and how.
struct Frame {
    core::Id block;
    core::Frames blockFrame;
    float gain;
    qint16 channel;
    // Gains are compared exactly, without a tolerance.
    bool operator==(const Frame &) const = default;
};

std::vector<Frame> expand(const PieceList &list)
{
    std::vector<Frame> frames;
    for (const Piece &p : list.pieces()) {
        for (core::Frames k = 0; k < p.length; ++k) {
            // Silence always expands to the same frame, so two lists match however their silence
            // is divided into pieces.
            if (p.block == 0)
                frames.push_back({0, 0, 1.0f, 0});
            else
                frames.push_back({p.block, p.reversed ? p.offset + p.length - 1 - k : p.offset + k, p.gain, p.channel});
        }
    }
    return frames;
}

// Checks the tree: totals, counts, heap order, and the list invariants.
void checkTree(const model::detail::NodePtr &node, core::Frames *total, uint32_t *count)
{
    if (!node) {
        *total = 0;
        *count = 0;
        return;
    }
    // Sums are rebuilt from the leaves up and compared with those stored in each node. Positions
    // are found through the stored sums, so a stale one would send an edit to the wrong frame.
    core::Frames lt = 0, rt = 0;
    uint32_t lc = 0, rc = 0;
    checkTree(node->left, &lt, &lc);
    checkTree(node->right, &rt, &rc);
    EXPECT_EQ(node->total, lt + node->piece.length + rt);
    EXPECT_EQ(node->count, lc + rc + 1);
    // A parent's priority is at least that of its children; equal priorities are allowed.
    if (node->left) {
        EXPECT_GE(node->priority, node->left->priority);
    }
    if (node->right) {
        EXPECT_GE(node->priority, node->right->priority);
    }
    *total = node->total;
    *count = node->count;
}

void checkInvariants(const PieceList &list)
{
    core::Frames total = 0;
    uint32_t count = 0;
    checkTree(list.root(), &total, &count);
    const std::vector<Piece> pieces = list.pieces();
    for (size_t i = 0; i < pieces.size(); ++i) {
        const Piece &p = pieces[i];
        EXPECT_GE(p.length, 1);
        // Silence has one canonical form: offset 0, gain 1, channel 0, forward. Without it, equal
        // silences could differ in a field and fail to join.
        if (p.block == 0) {
            EXPECT_EQ(p.offset, 0);
            EXPECT_EQ(p.gain, 1.0f);
            EXPECT_EQ(p.channel, 0);
            EXPECT_FALSE(p.reversed);
        }
        // Neighbours that could be one piece must already be one, so repeated cutting and pasting
        // does not leave needless fragments.
        if (i > 0) {
            EXPECT_FALSE(model::detail::joinable(pieces[i - 1], p)) << "pieces " << i - 1 << " and " << i;
        }
    }
}

Piece audioPiece(core::Id block, core::Frames offset, core::Frames length, float gain = 1.0f, qint16 channel = 0,
            bool reversed = false)
{
    return Piece{block, offset, length, gain, channel, reversed};
}

// Compares the gain with ==, so two pieces with NaN gains never count as the same.
bool samePiece(const Piece &a, const Piece &b)
{
    return a.block == b.block && a.offset == b.offset && a.length == b.length && a.gain == b.gain
        && a.channel == b.channel && a.reversed == b.reversed;
}

} // namespace

TEST(PieceList, SplitAtEdgesAndBoundaries)
{
    const PieceList list = PieceList::fromPieces({audioPiece(1, 0, 10), audioPiece(2, 0, 20)});
    // A split at or before 0 puts everything on the right, and one at or past the end everything
    // on the left. The full side keeps the very same root, so no nodes are copied.
    for (const core::Frames at : {core::Frames(-5), core::Frames(0)}) {
        const auto [before, after] = model::detail::split(list, at);
        EXPECT_TRUE(before.isEmpty());
        EXPECT_EQ(after.root(), list.root());
    }
    for (const core::Frames at : {core::Frames(30), core::Frames(99)}) {
        const auto [before, after] = model::detail::split(list, at);
        EXPECT_EQ(before.root(), list.root());
        EXPECT_TRUE(after.isEmpty());
    }
    // A split exactly between two pieces leaves both whole and creates no piece of length 0.
    const auto [before, after] = model::detail::split(list, 10);
    ASSERT_EQ(before.pieceCount(), 1);
    ASSERT_EQ(after.pieceCount(), 1);
    EXPECT_TRUE(samePiece(before.pieces()[0], audioPiece(1, 0, 10)));
    EXPECT_TRUE(samePiece(after.pieces()[0], audioPiece(2, 0, 20)));
}

TEST(PieceList, SliceOfForwardAndReversedPiece)
{
    struct Case {
        bool reversed;
        core::Frames d, k;
        Piece expected;
    };
    // d counts in playing order. In the reversed piece of block frames 100 to 149, playing frames
    // 10 to 14 are block frames 139 down to 135, so the offset is 135. The last case asks for 100
    // frames from 40 and gets the 10 that remain.
    const Case cases[] = {
        {false, 0, 50, audioPiece(5, 100, 50)},
        {false, 10, 5, audioPiece(5, 110, 5)},
        {true, 10, 5, audioPiece(5, 100 + 50 - 10 - 5, 5, 1.0f, 0, true)},
        {true, 0, 1, audioPiece(5, 149, 1, 1.0f, 0, true)},
        {false, 40, 100, audioPiece(5, 140, 10)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "reversed " << c.reversed << " d " << c.d << " k " << c.k);
        const PieceList list = PieceList::fromPiece(audioPiece(5, 100, 50, 1.0f, 0, c.reversed));
        const PieceList part = list.slice(c.d, c.k);
        ASSERT_EQ(part.pieceCount(), 1);
        EXPECT_TRUE(samePiece(part.pieces()[0], c.expected));
    }
    const PieceList list = PieceList::fromPiece(audioPiece(5, 100, 50));
    // A slice of the whole list returns the same tree.
    EXPECT_EQ(list.slice(0, 50).root(), list.root());
}

TEST(PieceList, EraseAndReinsertJoinsAgain)
{
    const PieceList list = PieceList::fromPiece(audioPiece(1, 0, 100));
    const PieceList cut = list.slice(40, 20);
    const PieceList erased = list.erase(40, 20);
    ASSERT_EQ(erased.pieceCount(), 2);
    EXPECT_TRUE(samePiece(erased.pieces()[0], audioPiece(1, 0, 40)));
    EXPECT_TRUE(samePiece(erased.pieces()[1], audioPiece(1, 60, 40)));
    // Inserting the cut touches both neighbours: 0 to 40, 40 to 60 and 60 to 100 must join across
    // both seams into one piece.
    const PieceList back = erased.insert(40, cut);
    ASSERT_EQ(back.pieceCount(), 1);
    EXPECT_TRUE(back == list);
    // Erasing nothing or inserting an empty list gives back the same root.
    EXPECT_EQ(list.erase(10, 0).root(), list.root());
    EXPECT_EQ(list.insert(10, PieceList()).root(), list.root());
}

TEST(PieceList, Joining)
{
    struct Case {
        const char *name;
        Piece a, b;
        bool joins;
    };
    const float nan = std::nanf("");
    // For reversed pieces contiguous means that the second ends where the first begins in the
    // block: the first plays 14 down to 10, the second 9 down to 0. Block, gain, channel and
    // direction must all match. Two NaN gains never compare equal, so those pieces stay apart.
    const Case cases[] = {
        {"silences of any length", Piece{0, 0, 3, 1, 0, false}, Piece{0, 0, 7, 1, 0, false}, true},
        {"contiguous forward", audioPiece(1, 0, 10), audioPiece(1, 10, 5), true},
        {"contiguous reversed", audioPiece(1, 10, 5, 1, 0, true), audioPiece(1, 0, 10, 1, 0, true), true},
        {"gap", audioPiece(1, 0, 10), audioPiece(1, 11, 5), false},
        {"other gain", audioPiece(1, 0, 10), audioPiece(1, 10, 5, 0.5f), false},
        {"other channel", audioPiece(1, 0, 10), audioPiece(1, 10, 5, 1.0f, 1), false},
        {"other direction", audioPiece(1, 0, 10), audioPiece(1, 10, 5, 1.0f, 0, true), false},
        {"other block", audioPiece(1, 0, 10), audioPiece(2, 10, 5), false},
        {"NaN gains", audioPiece(1, 0, 10, nan), audioPiece(1, 10, 5, nan), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const PieceList list = PieceList::fromPieces({c.a, c.b});
        EXPECT_EQ(list.pieceCount(), c.joins ? 1 : 2);
        EXPECT_EQ(list.length(), c.a.length + c.b.length);
    }
    // Contiguous forward frames become one reversed piece when reversed.
    const PieceList forward = PieceList::fromPieces({audioPiece(1, 0, 10), audioPiece(2, 0, 3), audioPiece(1, 10, 5)}).erase(10, 3);
    // Erasing block 2 from the middle brought frames 0 to 9 and 10 to 14 of block 1 together, so
    // the list was already one piece of 15 before the reversal.
    const PieceList reversed = forward.reversed();
    ASSERT_EQ(reversed.pieceCount(), 1);
    EXPECT_TRUE(samePiece(reversed.pieces()[0], audioPiece(1, 0, 15, 1.0f, 0, true)));
}

TEST(PieceList, ReverseScaleAndNormalize)
{
    const PieceList list = PieceList::fromPieces(
        {audioPiece(1, 0, 10), Piece{0, 0, 5, 1, 0, false}, audioPiece(2, 3, 4, 0.5f, 1), audioPiece(3, 0, 2, 0.0f)});
    // The gain-0 piece became silence and joined nothing (its neighbour is audio).
    ASSERT_EQ(list.pieceCount(), 4);
    EXPECT_TRUE(list.pieces()[3].isSilent());
    // Reversing twice restores the list, including gains, channels and the place of the silence.
    EXPECT_TRUE(list.reversed().reversed() == list);
    const PieceList quiet = PieceList::fromPiece(Piece{0, 0, 9, 1, 0, false});
    EXPECT_TRUE(quiet.reversed() == quiet);
    EXPECT_TRUE(quiet.isSilent());
    EXPECT_TRUE(PieceList().isSilent());
    EXPECT_FALSE(list.isSilent());

    // A gain of 1 changes nothing and returns the same tree.
    EXPECT_EQ(list.scaled(1.0f).root(), list.root());
    const PieceList zero = list.scaled(0.0f);
    // At gain 0 each piece turns into silence, and the four then join into one piece of 10 + 5 + 4
    // + 2 = 21 frames.
    ASSERT_EQ(zero.pieceCount(), 1);
    EXPECT_TRUE(zero.isSilent());
    EXPECT_EQ(zero.length(), list.length());
    const PieceList inverted = list.scaled(-1.0f);
    const std::vector<Piece> a = list.pieces(), b = inverted.pieces();
    ASSERT_EQ(a.size(), b.size());
    // Silence keeps its canonical gain of 1 when inverted; the audio pieces change sign.
    for (size_t i = 0; i < a.size(); ++i)
        EXPECT_EQ(b[i].gain, a[i].isSilent() ? 1.0f : -a[i].gain);

    // Pieces of zero or negative length are dropped, not stored.
    EXPECT_TRUE(PieceList::fromPieces({audioPiece(1, 0, 0), audioPiece(1, 0, -3)}).isEmpty());
    EXPECT_TRUE(PieceList::fromPiece(audioPiece(1, 0, 0)).isEmpty());
}

// Every operation against a plain frame-by-frame model, with the tree checked after each.
TEST(PieceList, RandomEditsMatchFrameModel)
{
    // A fixed seed repeats the same edits on each run with the same standard library, so a failing
    // step can be reproduced.
    std::mt19937 rng(42);
    auto pick = [&](core::Frames lo, core::Frames hi) {
        return std::uniform_int_distribution<core::Frames>(lo, hi)(rng);
    };
    PieceList list = PieceList::fromPieces({audioPiece(1, 0, 300), audioPiece(2, 50, 200, 1.0f, 1)});
    std::vector<Frame> model = expand(list);
    for (int step = 0; step < 400; ++step) {
        const core::Frames total = list.length();
        // Starts reach 10 frames past either end and lengths may be negative, so the clamping
        // inside the list is exercised too.
        const core::Frames start = pick(-10, total + 10);
        const core::Frames length = pick(-5, 80);
        // Repeats the list's clamping for the frame model. The end comes from the unclamped start:
        // start -10 with length 80 covers frames 0 to 69, not 0 to 79. A negative length gives end
        // equal to first, an empty range.
        const core::Frames first = std::clamp<core::Frames>(start, 0, total);
        const core::Frames end = std::clamp<core::Frames>(start + length, first, total);
        const int op = int(pick(0, 4));
        SCOPED_TRACE(testing::Message() << "step " << step << " op " << op << " at " << start << "+" << length);
        // The edits go to a copy, so the paste case can still read its source frames from the
        // unchanged model.
        std::vector<Frame> expected = model;
        if (op == 0) {
            list = list.erase(start, length);
            expected.erase(expected.begin() + first, expected.begin() + end);
        } else if (op == 1) {
            // Paste a slice of itself elsewhere (cut and paste keep the list's own blocks).
            const PieceList part = list.slice(start, length);
            // The insert position may also lie outside the list; the model clamps it to 0 or to
            // the total.
            const core::Frames at = pick(-5, total + 5);
            list = list.insert(at, part);
            const std::vector<Frame> inserted(model.begin() + first, model.begin() + end);
            expected.insert(expected.begin() + std::clamp<core::Frames>(at, 0, total), inserted.begin(), inserted.end());
        } else if (op == 2) {
            const PieceList part = list.slice(start, length).reversed();
            // The part has the length of the clamped range, so reversing and scaling leave the
            // total unchanged.
            list = list.replace(start, length, part);
            std::reverse(expected.begin() + first, expected.begin() + end);
        } else if (op == 3) {
            const PieceList part = list.slice(start, length).scaled(0.5f);
            list = list.replace(start, length, part);
            for (core::Frames f = first; f < end; ++f) {
                // Silence keeps gain 1 when scaled. Halving a float is exact in this range, so the
                // exact gain comparison holds after many steps.
                if (expected[size_t(f)].block != 0)
                    expected[size_t(f)].gain *= 0.5f;
            }
        } else {
            const core::Frames quiet = pick(1, 30);
            // The new silence rarely has the length of the range it replaces, so this case also
            // moves everything behind it. An empty range makes it a pure insertion.
            list = list.replace(start, length, PieceList::fromPiece(Piece{0, 0, quiet, 1, 0, false}));
            expected.erase(expected.begin() + first, expected.begin() + end);
            expected.insert(expected.begin() + first, size_t(quiet), Frame{0, 0, 1.0f, 0});
        }
        model = expected;
        // Checked first, so a wrong length is reported as such and not just as differing frames.
        ASSERT_EQ(list.length(), core::Frames(model.size()));
        ASSERT_TRUE(expand(list) == model);
        checkInvariants(list);
        // The checks in checkInvariants don't stop the test by themselves. Leaving here keeps one
        // broken step from causing a flood of later failures.
        if (HasFailure())
            return;
    }
}

TEST(PieceList, EqualityComparesEveryField)
{
    const PieceList a = PieceList::fromPieces({audioPiece(1, 0, 10), audioPiece(2, 0, 10)});
    const PieceList b = PieceList::fromPieces({audioPiece(1, 0, 10), audioPiece(2, 0, 10)});
    // The two lists were built separately and share no nodes, so this equality rests on the
    // pieces, not on the root.
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a == PieceList::fromPieces({audioPiece(1, 0, 10), audioPiece(2, 1, 10)}));
    EXPECT_FALSE(a == PieceList::fromPieces({audioPiece(1, 0, 10), audioPiece(2, 0, 10, 0.5f)}));
    const PieceList n = PieceList::fromPiece(audioPiece(1, 0, 10, std::nanf("")));
    // A list equals itself even with a NaN gain, because both sides are the same tree. The
    // separately built list below has to be compared by gain, and NaN equals nothing.
    EXPECT_TRUE(n == n);
    EXPECT_FALSE(n == PieceList::fromPiece(audioPiece(1, 0, 10, std::nanf(""))));
}

TEST(PieceList, FragmentsBlocksAndTable)
{
    model::BlockInfo info;
    info.id = 9;
    info.frames = 100;
    info.channels = 2;
    info.sampleRate = 44100;

    // The fragment gets one list per block channel, and each piece carries the index of its
    // channel.
    const model::AudioFragment whole = model::fragmentOfBlock(info);
    EXPECT_EQ(whole.sampleRate, 44100);
    ASSERT_EQ(whole.channels.size(), 2);
    EXPECT_TRUE(samePiece(whole.channels[1].pieces()[0], audioPiece(9, 0, 100, 1.0f, 1)));
    // The length is cut at the end of the block: from 90 only 10 of the 50 frames exist.
    const model::AudioFragment part = model::fragmentOfBlock(info, 90, 50);
    EXPECT_TRUE(samePiece(part.channels[0].pieces()[0], audioPiece(9, 90, 10)));
    // A start past the end gives empty lists but keeps the number of channels.
    const model::AudioFragment beyond = model::fragmentOfBlock(info, 150, 10);
    ASSERT_EQ(beyond.channels.size(), 2);
    EXPECT_TRUE(beyond.channels[0].isEmpty());
    // A block with id 0 or of kind 3 becomes silence of the full length, and its fragment then
    // refers to no block, even where the info has a real id.
    for (const auto &[id, kind] : {std::pair{core::Id(0), 1}, std::pair{core::Id(9), 3}}) {
        model::BlockInfo silentInfo = info;
        silentInfo.id = id;
        silentInfo.kind = kind;
        const model::AudioFragment silent = model::fragmentOfBlock(silentInfo);
        ASSERT_EQ(silent.channels.size(), 2);
        EXPECT_TRUE(silent.channels[0].isSilent());
        EXPECT_EQ(silent.channels[0].length(), 100);
        EXPECT_TRUE(silent.blocks().isEmpty());
    }
    // The arguments are sample rate, channel count and length in frames.
    const model::AudioFragment quiet = model::silentFragment(8000, 3, 25);
    EXPECT_EQ(quiet.channels.size(), 3);
    EXPECT_EQ(quiet.channels[2].length(), 25);

    const QList<PieceList> lists = {PieceList::fromPieces({audioPiece(7, 0, 5), Piece{0, 0, 5, 1, 0, false}}),
                                    PieceList::fromPieces({audioPiece(3, 0, 5), audioPiece(7, 9, 5)})};
    // Block ids come back sorted and without repeats: 7 is used in both lists but appears once,
    // and silence adds no id.
    EXPECT_EQ(model::blocksOf(lists), (QList<core::Id>{3, 7}));

    const model::PieceTable table(PieceList::fromPieces({audioPiece(1, 0, 10), audioPiece(2, 0, 5), audioPiece(3, 0, 7)}));
    EXPECT_EQ(table.length(), 22);
    struct Case {
        core::Frames frame;
        int index;
    };
    // The pieces start at 0, 10 and 15 and the list ends at 22. A frame on a boundary belongs to
    // the piece that starts there, and frames outside 0 to 21 give -1.
    for (const Case c : {Case{-1, -1}, Case{0, 0}, Case{9, 0}, Case{10, 1}, Case{15, 2}, Case{21, 2}, Case{22, -1}})
        EXPECT_EQ(table.find(c.frame), c.index) << "frame " << c.frame;
}
