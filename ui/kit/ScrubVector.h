#pragma once

#include <QAbstractButton>
#include <QList>
#include <QWidget>

namespace cv::ui {

class ScrubValue;

// Two or three scrub fields edited as one X, Y (, Z) value. With the proportional link on,
// changing one component moves the others by the same ratio (or, from a zero start, by the
// same offset) measured from the values the gesture began with. Main thread only.
class ScrubVector : public QWidget
{
    Q_OBJECT
public:
    // The link toggle; created hidden.
    class ChainButton : public QAbstractButton
    {
    public:
        explicit ChainButton(QWidget *parent = nullptr);
        QSize sizeHint() const override { return QSize(16, 18); }

    protected:
        void paintEvent(QPaintEvent *event) override;
    };

    // Fewer than 3 gives 2 components, 3 or more gives 3.
    explicit ScrubVector(int count = 2, QWidget *parent = nullptr);

    QList<double> values() const;
    void setValues(const QList<double> &values);
    void setDecimals(int decimals);
    int count() const { return int(m_components.size()); }
    ScrubValue *component(int index) const { return m_components.value(index); }
    ChainButton *chainButton() const { return m_chainButton; }
    bool isConstrained() const { return m_constrained; }

signals:
    void editingStarted();
    void valuesChanged(const QList<double> &values);
    void editingFinished();
    void constrainedChanged(bool on);

private:
    void onComponentChanged(int index, double value);

    QList<ScrubValue *> m_components;
    ChainButton *m_chainButton = nullptr;
    bool m_constrained = false;
    QList<double> m_startValues;
};

} // namespace cv::ui
