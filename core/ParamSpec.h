#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <utility>

namespace cv::core {

// What a parameter holds (the `kind` of a ParamSpec).
enum class ParamKind : int {
    Continuous = 0,
    Integer = 1,
    Toggle = 2,
    Choice = 3,
    Curve = 4, // a list of (x, y) points in ParamValues::curves
    Data = 5,  // bytes in ParamValues::data
};

// The unit a value is shown in (the `unit` of a ParamSpec); see unitText.
enum class ParamUnit : int {
    None = 0,
    Decibels = 1,
    Hertz = 2,
    Milliseconds = 3,
    Seconds = 4,
    Percent = 5,
    Ratio = 6,
    Semitones = 7,
    Cents = 8,
    Degrees = 9,
    Samples = 10,
    Octaves = 11,
    QFactor = 12, // a filter's Q: a bare number, shown without a symbol
};

// One parameter of an effect. Its id is the key of the value in ParamValues.
struct ParamSpec {
    QString id;
    QString label;
    ParamKind kind = ParamKind::Continuous;
    ParamUnit unit = ParamUnit::None;
    int logarithmic = 0; // 1: the range is shown on a logarithmic scale
    double minimum = 0.0;
    double maximum = 1.0;
    double defaultValue = 0.0;
    double step = 0.0; // snapping step of continuous values; 0 = none
    QStringList choices; // display texts of a choice, index = value
    QString group;       // editor section; a new heading wherever it changes
    bool automatable = true;
    QString visibleWhen; // condition such as "mode=1"; empty = always shown
    int channel = 0;     // the channel (from 1) a per-channel parameter acts on; 0 = not per channel

    // The value made valid for this parameter: NaN becomes the default, numbers are
    // clamped (and snapped or rounded) by kind; curves and data pass unchanged.
    double clampValue(double value) const;

    static ParamSpec number(const QString &id, const QString &label, double minimum, double maximum,
                            double defaultValue, ParamUnit unit = ParamUnit::None, const QString &group = {},
                            int logarithmic = 0);
    static ParamSpec logNumber(const QString &id, const QString &label, double minimum, double maximum,
                               double defaultValue, ParamUnit unit = ParamUnit::None, const QString &group = {});
    static ParamSpec integer(const QString &id, const QString &label, int minimum, int maximum,
                             int defaultValue, ParamUnit unit = ParamUnit::None, const QString &group = {});
    static ParamSpec toggle(const QString &id, const QString &label, bool on, const QString &group = {});
    static ParamSpec choice(const QString &id, const QString &label, const QStringList &choices,
                            int defaultIndex, const QString &group = {});
    static ParamSpec curve(const QString &id, const QString &label, const QString &group = {});
    static ParamSpec notAutomatable(ParamSpec spec);
    // A copy of the ParamSpec shown only while `condition` holds (see conditionHolds).
    static ParamSpec shownWhen(ParamSpec spec, const QString &condition);
    // A copy of the ParamSpec that acts on one channel (from 1): editors leave it out for
    // audio with fewer channels.
    static ParamSpec ofChannel(ParamSpec spec, int channel);
};

} // namespace cv::core
