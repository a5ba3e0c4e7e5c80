/*
 * Checks that a DocumentSource delivers exactly the samples an edited document should contain.
 * Tests put known ramps into an in-memory block store, describe audio either by editing a
 * WaveDocument or by building pieces by hand, read it back through a source and compare with plain
 * vectors worked out separately. Comparisons are exact, which works because the ramps, gains and
 * offsets used are all representable in float without rounding. Blocks are held by a lease for the
 * whole of a test, and the store has to outlive the lease, the documents and the sources that
 * refer to it.
 */
#include "MemoryBlockStore.h"
#include "model/DocumentSource.h"
#include "model/WaveDocument.h"

#include <gtest/gtest.h>

using namespace cv;
using model::DocumentSource;
using model::FrameRange;
using model::Piece;
using model::PieceList;
using model::WaveDocument;

namespace {

constexpr quint32 kEveryChannel = WaveDocument::AllChannels;
using Channels = std::vector<std::vector<float>>;

// Each value is worked out from its index rather than by repeated adding, so no rounding builds
// up: values(64, 1, 1) gives 1 to 64, and frame i holds i + 1.
std::vector<float> values(size_t frames, float base, float step)
{
    std::vector<float> v(frames);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = base + step * float(i);
    return v;
}

// Reads the whole source in chunks of `chunk` frames.
Channels readAll(model::DocumentSource &source, core::Frames chunk, bool *ok)
{
    // The length is taken once, before the first read, so the source must not change while it is
    // read.
    const core::Frames total = source.frameCount();
    Channels out(size_t(source.channelCount()), std::vector<float>(size_t(total)));
    *ok = true;
    for (core::Frames at = 0; at < total; at += chunk) {
        // The pointers are rebuilt for each chunk because read() writes from the start of the
        // buffers it is given; they have to move on by `at` frames.
        std::vector<float *> pointers;
        for (auto &c : out)
            pointers.push_back(c.data() + at);
        *ok = source.read(at, std::min(chunk, total - at), pointers.data()) && *ok;
    }
    return out;
}

// Reads the document twice through fresh sources. Chunks of 7 frames start and stop in the middle
// of pieces, while 4096 is more than the small fixture ever grows to, so everything comes in one
// read. An ASSERT here leaves only this helper, not the test that called it.
void expectAudio(WaveDocument &doc, test::MemoryBlockStore &store, const Channels &expected)
{
    for (const core::Frames chunk : {core::Frames(7), core::Frames(4096)}) {
        DocumentSource source(doc.data(), &store);
        ASSERT_EQ(source.channelCount(), int(expected.size()));
        ASSERT_EQ(source.frameCount(), core::Frames(expected.front().size()));
        bool ok = false;
        EXPECT_EQ(readAll(source, chunk, &ok), expected) << "chunk " << chunk;
        EXPECT_TRUE(ok) << source.errorString().toStdString();
    }
}

struct Fixture {
    // Declared before `held` on purpose: members are destroyed in reverse order, so the lease ends
    // while the store still exists.
    test::MemoryBlockStore store;
    core::Id stereo = 0;
    core::Id mono = 0;
    // Left is 1 to 64 and right is -1 to -64, so a sample's size tells its frame and its sign
    // tells its channel.
    Channels stereoSamples = {values(64, 1.0f, 1.0f), values(64, -1.0f, -1.0f)};
    std::vector<float> monoSamples = values(16, 1000.0f, 0.25f);
    // The fixture's own use of its blocks, as whoever made them would hold.
    model::BlockLease held;

    Fixture()
    {
        stereo = store.add(stereoSamples);
        mono = store.add({monoSamples});
        held = model::BlockLease(&store, {stereo, mono});
    }
};

} // namespace

