#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QMenu;
class QTextCharFormat;
class QTextEdit;
class QToolButton;

namespace cv::ui {

// A placeholder a file-name template may hold, written "{key}".
struct TokenDefinition {
    QString key;
    QString label;   // shown in the token box; the key when empty
    QString example; // stands for the token in the example line
};

// Edits a file-name template in one line: placeholders in braces ("{date}") show as rounded
// token boxes, an Insert button offers the known tokens, and an example line below shows what
// the template gives. Line breaks never get in. Main thread only.
class TokenEdit : public QWidget
{
    Q_OBJECT
public:
    static constexpr int tokenObjectType = 0x1001; // QTextFormat::UserObject + 1

    explicit TokenEdit(QWidget *parent = nullptr);

    void setTokens(const QList<TokenDefinition> &tokens);
    QList<TokenDefinition> tokens() const { return m_tokens; }
    void setExampleFormatter(std::function<QString(const QString &)> formatter);
    // Rebuilds the field from a template text without signals.
    void setTemplate(const QString &text);
    QString templateText() const { return m_templateText; }
    // The template as the field holds it now, every token box written back as "{key}".
    QString readTemplate() const;
    QString exampleText() const;
    void insertToken(const QString &key);

    QTextEdit *textEdit() const { return m_textEdit; }
    QToolButton *insertButton() const { return m_insertButton; }
    QLabel *exampleLabel() const { return m_exampleLabel; }
    static QTextCharFormat tokenFormat(const QString &key, const QString &display);

signals:
    void templateChanged(const QString &templateText);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void onContentsChanged();
    void resetCharFormat();
    void updateExample();
    void rebuildInsertMenu();
    QString displayFor(const QString &key) const;
    void rebuild(const QString &text);

    QList<TokenDefinition> m_tokens;
    QTextEdit *m_textEdit = nullptr;
    QToolButton *m_insertButton = nullptr;
    QMenu *m_insertMenu = nullptr;
    QLabel *m_exampleLabel = nullptr;
    std::function<QString(const QString &)> m_exampleFormatter;
    QString m_templateText;
    bool m_rebuilding = false;
};

} // namespace cv::ui
