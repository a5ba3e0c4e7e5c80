#pragma once

#include <QList>
#include <QString>
#include <QWidget>

namespace cv::ui {

// A row of mutually exclusive segments (text, icon or both), one of them current: a compact
// tab bar or radio group painted with the theme. A control narrower than its segments stands
// them one above the other, each as wide as the control, so none is cut. Only the user's
// choice (a click, a key or select) signals; setCurrentIndex is silent. Main thread only.
class SegmentedControl : public QWidget
{
    Q_OBJECT
public:
    struct Segment {
        QString text;
        QString iconName; // a theme icon name
        QString toolTip;
        bool enabled = true;
    };

    explicit SegmentedControl(QWidget *parent = nullptr);

    // Appends an enabled segment; the first one added becomes current without a signal.
    int addSegment(const QString &text, const QString &iconName = QString(), const QString &toolTip = QString());
    void clear();
    int count() const { return int(m_segments.size()); }
    const Segment &segment(int index) const { return m_segments.at(index); }
    void setSegmentEnabled(int index, bool enabled);

    // An index outside the list clears the choice.
    void setCurrentIndex(int index);
    int currentIndex() const { return m_currentIndex; }

    // The user's path: ignores an index outside the list or of a disabled segment, signals
    // currentChanged on a change and segmentClicked every time.
    void select(int index);

    int segmentAt(const QPoint &position) const;
    QRect segmentRect(int index) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

signals:
    void currentChanged(int index);
    void segmentClicked(int index);

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    int segmentWidth(int index) const;
    int totalWidth() const;
    // Too narrow for its segments side by side, it stands them in rows.
    bool stacksAt(int width) const { return width < totalWidth() && count() > 1; }
    int findEnabled(int from, int step) const;
    void paintSegment(QPainter &painter, int index, const QRectF &frame);

    QList<Segment> m_segments;
    int m_currentIndex = -1;
    int m_hoverIndex = -1;
};

} // namespace cv::ui