// A table of edits on a small fixture, each checked sample by sample against a plain
// model of the expected audio; then every step undone and redone and read again.
TEST(DocumentSource, ReadsEditsUndoAndRedo)
{
    Fixture fx;
    // Declared after the fixture, so the document is destroyed before the store it points to.
    WaveDocument doc;
    doc.setBlockStore(&fx.store);
    doc.reset(model::waveDataOfBlock(fx.store.info(fx.stereo), 24, false));

    // One row of the table: `apply` edits the document and `expect` does the same to plain
    // vectors. Rows build on each other, so positions in a row refer to the audio left by the rows
    // above it; adding or moving a row shifts the meaning of those below.
    struct Edit {
        const char *name;
        std::function<bool(WaveDocument &)> apply;
        std::function<void(Channels &)> expect;
    };
    const model::BlockInfo monoInfo = fx.store.info(fx.mono);
    const std::vector<float> mono = fx.monoSamples;
    // Filled by the overwrite row when it runs. The table's lambdas hold it by reference, so it
    // must live as long as the table.
    model::AudioFragment copied;
    const Edit edits[] = {
        {"amplify left [10,20) by 0.5", [](WaveDocument &d) { return d.amplify({10, 10}, 0.5, 1u, {}); },
         [](Channels &c) {
             // The range {10, 10} is start and length, and the mask 1u picks the left channel
             // alone. Left frames 10 to 19 go from 11..20 to 5.5..10.
             for (size_t i = 10; i < 20; ++i)
                 c[0][i] *= 0.5f;
         }},
        {"delete [5,15)", [](WaveDocument &d) { return d.deleteAudio({5, 10}); },
         [](Channels &c) {
             // The cut ends inside the stretch just amplified: its last five frames, 8 to 10, move
             // to frames 5 to 9, and 54 frames remain.
             for (auto &ch : c)
                 ch.erase(ch.begin() + 5, ch.begin() + 15);
         }},
        {"paste mono block at 30",
         [&](WaveDocument &d) { return d.paste(30, model::fragmentOfBlock(monoInfo), kEveryChannel, {}); },
         [&](Channels &c) {
             // The fragment has one channel, and both channels receive it; the length goes from 54
             // to 70.
             for (auto &ch : c)
                 ch.insert(ch.begin() + 30, mono.begin(), mono.end());
         }},
        {"reverse right [0,40)", [](WaveDocument &d) { return d.reverse({0, 40}, 2u); },
         [](Channels &c) { std::reverse(c[1].begin(), c[1].begin() + 40); }},
        {"silence [20,25)", [](WaveDocument &d) { return d.silence({20, 5}, kEveryChannel); },
         [](Channels &c) {
             for (auto &ch : c)
                 std::fill(ch.begin() + 20, ch.begin() + 25, 0.0f);
         }},
        {"overwrite copy of [0,20) at 60, past the end",
         [&](WaveDocument &d) {
             copied = d.copy({0, 20}, kEveryChannel);
             return d.pasteOverwrite(60, copied, kEveryChannel, {});
         },
         [](Channels &c) {
             // The head is copied out first because resize() may move the vector's storage. Frames
             // 60 to 69 are overwritten and 70 to 79 are new, so the length goes from 70 to 80.
             for (auto &ch : c) {
                 const std::vector<float> head(ch.begin(), ch.begin() + 20);
                 ch.resize(80, 0.0f);
                 std::copy(head.begin(), head.end(), ch.begin() + 60);
             }
         }},
        {"replace [0,10) by mono frames 3..8",
         [&](WaveDocument &d) { return d.replace({0, 10}, model::fragmentOfBlock(monoInfo, 3, 5), kEveryChannel, {}); },
         [&](Channels &c) {
             // Ten frames go and five come in, mono frames 3 to 7 (1000.75 to 1001.75), which
             // leaves 75.
             for (auto &ch : c) {
                 ch.erase(ch.begin(), ch.begin() + 10);
                 ch.insert(ch.begin(), mono.begin() + 3, mono.begin() + 8);
             }
         }},
        {"insert silence at 2", [](WaveDocument &d) { return d.insertSilence(2, 3); },
         [](Channels &c) {
             for (auto &ch : c)
                 ch.insert(ch.begin() + 2, 3, 0.0f);
         }},
        {"crop [1, end - 2)", [](WaveDocument &d) { return d.crop({1, d.length() - 3}); },
         [](Channels &c) {
             // The length is 78 when this row runs, so {1, 75} keeps frames 1 to 75 and drops one
             // at the start and two at the end.
             for (auto &ch : c)
                 ch = std::vector<float>(ch.begin() + 1, ch.end() - 2);
         }},
        {"swap channels", [](WaveDocument &d) { return d.convertChannels({1, 0}, core::fromChannelCount(2)); },
         [](Channels &c) { std::swap(c[0], c[1]); }},
        {"invert all", [](WaveDocument &d) { return d.amplify({0, d.length()}, -1.0, kEveryChannel, "Invert"); },
         [](Channels &c) {
             // Silent frames may become -0.0 here, which compares equal to 0.0, so the sign of a
             // zero does not matter.
             for (auto &ch : c)
                 for (float &v : ch)
                     v = -v;
         }},
        {"reverse both [3,50)", [](WaveDocument &d) { return d.reverse({3, 47}, kEveryChannel); },
         [](Channels &c) {
             for (auto &ch : c)
                 std::reverse(ch.begin() + 3, ch.begin() + 50);
         }},
    };

    // states[i] is the audio after i edits, with the untouched fixture at 0; the undo and redo
    // loops below rely on that numbering.
    std::vector<Channels> states = {fx.stereoSamples};
    expectAudio(doc, fx.store, states.back());
    for (const Edit &e : edits) {
        SCOPED_TRACE(e.name);
        ASSERT_TRUE(e.apply(doc)) << doc.lastError().toStdString();
        Channels next = states.back();
        e.expect(next);
        states.push_back(next);
        expectAudio(doc, fx.store, next);
    }
    // Each row must count as exactly one step in the history, or the undo loop would no longer
    // line up with `states`.
    ASSERT_EQ(doc.historyIndex(), int(std::size(edits)));
    // Starts at the last state but one, since the document already stands at the last.
    for (int i = int(states.size()) - 2; i >= 0; --i) {
        SCOPED_TRACE(testing::Message() << "undo to " << i);
        ASSERT_TRUE(doc.undo());
        expectAudio(doc, fx.store, states[size_t(i)]);
    }
    for (size_t i = 1; i < states.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "redo to " << i);
        ASSERT_TRUE(doc.redo());
        expectAudio(doc, fx.store, states[i]);
    }
}

