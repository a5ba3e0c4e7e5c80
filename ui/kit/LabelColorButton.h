#pragma once

#include <QAbstractButton>
#include <QPointer>

#include <functional>

#include <QMenu>

namespace cv::ui {

// A square swatch that chooses one of the theme's 16 label colours, or none (0), from a
// pop-up menu of swatches. Only a choice from the menu signals. Main thread only.
class LabelColorButton : public QAbstractButton
{
    Q_OBJECT
public:
    explicit LabelColorButton(QWidget *parent = nullptr);

    int label() const { return m_label; }
    // Sets the label without a signal; numbers outside 0..16 mean none.
    void setLabel(int label);
    QMenu *menu() const { return m_menu; }
    void showMenu();

    // The label swatch every list of label colours draws: the colour, or for none an
    // input-coloured box with a diagonal stroke.
    static void drawLabelSwatch(QPainter *painter, const QRectF &rect, int label, bool enabled);
    // "None", a separator, then the 16 colours by name; the current one bold.
    static QMenu *buildLabelMenu(int current, QWidget *parent, const std::function<void(int)> &onChosen);

    QSize sizeHint() const override { return QSize(16, 16); }
    QSize minimumSizeHint() const override { return sizeHint(); }

signals:
    void labelChanged(int label);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void choose(int label);

    int m_label = 0;
    QPointer<QMenu> m_menu;
};

} // namespace cv::ui
