// The editor's dialogs through their object names: what they propose, what they refuse, the
// texts they read (gains in percent and decibels, sample rates, durations in the time
// format) and the record they hand back; the generate dialog's preview on the fake device.

#include "CommandsFixture.h"

#include "services/EffectApplier.h"
#include "services/Session.h"
#include "ui/editor/ConvertSampleTypeDialog.h"
#include "ui/editor/DurationDialog.h"
#include "ui/editor/GenerateDialog.h"
#include "ui/editor/Hub.h"
#include "ui/editor/MixPasteDialog.h"
#include "ui/editor/Transport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>

#include <cmath>

using namespace cv;
using cv::ui::editor::ConvertSampleTypeDialog;

namespace {

// Finds a widget by object name and type together, so a renamed widget or one of another class
// gives null. EXPECT_TRUE records the failure with the name but does not end the test, and the
// caller still gets the null pointer. Where a widget is meant to be absent, the tests call
// findChild directly instead.
template <typename T>
T *child(QObject *dialog, const char *name)
{
    T *found = dialog->findChild<T *>(QLatin1String(name));
    EXPECT_TRUE(found) << name;
    return found;
}

// Keeps the box's own order, so a comparison with a list checks the positions that setCurrentIndex
// relies on as well as the texts.
QStringList items(QComboBox *box)
{
    QStringList out;
    for (int i = 0; i < box->count(); ++i)
        out.append(box->itemText(i));
    return out;
}

// Types into a matrix cell as the user would, committing the edit.
void typeInto(QTableWidget *table, int row, int column, const QString &text)
{
    // Setting the item's text raises the table's itemChanged signal, as a finished cell edit does,
    // so the dialog can react to it. The cell must already have an item, because item() gives null
    // for an empty one.
    table->item(row, column)->setText(text);
}

} // namespace

