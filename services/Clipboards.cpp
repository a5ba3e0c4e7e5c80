/*
 * Keeps copied audio in fixed slots, where a read or write with an index outside the range lands
 * in the current slot, and a write replaces the block lease before the fragment and signals last.
 */
#include "services/Clipboards.h"

namespace cv::services {

Clipboards::Clipboards(model::BlockStore *store, QObject *parent)
    : QObject(parent), m_store(store)
{
}

Clipboards::~Clipboards() = default;

int Clipboards::resolve(int index) const
{
    // The cast turns -1 into 4294967295, so one comparison catches negative indexes as well as
    // those of 5 and up.
    return unsigned(index) < unsigned(Count) ? index : m_current;
}

model::AudioFragment Clipboards::fragment(int index) const
{
    return m_fragments[size_t(resolve(index))];
}

bool Clipboards::isEmpty(int index) const
{
    const model::AudioFragment &fragment = m_fragments[size_t(resolve(index))];
    return fragment.channels.isEmpty() || fragment.channels.front().length() < 1;
}

void Clipboards::set(const model::AudioFragment &fragment, int index)
{
    const int target = resolve(index);
    model::AudioFragment &slot = m_fragments[size_t(target)];
    // Setting equal content again keeps the lease and emits nothing.
    if (slot.sampleRate == fragment.sampleRate && slot.channels == fragment.channels)
        return;
    // The new lease takes its uses before the old one gives its back, so blocks that both
    // contents share stay alive throughout.
    m_uses[size_t(target)] = model::BlockLease(m_store, fragment.blocks());
    slot = fragment;
    emit changed(target);
}

void Clipboards::setCurrent(int index)
{
    // An index out of range is ignored here, not mapped by resolve.
    if (unsigned(index) >= unsigned(Count) || index == m_current)
        return;
    m_current = index;
    emit currentChanged(index);
}

} // namespace cv::services
