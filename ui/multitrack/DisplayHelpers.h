#pragma once

#include "model/Track.h"
#include "ui/multitrack/ValueScale.h"
#include "ui/panels/framework/PanelDialogs.h"

#include <QColor>
#include <QString>

#include <functional>

class QAction;
class QMenu;
class QObject;

namespace cv::model {
struct Clip;
struct SessionData;
}

// The texts, colours and steps that the timeline, the track headers, the mixer strips and the
// multitrack menus share, so that a value reads and looks the same wherever it is shown.
// Texts are translated in the context "cv::ui::multitrack". Main thread only (colours read
// the theme).
namespace cv::ui::multitrack {

// "-∞" at or below -143.999 dB; else the number with `decimals` decimals, "+" in front of a
// positive value whose text does not read as zero (a negative zero reads "0.0" too).
QString dbText(double db, int decimals);
// "C", "L50", "R100": the pan as a whole percentage to one side.
QString panText(double pan);
// What an automation value reads as in the lane's own terms ("-6.0 dB", "L20", "Muted", "On").
QString laneValueText(const ValueScale &scale, const model::AutomationTarget &target, double value);
// "Volume", "Pan", "Mute", "Send 2 Level (Reverb)", "Parametric Equalizer: Gain".
QString laneName(const model::SessionData &data, const model::Track &track, const model::AutomationTarget &target);
QString automationModeName(int mode);
QString fadeCurveName(int curve);

// The track's own colour when it names one; else buses lavender, the master sandstone and
// audio tracks twelve label colours in turn by the index the caller counts.
QColor trackColor(const model::Track &track, int index);
QColor clipColor(const model::Clip &clip, const QColor &fallback);
QColor laneColor(model::TargetKind kind);
QColor clipVolumeEnvelopeColor();
QColor clipPanEnvelopeColor();
// The colour with its opacity set to `alpha` (0..1).
QColor withAlpha(QColor colour, double alpha);
// a + (b - a) x t per component, t limited to 0..1.
QColor mixColor(const QColor &a, const QColor &b, double t);
// Text that reads on the background: the dark theme's window colour on light backgrounds,
// its bright text colour on dark ones, whatever theme is active.
QColor contrastTextColor(const QColor &background);

// Frames between the labelled ticks of a ruler that wants them at least `pixels` apart: a
// 1-2-5 sample count in the samples format, else a round duration from 0.1 ms to 4 hours.
qint64 rulerStep(double framesPerPixel, int sampleRate, int timeFormat, double pixels);

// An item owned by the menu, named for tests; its handler runs with `context` as the
// receiver, so never after that object is gone. Checkable when `checked` is 0 or 1.
QAction *menuItem(QMenu *menu, QObject *context, const QString &text, const QString &name, bool enabled,
                  const std::function<void(bool)> &handler, int checked = -1);
QMenu *submenu(QMenu *menu, const QString &title, const QString &name);

// The multitrack menus and dialogs run through the panels' hooks, which a test answers.
using panels::execDialog;
using panels::execMenu;

} // namespace cv::ui::multitrack
