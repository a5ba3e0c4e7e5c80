// Editing and reading a long wave document. A 10-hour stereo document at 48 kHz
// over 60 stored blocks of 10 minutes (and, to show that an edit's cost does not
// grow with the length, a 1-hour one) gets 10,000 random cut-and-paste pairs
// (copy + delete, then paste elsewhere: 20,000 undo steps); then the whole document
// is read through DocumentSource and, side by side, the same number of frames is
// read straight from the unedited blocks with the same block readers. The row
// reports the cost per edit, both read times and their ratio (goal <= 1.5).
//
// The blocks are synthetic (interleaved samples from a small table, deinterleaved
// as a file reader would), so a 10-hour document needs no 14 GB of memory.

#include "model/DocumentSource.h"
#include "model/WaveDocument.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using cv::core::Frames;
using cv::core::Id;

constexpr int kRate = 48000;
constexpr int kChannels = 2;
constexpr Frames kBlockFrames = Frames(10) * 60 * kRate;
constexpr int kMaxBlocks = 60;
constexpr Frames kChunk = 4096;
constexpr size_t kTableFrames = size_t(1) << 16;

const std::vector<float> &patternTable()
{
    static const std::vector<float> table = [] {
        std::vector<float> t(kTableFrames * kChannels);
        std::mt19937 gen(7);
        std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
        for (float &x : t)
            x = dist(gen);
        return t;
    }();
    return table;
}

class SyntheticReader : public cv::core::AudioSource
{
public:
    explicit SyntheticReader(Id id) : m_seed(size_t(id) * 7919) {}
    int sampleRate() const override { return kRate; }
    int channelCount() const override { return kChannels; }
    Frames frameCount() const override { return kBlockFrames; }
    bool read(Frames start, Frames frames, float *const *out) override
    {
        const float *table = patternTable().data();
        for (Frames k = 0; k < frames; ++k) {
            const size_t at = (size_t(start + k) + m_seed) & (kTableFrames - 1);
            out[0][k] = table[2 * at];
            out[1][k] = table[2 * at + 1];
        }
        return true;
    }
    QString errorString() const override { return {}; }

private:
    size_t m_seed;
};

class SyntheticStore : public cv::model::BlockStore
{
public:
    cv::model::BlockInfo info(Id id) const override
    {
        if (id < 1 || id > kMaxBlocks)
            return {};
        cv::model::BlockInfo info;
        info.id = id;
        info.kind = 1;
        info.frames = kBlockFrames;
        info.channels = kChannels;
        info.sampleRate = kRate;
        return info;
    }
    std::unique_ptr<cv::core::AudioSource> open(Id id) const override
    {
        return id >= 1 && id <= kMaxBlocks ? std::make_unique<SyntheticReader>(id) : nullptr;
    }
    void retain(Id) override {}
    void release(Id) override {}
};

double readThrough(cv::core::AudioSource &source, Frames frames, std::vector<float> &buffer, double *sum)
{
    float *out[] = {buffer.data(), buffer.data() + kChunk};
    const auto t0 = Clock::now();
    for (Frames at = 0; at < frames; at += kChunk) {
        const Frames n = std::min(kChunk, frames - at);
        source.read(at, n, out);
        *sum += out[0][0] + out[1][n - 1];
    }
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

void BM_DocumentCutPasteAndRead(benchmark::State &state)
{
    SyntheticStore store;
    const int blocks = int(state.range(0)) * 6;
    for (auto _ : state) {
        cv::model::WaveDocument doc;
        doc.setBlockStore(&store);
        cv::model::WaveData data(kRate, cv::core::fromChannelCount(kChannels), 24, false);
        for (int c = 0; c < kChannels; ++c)
            data.lanes[c] = cv::model::PieceList();
        for (Id id = 1; id <= Id(blocks); ++id) {
            const cv::model::AudioFragment block = cv::model::fragmentOfBlock(store.info(id));
            for (int c = 0; c < kChannels; ++c)
                data.lanes[c] = data.lanes[c].insert(data.lanes[c].length(), block.channels[c]);
        }
        doc.reset(data);
        const Frames total = doc.length();

        std::mt19937_64 gen(2024);
        const auto pick = [&](Frames lo, Frames hi) { return std::uniform_int_distribution<Frames>(lo, hi)(gen); };
        constexpr int kPairs = 10000;
        const auto e0 = Clock::now();
        for (int i = 0; i < kPairs; ++i) {
            const Frames length = pick(1, 30 * kRate);
            const Frames start = pick(0, total - length);
            const cv::model::AudioFragment cut = doc.copy({start, length}, cv::model::WaveDocument::AllChannels);
            doc.deleteAudio({start, length});
            doc.paste(pick(0, doc.length()), cut, cv::model::WaveDocument::AllChannels, {});
        }
        const double editSeconds = std::chrono::duration<double>(Clock::now() - e0).count();

        std::vector<float> buffer(size_t(kChunk) * kChannels);
        double sum = 0.0;
        cv::model::DocumentSource edited(doc.data(), &store);
        const double oursSeconds = readThrough(edited, edited.frameCount(), buffer, &sum);
        double blocksSeconds = 0.0;
        for (Id id = 1; id <= Id(blocks); ++id) {
            const auto reader = store.open(id);
            blocksSeconds += readThrough(*reader, kBlockFrames, buffer, &sum);
        }
        benchmark::DoNotOptimize(sum);

        state.SetIterationTime(editSeconds + oursSeconds + blocksSeconds);
        state.counters["edit_us"] = editSeconds / (2.0 * kPairs) * 1e6;
        state.counters["pieces"] = double(doc.data()->lanes[0].pieceCount());
        state.counters["read_edited_s"] = oursSeconds;
        state.counters["read_blocks_s"] = blocksSeconds;
        state.counters["ratio"] = oursSeconds / blocksSeconds;
    }
}

} // namespace

BENCHMARK(BM_DocumentCutPasteAndRead)->ArgName("hours")->Arg(1)->Arg(10)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