TEST(DocumentSource, RequestsAtAndBeyondTheEdges)
{
    Fixture fx;
    const model::AudioFragment whole = model::fragmentOfBlock(fx.store.info(fx.stereo));
    DocumentSource source(whole, &fx.store);
    EXPECT_EQ(source.sampleRate(), 48000);
    // Filled with 7 so that a read that writes nothing can be told from one that writes zeros.
    std::vector<float> left(10, 7.0f), right(10, 7.0f);
    float *out[] = {left.data(), right.data()};

    EXPECT_TRUE(source.read(0, 0, out));
    EXPECT_TRUE(source.read(5, -3, out));
    EXPECT_EQ(left[0], 7.0f); // untouched

    // Ranges wholly before the start, from the first frame past the end, and far beyond it: such
    // reads succeed and give zeros.
    for (const core::Frames start : {core::Frames(-10), core::Frames(64), core::Frames(1000)}) {
        EXPECT_TRUE(source.read(start, 10, out));
        EXPECT_EQ(left, std::vector<float>(10, 0.0f)) << start;
    }
    // Frames 60 to 63 exist and hold 61 to 64; the other six lie past the end.
    ASSERT_TRUE(source.read(60, 10, out));
    EXPECT_EQ(left, (std::vector<float>{61, 62, 63, 64, 0, 0, 0, 0, 0, 0}));
    // Three frames before the start give zeros, then right frames 0 to 6 follow.
    ASSERT_TRUE(source.read(-3, 10, out));
    EXPECT_EQ(right, (std::vector<float>{0, 0, 0, -1, -2, -3, -4, -5, -6, -7}));

    // Channels of different lengths: the shortest decides, the rest reads as zeros.
    model::AudioFragment ragged = whole;
    // Left still has 64 frames, but the right channel's 6 set the length, so left frame 6 reads as
    // 0 and not 7.
    ragged.channels[1] = ragged.channels[1].slice(0, 6);
    DocumentSource short_(ragged, &fx.store);
    EXPECT_EQ(short_.frameCount(), 6);
    ASSERT_TRUE(short_.read(0, 10, out));
    EXPECT_EQ(left, (std::vector<float>{1, 2, 3, 4, 5, 6, 0, 0, 0, 0}));

    DocumentSource none(std::shared_ptr<const model::WaveData>(), &fx.store);
    EXPECT_EQ(none.sampleRate(), 0);
    EXPECT_EQ(none.channelCount(), 0);
    EXPECT_EQ(none.frameCount(), 0);
    // With no channels there is nothing to fill, so a null pointer array has to be accepted.
    EXPECT_TRUE(none.read(0, 10, nullptr));
}

