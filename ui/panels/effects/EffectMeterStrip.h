#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

class QTimer;

namespace cv::ui::panels {

class EffectBinding;

// The live readouts of an effect (gain reduction, detected hum, repaired clicks ...) as rows
// of label, bar and number, read from the binding every 33 ms while shown. A number is
// formatted again only when its shown digits change and the strip repaints only when some
// value moved. Hidden when the effect has no readouts. Main thread only.
class EffectMeterStrip : public QWidget
{
    Q_OBJECT
public:
    struct Meter {
        QString name;  // the readout asked from the binding
        QString label;
        double minimum = 0.0; // equal bounds: no bar
        double maximum = 0.0;
        QString unit; // with its leading space
        int decimals = 0;
        double value = 0.0;
        QString valueText;
    };

    static constexpr int pollIntervalMs = 33;

    EffectMeterStrip(EffectBinding *binding, QWidget *parent);

    const QList<Meter> &meters() const { return m_meters; }
    bool isPolling() const;
    // One poll, as the timer runs it.
    void poll();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    int rowHeight() const;

    QPointer<EffectBinding> m_binding;
    QList<Meter> m_meters;
    QTimer *m_timer = nullptr;
};

} // namespace cv::ui::panels
