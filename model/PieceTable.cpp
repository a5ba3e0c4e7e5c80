/*
 * Copies a list into flat arrays so that a frame can be looked up by binary search.
 */
#include "model/PieceTable.h"

#include <algorithm>

namespace cv::model {

PieceTable::PieceTable(const PieceList &list)
    : m_pieces(list.pieces())
{
    m_starts.reserve(m_pieces.size());
    for (const Piece &p : m_pieces) {
        m_starts.push_back(m_length);
        m_length += p.length;
    }
}

int PieceTable::find(core::Frames frame) const
{
    if (frame < 0 || frame >= m_length)
        return -1;
    // With starts 0 and 10, frame 10 gives index 1 and frame 9 gives 0.
    const auto after = std::upper_bound(m_starts.begin(), m_starts.end(), frame);
    return int(after - m_starts.begin()) - 1;
}

} // namespace cv::model