TEST(DocumentSource, ReversedGainedAndSilentPieces)
{
    Fixture fx;
    model::AudioFragment f;
    // The values of a Piece are block, first frame, frame count, gain, channel and reversed. Block
    // 0 stands for silence.
    f.sampleRate = 48000;
    // Left: block frames 10..19 backwards at gain 2; right: silence then forward frames.
    f.channels = {PieceList::fromPiece(Piece{fx.stereo, 10, 10, 2.0f, 0, true}),
                  PieceList::fromPieces({Piece{0, 0, 4, 1, 0, false}, Piece{fx.stereo, 0, 6, 1.0f, 1, false}})};
    std::vector<float> expectLeft, expectRight = {0, 0, 0, 0, -1, -2, -3, -4, -5, -6};
    // Block frame n holds n + 1 on the left, so k = 0 gives 2 * 20 = 40 and k = 9 gives 2 * 11 =
    // 22.
    for (int k = 0; k < 10; ++k)
        expectLeft.push_back(2.0f * float(10 + 9 - k + 1));
    // Where the reads are divided must not show in the result. Splits 0 and 10 make one of the two
    // reads empty, and split 4 falls just where silence turns into audio on the right.
    for (core::Frames split = 0; split <= 10; ++split) {
        SCOPED_TRACE(split);
        DocumentSource source(f, &fx.store);
        std::vector<float> left(10), right(10);
        float *first[] = {left.data(), right.data()};
        float *second[] = {left.data() + split, right.data() + split};
        ASSERT_TRUE(source.read(0, split, first));
        ASSERT_TRUE(source.read(split, 10 - split, second));
        EXPECT_EQ(left, expectLeft);
        EXPECT_EQ(right, expectRight);
    }
}

TEST(DocumentSource, ReadsEachBlockChunkOnce)
{
    Fixture fx;
    const model::AudioFragment whole = model::fragmentOfBlock(fx.store.info(fx.stereo));
    DocumentSource source(whole, &fx.store);
    std::vector<float> left(32), right(32);
    float *out[] = {left.data(), right.data()};
    // Taken after the source is built, so only reads caused by read() are counted.
    const int before = fx.store.blockReads();
    ASSERT_TRUE(source.read(0, 32, out));
    EXPECT_EQ(fx.store.blockReads(), before + 1); // both lanes from one read
    ASSERT_TRUE(source.read(0, 32, out));
    EXPECT_EQ(fx.store.blockReads(), before + 1); // the same chunk again: no read
}

TEST(DocumentSource, MissingBlocksAndChannels)
{
    Fixture fx;
    std::vector<float> left(8), right(8);
    float *out[] = {left.data(), right.data()};
    model::AudioFragment f;
    f.sampleRate = 48000;
    f.channels = {PieceList::fromPiece(Piece{fx.mono, 0, 8, 1, 0, false}),
                  PieceList::fromPiece(Piece{fx.stereo, 0, 8, 1, 0, false})};
    {
        // Without a store the error is there from construction on, and a read fails with the same
        // message.
        DocumentSource source(f, nullptr);
        EXPECT_EQ(source.errorString(), QString("Part of the audio could not be opened."));
        EXPECT_FALSE(source.read(0, 8, out));
        EXPECT_EQ(source.errorString(), QString("Part of the audio could not be opened."));
    }
    {
        // Channel 2 of a stereo block: that lane stays silent, the other reads.
        f.channels[0] = PieceList::fromPiece(Piece{fx.stereo, 0, 8, 1, 2, false});
        // The block itself opens, so there is no error until a read asks for the channel it lacks.
        // That read returns false yet still fills both buffers.
        DocumentSource source(f, &fx.store);
        EXPECT_TRUE(source.errorString().isEmpty());
        EXPECT_FALSE(source.read(0, 8, out));
        EXPECT_EQ(source.errorString(), QString("Part of the audio is not available."));
        EXPECT_EQ(left, std::vector<float>(8, 0.0f));
        EXPECT_EQ(right, values(8, 1.0f, 1.0f));
    }
    // Both sources are gone by now and must have given back what they took; the fragment `f` is
    // still alive and counts for nothing.
    EXPECT_EQ(fx.store.totalUses(), 2); // only the fixture's own
    EXPECT_EQ(fx.store.overReleases(), 0);
}

