/*
 * Stores a channel's edit list as an immutable treap: in-order position gives the timeline order,
 * and each node caches the frames and pieces beneath it. Slices, erasures and insertions cut with
 * split and reassemble with join, copying just the nodes along the touched paths, so older lists
 * stay valid and share the rest. join looks at the seam and fuses two pieces that continue each
 * other, which keeps neighbours unjoinable. Raw pieces enter through fromPiece and fromPieces,
 * which drop empty ones and bring silent ones into normal form.
 */
#include "model/PieceList.h"

#include <QSet>

#include <unistd.h>

#include <algorithm>

namespace cv::model {

namespace detail {

namespace {

constexpr uint64_t kGoldenRatio = 0x9E3779B97F4A7C15ull;

// Each thread draws priorities from its own xorshift state, so worker threads
// build lists without sharing or locking a generator.
uint64_t seedForThisThread()
{
    const auto id = static_cast<uint32_t>(::gettid());
    uint64_t hash = 0xcbf29ce484222325ull;
    for (int i = 0; i < 4; ++i) {
        hash ^= (id >> (8 * i)) & 0xffu;
        hash *= 0x100000001b3ull;
    }
    const uint64_t state = hash ^ kGoldenRatio;
    // Xorshift cannot leave an all-zero state, so a zero seed would make each priority 0 and let
    // the tree degenerate into a chain.
    return state == 0 ? kGoldenRatio : state;
}

Piece normalized(const Piece &piece)
{
    // Zero gain counts as silence too. Everything but the length gets a fixed value, so silent
    // pieces from different sources compare equal and can join.
    if (piece.block == 0 || piece.gain == 0.0f)
        return Piece{0, 0, piece.length, 1.0f, 0, false};
    return piece;
}

// Walks down the left edge. The root must not be null, which join ensures by handling empty lists
// first.
const Piece &firstPiece(const NodePtr &root)
{
    const PieceNode *node = root.get();
    while (node->left)
        node = node->left.get();
    return node->piece;
}

const Piece &lastPiece(const NodePtr &root)
{
    const PieceNode *node = root.get();
    while (node->right)
        node = node->right.get();
    return node->piece;
}

Piece joined(const Piece &first, const Piece &second)
{
    Piece piece = first;
    piece.length = first.length + second.length;
    // A reversed piece plays its block range from the end, so the later piece holds the lower
    // offset. Offset 107 with 3 frames and offset 100 with 7 frames become offset 100 with 10
    // frames.
    if (!piece.isSilent() && piece.reversed)
        piece.offset = second.offset;
    return piece;
}

// The stack holds raw pointers, so the caller must keep the root alive during the walk.
template <typename Visitor>
void visitInOrder(const NodePtr &root, Visitor &&visit)
{
    // Iterative, so a degenerate tree cannot exhaust the stack.
    std::vector<const PieceNode *> stack;
    const PieceNode *node = root.get();
    while (node || !stack.empty()) {
        while (node) {
            stack.push_back(node);
            node = node->left.get();
        }
        node = stack.back();
        stack.pop_back();
        visit(node->piece);
        node = node->right.get();
    }
}

// Puts all of b after all of a. The higher priority becomes the root, a on a tie. Each step builds
// a new node and shares the subtrees it does not descend into.
NodePtr mergeNodes(const NodePtr &a, const NodePtr &b)
{
    if (!a)
        return b;
    if (!b)
        return a;
    if (a->priority < b->priority)
        return makeNode(b->piece, b->priority, mergeNodes(a, b->left), b->right);
    return makeNode(a->piece, a->priority, a->left, mergeNodes(a->right, b));
}

// Returns the first `position` frames and the rest. A position at or beyond either end hands back
// the same root with a null partner, so nothing is copied.
std::pair<NodePtr, NodePtr> splitNode(const NodePtr &root, core::Frames position)
{
    if (!root)
        return {};
    if (position <= 0)
        return {nullptr, root};
    if (position >= root->total)
        return {root, nullptr};
    const core::Frames before = root->left ? root->left->total : 0;
    const Piece &p = root->piece;
    if (position <= before) {
        // The split may have made a fresh leaf inside l2 whose priority beats the
        // root's; merging (rather than hanging l2 under the root) keeps the heap order
        // and with it the logarithmic depth.
        auto [l1, l2] = splitNode(root->left, position);
        return {l1, mergeNodes(l2, makeNode(p, root->priority, nullptr, root->right))};
    }
    if (position < before + p.length) {
        const core::Frames d = position - before;
        Piece first = p;
        Piece second = p;
        first.length = d;
        second.length = p.length - d;
        if (!p.isSilent()) {
            // In a reversed piece the first frames heard lie at the end of the range. Offset 100,
            // length 10, cut after 3 frames: first gets offset 107 and length 3, second offset 100
            // and length 7.
            first.offset = p.reversed ? p.offset + p.length - d : p.offset;
            second.offset = p.reversed ? p.offset : p.offset + d;
        }
        // The halves get new priorities, which may beat those in the subtrees, so they are merged
        // in rather than attached.
        return {mergeNodes(root->left, makeLeaf(first)), mergeNodes(makeLeaf(second), root->right)};
    }
    // Positions in the right subtree count from its own first frame, so the left total and this
    // piece are subtracted.
    auto [r1, r2] = splitNode(root->right, position - before - p.length);
    return {mergeNodes(makeNode(p, root->priority, root->left, nullptr), r1), r2};
}

} // namespace

uint32_t nextPriority()
{
    thread_local uint64_t state = seedForThisThread();
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<uint32_t>(state >> 32);
}

NodePtr makeNode(const Piece &piece, uint32_t priority, NodePtr left, NodePtr right)
{
    auto node = std::make_shared<PieceNode>();
    node->piece = piece;
    node->priority = priority;
    // The sums read left and right, so they must come before the moves below, which leave both
    // pointers null.
    node->total = (left ? left->total : 0) + piece.length + (right ? right->total : 0);
    node->count = (left ? left->count : 0) + (right ? right->count : 0) + 1;
    node->left = std::move(left);
    node->right = std::move(right);
    return node;
}

NodePtr makeLeaf(const Piece &piece)
{
    return makeNode(piece, nextPriority(), nullptr, nullptr);
}

bool joinable(const Piece &p, const Piece &q)
{
    if (p.isSilent() && q.isSilent())
        return true;
    if (p.isSilent() || q.isSilent())
        return false;
    // A NaN gain is not equal to itself, so such pieces stay apart.
    if (p.block != q.block || p.channel != q.channel || !(p.gain == q.gain) || p.reversed != q.reversed)
        return false;
    // Forward, q must start where p ends in the block. Reversed, q must end where p starts, as
    // playback runs down through the offsets.
    return p.reversed ? q.offset + q.length == p.offset : p.offset + p.length == q.offset;
}

// Concatenates without looking at the seam, so the caller must know that the pieces meeting there
// cannot be joined.
PieceList merge(const PieceList &a, const PieceList &b)
{
    return PieceList(mergeNodes(a.root(), b.root()));
}

PieceList join(const PieceList &a, const PieceList &b)
{
    if (a.isEmpty())
        return b;
    if (b.isEmpty())
        return a;
    const Piece last = lastPiece(a.root());
    const Piece first = firstPiece(b.root());
    if (!joinable(last, first))
        return merge(a, b);
    // Both edge pieces are cut off and replaced by one leaf. One fusion is enough: the new piece
    // keeps the outer ends of the old two, so it still cannot join its neighbours.
    const NodePtr head = splitNode(a.root(), a.length() - last.length).first;
    const NodePtr tail = splitNode(b.root(), first.length).second;
    return PieceList(mergeNodes(mergeNodes(head, makeLeaf(joined(last, first))), tail));
}

std::pair<PieceList, PieceList> split(const PieceList &list, core::Frames position)
{
    auto [before, after] = splitNode(list.root(), position);
    return {PieceList(std::move(before)), PieceList(std::move(after))};
}

} // namespace detail

namespace {

struct Clamped {
    core::Frames first;
    core::Frames end;
};

// Cuts the range down to the part inside the list. With total 100, start -10 and length 30 give 0
// to 20, not 0 to 30. A negative length gives an empty range.
Clamped clampRange(core::Frames total, core::Frames start, core::Frames length)
{
    const core::Frames first = std::clamp<core::Frames>(start, 0, total);
    // Saturate instead of overflowing when a caller passes a huge length.
    core::Frames end = 0;
    if (__builtin_add_overflow(start, length, &end))
        end = length > 0 ? total : first;
    return {first, std::clamp<core::Frames>(end, first, total)};
}

} // namespace

// One node is enough to check: neighbouring silent pieces are fused, so an all-silent list has a
// single piece. An empty list counts as silent.
bool PieceList::isSilent() const
{
    return !m_root || (m_root->count == 1 && m_root->piece.isSilent());
}

std::vector<Piece> PieceList::pieces() const
{
    std::vector<Piece> result;
    result.reserve(static_cast<size_t>(pieceCount()));
    detail::visitInOrder(m_root, [&](const Piece &p) { result.push_back(p); });
    return result;
}

void PieceList::forEachPiece(const std::function<void(const Piece &, core::Frames)> &visitor) const
{
    core::Frames start = 0;
    detail::visitInOrder(m_root, [&](const Piece &p) {
        visitor(p, start);
        start += p.length;
    });
}

PieceList PieceList::slice(core::Frames start, core::Frames length) const
{
    const auto [first, end] = clampRange(this->length(), start, length);
    // Cutting at the end first leaves `first` valid as a position in head.
    const PieceList head = detail::split(*this, end).first;
    return detail::split(head, first).second;
}

PieceList PieceList::erase(core::Frames start, core::Frames length) const
{
    const auto [first, end] = clampRange(this->length(), start, length);
    if (first == end)
        return *this;
    // Both splits start from the unchanged list, so `end` needs no shift.
    return detail::join(detail::split(*this, first).first, detail::split(*this, end).second);
}

PieceList PieceList::insert(core::Frames position, const PieceList &other) const
{
    if (other.isEmpty())
        return *this;
    const auto [before, after] = detail::split(*this, std::clamp<core::Frames>(position, 0, length()));
    // Both seams go through join, so putting a cut-out range back in its place restores a piece
    // that the cut had divided.
    return detail::join(detail::join(before, other), after);
}

// An empty `other` makes this an erase, and an empty range makes it an insert at the clamped
// start.
PieceList PieceList::replace(core::Frames start, core::Frames length, const PieceList &other) const
{
    const auto [first, end] = clampRange(this->length(), start, length);
    return detail::join(detail::join(detail::split(*this, first).first, other), detail::split(*this, end).second);
}

PieceList PieceList::reversed() const
{
    std::vector<Piece> list = pieces();
    std::reverse(list.begin(), list.end());
    for (Piece &p : list) {
        // Silence keeps reversed = false to stay in normal form.
        if (!p.isSilent())
            p.reversed = !p.reversed;
    }
    return fromPieces(list);
}

// A factor of 0 brings finite gains to 0, which fromPieces turns into silence and fuses, so the
// length stays the same.
PieceList PieceList::scaled(float factor) const
{
    if (factor == 1.0f)
        return *this;
    std::vector<Piece> list = pieces();
    for (Piece &p : list) {
        if (!p.isSilent())
            p.gain = factor * p.gain;
    }
    return fromPieces(list);
}

// Compares the pieces in order and not the tree, whose shape depends on the random priorities and
// may differ between equal lists.
bool PieceList::operator==(const PieceList &other) const
{
    if (m_root == other.m_root)
        return true;
    if (length() != other.length() || pieceCount() != other.pieceCount())
        return false;
    const std::vector<Piece> a = pieces();
    const std::vector<Piece> b = other.pieces();
    for (size_t i = 0; i < a.size(); ++i) {
        const Piece &p = a[i];
        const Piece &q = b[i];
        if (p.block != q.block || p.offset != q.offset || p.length != q.length || !(p.gain == q.gain)
            || p.channel != q.channel || p.reversed != q.reversed)
            return false;
    }
    return true;
}

PieceList PieceList::fromPiece(const Piece &piece)
{
    if (piece.length <= 0)
        return {};
    return PieceList(detail::makeLeaf(detail::normalized(piece)));
}

// Appends through join one by one, so pieces that continue each other are fused and the result may
// hold fewer than were passed in.
PieceList PieceList::fromPieces(const std::vector<Piece> &pieces)
{
    PieceList list;
    for (const Piece &p : pieces) {
        if (p.length <= 0)
            continue;
        list = detail::join(list, PieceList(detail::makeLeaf(detail::normalized(p))));
    }
    return list;
}

PieceList PieceList::silence(core::Frames frames)
{
    return fromPiece(Piece{0, 0, frames, 1.0f, 0, false});
}

QList<core::Id> blocksOf(const QList<PieceList> &lists)
{
    QSet<core::Id> seen;
    for (const PieceList &list : lists) {
        detail::visitInOrder(list.root(), [&](const Piece &p) {
            if (p.block != 0)
                seen.insert(p.block);
        });
    }
    QList<core::Id> ids(seen.begin(), seen.end());
    // A QSet iterates in no fixed order, so the sort is what makes the result repeatable.
    std::sort(ids.begin(), ids.end());
    return ids;
}

} // namespace cv::model
