#pragma once

#include "core/Types.h"

#include <QList>

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace cv::model {

// One run of a channel's audio: frames [offset, offset + length) of one channel
// of a stored block (block 0 = silence), scaled by gain, optionally played backwards.
struct Piece {
    core::Id block = 0;
    core::Frames offset = 0;
    core::Frames length = 0;
    float gain = 1.0f;
    qint16 channel = 0;
    bool reversed = false;

    bool isSilent() const { return block == 0; }
};

namespace detail {

// An immutable node of the shared tree (a treap ordered by timeline position,
// heap-ordered by priority). Nodes are shared between lists, snapshots and threads.
struct PieceNode;
using NodePtr = std::shared_ptr<const PieceNode>;

struct PieceNode {
    Piece piece;
    core::Frames total = 0;
    uint32_t count = 0;
    uint32_t priority = 0;
    NodePtr left;
    NodePtr right;
};

} // namespace detail

// The immutable edit list of one channel. Copies share the tree; every operation
// returns a new list that shares all untouched nodes with this one. Lists never
// hold a piece shorter than 1 frame, silent pieces are in normal form, and no two
// neighbours could be joined into one.
class PieceList
{
public:
    PieceList() = default;
    explicit PieceList(detail::NodePtr root) : m_root(std::move(root)) {}

    core::Frames length() const { return m_root ? m_root->total : 0; }
    int pieceCount() const { return m_root ? int(m_root->count) : 0; }
    bool isEmpty() const { return !m_root; }
    bool isSilent() const;
    const detail::NodePtr &root() const { return m_root; }

    std::vector<Piece> pieces() const;
    void forEachPiece(const std::function<void(const Piece &, core::Frames)> &visitor) const;

    PieceList slice(core::Frames start, core::Frames length) const;
    PieceList erase(core::Frames start, core::Frames length) const;
    PieceList insert(core::Frames position, const PieceList &other) const;
    PieceList replace(core::Frames start, core::Frames length, const PieceList &other) const;
    PieceList reversed() const;
    PieceList scaled(float factor) const;

    bool operator==(const PieceList &other) const;

    static PieceList fromPiece(const Piece &piece);
    static PieceList fromPieces(const std::vector<Piece> &pieces);
    // A list of one silent piece of that many frames (empty for 0 or less).
    static PieceList silence(core::Frames frames);

private:
    detail::NodePtr m_root;
};

namespace detail {

NodePtr makeNode(const Piece &piece, uint32_t priority, NodePtr left, NodePtr right);
NodePtr makeLeaf(const Piece &piece);
PieceList merge(const PieceList &a, const PieceList &b);
PieceList join(const PieceList &a, const PieceList &b);
std::pair<PieceList, PieceList> split(const PieceList &list, core::Frames position);
// The next priority of this thread's generator.
uint32_t nextPriority();
bool joinable(const Piece &first, const Piece &second);

} // namespace detail

// The distinct non-zero block ids the lists refer to, ascending.
QList<core::Id> blocksOf(const QList<PieceList> &lists);

} // namespace cv::model
