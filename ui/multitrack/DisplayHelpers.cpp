/*
 * Turns model values into the texts, colours, ruler steps and menu entries of the multitrack
 * views. Nearly all of it is stateless: results depend on the arguments, the theme and the
 * installed translation. Text helpers round first and then choose signs and special words, so a
 * label never contradicts its own digits. Colour helpers prefer a colour named by the track or
 * clip and fall back to theme labels. The menu helpers add entries to a menu the caller supplies.
 */
#include "ui/multitrack/DisplayHelpers.h"

#include "core/EffectCatalog.h"
#include "core/NumberText.h"
#include "model/Clip.h"
#include "model/SessionData.h"
#include "ui/kit/Theme.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>

#include <array>
#include <cmath>

namespace cv::ui::multitrack {

namespace {

// One fixed translation context for the strings here; a different context would miss their
// translations.
QString text(const char *source)
{
    return QCoreApplication::translate("cv::ui::multitrack", source);
}

// Whether a number's text shows a zero: "0.0", "-0.00", "0".
bool readsAsZero(const QString &number)
{
    // Signs and separators are skipped, so only a digit from 1 to 9 makes the text non-zero.
    for (const QChar c : number) {
        if (c.isDigit() && c != QLatin1Char('0'))
            return false;
    }
    return true;
}

// Returns an invalid colour for an empty or unreadable name; callers test isValid() to choose
// their fallback.
QColor ownColor(const QString &name)
{
    if (name.isEmpty())
        return {};
    const QColor color = QColor::fromString(name);
    return color.isValid() ? color : QColor();
}

} // namespace

QString dbText(double db, int decimals)
{
    // The negated comparison also sends NaN to "-∞", which `db <= -143.999` would let through.
    if (!(db > -143.999))
        return QStringLiteral("-∞");
    const QString number = core::fixedText(db, std::max(decimals, 0));
    // Tests the rounded text and not the value: with one decimal, -0.04 shows "0.0" without a
    // minus, and 0.04 gets no plus.
    if (readsAsZero(number))
        return core::fixedText(0.0, std::max(decimals, 0));
    return db > 0.0 ? QLatin1Char('+') + number : number;
}

QString panText(double pan)
{
    // Rounds before choosing the side, so 0.004 is "C" and not "R0"; -0.2 becomes "L20".
    const long n = std::lround(std::fabs(pan) * 100.0);
    if (n == 0)
        return text("C");
    return (pan < 0.0 ? text("L%1") : text("R%1")).arg(n);
}

QString laneValueText(const ValueScale &scale, const model::AutomationTarget &target, double value)
{
    switch (target.kind) {
    case model::TargetKind::Volume:
    case model::TargetKind::SendLevel:
        return text("%1 dB").arg(dbText(value, 1));
    case model::TargetKind::Pan:
        return panText(value);
    case model::TargetKind::Mute:
        return value >= 0.5 ? text("Muted") : text("On");
    case model::TargetKind::EffectParam:
        if (scale.kind == ValueScale::Kind::Switch)
            return value >= 0.5 ? text("On") : text("Off");
        // A wide span needs no decimals: a scale from 20 to 20000 shows whole numbers, one from 0
        // to 1 shows two decimals. The absolute value lets the limits stand in either order.
        return core::fixedText(value, std::fabs(scale.max - scale.min) >= 100.0 ? 0 : 2);
    }
    return {};
}

QString laneName(const model::SessionData &data, const model::Track &track, const model::AutomationTarget &target)
{
    switch (target.kind) {
    case model::TargetKind::Volume:
        return text("Volume");
    case model::TargetKind::Pan:
        return text("Pan");
    case model::TargetKind::Mute:
        return text("Mute");
    case model::TargetKind::SendLevel: {
        qsizetype position = 0;
        // Sends are numbered by their place in the track's list, counted from 1, so reordering
        // them renames their lanes.
        for (qsizetype i = 0; i < track.sends.size(); ++i) {
            if (track.sends.at(i).id == target.send)
                position = i;
        }
        const model::Send *send = track.send(target.send);
        // The destination's name is left out when the send or its target track cannot be found.
        const model::Track *destination = send ? data.track(send->target) : nullptr;
        if (destination)
            return text("Send %1 Level (%2)").arg(position + 1).arg(destination->name);
        return text("Send %1 Level").arg(position + 1);
    }
    case model::TargetKind::EffectParam: {
        const model::EffectInstance *instance = nullptr;
        // Each half of the name has its own fallback: the catalog's name, then the instance's
        // effect id, then "Effect"; and the parameter's label, then its id. A lane therefore keeps
        // a readable name when its effect is not in the catalog.
        const core::ParamSpec *spec = findEffectParam(track, target, &instance);
        QString effect = text("Effect");
        if (instance) {
            const core::EffectDescriptor *descriptor = core::EffectCatalog::instance().find(instance->effect);
            effect = descriptor ? descriptor->name : instance->effect;
        }
        return text("%1: %2").arg(effect, spec ? spec->label : target.param);
    }
    }
    return {};
}

QString automationModeName(int mode)
{
    switch (mode) {
    case 0:
        return text("Off");
    case 1:
        return text("Read");
    case 2:
        return text("Write");
    case 3:
        return text("Latch");
    case 4:
        return text("Touch");
    default:
        return {};
    }
}

QString fadeCurveName(int curve)
{
    switch (curve) {
    case 0:
        return text("Linear");
    case 1:
        return text("Logarithmic");
    case 2:
        return text("Cosine");
    default:
        return {};
    }
}

QColor trackColor(const model::Track &track, int index)
{
    if (const QColor own = ownColor(track.color); own.isValid())
        return own;
    if (track.kind == model::TrackKind::Bus)
        return Theme::labelColor(5);
    if (track.kind == model::TrackKind::Master)
        return Theme::labelColor(15);
    // Neighbouring tracks get colours far apart on the wheel.
    static constexpr std::array<int, 12> kAudioLabels{9, 8, 3, 7, 11, 4, 14, 2, 10, 6, 13, 16};
    // Index 0 takes label 9, and index 12 wraps round to it again. Negative indexes count as 0,
    // since a negative remainder cast to size_t would read far outside the array.
    return Theme::labelColor(kAudioLabels[size_t(std::max(index, 0) % int(kAudioLabels.size()))]);
}

QColor clipColor(const model::Clip &clip, const QColor &fallback)
{
    const QColor own = ownColor(clip.color);
    return own.isValid() ? own : fallback;
}

QColor laneColor(model::TargetKind kind)
{
    switch (kind) {
    case model::TargetKind::Volume:
        return Theme::color(Theme::labelYellow);
    case model::TargetKind::Pan:
        return Theme::color(Theme::labelBlue);
    case model::TargetKind::Mute:
        return Theme::color(Theme::labelRed);
    case model::TargetKind::SendLevel:
        return Theme::color(Theme::labelSeaFoam);
    case model::TargetKind::EffectParam:
        return Theme::color(Theme::labelPurple);
    }
    return Theme::color(Theme::accent);
}

// Same label colour as the Volume lane in laneColor(); the two are written separately, so a change
// to one does not reach the other.
QColor clipVolumeEnvelopeColor()
{
    return Theme::color(Theme::labelYellow);
}

QColor clipPanEnvelopeColor()
{
    return Theme::color(Theme::labelBlue);
}

QColor withAlpha(QColor colour, double alpha)
{
    colour.setAlphaF(float(alpha));
    return colour;
}

QColor mixColor(const QColor &a, const QColor &b, double t)
{
    // std::clamp would pass NaN through, so it is caught first and yields colour `a`.
    const double k = std::isnan(t) ? 0.0 : std::clamp(t, 0.0, 1.0);
    const auto mix = [k](float x, float y) { return float(x + (y - x) * k); };
    return QColor::fromRgbF(mix(a.redF(), b.redF()), mix(a.greenF(), b.greenF()), mix(a.blueF(), b.blueF()),
                            mix(a.alphaF(), b.alphaF()));
}

QColor contrastTextColor(const QColor &background)
{
    // Weighs the stored components directly, without undoing their gamma. Pure green gives 0.7152
    // and gets the dark text; pure red gives 0.2126 and gets the bright one.
    const double luminance = 0.2126 * background.redF() + 0.7152 * background.greenF() + 0.0722 * background.blueF();
    return luminance > 0.55 ? Theme::colorFor(Theme::window, false) : Theme::colorFor(Theme::textBright, false);
}

qint64 rulerStep(double framesPerPixel, int sampleRate, int timeFormat, double pixels)
{
    const double target = pixels * framesPerPixel;
    if (timeFormat == 1) {
        for (qint64 decade = 1;; decade *= 10) {
            for (qint64 factor : {1, 2, 5}) {
                // Candidates rise as 1, 2, 5, 10, 20 and so on, so the first that fits is the
                // smallest: 80 pixels at 10 frames each want 800 and get 1000. The second test
                // ends the loop at 10^18, before the next multiplications could overflow, even for
                // an infinite or NaN target.
                if (double(decade * factor) >= target || decade > qint64(1) << 58)
                    return decade * factor;
            }
        }
    }
    static constexpr std::array<double, 27> kSeconds{0.0001, 0.0002, 0.0005, 0.001, 0.002, 0.005, 0.01, 0.02, 0.05,
                                                     0.1,    0.2,    0.5,    1,     2,     5,     10,   15,   30,
                                                     60,     120,    300,    600,   900,   1800,  3600, 7200, 14400};
    for (const double seconds : kSeconds) {
        // 80 pixels at 100 frames each are 8000 frames, or about 0.17 s at 48000, so the step is
        // 0.2 s, 9600 frames. At very low rates the shortest durations round to 0 frames; the
        // minimum of 1 keeps callers from stepping by nothing.
        if (target <= double(sampleRate) * seconds)
            return std::max<qint64>(1, std::llround(double(sampleRate) * seconds));
    }
    // Beyond four hours the step stays at ten hours, even if ticks then fall closer together than
    // `pixels`.
    return qint64(sampleRate) * 36000;
}

QAction *menuItem(QMenu *menu, QObject *context, const QString &text, const QString &name, bool enabled,
                  const std::function<void(bool)> &handler, int checked)
{
    QAction *action = menu->addAction(text);
    action->setObjectName(name);
    action->setEnabled(enabled);
    if (checked >= 0) {
        action->setCheckable(true);
        // Setting the state emits toggled() but not triggered(), so building the menu never runs
        // the handler.
        action->setChecked(checked > 0);
    }
    QObject::connect(action, &QAction::triggered, context, handler);
    return action;
}

QMenu *submenu(QMenu *menu, const QString &title, const QString &name)
{
    QMenu *sub = menu->addMenu(title);
    sub->setObjectName(name);
    return sub;
}

} // namespace cv::ui::multitrack
