#pragma once

#include "model/PieceList.h"

#include <vector>

namespace cv::model {

// A flat copy of one list for a reader: the pieces in order with their start frames.
class PieceTable
{
public:
    PieceTable() = default;
    explicit PieceTable(const PieceList &list);

    // Index of the piece that holds the frame, -1 outside the list.
    int find(core::Frames frame) const;

    const std::vector<Piece> &pieces() const { return m_pieces; }
    const std::vector<core::Frames> &starts() const { return m_starts; }
    core::Frames length() const { return m_length; }

private:
    std::vector<Piece> m_pieces;
    std::vector<core::Frames> m_starts;
    core::Frames m_length = 0;
};

} // namespace cv::model
