#pragma once

#include "model/EffectRack.h"

#include <QPoint>
#include <QStringList>
#include <QWidget>

namespace cv::ui::panels {

// The sixteen slots of one effects rack, painted as rows: number, power, effect name, preset
// name and a menu chevron. It keeps a current and a hover slot and turns clicks, double
// clicks, drags and menu requests into signals; it never changes the rack itself, the owner
// changes it and hands the new one back with setRack. Main thread only.
class RackSlotsView : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kRowHeight = 22;
    static constexpr int kRows = model::EffectRack::kMaxEffects;

    explicit RackSlotsView(QWidget *parent = nullptr);

    // Clamps the current slot into the new rack without signalling.
    void setRack(const model::EffectRack &rack);
    const model::EffectRack &rack() const { return m_rack; }
    QStringList names() const { return m_names; }
    // An index outside the rack becomes -1; signals a change.
    void setCurrentIndex(int index);
    int currentIndex() const { return m_currentIndex; }
    int hoverIndex() const { return m_hoverIndex; }
    // Power buttons, menus and drags are refused; selection and activation stay.
    void setReadOnly(bool readOnly);
    bool isReadOnly() const { return m_readOnly; }

    // Row geometry, for tests and painting alike.
    int rowAt(const QPoint &pos) const;
    QRect powerRect(int row) const;
    QRect chevronHitRect(int row) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void selectionChanged(int index);
    void powerClicked(int index);
    void menuRequested(int index, const QPoint &globalPos);
    void activated(int index);
    void moveRequested(int from, int to);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    bool isFilled(int row) const { return row >= 0 && row < m_rack.effects.size(); }
    bool inPowerHit(int row, const QPoint &pos) const;
    void setHover(int row);

    model::EffectRack m_rack;
    QStringList m_names;
    int m_currentIndex = -1;
    int m_hoverIndex = -1;
    int m_pressIndex = -1;
    int m_dropIndex = -1;
    QPoint m_pressPos;
    bool m_dragging = false;
    bool m_readOnly = false;
};

} // namespace cv::ui::panels
