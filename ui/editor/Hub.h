#pragma once

#include "core/TimeFormat.h"
#include "ui/editor/RulerTicks.h"
#include "ui/panels/framework/EditorServices.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

class QDialog;

namespace cv::ui::editor {

class Actions;
class Transport;
class WaveView;

// The settings keys of the editor's state; the view and the transport keep their own.
namespace setting {
inline constexpr char ampScale[] = "editor/ampScale"; // 0 dB, 1 percent, 2 sample values, 3 normalized
inline constexpr char snapEnabled[] = "editor/snap/enabled";
inline constexpr char spectralVisible[] = "editor/spectral/visible";
inline constexpr char snapMarkers[] = "editor/snap/markers";             // default true
inline constexpr char snapRuler[] = "editor/snap/ruler";                 // default false
inline constexpr char snapZeroCrossings[] = "editor/snap/zeroCrossings"; // default false
inline constexpr char snapFrames[] = "editor/snap/frames";               // default true
} // namespace setting

// The editor-wide state of the waveform editor module: the active tool, how times are
// shown, snapping, whether the spectral display shows, the amplitude ruler's scale, the
// hovered position and the status hint. One hub per module, handed to its panels and its
// view. It keeps that state in three places: its own members (read by the editor's widgets
// and commands), the settings store, and the "cv." properties of the UI state, through
// which the shell, the multitrack view and the panels observe the editor without linking
// to it. It makes the editor's transport controller when it is attached.
//
// Main thread only.
class Hub : public QObject
{
    Q_OBJECT
public:
    explicit Hub(QObject *parent = nullptr);
    ~Hub() override;

    // Takes effect once, and only with a services Session: every editor panel forwards its
    // attach here, the first that carries one counts.
    void attach(const panels::EditorServices &services);
    bool isAttached() const { return m_attached; }
    const panels::EditorServices &services() const { return m_services; }
    // Null before attach.
    Transport *transport() const { return m_transport; }
    // The editor's commands; null before attach.
    Actions *actions() const { return m_actions; }
    // The module's waveform view, which registers itself when it is made; null once it is gone.
    WaveView *view() const;
    void setView(WaveView *view);

    const QString &toolId() const { return m_toolId; }
    bool eventFilter(QObject *watched, QEvent *event) override;
    int timeFormat() const { return m_timeFormat; } // index of core::TimeFormat
    bool snapEnabled() const { return m_snapEnabled; }
    bool spectralVisible() const { return m_spectralVisible; }
    AmplitudeScale ampScale() const { return m_ampScale; }
    qint64 hoverFrame() const { return m_hoverFrame; }
    double hoverFrequency() const { return m_hoverFrequency; }
    const QString &statusHint() const { return m_statusHint; }

    // Each setter given the value it holds changes and announces nothing.
    void setTool(const QString &toolId);
    void setAmpScale(AmplitudeScale scale);
    void setSnapEnabled(bool on);
    void setSpectralVisible(bool visible);
    void setTimeFormat(int index);
    // Both publish only with a UI state to publish on.
    void setStatusHint(const QString &hint);
    void setHover(qint64 frame, double frequency);

    // Times in the current display format, at the active item's rate (48000 Hz before the
    // transport exists).
    QString formatTime(qint64 frame) const;
    qint64 parseTime(const QString &text, bool *ok) const;
    // The active session's first tempo event; 120 bpm in 4/4 otherwise.
    core::Tempo tempo() const;

    bool boolSetting(const char *key, bool defaultValue) const;
    // Writes whenever the stored value differs, so a missing key is always written.
    void setBoolSetting(const char *key, bool value);
    void showMessage(const QString &text) const;
    // Modal, through the framework's dialog hook when a driver set one.
    int runDialog(QDialog *dialog) const;

signals:
    void contextReady();
    void timeFormatChanged();
    void toolChanged(const QString &toolId);
    void snapChanged();
    void spectralVisibleChanged(bool visible);
    void ampScaleChanged();

private:
    void applyTool(const QString &toolId);
    int sampleRate() const;

    panels::EditorServices m_services;
    bool m_attached = false;
    Transport *m_transport = nullptr;
    Actions *m_actions = nullptr;
    QPointer<QWidget> m_view;
    int m_timeFormat = 0;
    QString m_toolId;
    bool m_snapEnabled = true;
    bool m_spectralVisible = false;
    AmplitudeScale m_ampScale = AmplitudeScale::Decibels;
    qint64 m_hoverFrame = -1;
    double m_hoverFrequency = -1.0;
    QString m_statusHint;
};

} // namespace cv::ui::editor
