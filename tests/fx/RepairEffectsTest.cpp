/*
 * Pins down the catalog entries of four restoration effects by comparing each built-in descriptor
 * with a literal table. Parameter ids, preset names and readouts are compared as ordered lists, so
 * a reordering fails as surely as a rename. The descriptor's factories and the preset values are
 * then checked for consistency with the same table row.
 */
#include "fx/EffectHarness.h"

#include <gtest/gtest.h>

using namespace cv;

// Ids, parameter ids and preset names are stored in documents and scripts: they must not drift.
TEST(RepairEffects, CatalogEntries)
{
    // Expected side of one comparison. `realtime` does double duty: it must match the descriptor's
    // flag and also tell whether a `makeProcessor` exists.
    struct Case {
        const char *id;
        QStringList parameters;
        QStringList presets;
        QStringList readouts;
        bool realtime;
    };
    const Case cases[] = {
        {"deHummer",
         {"base", "frequency", "harmonics", "q", "depth", "slope", "adaptive"},
         {"(Default)", "60 Hz and Harmonics", "50 Hz, Fundamental Only", "60 Hz, Fundamental Only",
          "50 Hz, Gentle (Wide, Tapering)", "60 Hz, Buzz (16 Harmonics)", "50 Hz, Drifting Mains"},
         {"frequency"},
         true},
        {"deClicker",
         {"threshold", "maxLength"},
         {"(Default)", "Light (Loud Clicks Only)", "Vinyl Crackle", "Heavy Pops", "Digital Glitches"},
         {"clicks"},
         true},
        {"deClip",
         {"autoLevel", "clipLevel", "tolerance", "headroom", "autoGain"},
         {"(Default)", "Clipped at 0 dBFS", "Clipped at -3 dB", "Soft / Analog Clipping", "Fixed -6 dB Headroom"},
         {"repaired", "gain"},
         true},
        {"autoHeal",
         {"regionStart", "regionLength", "lowFrequency", "highFrequency", "feather", "locate"},
         {"(Default)", "Full Band, 100 ms", "Low Thump (Below 300 Hz)", "Beep (2 - 5 kHz)",
          "Sibilant Click (Above 5 kHz)"},
         {},
         false},
    };
    for (const Case &c : cases) {
        // Names the effect in a failure message, since the expectations below are shared by the
        // four rows.
        SCOPED_TRACE(c.id);
        const core::EffectDescriptor &d = test::builtinEffect(c.id);
        EXPECT_EQ(d.category, core::CategoryRestoration);
        QStringList parameters, presets;
        for (const core::ParamSpec &p : d.parameters)
            parameters.append(p.id);
        for (const core::EffectPreset &p : d.presets)
            presets.append(p.name);
        EXPECT_EQ(parameters, c.parameters);
        EXPECT_EQ(presets, c.presets);
        EXPECT_EQ(d.readouts, c.readouts);
        EXPECT_EQ(d.realtime, c.realtime);
        // An effect that is not real-time, here autoHeal, must have an empty `makeProcessor`,
        // while `makeOffline` is required of every row.
        EXPECT_EQ(bool(d.makeProcessor), c.realtime);
        EXPECT_TRUE(d.makeOffline);
        // Every preset value names a parameter of the entry.
        for (const core::EffectPreset &p : d.presets)
            for (const QString &key : p.values.numbers.keys())
                EXPECT_TRUE(c.parameters.contains(key)) << key.toStdString();
    }
    EXPECT_EQ(test::builtinEffect("autoHeal").familyId, QStringLiteral("spectralRegion"));
}
