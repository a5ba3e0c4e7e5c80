// The Essential Basics panel: control values to effect parameters, the order its effects keep
// in a rack, and the gains of a session's loudness match.

#include "EffectsFixture.h"
#include "support/ui/NarrowColumn.h"

#include "model/SessionSelection.h"
#include "services/Preferences.h"
#include "ui/kit/SliderRow.h"
#include "ui/panels/effects/EssentialPanel.h"
#include "ui/panels/effects/RackTarget.h"

#include <QComboBox>
#include <QLabel>
#include <QScrollArea>

using namespace cv;
using namespace cv::ui::panels;

namespace {

struct Essential : ::testing::Test, test::EffectsFixture {
    std::unique_ptr<EssentialPanel> panel;
    ~Essential() override { panel.reset(); }
    ui::SliderRow *slider(const char *name) const
    {
        return panel->contentWidget()->findChild<ui::SliderRow *>(QString::fromLatin1(name));
    }
};

} // namespace

TEST_F(Essential, ControlValuesWriteTheirParameters)
{
    panel = std::make_unique<EssentialPanel>();
    struct Case {
        int kind;
        double x;
        const char *param;
        double expected;
    };
    // By hand from the laws: 20 + 18x Hz, 4x dB, -10 - 3x dB, 1.5 + 0.45x : 1, 6 + 7.4x dB.
    const Case cases[] = {
        {EssentialRumble, 5, "frequency", 110.0}, {EssentialRumble, 5, "type", 1.0}, {EssentialRumble, 5, "order", 4.0},
        {EssentialNoise, 3, "reduction", 12.0},   {EssentialDynamics, 10, "threshold", -40.0},
        {EssentialDynamics, 10, "ratio", 6.0},    {EssentialDynamics, 10, "autoMakeup", 1.0},
        {EssentialHum, 5, "depth", 43.0},         {EssentialDeEss, 4, "amount", 12.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.param) + " of kind " + std::to_string(c.kind));
        const core::EffectDescriptor *descriptor = essentialDescriptor(c.kind);
        ASSERT_TRUE(descriptor);
        const core::ParamValues values = panel->essentialParams(c.kind, c.x, defaultNumbers(*descriptor));
        ASSERT_TRUE(values.numbers.contains(QString::fromLatin1(c.param)));
        EXPECT_NEAR(values.numbers.value(QString::fromLatin1(c.param)), c.expected, 1e-9);
    }
}

TEST_F(Essential, SlidersAddEffectsInTheirOrderAndRemoveThemAtZero)
{
    services::WaveItem *wave = openTone();
    session->setActiveItem(wave);
    panel = std::make_unique<EssentialPanel>();
    panel->attach(services());
    RackTarget *target = panel->target();
    ASSERT_TRUE(target);
    for (int i = 0; i < 3; ++i)
        target->addEffect(QStringLiteral("amplify"), {}, -1, {});
    // Reduce Noise at index 3, then Reverb after it; DeEss goes between, Rumble before both.
    auto *noiseSlider = slider("essentialNoise");
    emit noiseSlider->valueChanged(3);
    emit slider("essentialReverb")->valueChanged(40);
    auto ids = [&] {
        QStringList out;
        for (const auto &e : target->rack().effects)
            out.append(e.effect);
        return out;
    };
    for (int i = 0; i < 3; ++i)
        target->addEffect(QStringLiteral("amplify"), {}, 4, {});
    ASSERT_EQ(ids().indexOf(QStringLiteral("adaptiveNoiseReduction")), 3);
    ASSERT_EQ(ids().indexOf(QStringLiteral("studioReverb")), 7);
    emit slider("essentialDeEss")->valueChanged(2);
    EXPECT_EQ(ids().indexOf(QStringLiteral("deEsser")), 4);
    emit slider("essentialRumble")->valueChanged(5);
    EXPECT_EQ(ids().indexOf(QStringLiteral("scientificFilter")), 3);
    const model::EffectInstance *rumble = findEssentialEffect(target->rack(), EssentialRumble);
    ASSERT_TRUE(rumble);
    EXPECT_EQ(rumble->preset, QStringLiteral("Essential: Reduce Rumble"));
    EXPECT_EQ(slider("essentialRumble")->value(), 5.0) << "the slider reads the rack back";
    emit slider("essentialRumble")->valueChanged(0);
    EXPECT_FALSE(findEssentialEffect(target->rack(), EssentialRumble));
    // An instance of the same effect without the tag is not the panel's.
    target->addEffect(QStringLiteral("deEsser"), {}, -1, QStringLiteral("Mine"));
    emit slider("essentialDeEss")->valueChanged(0);
    EXPECT_EQ(ids().count(QStringLiteral("deEsser")), 1);
}