// Long reads go straight into the caller's buffers where every channel is the same unscaled
// stretch of one block, and through the scratch buffer everywhere else: a read over an
// unedited stretch, a reversed piece, a scaled one, silence, swapped channels and frames
// outside the document on both sides must give, frame for frame, the samples worked out
// from the block's own values.
TEST(DocumentSource, LongReadsMatchThePiecesFrameForFrame)
{
    test::MemoryBlockStore store;
    const core::Frames length = 40000;
    // Right values end in .5 and left ones are whole, and no value repeats within a channel, so a
    // slip of one frame or a mixed-up channel shows.
    const core::Id block = store.add({values(size_t(length), 0.0f, 1.0f), values(size_t(length), 0.5f, -1.0f)});
    const model::BlockLease held(&store, {block});
    auto sample = [&](int channel, core::Frames i) { return channel == 0 ? float(i) : 0.5f - float(i); };

    struct Run {
        core::Frames offset, frames;
        float gain;
        bool reversed, swapped, silent;
    };
    // In order: plain, reversed, at half gain, silent, and with channels swapped, 40500 frames in
    // all. The plain and swapped runs are the long ones.
    const std::vector<Run> runs = {{0, 20000, 1.0f, false, false, false}, {20000, 300, 1.0f, true, false, false},
                                   {20300, 500, 0.5f, false, false, false}, {0, 700, 1.0f, false, false, true},
                                   {21000, 19000, 1.0f, false, true, false}};
    model::AudioFragment fragment;
    fragment.sampleRate = 48000;
    Channels expected(2);
    for (int c = 0; c < 2; ++c) {
        std::vector<Piece> pieces;
        for (const Run &r : runs) {
            const int source = r.swapped ? 1 - c : c;
            pieces.push_back(Piece{r.silent ? 0 : block, r.silent ? 0 : r.offset, r.frames, r.gain, qint16(source), r.reversed});
            for (core::Frames k = 0; k < r.frames; ++k) {
                // A reversed run starts from its last frame: offset 20000 with 300 frames gives
                // 20299 for k = 0 and 20000 for k = 299.
                const core::Frames at = r.reversed ? r.offset + r.frames - 1 - k : r.offset + k;
                expected[size_t(c)].push_back(r.silent ? 0.0f : r.gain * sample(source, at));
            }
        }
        fragment.channels.append(PieceList::fromPieces(pieces));
    }
    const core::Frames total = core::Frames(expected[0].size());
    DocumentSource source(fragment, &store);
    ASSERT_EQ(source.frameCount(), total);

    // 100 frames before the start and 100 after the end, then the same range read again.
    const core::Frames margin = 100;
    Channels out(2, std::vector<float>(size_t(total + 2 * margin), 7.0f));
    float *pointers[] = {out[0].data(), out[1].data()};
    // The second pass jumps from past the end back to before the start on the same source, so
    // whatever it kept from the first pass must not alter the samples.
    for (int pass = 0; pass < 2; ++pass) {
        ASSERT_TRUE(source.read(-margin, total + 2 * margin, pointers)) << source.errorString().toStdString();
        for (int c = 0; c < 2; ++c) {
            std::vector<float> want(size_t(margin), 0.0f);
            want.insert(want.end(), expected[size_t(c)].begin(), expected[size_t(c)].end());
            want.insert(want.end(), size_t(margin), 0.0f);
            EXPECT_EQ(out[size_t(c)], want) << "channel " << c << ", pass " << pass;
        }
    }
}