TEST(EditorDialogs, ConvertSampleTypeProposesTheSourceAndReadsItsChoices)
{
    // A source of 44100 Hz, two channels, 16-bit integer samples, with dither choice 2 and no
    // parent.
    ConvertSampleTypeDialog dialog(44100, 2, 16, false, 2, nullptr);
    EXPECT_EQ(dialog.objectName(), QStringLiteral("editor.dialog.convertSampleType"));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Convert Sample Type"));
    auto *preset = child<QComboBox>(&dialog, "preset");
    auto *table = child<QTableWidget>(&dialog, "matrix");
    EXPECT_EQ(child<QComboBox>(&dialog, "sampleRate")->currentText(), QStringLiteral("44100"));
    EXPECT_EQ(child<QComboBox>(&dialog, "quality")->currentText(), QStringLiteral("High"));
    EXPECT_EQ(child<QComboBox>(&dialog, "channels")->currentText(), QStringLiteral("Same as source (Stereo)"));
    EXPECT_EQ(child<QComboBox>(&dialog, "bitDepth")->currentText(), QStringLiteral("16-bit"));
    EXPECT_EQ(dialog.dither(), 2);
    // "Custom" is added by the dialog itself: presetsFor(2, 2), checked further down, lists just
    // the first two names.
    EXPECT_EQ(items(preset), (QStringList{"Unchanged", "Swap left and right", "Custom"}));
    EXPECT_EQ(table->horizontalHeaderItem(0)->text(), QStringLiteral("from L"));
    EXPECT_EQ(table->verticalHeaderItem(1)->text(), QStringLiteral("R"));

    services::ConvertSpec spec = dialog.spec();
    EXPECT_EQ(spec.sampleRate, 44100);
    // Zero stands for "Same as source", so it is expected here although the source has two
    // channels.
    EXPECT_EQ(spec.channels, 0);
    EXPECT_TRUE(spec.mixMatrix.isEmpty()) << "the identity is no mix";
    EXPECT_EQ(spec.bitDepth, 16);
    EXPECT_FALSE(spec.floatSamples);
    EXPECT_EQ(spec.quality, 2);

    preset->setCurrentIndex(1);
    // setCurrentIndex does not emit activated, which Qt keeps for a choice made by the user, so
    // the test emits it by hand to have the preset written into the matrix.
    emit preset->activated(1);
    spec = dialog.spec();
    EXPECT_EQ(spec.channels, 0);
    // Rows are target channels and columns are source channels, as the headers "R" and "from L"
    // show. Row 0 being {0, 1} means the left output takes nothing from the left and all of the
    // right. The channel count stays 0, since swapping does not change the layout.
    EXPECT_EQ(spec.mixMatrix, (QList<QList<float>>{{0, 1}, {1, 0}}));
    // "Custom" leaves the matrix as it is.
    preset->setCurrentIndex(2);
    emit preset->activated(2);
    EXPECT_EQ(dialog.spec().mixMatrix, (QList<QList<float>>{{0, 1}, {1, 0}}));

    // Back to "Unchanged": a diagonal cell typed as 100 % keeps it, 50 % is a custom mix.
    preset->setCurrentIndex(0);
    // Puts the identity back over the swapped matrix, so that the cell edits below start from ones
    // on the diagonal.
    emit preset->activated(0);
    typeInto(table, 0, 0, QStringLiteral("100"));
    // 100 % reads as gain 1.0, which leaves the matrix equal to the identity, so the preset name
    // follows the contents and not the mere fact of an edit.
    EXPECT_EQ(preset->currentText(), QStringLiteral("Unchanged"));
    typeInto(table, 0, 0, QStringLiteral("50"));
    EXPECT_EQ(preset->currentText(), QStringLiteral("Custom"));
    EXPECT_EQ(dialog.spec().mixMatrix, (QList<QList<float>>{{0.5f, 0}, {0, 1}}));

    // 32-bit float leaves the dither nothing to do.
    auto *depth = child<QComboBox>(&dialog, "bitDepth");
    // The item data is not simply the bit depth: 132 comes back from spec() as bitDepth 32 with
    // floatSamples set, while 24 further down selects an integer depth.
    depth->setCurrentIndex(depth->findData(132));
    EXPECT_FALSE(child<QComboBox>(&dialog, "dither")->isEnabled());
    EXPECT_EQ(dialog.spec().bitDepth, 32);
    EXPECT_TRUE(dialog.spec().floatSamples);
    // Going back to an integer depth must enable the dither again, so its state has to follow each
    // change of depth.
    depth->setCurrentIndex(depth->findData(24));
    EXPECT_TRUE(child<QComboBox>(&dialog, "dither")->isEnabled());

    // Rates typed by hand: only whole numbers within 8000..192000 Hz change the rate.
    auto *rate = child<QComboBox>(&dialog, "sampleRate");
    // A rate of 0 in the record means that the sample rate is left alone. The cases step just
    // outside both limits with 7999 and 192001, and show that a trailing space is tolerated while
    // a unit, a fraction or an empty text is not.
    const struct {
        const char *text;
        int rate;
    } rates[] = {{"44100 ", 44100}, {"96000", 96000}, {"7999", 0}, {"192001", 0}, {"48k", 0}, {"44100.5", 0}, {"", 0}};
    for (const auto &r : rates) {
        rate->setEditText(QLatin1String(r.text));
        EXPECT_EQ(dialog.spec().sampleRate, r.rate) << r.text;
    }
}

