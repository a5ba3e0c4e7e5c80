#pragma once

#include "ui/kit/EditGesture.h"

#include <QPointF>
#include <QPointer>
#include <QWidget>

#include <QLineEdit>

namespace cv::ui {

// The base of the kit's hot-text value fields: an underlined accent-coloured text that the
// user scrubs by dragging horizontally, steps with the arrow keys, or replaces by clicking or
// typing, which opens a small line editor in place. The base owns the interaction and the
// gesture bracket; a subclass says what the text shows and how pixels, key steps and typed
// texts change its value. Every user change of a subclass's value lies between one
// editingStarted and one editingFinished; a run of key steps ends 450 ms after the last.
// Main thread only.
class HotText : public QWidget
{
    Q_OBJECT
public:
    explicit HotText(QWidget *parent = nullptr);
    ~HotText() override;

    void setAlignment(Qt::Alignment alignment);
    Qt::Alignment alignment() const { return m_alignment; }
    void setReadOnly(bool readOnly);
    bool isReadOnly() const { return m_readOnly; }

    // The open inline editor, or null.
    QLineEdit *editor() const { return m_editor; }
    bool isEditing() const { return m_gesture.isOpen(); }

    void beginEdit(const QString &initialText);
    void finishEdit(bool commit);

    // The field that Tab (forward) or Backtab moves to from the inline editor, or null.
    HotText *findNeighbour(bool forward) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void editingStarted();
    void editingFinished();

protected:
    virtual QString displayText() const = 0;
    virtual QString editText() const { return displayText(); }
    virtual bool commitText(const QString &text) = 0;
    virtual void beginScrub() {}
    virtual void scrubBy(double pixels, Qt::KeyboardModifiers modifiers) = 0;
    virtual void stepBy(int steps, Qt::KeyboardModifiers modifiers) = 0;
    // Offered a plain click before the editor opens; true keeps the editor closed.
    virtual bool handleClick(Qt::KeyboardModifiers) { return false; }

    // Subclasses call this right before the first value change of a gesture.
    void beginGesture();
    void endGesture();
    // Subclasses call this after anything that changes displayText.
    void refreshText();
    QFont displayFont() const;

    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // A key that opens the editor holding its character: a digit, a sign or a point.
    static bool beginsValue(const QKeyEvent &key);
    // A key that opens the editor or steps the value.
    static bool stepsOrOpens(const QKeyEvent &key);
    QRect editorGeometry(QWidget *host, QLineEdit *editor) const;
    void moveToNeighbour(bool forward);
    QColor textColor() const;

    QPointer<QLineEdit> m_editor;
    EditGesture m_gesture{[this] { emit editingStarted(); }, [this] { emit editingFinished(); }};
    Qt::Alignment m_alignment = Qt::AlignLeft | Qt::AlignVCenter;
    bool m_readOnly = false;
    bool m_pressed = false;
    bool m_dragging = false;
    bool m_hovered = false;
    bool m_finishing = false;
    QPointF m_pressPos;
    double m_lastX = 0.0;
    int m_textWidth = -1;
};

} // namespace cv::ui
