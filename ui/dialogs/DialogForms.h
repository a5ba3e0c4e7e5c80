#pragma once

#include <QList>
#include <QString>
#include <QVariant>

class QComboBox;
class QDialog;
class QDialogButtonBox;
class QFormLayout;
class QWidget;

namespace cv::ui {

// The pieces the shell's form dialogs share, so that every dialog offers the same rates and
// layouts and closes the same way.

// 8000 to 192000 Hz, the rates every rate choice offers, ascending.
const QList<int> &standardSampleRates();
// "%1 Hz" with the rate in the default locale's digit grouping ("44,100 Hz").
QString sampleRateChoiceText(int rate);

// OK and Cancel ("buttons"), OK showing okText when it is given; OK runs the dialog's
// accept and Cancel its reject, overrides included.
QDialogButtonBox *makeDialogButtons(QDialog *dialog, const QString &okText = {});
// A rate choice "sampleRate": "Same as source" (0) first when asked for, then the standard
// rates the allowed list holds (all of them for an empty list). The rate given is selected;
// a rate above 0 that no entry has is added last when no list limits the choice.
QComboBox *makeSampleRateCombo(QWidget *parent, int rate, bool offerSource, const QList<int> &allowed = {});
// "Mono" (1), "Stereo" (2), "5.1" (6); the count given selected when it is one of them.
QComboBox *makeChannelsCombo(QWidget *parent, const QString &objectName, int channels);
// The standard layout a channel count falls back to: 1 and 6 stay, all else is stereo.
int standardChannelCount(int channels);
// The rows "Sample rate:", "Bit depth:" (16, 24 or 32-bit float) and "Master:" of a session's
// format, with the values given selected; a depth no entry has leaves 16-bit.
void addSessionFormatRows(QFormLayout *form, QWidget *parent, int sampleRate, int bitDepth, int masterChannels,
                          QComboBox **rate, QComboBox **depth, QComboBox **master);
// Selects the entry holding the value; false, changing nothing, when there is none.
bool selectComboData(QComboBox *combo, const QVariant &value);

} // namespace cv::ui
