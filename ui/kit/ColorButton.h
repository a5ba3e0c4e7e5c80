#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QPointer>

#include <QFrame>

namespace cv::ui {

class ColorPicker;

// A small swatch button that opens a colour picker in a popup under itself and edits its
// own colour live. Escape in the popup goes back to the colour it had when it opened; a
// colour kept at closing joins the process-wide list of recent colours. Main thread only.
class ColorButton : public QAbstractButton
{
    Q_OBJECT
public:
    explicit ColorButton(const QColor &color, QWidget *parent = nullptr);
    explicit ColorButton(QWidget *parent = nullptr);
    ~ColorButton() override;

    // Invalid means none.
    QColor color() const { return m_color; }
    void setColor(const QColor &color);
    void setAlphaAllowed(bool on) { m_alphaAllowed = on; }
    void setAllowNone(bool on);

    QFrame *popup() const { return m_popup; }
    ColorPicker *picker() const { return m_picker; }
    void openPopup();

    QSize sizeHint() const override { return QSize(36, 18); }
    QSize minimumSizeHint() const override { return sizeHint(); }

signals:
    void editingStarted();
    void colorChanged(const QColor &color);
    void editingFinished();

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void onPickerChanged(const QColor &color);
    void onPopupHidden();
    void placePopup();

    QColor m_color;
    QColor m_colorAtOpen;
    bool m_alphaAllowed = false;
    bool m_allowNone = false;
    bool m_editing = false;
    QPointer<QFrame> m_popup;
    QPointer<ColorPicker> m_picker;
};

} // namespace cv::ui