TEST_F(Essential, AudioTypesAndTheirStoredIndex)
{
    session->preferences()->setValue(QStringLiteral("panels/essential/type"), 7);
    services::WaveItem *wave = openTone();
    session->setActiveItem(wave);
    panel = std::make_unique<EssentialPanel>();
    panel->attach(services());
    EXPECT_EQ(panel->audioType(), 3);
    panel->setAudioType(1);
    EXPECT_EQ(session->preferences()->value(QStringLiteral("panels/essential/type")).toInt(), 1);
    auto *target = panel->contentWidget()->findChild<QLabel *>(QStringLiteral("essentialTarget"));
    EXPECT_EQ(target->text(), QStringLiteral("Target -25 LUFS"));
    EXPECT_FALSE(slider("essentialHum")->isVisibleTo(panel->contentWidget()));
    EXPECT_TRUE(slider("essentialRumble")->isVisibleTo(panel->contentWidget()));
}

// In the narrowest side column, 250 pixels inside, each row is laid out for it: a slider of
// 96 + 48 + 56 pixels leaves no room for the mains box beside it, which goes under it, and
// nothing scrolls sideways ("Auto-Match" showed as "Au" at the edge of rows some 330 pixels
// wide). In a column of 420 the box stands beside its slider again.
TEST_F(Essential, RowsAreLaidOutForANarrowColumn)
{
    session->setActiveItem(openTone());
    panel = std::make_unique<EssentialPanel>();
    panel->attach(services());
    auto *area = qobject_cast<QScrollArea *>(panel->widget());
    ASSERT_NE(area, nullptr);
    QWidget *content = panel->contentWidget();
    auto *mains = content->findChild<QComboBox *>(QStringLiteral("essentialHumBase"));
    ASSERT_TRUE(mains);
    const auto top = [content](const QWidget *widget) { return widget->mapTo(content, QPoint(0, 0)).y(); };
    for (const int width : {250, 420}) {
        SCOPED_TRACE(width);
        ASSERT_NO_FATAL_FAILURE(test::expectRowsWithin(area, width, "essential basics"));
        if (width < 300) {
            EXPECT_GE(top(mains), top(slider("essentialHum")) + slider("essentialHum")->height()) << "the box beside its slider";
        } else {
            EXPECT_LT(top(mains), top(slider("essentialHum")) + slider("essentialHum")->height()) << "the box under its slider";
        }
    }
}

TEST(EssentialMatch, GainsAreHeldBelowTheTruePeakCeiling)
{
    struct Case {
        double target, integrated, truePeak, gain;
        bool limited;
    };
    const Case cases[] = {
        {-23.0, -17.5, -6.0, -5.5, false}, // quieter: never limited
        {-23.0, -30.0, -9.0, 7.0, false},  // -9 + 7 = -2 dBTP: fits
        {-23.0, -30.0, -4.0, 3.0, true},   // -4 + 7 would be +3 dBTP: held to -1
        {-21.0, -40.0, -0.5, -0.5, true},  // already above the ceiling: lowered
    };
    for (const Case &c : cases) {
        bool limited = false;
        EXPECT_NEAR(essentialMatchGain(c.target, c.integrated, c.truePeak, &limited), c.gain, 1e-12);
        EXPECT_EQ(limited, c.limited);
    }
}
