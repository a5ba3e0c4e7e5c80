#pragma once

#include <QByteArray>
#include <QEvent>
#include <QObject>
#include <QString>
#include <QVariant>

#include <optional>

// The names of the "cv." properties through which the shell, the editors and the panels
// signal each other, each with the type its value carries. Writers and readers name a
// property here instead of spelling its text, so a misspelt name is a compile error and a
// value of the wrong type is never written. How the bus delivers changes is told in UiState.h.
namespace cv::ui::bus {

template<typename T>
struct Property {
    const char *name;

    // The value, or nothing when the property is absent or does not hold a T.
    std::optional<T> get(const QObject *object) const
    {
        const QVariant value = object->property(name);
        if (!value.isValid() || !value.canConvert<T>())
            return std::nullopt;
        return value.value<T>();
    }
    T value(const QObject *object, const T &fallback) const { return get(object).value_or(fallback); }
    void set(QObject *object, const T &value) const { object->setProperty(name, QVariant::fromValue(value)); }
    // Removes the property, which marks a request as consumed.
    void clear(QObject *object) const { object->setProperty(name, QVariant()); }
    bool is(const QByteArray &changed) const { return changed == name; }
};

// The name a QDynamicPropertyChangeEvent carries; empty for any other event.
QByteArray changedName(const QEvent *event);

// On the UiState.
inline constexpr Property<int> timeFormat{"cv.timeFormat"}; // index of core::TimeFormat, 0..6
inline constexpr Property<QString> activeTool{"cv.activeTool"}; // "time-selection" travels as "timeSelection"
inline constexpr Property<bool> snap{"cv.snap"};
inline constexpr Property<bool> spectralVisible{"cv.spectralVisible"};
inline constexpr Property<int> ampScale{"cv.editor.ampScale"}; // 0..3
inline constexpr Property<qlonglong> hoverFrame{"cv.hoverFrame"};     // -1 = none
inline constexpr Property<double> hoverFrequency{"cv.hoverFrequency"}; // Hz, -1 = none
inline constexpr Property<QString> statusHint{"cv.statusHint"};
inline constexpr Property<QString> openUrl{"cv.openUrl"}; // a request: the shell consumes it
inline constexpr Property<qlonglong> playheadFrame{"cv.editor.playheadFrame"};
// A request: the editor's transport moves the active item's play position to the frame.
inline constexpr Property<qlonglong> locate{"cv.locate"};
// "track:%1" or "clip:%1", written right before openEffectEditor.
inline constexpr Property<QString> openEffectEditorScope{"cv.openEffectEditorScope"};
inline constexpr Property<qulonglong> openEffectEditor{"cv.openEffectEditor"}; // effect-instance id, 0 = none
inline constexpr Property<QString> lastEffect{"cv.panels.lastEffect"};          // an effect id
inline constexpr Property<QString> batchExportSpec{"cv.panels.batchExportSpec"}; // export-settings JSON text

// On other objects, outside the bus: nothing is delivered for them.
inline constexpr Property<bool> rackApplied{"cv.panels.rackApplied"}; // on an audio-file item
inline constexpr Property<QObject *> editedItem{"cv.item"};           // on an effect window
inline constexpr Property<bool> showsMeters{"cv.showsMeters"};        // on a custom effect editor

} // namespace cv::ui::bus
