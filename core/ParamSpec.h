#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <utility>

namespace cv::core {

// What a parameter holds (the `kind` of a ParamSpec).
enum ParamKind : int {
    ParamContinuous = 0,
    ParamInteger = 1,
    ParamToggle = 2,
    ParamChoice = 3,
    ParamCurve = 4, // a list of (x, y) points in ParamValues::curves
    ParamData = 5,  // bytes in ParamValues::data
};

// The unit a value is shown in (the `unit` of a ParamSpec); see unitText.
enum ParamUnit : int {
    UnitNone = 0,
    UnitDecibels = 1,
    UnitHertz = 2,
    UnitMilliseconds = 3,
    UnitSeconds = 4,
    UnitPercent = 5,
    UnitRatio = 6,
    UnitSemitones = 7,
    UnitCents = 8,
    UnitDegrees = 9,
    UnitSamples = 10,
    UnitOctaves = 11,
};

// One parameter of an effect. Its id is the key of the value in ParamValues.
struct ParamSpec {
    QString id;
    QString label;
    int kind = ParamContinuous;
    int unit = UnitNone;
    int logarithmic = 0; // 1: the range is shown on a logarithmic scale
    double minimum = 0.0;
    double maximum = 1.0;
    double defaultValue = 0.0;
    double step = 0.0; // snapping step of continuous values; 0 = none
    QStringList choices; // display texts of a choice, index = value
    QString group;       // editor section; a new heading wherever it changes
    bool automatable = true;
    QString visibleWhen; // condition such as "mode=1"; empty = always shown

    // The value made valid for this parameter: NaN becomes the default, numbers are
    // clamped (and snapped or rounded) by kind; curves and data pass unchanged.
    double clampValue(double value) const;

    static ParamSpec number(const QString &id, const QString &label, double minimum, double maximum,
                            double defaultValue, int unit = UnitNone, const QString &group = {},
                            int logarithmic = 0);
    static ParamSpec logNumber(const QString &id, const QString &label, double minimum, double maximum,
                               double defaultValue, int unit = UnitNone, const QString &group = {});
    static ParamSpec integer(const QString &id, const QString &label, int minimum, int maximum,
                             int defaultValue, int unit = UnitNone, const QString &group = {});
    static ParamSpec toggle(const QString &id, const QString &label, bool on, const QString &group = {});
    static ParamSpec choice(const QString &id, const QString &label, const QStringList &choices,
                            int defaultIndex, const QString &group = {});
    static ParamSpec curve(const QString &id, const QString &label, const QString &group = {});
    static ParamSpec notAutomatable(ParamSpec spec);
    // A copy of the ParamSpec shown only while `condition` holds (see conditionHolds).
    static ParamSpec shownWhen(ParamSpec spec, const QString &condition);
};

} // namespace cv::core
