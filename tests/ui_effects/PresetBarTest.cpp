// The presets row (factory and user presets, save, delete, A/B) and the live meter strip.
#include "EffectsFixture.h"

#include "services/PresetStore.h"
#include "ui/kit/Theme.h"
#include "ui/panels/effects/EffectMeterStrip.h"
#include "ui/panels/effects/EffectPresetBar.h"
#include "ui/panels/effects/MemoryBinding.h"

#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <cmath>

using namespace cv;
using namespace cv::ui::panels;

namespace {

// These tests build the real preset bar and meter strip over in-memory bindings and check widget
// and binding against each other. For presets, a test picks a row, clicks a button or calls the
// bar directly, then reads the binding's values and preset name, the combo and, where recorded,
// the list of gestures. For meters, a test fills the binding's readouts, calls poll() by hand and
// checks the stored values, the texts or the painted pixels. The expected rows, labels and numbers
// all belong to the test effect named here, so a change to that effect changes them too.
const QString rows = QStringLiteral("test.rows");

// Finds the bar's child widgets by object name, so renaming one in the bar leaves a null pointer
// here. The widgets still belong to the bar, which has to outlive this helper.
struct Bar {
    EffectPresetBar *bar;
    QComboBox *combo;
    QToolButton *save;
    QToolButton *remove;
    QToolButton *compare;

    explicit Bar(EffectPresetBar *b)
        : bar(b), combo(b->findChild<QComboBox *>(QStringLiteral("presetCombo"))),
          save(b->findChild<QToolButton *>(QStringLiteral("presetSave"))),
          remove(b->findChild<QToolButton *>(QStringLiteral("presetDelete"))),
          compare(b->findChild<QToolButton *>(QStringLiteral("presetCompare")))
    {
    }

    QStringList items() const
    {
        QStringList out;
        for (int i = 0; i < combo->count(); ++i)
            out.append(combo->itemText(i));
        return out;
    }

    // As a user picks an entry: the list's activation of that row.
    void choose(const QString &name) const
    {
        // findText gives -1 for an unknown name. The assertion then leaves choose() but not the
        // calling test, which runs on with the earlier selection.
        const int index = combo->findText(name);
        ASSERT_GE(index, 0) << name.toStdString();
        // setCurrentIndex does not send activated, which Qt keeps for user picks, so the signal is
        // emitted by hand. The index is set first so that a handler sees the combo already on the
        // picked row.
        combo->setCurrentIndex(index);
        emit combo->activated(index);
    }
};

struct PresetBars : ::testing::Test, test::EffectsFixture {
    services::PresetStore *store() const { return session->presetStore(); }
};

} // namespace

TEST_F(PresetBars, FactoryPresetsLoadAsOneGestureAndAHandEditShowsCustom)
{
    test::GestureLog binding(rows, nullptr);
    EffectPresetBar widget(&binding, store(), nullptr, nullptr);
    Bar bar(&widget);
    ASSERT_TRUE(bar.combo && bar.save && bar.remove && bar.compare);
    // "(Custom)" holds row 0, which is why the checks on currentIndex() being 0 mean that no named
    // preset is shown.
    EXPECT_EQ(bar.items(), (QStringList{QStringLiteral("(Custom)"), QStringLiteral("(Default)"), QStringLiteral("Loud"),
                                        QStringLiteral("Second Mode")}));
    EXPECT_EQ(bar.combo->currentIndex(), 0);
    EXPECT_FALSE(bar.remove->isEnabled());
    EXPECT_TRUE(bar.save->isEnabled());

    // Stored before the load, so that finding it afterwards shows that loading a preset leaves
    // alone the data the preset does not mention.
    binding.setData(QStringLiteral("print"), QByteArray("captured"));
    bar.choose(QStringLiteral("Loud"));
    EXPECT_EQ(binding.value(QStringLiteral("level")), 12.0);
    EXPECT_EQ(binding.presetName(), QStringLiteral("Loud"));
    EXPECT_EQ(binding.data(QStringLiteral("print")), QByteArray("captured")) << "the preset has no print: it stays";
    // The whole load is bracketed by a single start and finish, however many parameters the preset
    // sets.
    EXPECT_EQ(binding.calls, (QStringList{QStringLiteral("start Load Preset"), QStringLiteral("finish")}));
    EXPECT_EQ(bar.combo->currentText(), QStringLiteral("Loud"));
    EXPECT_FALSE(bar.remove->isEnabled()) << "a factory preset cannot be deleted";

    // choose() has already moved the combo to row 0, so reading "Loud" afterwards means the bar
    // moved it back.
    bar.choose(QStringLiteral("(Custom)"));
    EXPECT_EQ(bar.combo->currentText(), QStringLiteral("Loud")) << "(Custom) only puts the display back";
    EXPECT_EQ(binding.value(QStringLiteral("level")), 12.0);

    // The edit goes through the binding, not the bar, and touches a parameter other than the
    // level: the bar has to follow the binding's changes to drop the name.
    binding.setValue(QStringLiteral("taps"), 5.0);
    EXPECT_EQ(bar.combo->currentIndex(), 0);
    EXPECT_FALSE(widget.loadPreset(QStringLiteral("Gone Missing")));
    EXPECT_EQ(bar.combo->currentIndex(), 0);
}

