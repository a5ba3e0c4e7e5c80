#pragma once

#include "core/TimeFormat.h"
#include "ui/kit/SharedNames.h"

#include <QLatin1String>
#include <QObject>
#include <QString>

namespace cv::ui {

// The UI-wide state of one main window: the central view, the edit tool and how times are
// shown. Besides these it is the bus of "cv." dynamic properties through which the shell,
// the editors and the panels signal each other: a writer calls setProperty on this object,
// a reader installs an event filter here and sees each change as a
// QDynamicPropertyChangeEvent (returning false so every other reader sees it too). A
// property never written reads as an invalid QVariant; writing an invalid QVariant removes
// it, which marks a request as consumed. Main thread only; delivery is synchronous, inside
// the writer's setProperty.
class UiState : public QObject
{
    Q_OBJECT
public:
    enum View { Waveform = 0, Multitrack = 1 };
    Q_ENUM(View)
    enum TimeFormat { Decimal = 0, Samples = 1, Smpte = 2, BarsBeats = 3, Seconds = 4 };
    Q_ENUM(TimeFormat)

    explicit UiState(QObject *parent = nullptr);

    View activeView() const { return m_activeView; }
    QString toolId() const { return m_toolId; }
    TimeFormat timeFormat() const { return m_timeFormat; }

    // Each setter stores and signals only a real change; an empty tool id is refused.
    void setActiveView(View view);
    void setTool(const QString &toolId);
    void setTimeFormat(TimeFormat format);

    // "cv.timeFormat" carries the shared formatter's index 0..6; this enum is its coarse
    // mirror. Any index that is not a known format reads as Decimal.
    static TimeFormat timeFormatFromIndex(int index);
    // The index a reader falls back to when the bus holds none: one index per coarse kind,
    // so an SMPTE reading always comes back as 30 fps.
    static core::TimeFormat coreTimeFormat(TimeFormat format);

    // "time-selection" travels on the bus as "timeSelection"; other ids as they are.
    static QString toolIdForBus(const QString &toolId);
    static QString toolIdFromBus(const QString &busValue);

signals:
    void activeViewChanged(cv::ui::UiState::View view);
    void toolChanged(QString toolId);
    void timeFormatChanged(cv::ui::UiState::TimeFormat format);

private:
    View m_activeView = Waveform;
    QString m_toolId = timeSelectionTool;
    TimeFormat m_timeFormat = Decimal;
};

} // namespace cv::ui
