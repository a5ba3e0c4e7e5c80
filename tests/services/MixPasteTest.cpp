#include "services/MixPaste.h"

#include "DocumentFixture.h"

#include <QFile>

#include <cmath>

using namespace cv;
using namespace cv::services;

namespace {

constexpr int kPasteRate = 8000;
constexpr unsigned kAll = 0xffffffffu;

core::AudioBuffer constant(const std::vector<float> &levels, core::Frames frames)
{
    core::AudioBuffer buffer(int(levels.size()), frames);
    for (size_t c = 0; c < levels.size(); ++c)
        std::fill(buffer.channel(int(c)), buffer.channel(int(c)) + frames, levels[c]);
    return buffer;
}

// A file of two channels at 0.5 and -0.25, 1000 frames.
struct PasteFixture : cv::test::DocumentFixture {
    PasteFixture() { load(constant({0.5f, -0.25f}, 1000), kPasteRate); }

    model::AudioFragment clip(const std::vector<float> &levels, core::Frames frames, int rate = kPasteRate)
    {
        // Held as a clipboard holds its audio.
        const core::Id block = store.writeBufferBlock(constant(levels, frames), rate);
        store.retain(block);
        return model::fragmentOfBlock(store.info(block));
    }

    bool paste(const model::AudioFragment &fragment, core::Frames at, const MixPasteOptions &options, unsigned mask,
               QString *error = nullptr)
    {
        QString reason;
        const bool done = runDocOpSync(&document, &store, ops::mixPaste(fragment, at, options, mask), {}, &reason);
        if (error)
            *error = reason;
        return done;
    }
};

MixPasteOptions mode(MixPasteMode m)
{
    MixPasteOptions options;
    options.mode = m;
    return options;
}

} // namespace