TEST(EditorDialogs, ConvertSampleTypeReadsGainsInPercentAndDecibels)
{
    ConvertSampleTypeDialog dialog(48000, 2, 24, false, 0, nullptr);
    auto *table = child<QTableWidget>(&dialog, "matrix");
    auto *unit = child<QComboBox>(&dialog, "matrixUnit");
    // Another cell off the identity, so that every gain typed below makes a mix.
    typeInto(table, 1, 0, QStringLiteral("50"));
    // Each typed text is checked as a gain and then as shown in both units. The upper limits
    // differ slightly by unit: 2000 % would be 20.0 but is held at 16.0, which is 24.1 dB, while
    // +30 dB is held at +24 dB, which is 15.848932 or 1584.9 %. At the low end -200 dB is held at
    // -144 dB, or 10^(-144/20) = 6.3e-8, and only "off", "-inf" or a zero percentage gives true
    // silence. A negative percentage inverts: -50 is gain -0.5, shown as -6.0 (inverted).
    const struct {
        int unit; // 0 percent, 1 decibels
        const char *typed;
        double gain;
        const char *shownPercent;
        const char *shownDb;
    } cases[] = {
        {0, "2000%", 16.0, "1600", "24.1"},
        {0, "-50", -0.5, "-50", "-6.0 (inverted)"},
        {0, "33.3333333", 0.333333333, "33.3", "-9.5"},
        {0, "70.710677", 0.70710677, "70.7", "-3.0"},
        {0, "", 0.0, "0", "-inf"},
        {1, "-6 dB", 0.501187, "50.1", "-6.0"},
        {1, "off", 0.0, "0", "-inf"},
        {1, "-inf", 0.0, "0", "-inf"},
        {1, "+30", 15.848932, "1584.9", "24.0"},
        {1, "-200", 6.3095734e-8, "0", "-144.0"},
        {1, "0", 1.0, "100", "0.0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typed);
        // The unit has to be chosen before typing, because it decides how the text is read: "0" is
        // silence in percent but gain 1.0 in decibels. The previous case also leaves the box on
        // decibels.
        unit->setCurrentIndex(c.unit);
        typeInto(table, 0, 1, QLatin1String(c.typed));
        const services::ConvertSpec spec = dialog.spec();
        // An assertion that ends the test, because an identity matrix comes back empty and the
        // next line indexes into it.
        ASSERT_EQ(spec.mixMatrix.size(), 2);
        // The tolerance is relative, with a tiny floor so that an expected gain of 0 can be
        // compared too. For 6.3e-8 it comes to about 1.6e-12, still far too small for silence to
        // pass as -144 dB.
        EXPECT_NEAR(spec.mixMatrix[0][1], c.gain, std::abs(c.gain) * 1e-5 + 1e-12);
        // For a case typed in percent this changes nothing, so the cell must already have been
        // rewritten by the edit itself: "2000%" has to read "1600". For a case typed in decibels
        // the switch redraws it.
        unit->setCurrentIndex(0);
        EXPECT_EQ(table->item(0, 1)->text(), QLatin1String(c.shownPercent));
        unit->setCurrentIndex(1);
        EXPECT_EQ(table->item(0, 1)->text(), QLatin1String(c.shownDb));
    }
    // What does not read keeps the gain it had, and the cell shows it again.
    unit->setCurrentIndex(0);
    // A readable gain goes in first, so that the refused text has a known value other than zero to
    // fall back to.
    typeInto(table, 0, 1, QStringLiteral("25"));
    typeInto(table, 0, 1, QStringLiteral("loud"));
    EXPECT_FLOAT_EQ(dialog.spec().mixMatrix[0][1], 0.25f);
    EXPECT_EQ(table->item(0, 1)->text(), QStringLiteral("25"));
}

TEST(EditorDialogs, ConvertSampleTypePresetsForEachPairOfLayouts)
{
    // The square root of one half, which is -3 dB: two channels mixed at this gain each keep their
    // summed power when they are unrelated.
    const float h = 0.70710677f;
    // The matrix has one row for each target channel and one column for each source channel. For 6
    // to 2 the first row {1, 0, h, 0, h, 0} makes the left output from source 0 at full gain plus
    // sources 2 and 4 at -3 dB; column 3, the LFE, is zero in both rows. For 6 to 8, sources 4 and
    // 5 move to targets 6 and 7, and targets 4 and 5 stay silent. A checked index of -1 compares
    // the names alone.
    const struct {
        int source;
        int target;
        QStringList names;
        int checked; // the preset whose matrix is given
        QList<QList<float>> matrix;
    } cases[] = {
        {2, 1, {"Standard", "Average of left and right", "Sum, -3 dB", "Left only", "Right only"}, 2, {{h, h}}},
        {2, 6, {"Standard", "Fronts only", "Fronts and a derived center"}, 2,
         {{1, 0}, {0, 1}, {0.5f, 0.5f}, {0, 0}, {0, 0}, {0, 0}}},
        {1, 2, {"Standard", "Mono to every channel", "Mono to both, -3 dB"}, 2, {{h}, {h}}},
        {1, 6, {"Standard", "Mono to every channel", "Mono to the front pair"}, 2, {{1}, {1}, {0}, {0}, {0}, {0}}},
        {6, 1, {"Standard", "Average of all channels"}, 1, {{1 / 6.0f, 1 / 6.0f, 1 / 6.0f, 1 / 6.0f, 1 / 6.0f, 1 / 6.0f}}},
        {6, 2, {"Standard", "ITU downmix (LFE off)", "Front left and right only"}, 1,
         {{1, 0, h, 0, h, 0}, {0, 1, h, 0, 0, h}}},
        {6, 8, {"Standard", "5.1 to 7.1 (surrounds to the sides)", "5.1 to 7.1 (surrounds to sides and backs, -3 dB)"}, 1,
         {{1, 0, 0, 0, 0, 0}, {0, 1, 0, 0, 0, 0}, {0, 0, 1, 0, 0, 0}, {0, 0, 0, 1, 0, 0}, {0, 0, 0, 0, 0, 0},
          {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 1, 0}, {0, 0, 0, 0, 0, 1}}},
        {8, 6, {"Standard", "7.1 to 5.1 (back and side to surround, -3 dB)", "7.1 to 5.1 (sides only)"}, 1,
         {{1, 0, 0, 0, 0, 0, 0, 0}, {0, 1, 0, 0, 0, 0, 0, 0}, {0, 0, 1, 0, 0, 0, 0, 0}, {0, 0, 0, 1, 0, 0, 0, 0},
          {0, 0, 0, 0, h, 0, h, 0}, {0, 0, 0, 0, 0, h, 0, h}}},
        {8, 2, {"Standard", "ITU downmix (LFE off)", "Front left and right only"}, 2,
         {{1, 0, 0, 0, 0, 0, 0, 0}, {0, 1, 0, 0, 0, 0, 0, 0}}},
        {2, 2, {"Unchanged", "Swap left and right"}, 0, {{1, 0}, {0, 1}}},
        {6, 6, {"Unchanged"}, -1, {}},
        {3, 2, {"Standard"}, -1, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 to %2").arg(c.source).arg(c.target).toStdString());
        // Asked of the class without a dialog, so these lists do not hold the "Custom" entry.
        const QList<ConvertSampleTypeDialog::Preset> presets = ConvertSampleTypeDialog::presetsFor(c.source, c.target);
        QStringList names;
        for (const auto &p : presets) {
            names.append(p.name);
            // A matrix of the wrong shape would pair gains with the wrong channels, so the shape
            // is checked for each preset, including those whose gains are not listed above.
            EXPECT_EQ(p.matrix.size(), c.target) << p.name.toStdString();
            for (const auto &row : p.matrix)
                EXPECT_EQ(row.size(), c.source) << p.name.toStdString();
        }
        EXPECT_EQ(names, c.names);
        if (c.checked >= 0) {
            // The floats are compared exactly, so a preset must hold the same constant as h and
            // not one rounded differently.
            EXPECT_EQ(presets[c.checked].matrix, c.matrix);
        }
    }

    // The dialog offers the presets of the channel choice.
    ConvertSampleTypeDialog dialog(48000, 8, 24, true, 0, nullptr);
    // The float flag outranks the depth of 24 passed beside it.
    EXPECT_EQ(child<QComboBox>(&dialog, "bitDepth")->currentText(), QStringLiteral("32-bit float"));
    auto *channels = child<QComboBox>(&dialog, "channels");
    // The channel box carries the channel count as item data, so the choice is found without
    // relying on its text.
    channels->setCurrentIndex(channels->findData(6));
    EXPECT_EQ(items(child<QComboBox>(&dialog, "preset")),
              (QStringList{"Standard", "7.1 to 5.1 (back and side to surround, -3 dB)", "7.1 to 5.1 (sides only)", "Custom"}));
    EXPECT_EQ(child<QTableWidget>(&dialog, "matrix")->rowCount(), 6);
    // Six differs from the source's eight, so the count itself is handed back instead of 0, and
    // the matrix comes along with six rows although no preset was picked by hand.
    EXPECT_EQ(dialog.spec().channels, 6);
    EXPECT_EQ(dialog.spec().mixMatrix.size(), 6);
}

TEST(EditorDialogs, MixPasteOptionsFromItsWidgets)
{
    ui::editor::MixPasteDialog dialog;
    EXPECT_EQ(dialog.objectName(), QStringLiteral("editor.dialog.mixPaste"));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Mix Paste"));
    EXPECT_EQ(child<QPushButton>(&dialog, "dialogOk")->text(), QStringLiteral("Paste"));
    auto *mode = child<QComboBox>(&dialog, "mode");
    auto *existing = child<QDoubleSpinBox>(&dialog, "existingGain");
    EXPECT_EQ(mode->currentText(), QStringLiteral("Overlap (Mix)"));
    // The gain of the existing audio applies where old and new sound are combined, in Modulate and
    // Overlap; its box is disabled for the other two modes. Overlap stands last so that the loop
    // leaves the dialog in the mode it opened with.
    const struct {
        const char *text;
        services::MixPasteMode mode;
        bool existingEnabled;
    } modes[] = {{"Insert", services::MixPasteMode::Insert, false},
                 {"Overwrite", services::MixPasteMode::Overwrite, false},
                 {"Modulate", services::MixPasteMode::Modulate, true},
                 {"Overlap (Mix)", services::MixPasteMode::Overlap, true}};
    for (const auto &m : modes) {
        mode->setCurrentText(QLatin1String(m.text));
        EXPECT_EQ(existing->isEnabled(), m.existingEnabled) << m.text;
        EXPECT_EQ(dialog.options().mode, m.mode) << m.text;
    }
    // Read after switching through the modes, so this also shows that changing the mode leaves the
    // other options alone.
    services::MixPasteOptions defaults = dialog.options();
    EXPECT_EQ(defaults.clipboardGainDb, 0.0);
    EXPECT_EQ(defaults.existingGainDb, 0.0);
    EXPECT_FALSE(defaults.invert);
    EXPECT_EQ(defaults.crossfadeMs, 0.0);
    EXPECT_EQ(defaults.repeat, 1);

    child<QDoubleSpinBox>(&dialog, "clipboardGain")->setValue(-6.25); // one decimal: -6.3
    existing->setValue(30.0);                                         // at most +24
    child<QCheckBox>(&dialog, "invert")->setChecked(true);
    child<QDoubleSpinBox>(&dialog, "crossfade")->setValue(12.6); // whole milliseconds
    child<QSpinBox>(&dialog, "repeat")->setValue(0);             // at least once
    const services::MixPasteOptions options = dialog.options();
    // -6.3 has no exact binary form, hence the tolerance; the limits and whole numbers below are
    // exact.
    EXPECT_NEAR(options.clipboardGainDb, -6.3, 1e-9);
    EXPECT_EQ(options.existingGainDb, 24.0);
    EXPECT_TRUE(options.invert);
    EXPECT_EQ(options.crossfadeMs, 13.0);
    EXPECT_EQ(options.repeat, 1);
}

TEST(EditorDialogs, DurationIsReadInTheTimeFormatAndMustBePositive)
{
    test::ViewFixture f;
    // Set before the dialog is built, because the proposed duration is written in the format of
    // that moment: here one second as a plain count of 48000 frames.
    f.hub.setTimeFormat(1); // samples
    ui::editor::DurationDialog dialog(&f.hub, QStringLiteral("Insert Silence"), QStringLiteral("editor.dialog.insertSilence"));
    EXPECT_EQ(dialog.objectName(), QStringLiteral("editor.dialog.insertSilence"));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Insert Silence"));
    auto *edit = child<QLineEdit>(&dialog, "duration");
    auto *message = child<QLabel>(&dialog, "message");
    EXPECT_EQ(edit->text(), QStringLiteral("48000"));
    const struct {
        const char *text;
        bool accepted;
        qint64 frames;
    } cases[] = {{"0", false, 0}, {"-5", false, 0}, {"abc", false, 0}, {"", false, 0}, {"24000", true, 24000}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // One dialog serves all the cases, so the result and the message are reset first;
        // otherwise what an earlier case left behind could satisfy the next.
        dialog.setResult(QDialog::Rejected);
        message->clear();
        edit->setText(QLatin1String(c.text));
        // Called directly in place of pressing OK. A refused text must leave the result at
        // Rejected and explain itself in the message, whose example is the proposed duration.
        dialog.accept();
        EXPECT_EQ(dialog.result() == QDialog::Accepted, c.accepted);
        EXPECT_EQ(message->text(), c.accepted ? QString() : QStringLiteral("Enter a duration, for example 48000."));
        if (c.accepted) {
            EXPECT_EQ(dialog.duration(), c.frames);
        }
    }
    // In the decimal format, one second as that format writes it.
    f.hub.setTimeFormat(0);
    ui::editor::DurationDialog decimal(&f.hub, QStringLiteral("Generate Silence"), QStringLiteral("editor.dialog.generateSilence"));
    EXPECT_EQ(child<QLineEdit>(&decimal, "duration")->text(), f.hub.formatTime(48000));
    // A quarter of a second goes out through the hub's formatter and back through the dialog's
    // reader, and must come back as exactly 12000 frames.
    child<QLineEdit>(&decimal, "duration")->setText(f.hub.formatTime(12000));
    decimal.accept();
    EXPECT_EQ(decimal.duration(), 12000);
}

TEST(EditorDialogs, GenerateHandsBackTheGeneratorAndItsParameters)
{
    test::ViewFixture f;
    f.hub.setTimeFormat(1);
    ui::editor::GenerateDialog tones(&f.hub, ui::editor::GenerateDialog::Tones);
    EXPECT_EQ(tones.objectName(), QStringLiteral("editor.dialog.generateTones"));
    EXPECT_EQ(tones.windowTitle(), QStringLiteral("Generate Tones"));
    EXPECT_EQ(tones.effectId(), QStringLiteral("generateTone"));
    EXPECT_EQ(child<QLineEdit>(&tones, "duration")->text(), QStringLiteral("240000"));
    EXPECT_EQ(child<QDoubleSpinBox>(&tones, "level")->value(), -6.0);
    // The tones and noise dialogs share one class, so each is checked for not carrying a control
    // of the other.
    EXPECT_EQ(tones.findChild<QComboBox *>(QStringLiteral("color")), nullptr);
    auto *sweep = child<QCheckBox>(&tones, "sweep");
    EXPECT_FALSE(child<QDoubleSpinBox>(&tones, "endFrequency")->isEnabled());
    EXPECT_FALSE(child<QComboBox>(&tones, "sweepType")->isEnabled());
    sweep->setChecked(true);
    EXPECT_TRUE(child<QDoubleSpinBox>(&tones, "endFrequency")->isEnabled());
    EXPECT_TRUE(child<QComboBox>(&tones, "sweepType")->isEnabled());
    // Switched off again to show below that the end frequency and sweep type are still handed back
    // while their widgets are disabled.
    sweep->setChecked(false);
    child<QComboBox>(&tones, "shape")->setCurrentIndex(2);
    child<QLineEdit>(&tones, "duration")->setText(QStringLiteral("24000"));
    tones.accept();
    ASSERT_EQ(tones.result(), QDialog::Accepted);
    const core::ParamValues t = tones.parameters();
    // The whole table is compared, so an extra or missing parameter fails too. The length is in
    // milliseconds: 24000 frames at 48000 Hz give 500. Choices are passed as their index and check
    // boxes as 0 or 1.
    const QHash<QString, double> expectedTones{{"length", 500.0},  {"level", -6.0},        {"shape", 2.0},
                                               {"frequency", 440.0}, {"sweep", 0.0},      {"endFrequency", 880.0},
                                               {"sweepType", 1.0}};
    EXPECT_EQ(t.numbers, expectedTones);

    ui::editor::GenerateDialog noise(&f.hub, ui::editor::GenerateDialog::Noise);
    EXPECT_EQ(noise.objectName(), QStringLiteral("editor.dialog.generateNoise"));
    EXPECT_EQ(noise.effectId(), QStringLiteral("generateNoise"));
    EXPECT_EQ(child<QDoubleSpinBox>(&noise, "level")->value(), -12.0);
    EXPECT_TRUE(child<QCheckBox>(&noise, "independent")->isChecked());
    EXPECT_EQ(noise.findChild<QDoubleSpinBox *>(QStringLiteral("frequency")), nullptr);
    child<QComboBox>(&noise, "color")->setCurrentIndex(1);
    child<QCheckBox>(&noise, "independent")->setChecked(false);
    noise.accept();
    // The duration was left as proposed, and 240000 frames at 48000 Hz give 5000 ms.
    const QHash<QString, double> expectedNoise{{"length", 5000.0}, {"level", -12.0}, {"color", 1.0}, {"independent", 0.0}};
    EXPECT_EQ(noise.parameters().numbers, expectedNoise);

    // A duration that reads as nothing keeps the dialog open and the preview off.
    ui::editor::GenerateDialog refused(&f.hub, ui::editor::GenerateDialog::Tones);
    child<QLineEdit>(&refused, "duration")->setText(QStringLiteral("0"));
    refused.accept();
    EXPECT_NE(refused.result(), QDialog::Accepted);
    EXPECT_EQ(child<QLabel>(&refused, "message")->text(), QStringLiteral("Enter a duration, for example 240000."));
    auto *preview = child<QPushButton>(&refused, "preview");
    // A click checks the button before the dialog has judged the duration, so a refusal has to
    // uncheck it again.
    preview->click();
    EXPECT_FALSE(preview->isChecked());
    EXPECT_FALSE(f.session->effectApplier()->isPreviewing());
    // Without an audio engine the preview is refused with the services' reason.
    child<QLineEdit>(&refused, "duration")->setText(QStringLiteral("4800"));
    preview->click();
    EXPECT_FALSE(preview->isChecked());
    EXPECT_FALSE(child<QLabel>(&refused, "message")->text().isEmpty());
}

TEST(EditorDialogs, GeneratePreviewStartsStopsAndEndsWithTheDialog)
{
    // The fake device moves on only when the test delivers blocks, and none are delivered here, so
    // the preview cannot run to its end between two checks.
    test::LiveEditorFixture live;
    services::WaveItem *item = live.open(live.soxFile(QStringLiteral("a.wav"), 48000, 2, {"2", "sine", "300"}));
    ASSERT_TRUE(item);
    ui::editor::Hub hub;
    // The hub is handed plain pointers to the session and UI state held by the fixture, so it is
    // declared after the fixture and destroyed before it.
    hub.attach(live.services());
    // The applier belongs to the session and not to a dialog, so it can still be asked after each
    // dialog below is gone.
    services::EffectApplier *applier = live.session->effectApplier();
    {
        ui::editor::GenerateDialog dialog(&hub, ui::editor::GenerateDialog::Tones);
        auto *preview = child<QPushButton>(&dialog, "preview");
        preview->click();
        EXPECT_TRUE(preview->isChecked()) << child<QLabel>(&dialog, "message")->text().toStdString();
        EXPECT_TRUE(applier->isPreviewing());
        preview->click();
        EXPECT_FALSE(preview->isChecked());
        EXPECT_FALSE(applier->isPreviewing());
        // Started a second time, which shows that stopping leaves the dialog able to preview
        // again, and gives the Cancel below something to stop.
        preview->click();
        EXPECT_TRUE(applier->isPreviewing());
        dialog.reject(); // Cancel while previewing
        EXPECT_FALSE(applier->isPreviewing());
        EXPECT_FALSE(preview->isChecked());
    }
    {
        // This dialog is neither accepted nor rejected: leaving the block destroys it in
        // mid-preview, so its destruction alone has to stop the sound.
        ui::editor::GenerateDialog dialog(&hub, ui::editor::GenerateDialog::Noise);
        child<QPushButton>(&dialog, "preview")->click();
        EXPECT_TRUE(applier->isPreviewing());
    }
    EXPECT_FALSE(applier->isPreviewing()) << "a preview never outlives its dialog";
}
