#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

namespace cv::ui {

// A one-line label that shortens its text with an ellipsis to the width it gets and then
// shows the full text as its tool tip; it can be dimmed. A path shortened in its middle keeps
// its last part (the file's name) whole where the width holds it. Set to wrap, it breaks the text at
// words onto as many lines as the width needs instead, and asks its layout for their height; a
// word wider than the whole width is shortened as a line of its own would be. A tool tip set by
// the label's user (a path behind a name) is kept in place of the full text.
// Main thread only.
class ElidedLabel : public QWidget
{
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget *parent = nullptr);
    explicit ElidedLabel(const QString &text, QWidget *parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString &text);
    bool isDim() const { return m_dim; }
    void setDim(bool dim);
    Qt::TextElideMode elideMode() const { return m_elideMode; }
    void setElideMode(Qt::TextElideMode mode);
    bool wraps() const { return m_wrap; }
    void setWrap(bool wrap);

    // The lines as drawn at the current width: the wrapped lines, or the one shortened line.
    QStringList lines() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return m_wrap; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    QString elidedText(const QString &text, int width) const;
    // The wrapped lines at WIDTH; SHORTENED tells whether a word had to be.
    QStringList wrappedLines(int width, bool *shortened = nullptr) const;
    bool showsLess() const;
    void updateToolTip();
    void fitHeightToLines();
    int lineHeight() const;

    QString m_text;
    QString m_ownToolTip; // the tool tip the label set itself, last
    Qt::TextElideMode m_elideMode = Qt::ElideRight;
    Qt::Alignment m_alignment = Qt::AlignLeft | Qt::AlignVCenter;
    bool m_dim = false;
    bool m_wrap = false;
};

} // namespace cv::ui
