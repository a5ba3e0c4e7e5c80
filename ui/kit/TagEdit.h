#pragma once

#include <QStringList>
#include <QWidget>

#include <functional>

class QCompleter;
class QLineEdit;
class QStringListModel;

namespace cv::ui {

class FlowLayout;
class TagChip;

// Edits a list of keywords: each keyword a removable chip in a wrapping row, followed by a
// line edit. A comma, semicolon or line break, Return, or a picked completion adds what was
// typed; keywords equal but for case are added once; Backspace in the empty line edit
// removes the last keyword. Main thread only.
class TagEdit : public QWidget
{
    Q_OBJECT
public:
    explicit TagEdit(QWidget *parent = nullptr);

    QStringList tags() const { return m_tags; }
    // Replaces the keywords without signals.
    void setTags(const QStringList &tags);
    void addTags(const QString &text);
    void removeTag(const QString &tag);
    void setSuggestionProvider(std::function<QStringList(const QString &)> provider);
    QLineEdit *lineEdit() const { return m_lineEdit; }
    QCompleter *completer() const { return m_completer; }
    QList<QWidget *> chips() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    int heightForWidth(int width) const override;
    bool hasHeightForWidth() const override { return true; }

signals:
    void tagsAdded(const QStringList &tags);
    void tagRemoved(const QString &tag);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void onTextChanged(const QString &text);
    void commitText();
    void updateCompletions(const QString &text);
    void rebuildChips();
    void setLineText(const QString &text);

    QStringList m_tags;
    QList<TagChip *> m_chips;
    FlowLayout *m_layout = nullptr;
    QLineEdit *m_lineEdit = nullptr;
    QCompleter *m_completer = nullptr;
    QStringListModel *m_completionModel = nullptr;
    std::function<QStringList(const QString &)> m_suggestionProvider;
    bool m_updatingText = false;
};

} // namespace cv::ui
