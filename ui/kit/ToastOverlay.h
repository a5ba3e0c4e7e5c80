#pragma once

#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

class QVariantAnimation;

namespace cv::ui {

// A short message as a rounded, semi-opaque pill near the bottom centre of a widget: it fades
// in, stays for the given time and fades out. One overlay at most per parent: a new message
// replaces the text of the one showing and restarts its time. It lets the mouse through and
// never takes the focus. Main thread only.
class ToastOverlay : public QWidget
{
    Q_OBJECT
public:
    enum Kind { Info = 0, Warning = 1, Error = 2 };

    explicit ToastOverlay(QWidget *parent);

    // A duration of 0 or less keeps the message until the next one. Null without a parent.
    static ToastOverlay *show(QWidget *parent, const QString &message, int durationMs, int kind = Info);

    QString message() const { return m_message; }
    // The lines the message is shown in: one, or as many as it wraps into beside the icon.
    QStringList lines() const { return m_lines; }
    int kind() const { return m_kind; }
    bool isShowing() const { return m_showing; }
    double opacity() const { return m_opacity; }
    // Milliseconds until the fade-out starts; -1 when no display time runs.
    int remainingTime() const { return m_hideTimer.isActive() ? m_hideTimer.remainingTime() : -1; }

signals:
    void finished();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void layOut();
    void fadeTo(double target);
    void onHideTimer();
    void onFadeFinished();
    bool hasIcon() const { return m_kind != Info; }

    QString m_message;
    QStringList m_lines;
    int m_kind = Info;
    bool m_showing = false;
    double m_opacity = 0.0;
    QTimer m_hideTimer;
    QVariantAnimation *m_fade = nullptr;
};

} // namespace cv::ui
