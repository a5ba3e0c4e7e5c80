/*
 * Builds the combo boxes, rows and buttons that form dialogs are put together from. Each choice
 * shows a text and carries its value as item data, and selection goes by that value through
 * selectComboData, so translated texts never matter to the logic. The functions keep no changing
 * state between calls, and the widgets they create belong to the parent passed in.
 */
#include "ui/dialogs/DialogForms.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLocale>
#include <QPushButton>

namespace cv::ui {

namespace {

// Free functions have no tr of their own, so their texts are looked up in the translation context
// "QObject".
QString formText(const char *text)
{
    return QCoreApplication::translate("QObject", text);
}

} // namespace

const QList<int> &standardSampleRates()
{
    static const QList<int> rates{8000, 11025, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000};
    return rates;
}

QString sampleRateChoiceText(int rate)
{
    return formText("%1 Hz").arg(QLocale().toString(rate));
}

QDialogButtonBox *makeDialogButtons(QDialog *dialog, const QString &okText)
{
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    buttons->setObjectName(QStringLiteral("buttons"));
    if (!okText.isEmpty())
        buttons->button(QDialogButtonBox::Ok)->setText(okText);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return buttons;
}

QComboBox *makeSampleRateCombo(QWidget *parent, int rate, bool offerSource, const QList<int> &allowed)
{
    auto *combo = new QComboBox(parent);
    combo->setObjectName(QStringLiteral("sampleRate"));
    if (offerSource)
        combo->addItem(formText("Same as source"), 0);
    for (const int standard : standardSampleRates())
        if (allowed.isEmpty() || allowed.contains(standard))
            combo->addItem(sampleRateChoiceText(standard), standard);
    // With no list, 37800 matches nothing and is appended after 192000 and selected. With a list,
    // or for a rate of 0 that has no entry, the first entry stays selected, as Qt selects it when
    // the empty box gets its first item.
    if (!selectComboData(combo, rate) && rate > 0 && allowed.isEmpty()) {
        combo->addItem(sampleRateChoiceText(rate), rate);
        combo->setCurrentIndex(combo->count() - 1);
    }
    return combo;
}

QComboBox *makeChannelsCombo(QWidget *parent, const QString &objectName, int channels)
{
    auto *combo = new QComboBox(parent);
    combo->setObjectName(objectName);
    combo->addItem(formText("Mono"), 1);
    combo->addItem(formText("Stereo"), 2);
    combo->addItem(formText("5.1"), 6);
    selectComboData(combo, channels);
    return combo;
}

int standardChannelCount(int channels)
{
    return channels == 1 || channels == 6 ? channels : 2;
}

// The three boxes come back through rate, depth and master, which must not be null; parent owns
// the boxes.
void addSessionFormatRows(QFormLayout *form, QWidget *parent, int sampleRate, int bitDepth, int masterChannels,
                          QComboBox **rate, QComboBox **depth, QComboBox **master)
{
    *rate = makeSampleRateCombo(parent, sampleRate, false);
    form->addRow(formText("Sample rate:"), *rate);
    *depth = new QComboBox(parent);
    (*depth)->setObjectName(QStringLiteral("bitDepth"));
    (*depth)->addItem(formText("16-bit"), 16);
    (*depth)->addItem(formText("24-bit"), 24);
    (*depth)->addItem(formText("32-bit float"), 32);
    selectComboData(*depth, bitDepth);
    form->addRow(formText("Bit depth:"), *depth);
    *master = makeChannelsCombo(parent, QStringLiteral("master"), masterChannels);
    form->addRow(formText("Master:"), *master);
}

bool selectComboData(QComboBox *combo, const QVariant &value)
{
    if (!combo)
        return false;
    const int index = combo->findData(value);
    // A negative index means no entry holds the value; setting it would clear the selection, so
    // the choice is left as it was.
    if (index < 0)
        return false;
    combo->setCurrentIndex(index);
    return true;
}

} // namespace cv::ui
