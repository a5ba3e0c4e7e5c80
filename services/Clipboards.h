#pragma once

#include "model/AudioFragment.h"
#include "model/BlockLease.h"
#include "model/BlockStore.h"

#include <QObject>

#include <array>

namespace cv::services {

// The application's five audio clipboards and the choice of the current one. A clipboard
// holds pieces that point into blocks, not samples, and keeps one use of every block its
// pieces name, so copied audio outlives later edits and the closing of its file. The
// block store must outlive this object.
//
// Main thread only. An index outside 0..4 (callers pass -1) means the current clipboard.
class Clipboards : public QObject
{
    Q_OBJECT
public:
    static constexpr int Count = 5;

    explicit Clipboards(model::BlockStore *store, QObject *parent = nullptr);
    ~Clipboards() override;

    model::AudioFragment fragment(int index = -1) const;
    // No channels, or a first channel shorter than one frame.
    bool isEmpty(int index = -1) const;
    void set(const model::AudioFragment &fragment, int index = -1);
    int current() const { return m_current; }
    void setCurrent(int index);

signals:
    void changed(int index);
    void currentChanged(int index);

private:
    int resolve(int index) const;

    model::BlockStore *m_store;
    std::array<model::AudioFragment, Count> m_fragments;
    // One use of every block of each clipboard's content.
    std::array<model::BlockLease, Count> m_uses;
    int m_current = 0;
};

} // namespace cv::services