TEST(MixPaste, ModesOverTheFile)
{
    struct Case {
        const char *name;
        MixPasteOptions options;
        float left;  // at paste frame 50 of 100
        float right;
    };
    MixPasteOptions quieter = mode(MixPasteMode::Overlap);
    quieter.existingGainDb = -6.0;
    quieter.clipboardGainDb = -144.0;
    MixPasteOptions inverted = mode(MixPasteMode::Overwrite);
    inverted.invert = true;
    const float half = float(std::pow(10.0, -6.0 / 20.0));
    const Case cases[] = {
        {"overlap", mode(MixPasteMode::Overlap), 0.5f + 0.2f, -0.25f + 0.2f},
        {"overlap with gains", quieter, 0.5f * half, -0.25f * half},
        {"overwrite", mode(MixPasteMode::Overwrite), 0.2f, 0.2f},
        {"inverted", inverted, -0.2f, -0.2f},
        {"modulate", mode(MixPasteMode::Modulate), 0.5f * 0.2f, -0.25f * 0.2f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PasteFixture f;
        ASSERT_TRUE(f.paste(f.clip({0.2f}, 100), 300, c.options, kAll));
        const core::AudioBuffer out = f.samples();
        ASSERT_EQ(out.frames, 1000);
        EXPECT_FLOAT_EQ(out.channel(0)[350], c.left);
        EXPECT_FLOAT_EQ(out.channel(1)[350], c.right);
        EXPECT_FLOAT_EQ(out.channel(0)[299], 0.5f);
        EXPECT_FLOAT_EQ(out.channel(1)[400], -0.25f);
        EXPECT_EQ(f.document.undoText(), QStringLiteral("Mix Paste"));
        EXPECT_EQ(f.blockFiles(), 3); // the file, the clip, the rendered paste
    }
}

TEST(MixPaste, ChannelsRepeatsAndFades)
{
    PasteFixture f;
    // A clip with the file's channel count, pasted into channel 1 only, gives its channel 1.
    ASSERT_TRUE(f.paste(f.clip({0.1f, 0.3f}, 100), 0, mode(MixPasteMode::Overwrite), 0b10));
    core::AudioBuffer out = f.samples();
    EXPECT_FLOAT_EQ(out.channel(1)[10], 0.3f);
    EXPECT_FLOAT_EQ(out.channel(0)[10], 0.5f);

    // Three copies end to end, faded over 10 frames (1.25 ms at 8 kHz) at the two ends only.
    MixPasteOptions repeated = mode(MixPasteMode::Insert);
    repeated.repeat = 3;
    repeated.crossfadeMs = 1.25;
    ASSERT_TRUE(f.paste(f.clip({0.2f}, 100), 500, repeated, kAll));
    out = f.samples();
    ASSERT_EQ(out.frames, 1300);
    EXPECT_FLOAT_EQ(out.channel(0)[500], 0.0f);           // k = 0
    EXPECT_FLOAT_EQ(out.channel(0)[505], 0.2f * 0.5f);    // k = 5 / 10
    EXPECT_FLOAT_EQ(out.channel(0)[600], 0.2f);           // between copies: no fade
    EXPECT_FLOAT_EQ(out.channel(1)[799], 0.0f);           // k = (300 - 299 - 1) / 10
    EXPECT_FLOAT_EQ(out.channel(1)[800], -0.25f);         // the file again

    // A fade longer than half the paste is cut to half: k = t / 50 over a 100-frame paste.
    MixPasteOptions long_ = mode(MixPasteMode::Overwrite);
    long_.crossfadeMs = 1000.0;
    ASSERT_TRUE(f.paste(f.clip({0.2f}, 100), 1000, long_, kAll));
    out = f.samples();
    EXPECT_FLOAT_EQ(out.channel(0)[1025], 0.5f * 0.5f + 0.2f * 0.5f);
}

TEST(MixPaste, RoomToPasteInto)
{
    PasteFixture f;
    QString error;
    EXPECT_FALSE(f.paste(f.clip({0.2f}, 100), 1000, mode(MixPasteMode::Overlap), 0b01, &error));
    EXPECT_EQ(error, QStringLiteral("There is no room to paste into the selected channels."));
    // Cut at the end for some channels; with all of them the file grows.
    ASSERT_TRUE(f.paste(f.clip({0.2f}, 100), 950, mode(MixPasteMode::Overlap), 0b01));
    EXPECT_EQ(f.document.length(), 1000);
    ASSERT_TRUE(f.paste(f.clip({0.2f}, 100), 950, mode(MixPasteMode::Overlap), kAll));
    EXPECT_EQ(f.document.length(), 1050);
    const core::AudioBuffer out = f.samples();
    EXPECT_FLOAT_EQ(out.channel(1)[1020], 0.2f);

    // An insert into one channel pads the other with silence.
    ASSERT_TRUE(f.paste(f.clip({0.2f}, 100), 0, mode(MixPasteMode::Insert), 0b10));
    EXPECT_EQ(f.document.length(), 1150);
    EXPECT_FLOAT_EQ(f.samples().channel(0)[50], 0.0f);
    EXPECT_FLOAT_EQ(f.samples().channel(1)[50], 0.2f);

    struct Refusal {
        model::AudioFragment fragment;
        unsigned mask;
        const char *message;
    };
    for (const Refusal &r : {Refusal{model::AudioFragment{}, kAll, "The clipboard is empty."},
                             Refusal{f.clip({0.2f}, 10), 0b100, "No channel is selected."}}) {
        SCOPED_TRACE(r.message);
        EXPECT_FALSE(f.paste(r.fragment, 0, mode(MixPasteMode::Overlap), r.mask, &error));
        EXPECT_EQ(error, QString::fromLatin1(r.message));
    }
}

TEST(MixPaste, AConvertedClipboardAndAFailedRead)
{
    PasteFixture f;
    // Another rate: converted first, and the converted block is gone afterwards.
    ASSERT_TRUE(f.paste(f.clip({0.2f, 0.2f, 0.2f}, 200, 2 * kPasteRate), 0, mode(MixPasteMode::Overwrite), kAll));
    EXPECT_NEAR(f.samples().channel(0)[50], 0.2f, 1e-3);
    EXPECT_EQ(f.blockFiles(), 3);

    // Audio that cannot be read ends the paste with the reader's message; nothing changes.
    const model::AudioFragment lost = f.clip({0.2f}, 100);
    ASSERT_TRUE(QFile::remove(f.store.info(lost.blocks().front()).path));
    const QStringList history = f.document.historyTexts();
    QString error;
    EXPECT_FALSE(f.paste(lost, 0, mode(MixPasteMode::Overlap), kAll, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(f.document.historyTexts(), history);
    EXPECT_EQ(f.blockFiles(), 3);
}
