// The new-file dialog and the form helpers the shell's dialogs share, driven by object name.
#include "DialogDriver.h"

#include "ui/dialogs/DialogForms.h"
#include "ui/dialogs/NewAudioFileDialog.h"

namespace cv::test {

TEST(DialogForms, RateChoicesOfferTheStandardRatesAndAnOddOneLast)
{
    // It is declared first and so destroyed last, after every combo check below has run.
    QWidget parent;
    const QVariantList standard{8000, 11025, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000};

    QComboBox *odd = ui::makeSampleRateCombo(&parent, 12000, false);
    EXPECT_EQ(odd->objectName(), QStringLiteral("sampleRate"));
    // The lists are compared in order, so 12000 must stand after 192000 and not be sorted in
    // between 11025 and 16000.
    EXPECT_EQ(comboData(odd), standard + QVariantList{12000});
    EXPECT_EQ(odd->currentText(), QStringLiteral("12,000 Hz"));

    // "Same as source" first; a rate outside the allowed list is not added.
    QComboBox *limited = ui::makeSampleRateCombo(&parent, 12000, true, {44100, 48000, 12000});
    // The first entry carries 0 as its data. As 12000 is not offered here, the combo rests on that
    // entry.
    EXPECT_EQ(comboData(limited), (QVariantList{0, 44100, 48000}));
    EXPECT_EQ(limited->currentIndex(), 0);
    EXPECT_EQ(limited->itemText(0), QStringLiteral("Same as source"));
    QComboBox *source = ui::makeSampleRateCombo(&parent, 0, true);
    EXPECT_EQ(source->currentData(), 0);
    // Eleven standard rates plus the "Same as source" entry make 12; a rate of 0 adds no entry of
    // its own.
    EXPECT_EQ(source->count(), 12);

    QComboBox *channels = ui::makeChannelsCombo(&parent, QStringLiteral("master"), 6);
    EXPECT_EQ(channels->objectName(), QStringLiteral("master"));
    EXPECT_EQ(comboTexts(channels), (QStringList{"Mono", "Stereo", "5.1"}));
    EXPECT_EQ(channels->currentData(), 6);
    // A value without an entry returns false and leaves the choice alone, so 6 stays selected. A
    // null combo gives false as well.
    EXPECT_FALSE(ui::selectComboData(channels, 4));
    EXPECT_EQ(channels->currentData(), 6);
    EXPECT_FALSE(ui::selectComboData(nullptr, 1));
    // Each pair is the count passed in and the count expected: 1, 2 and 6 are kept, while 0, 3 and
    // 8 become 2.
    const int counts[][2] = {{1, 1}, {2, 2}, {6, 6}, {0, 2}, {3, 2}, {8, 2}};
    for (const auto &pair : counts)
        EXPECT_EQ(ui::standardChannelCount(pair[0]), pair[1]) << pair[0];
}

TEST(NewAudioFileDialog, ShowsTheProposalAndHandsBackTheChoices)
{
    struct Case {
        services::NewFileSettings proposed;
        const char *rateText;
        const char *depthText;
        services::NewFileSettings returned; // untouched dialog
    };
    // In the second row the float flag outweighs the depth: 24 with float on is shown as "32-bit
    // float" and comes back as 32. In the third row the blank name is trimmed to nothing, 4
    // channels become 1 and 20 bits become 8.
    const Case cases[] = {
        {{QStringLiteral("Take"), 44100, 1, 16, false}, "44,100 Hz", "16-bit", {QStringLiteral("Take"), 44100, 1, 16, false}},
        {{QString(), 12000, 6, 24, true}, "12,000 Hz", "32-bit float", {QString(), 12000, 6, 32, true}},
        // Layouts and depths the dialog has no entry for give its first entries.
        {{QStringLiteral("  "), 48000, 4, 20, false}, "48,000 Hz", "8-bit", {QString(), 48000, 1, 8, false}},
    };
    for (const Case &c : cases) {
        // The rate text differs in each row, so a failure names the row it came from.
        SCOPED_TRACE(c.rateText);
        ui::NewAudioFileDialog dialog(c.proposed);
        EXPECT_EQ(dialog.objectName(), QStringLiteral("newAudioFileDialog"));
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("New Audio File"));
        EXPECT_EQ(child<QLineEdit>(&dialog, "name")->placeholderText(), QStringLiteral("Untitled"));
        EXPECT_EQ(child<QComboBox>(&dialog, "sampleRate")->currentText(), QString::fromLatin1(c.rateText));
        EXPECT_EQ(child<QComboBox>(&dialog, "bitDepth")->currentText(), QString::fromLatin1(c.depthText));
        const services::NewFileSettings got = dialog.settings();
        EXPECT_EQ(got.name, c.returned.name);
        EXPECT_EQ(got.sampleRate, c.returned.sampleRate);
        EXPECT_EQ(got.channels, c.returned.channels);
        EXPECT_EQ(got.bitDepth, c.returned.bitDepth);
        EXPECT_EQ(got.floatSamples, c.returned.floatSamples);
    }

    // Typed and chosen as a user does, then OK.
    ui::NewAudioFileDialog dialog({});
    dialog.show();
    typeInto(child<QLineEdit>(&dialog, "name"), QStringLiteral(" Voice over "));
    chooseData(child<QComboBox>(&dialog, "sampleRate"), 96000);
    chooseData(child<QComboBox>(&dialog, "channels"), 1);
    // The float entry is found by data 0, not 32, and settings() turns it into depth 32 with the
    // float flag set.
    chooseData(child<QComboBox>(&dialog, "bitDepth"), 0);
    clickOk(&dialog);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    const services::NewFileSettings got = dialog.settings();
    // Only the outer spaces go; the one between the words stays.
    EXPECT_EQ(got.name, QStringLiteral("Voice over"));
    EXPECT_EQ(got.sampleRate, 96000);
    EXPECT_EQ(got.channels, 1);
    EXPECT_EQ(got.bitDepth, 32);
    EXPECT_TRUE(got.floatSamples);
}

} // namespace cv::test