TEST_F(PresetBars, UserPresetsAreSavedTrimmedSelectedAndDeletedWithoutAsking)
{
    MemoryBinding binding(rows, nullptr);
    EffectPresetBar widget(&binding, store(), nullptr, nullptr);
    Bar bar(&widget);
    QSignalSpy messages(&widget, &EffectPresetBar::messageChanged);

    // Coming from a factory preset, the name field starts empty.
    bar.choose(QStringLiteral("Loud"));
    binding.setValue(QStringLiteral("level"), -7.5);
    // The edit above cleared the preset name. Loading the binding's own state under "Loud"
    // restores the name but keeps -7.5 instead of the factory 12.0, so the bar is on a factory
    // preset when Save is clicked.
    binding.loadState(binding.state(), QStringLiteral("Loud"));
    // A starting value the dialog cannot be expected to suggest, so an empty string later shows
    // that the answer below really ran and read an empty field.
    QString suggested = QStringLiteral("unset");
    // Stands in for the user while the dialog is open: it types the name and returns the button to
    // press. It captures this test's locals by reference, so it must not be called after they are
    // gone.
    test::EffectsHooks::answer = [&](QDialog *dialog) {
        auto *field = dialog->findChild<QLineEdit *>(QStringLiteral("textInput"));
        suggested = field->text();
        field->setText(QStringLiteral("  My Setting  "));
        return QStringLiteral("dialogOk");
    };
    QTest::mouseClick(bar.save, Qt::LeftButton);
    EXPECT_EQ(test::EffectsHooks::asked.value(0), QStringLiteral("Save Preset"));
    EXPECT_EQ(suggested, QString());
    EXPECT_EQ(binding.presetName(), QStringLiteral("My Setting"));
    EXPECT_EQ(bar.combo->currentText(), QStringLiteral("My Setting"));
    EXPECT_EQ(bar.items().last(), QStringLiteral("My Setting")) << "user presets after the factory ones";
    EXPECT_TRUE(bar.remove->isEnabled());

    // The preset is on disk: a store reading the presets folder afresh finds it.
    {
        services::PresetStore fresh(nullptr);
        core::ParamValues values;
        ASSERT_TRUE(fresh.findEffectPreset(rows, QStringLiteral("My Setting"), &values));
        EXPECT_EQ(values.number(QStringLiteral("level")), -7.5);
    }

    // A factory preset's name is refused with the store's words; nothing changes.
    EXPECT_FALSE(widget.savePreset(QStringLiteral("Loud")));
    // The spy has been listening since before the first save, so a count of 1 also shows that the
    // successful save sent no message.
    ASSERT_EQ(messages.count(), 1);
    EXPECT_EQ(messages[0][0].toString(), QStringLiteral("\"Loud\" is a factory preset. Choose another name."));
    EXPECT_EQ(binding.presetName(), QStringLiteral("My Setting"));
    // Trimming leaves nothing of this name, so the save is refused before it can add a second
    // message.
    EXPECT_FALSE(widget.savePreset(QStringLiteral("   ")));
    EXPECT_EQ(messages.count(), 1) << "an empty name says nothing";

    // Saving again suggests the user preset's own name.
    test::EffectsHooks::answer = [&](QDialog *dialog) {
        suggested = dialog->findChild<QLineEdit *>(QStringLiteral("textInput"))->text();
        return QStringLiteral("dialogCancel");
    };
    QTest::mouseClick(bar.save, Qt::LeftButton);
    EXPECT_EQ(suggested, QStringLiteral("My Setting"));

    test::EffectsHooks::answer = nullptr; // deleting asks nothing
    QTest::mouseClick(bar.remove, Qt::LeftButton);
    EXPECT_FALSE(bar.items().contains(QStringLiteral("My Setting")));
    EXPECT_EQ(bar.combo->currentIndex(), 0);
    EXPECT_EQ(binding.presetName(), QString());
    EXPECT_EQ(binding.value(QStringLiteral("level")), -7.5) << "the values stay";
    EXPECT_FALSE(bar.remove->isEnabled());
    // No user preset is selected any more, so there is nothing to delete and the call reports
    // false.
    EXPECT_FALSE(widget.deleteCurrent());
    core::ParamValues none;
    EXPECT_FALSE(services::PresetStore(nullptr).findEffectPreset(rows, QStringLiteral("My Setting"), &none));
}

