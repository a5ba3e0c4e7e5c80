#pragma once

#include <QColor>
#include <QList>
#include <QTimer>
#include <QWidget>

#include <optional>

class QLabel;
class QLineEdit;
class QPainter;
class QToolButton;

namespace cv::ui {

class ScrubValue;

// An HSV colour editor: a saturation and brightness square, a hue strip, an optional opacity
// strip, a preview of the new colour beside the colour before, an eyedropper that samples any
// pixel of the screen, an optional "None" choice, a hex field, seven numeric fields and a row
// of recently picked colours. Every change made through a control is reported by
// colorChanged and each burst of changes lies between editingStarted and editingFinished;
// setColor and the other setters emit nothing. Main thread only.
class ColorPicker : public QWidget
{
    Q_OBJECT
public:
    enum Field { Red, Green, Blue, Hue, Saturation, Brightness, Alpha };
    Q_ENUM(Field)

    explicit ColorPicker(QWidget *parent = nullptr);
    ~ColorPicker() override;

    // Invalid while "None" is chosen.
    QColor color() const;
    void setColor(const QColor &color);
    QColor previousColor() const { return m_previous; }
    void setPreviousColor(const QColor &color);
    void setAlphaEnabled(bool on);
    bool alphaEnabled() const { return m_alphaEnabled; }
    void setAllowNone(bool on);
    bool allowNone() const { return m_allowNone; }
    bool isNone() const { return m_none; }
    bool isSampling() const { return m_sampling; }

    double hue() const { return m_hue; }
    double saturation() const { return m_saturation; }
    double brightness() const { return m_brightness; }

    void setRecentColors(const QList<QColor> &colors);
    QList<QColor> recentColors() const { return m_recent; }

    ScrubValue *field(Field which) const { return m_fields[which]; }
    QLineEdit *hexField() const { return m_hex; }
    QToolButton *eyedropperButton() const { return m_eyedropper; }
    QToolButton *noneButton() const { return m_noneButton; }
    QWidget *square() const;
    QWidget *hueStrip() const;
    QWidget *alphaStrip() const;
    QWidget *preview() const;
    QWidget *recentRow() const;

    void startSampling();
    void stopSampling();

    // "#1FB8A6", "1fb8a6", "ABC", "#1FB8A680": three or four digits are doubled; eight carry
    // the alpha last. Empty for anything else.
    static std::optional<QColor> parseHex(const QString &text);

    // The process-wide list of recently picked colours, most recent first, at most 12, no two
    // with the same RGBA value.
    static QList<QColor> sharedRecentColors();
    static void addSharedRecentColor(const QColor &color);

    // A colour swatch as every colour control of the kit draws it: a checkerboard under
    // translucent colours, a red diagonal for none, dimmed when disabled, a light frame.
    static void paintSwatch(QPainter &painter, const QRect &rect, const QColor &color, bool enabled);
    static void paintCheckerboard(QPainter &painter, const QRect &rect, qreal devicePixelRatio);

signals:
    void editingStarted();
    void colorChanged(const QColor &color);
    void editingFinished();
    void samplingChanged(bool sampling);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    class PickArea;
    class Square;
    class Strip;
    class Preview;
    class RecentRow;

    void buildFields(QWidget *grid);
    void setHsv(double hue, double saturation, double brightness, double alpha);
    void setFromColor(const QColor &color);
    bool takeColor(const QColor &color);
    void openEdit();
    void endEdit();
    void stepFinished();
    void applyDiscrete(const QColor &color);
    void chooseNone();
    void chooseRecent(int index);
    void synchronize();
    void onFieldChanged(Field which, double value);
    void onHexFinished();
    QColor sampleAt(const QPoint &globalPos) const;

    double m_hue = 0.0;
    double m_saturation = 0.0;
    double m_brightness = 1.0;
    double m_alpha = 1.0;
    bool m_none = false;
    QColor m_previous = Qt::white;
    bool m_alphaEnabled = false;
    bool m_allowNone = false;
    bool m_editing = false;
    bool m_sampling = false;
    bool m_updating = false;
    QColor m_sampled;
    QList<QColor> m_recent;
    Square *m_square = nullptr;
    Strip *m_hueStrip = nullptr;
    Strip *m_alphaStrip = nullptr;
    Preview *m_preview = nullptr;
    RecentRow *m_recentRow = nullptr;
    QLineEdit *m_hex = nullptr;
    QToolButton *m_eyedropper = nullptr;
    QToolButton *m_noneButton = nullptr;
    ScrubValue *m_fields[7] = {};
    QLabel *m_alphaLabel = nullptr;
    QTimer m_finishTimer;
};

} // namespace cv::ui