TEST_F(PresetBars, CompareSwapsTwoSettingsOneGestureEach)
{
    test::GestureLog binding(rows, nullptr);
    EffectPresetBar widget(&binding, store(), nullptr, nullptr);
    Bar bar(&widget);
    bar.choose(QStringLiteral("Loud"));
    // Drops the gesture logged by loading "Loud", so the list below holds what Compare does and
    // nothing else.
    binding.calls.clear();

    QTest::mouseClick(bar.compare, Qt::LeftButton);
    EXPECT_EQ(bar.compare->text(), QStringLiteral("B"));
    EXPECT_TRUE(bar.compare->isChecked());
    EXPECT_EQ(binding.value(QStringLiteral("level")), 12.0) << "the first click only remembers A";
    EXPECT_TRUE(binding.calls.isEmpty());

    // A hand edit, so side B has the level -3.0 and no preset name.
    binding.setValue(QStringLiteral("level"), -3.0); // B
    // The swap keeps the current settings as B before loading A; the third click relies on that to
    // bring -3.0 back.
    QTest::mouseClick(bar.compare, Qt::LeftButton);
    EXPECT_EQ(bar.compare->text(), QStringLiteral("A"));
    EXPECT_FALSE(bar.compare->isChecked());
    EXPECT_EQ(binding.value(QStringLiteral("level")), 12.0);
    EXPECT_EQ(binding.presetName(), QStringLiteral("Loud"));
    EXPECT_EQ(bar.combo->currentText(), QStringLiteral("Loud"));
    EXPECT_EQ(binding.calls, (QStringList{QStringLiteral("start Compare Settings"), QStringLiteral("finish")}));

    QTest::mouseClick(bar.compare, Qt::LeftButton);
    EXPECT_EQ(binding.value(QStringLiteral("level")), -3.0);
    // The preset name travels with its side: "Loud" returns with A, and an empty name with B.
    EXPECT_EQ(binding.presetName(), QString());
    EXPECT_EQ(bar.compare->text(), QStringLiteral("B"));
}

TEST_F(PresetBars, WithoutAStoreTheEffectsOwnPresetsAreListedAndNothingIsSaved)
{
    MemoryBinding binding(rows, nullptr);
    EffectPresetBar widget(&binding, nullptr, nullptr, nullptr);
    Bar bar(&widget);
    // The same four rows as with a store, since none of them is a user preset.
    EXPECT_EQ(bar.items().size(), 4);
    EXPECT_FALSE(bar.save->isEnabled());
    EXPECT_FALSE(bar.remove->isEnabled());
    EXPECT_TRUE(widget.loadPreset(QStringLiteral("Second Mode")));
    EXPECT_EQ(binding.value(QStringLiteral("mode")), 1.0);
    EXPECT_FALSE(widget.savePreset(QStringLiteral("Mine")));

    // An effect that is not known has no "(Default)" row either, and Save stays off even though
    // this bar has a store.
    MemoryBinding missing(QStringLiteral("noSuchEffect"), nullptr);
    EffectPresetBar empty(&missing, store(), nullptr, nullptr);
    EXPECT_EQ(Bar(&empty).items(), QStringList{QStringLiteral("(Custom)")});
    EXPECT_FALSE(Bar(&empty).save->isEnabled());
}

TEST_F(PresetBars, TheMeterStripNamesEveryReadoutAndFormatsOnlyNewDigits)
{
    test::GestureLog binding(rows, nullptr);
    EffectMeterStrip strip(&binding, nullptr);
    EXPECT_EQ(strip.objectName(), QStringLiteral("effectMeters"));
    // Taken once and read again after each poll, so the strip has to update this very list in
    // place.
    const QList<EffectMeterStrip::Meter> &meters = strip.meters();
    ASSERT_EQ(meters.size(), 5);
    // The order matters: the polls below address gain reduction as meter 0 and the click count as
    // meter 3. The last two meters show a plain number without a unit.
    const struct {
        const char *label;
        double minimum;
        double maximum;
        const char *text;
    } expected[] = {{"Gain Reduction", -24, 0, "0.0 dB"}, {"Band 2 Reduction", -24, 0, "0.0 dB"},
                    {"Gain", -24, 24, "0.0 dB"},          {"Clicks Repaired", 0, 0, "0"},
                    {"Custom", 0, 0, "0"}};
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(meters[i].label, QString::fromLatin1(expected[i].label));
        EXPECT_EQ(meters[i].minimum, expected[i].minimum);
        EXPECT_EQ(meters[i].maximum, expected[i].maximum);
        EXPECT_EQ(meters[i].valueText, QString::fromLatin1(expected[i].text));
    }
    // Each of the five rows is the font height plus 6, with 4 more for the strip: a font height of
    // 14 gives 20 * 5 + 4 = 104.
    EXPECT_EQ(strip.sizeHint(), QSize(320, (strip.fontMetrics().height() + 6) * 5 + 4));

    EXPECT_FALSE(strip.isPolling());
    strip.show();
    EXPECT_TRUE(strip.isPolling());
    strip.hide();
    EXPECT_FALSE(strip.isPolling());

    // poll() is called directly, so the checks need neither a visible strip nor a wait for a
    // timer.
    binding.readouts = {{QStringLiteral("gainReduction"), -3.04}, {QStringLiteral("clicks"), 7.0}};
    strip.poll();
    EXPECT_EQ(meters[0].valueText, QStringLiteral("-3.0 dB"));
    EXPECT_EQ(meters[3].valueText, QStringLiteral("7"));
    binding.readouts[QStringLiteral("gainReduction")] = -3.01; // below the shown digits
    strip.poll();
    // The stored value follows each reading exactly, while the text has one decimal: -3.04 and
    // -3.01 both read -3.0, and -3.06 reads -3.1.
    EXPECT_EQ(meters[0].value, -3.01);
    EXPECT_EQ(meters[0].valueText, QStringLiteral("-3.0 dB"));
    binding.readouts[QStringLiteral("gainReduction")] = -3.06;
    strip.poll();
    EXPECT_EQ(meters[0].valueText, QStringLiteral("-3.1 dB"));

    MemoryBinding bare(QStringLiteral("test.bare"), nullptr);
    EffectMeterStrip none(&bare, nullptr);
    EXPECT_TRUE(none.isHidden());
    none.show();
    EXPECT_FALSE(none.isPolling()) << "an effect without readouts polls nothing";
}

// The bars at the pixels their values put them: a reduction grows from the right end of its
// groove, a gain from the groove's middle.
TEST_F(PresetBars, TheMeterBarsFillTheirGrooveByValue)
{
    test::GestureLog binding(rows, nullptr);
    EffectMeterStrip strip(&binding, nullptr);
    strip.resize(500, strip.sizeHint().height());
    // The first two readings lie outside their -24..0 range on purpose, one below and one above,
    // to check that the bar stops at the ends of its groove.
    binding.readouts = {{QStringLiteral("gainReduction"), -30.0},
                        {QStringLiteral("gainReduction2"), 3.0},
                        {QStringLiteral("gain"), 12.0}};
    strip.poll();
    // grab() paints the strip without showing it. The positions below are in widget coordinates
    // and match the image's pixels at a device pixel ratio of 1.
    const QImage image = strip.grab().toImage();
    const QFontMetrics metrics = strip.fontMetrics();
    int labelWidth = 0;
    for (const EffectMeterStrip::Meter &meter : strip.meters())
        labelWidth = std::max(labelWidth, metrics.horizontalAdvance(meter.label));
    // Room is kept for a wide value text, not the current one, so the groove's width does not
    // depend on the readings.
    const int valueWidth = metrics.horizontalAdvance(QStringLiteral("-00000.0 dB"));
    const int rowHeight = metrics.height() + 6;
    const int left = labelWidth + 24;
    // These sums mirror the strip's painting and must change with it. With a label width of 120
    // and a value width of 80, the groove starts at 144 and is 500 - 80 - 120 - 44 = 256 wide.
    const int width = std::max(strip.width() - valueWidth - labelWidth - 44, 10);
    const auto pixel = [&](int row, double fraction) {
        // The vertical middle of the row, below a 2 pixel margin: with rows 20 high, row 1 is read
        // at 2 + 20 + 10 = 32.
        const int y = 2 + row * rowHeight + rowHeight / 2 - 3 + 3;
        return image.pixelColor(left + int(std::lround(width * fraction)), y);
    };
    const QColor warning = ui::Theme::color(ui::Theme::warning);
    const QColor accent = ui::Theme::color(ui::Theme::accent);
    const QColor groove = ui::Theme::color(ui::Theme::sliderGroove);
    EXPECT_EQ(pixel(0, 0.02), warning) << "-30 dB fills the whole groove";
    EXPECT_EQ(pixel(0, 0.98), warning);
    // Read close to the right end, where a reduction would start to show.
    EXPECT_EQ(pixel(1, 0.98), groove) << "+3 dB is no reduction";
    EXPECT_EQ(pixel(2, 0.45), groove);
    // Zero sits at 0.5 of the groove and +12 at (12 + 24) / 48 = 0.75. The four samples lie just
    // inside and just outside these two edges.
    EXPECT_EQ(pixel(2, 0.55), accent) << "+12 on -24..24 runs from the middle";
    EXPECT_EQ(pixel(2, 0.72), accent) << "to three quarters";
    EXPECT_EQ(pixel(2, 0.78), groove);
}
