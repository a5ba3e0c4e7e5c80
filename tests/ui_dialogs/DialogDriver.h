#pragma once

#include "ui/kit/Prompts.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHash>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>
#include <QTest>
#include <gtest/gtest.h>

namespace cv::test {

// Answers a dialog's questions and file choices by id, as a user would, and records them.
// A question with no answer given fails the test and is escaped.
struct PromptRecorder {
    QHash<QString, int> answers;
    QList<ui::MessageRequest> asked;
    QStringList folders; // answers of the file choices, first first
    QList<ui::FileRequest> chosen;

    ui::PromptHost host(QWidget *window = nullptr)
    {
        return {window,
                [this](const ui::MessageRequest &request) {
                    asked.append(request);
                    if (!answers.contains(request.id))
                        ADD_FAILURE() << "unanswered question " << request.id.toStdString() << ": "
                                      << request.text.toStdString();
                    const int escape = request.escapeIndex < 0 ? int(request.buttons.size()) - 1 : request.escapeIndex;
                    return answers.value(request.id, escape);
                },
                [this](const ui::FileRequest &request) {
                    chosen.append(request);
                    return folders.isEmpty() ? QString() : folders.takeFirst();
                }};
    }
};

template<typename T>
T *child(QWidget *dialog, const char *name)
{
    T *found = dialog->findChild<T *>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << "no " << name;
    return found;
}

// The entries' data of a combo, in order.
inline QVariantList comboData(QComboBox *combo)
{
    QVariantList data;
    for (int i = 0; i < combo->count(); ++i)
        data.append(combo->itemData(i));
    return data;
}

inline QStringList comboTexts(QComboBox *combo)
{
    QStringList texts;
    for (int i = 0; i < combo->count(); ++i)
        texts.append(combo->itemText(i));
    return texts;
}

// Chooses the entry with that data as a user does: the combo's own selection, which emits.
inline bool chooseData(QComboBox *combo, const QVariant &data)
{
    const int index = combo->findData(data);
    if (index < 0)
        return false;
    combo->setCurrentIndex(index);
    return true;
}

// Replaces a line edit's text by typing it.
inline void typeInto(QLineEdit *edit, const QString &text)
{
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, text);
}

inline void clickOk(QDialog *dialog)
{
    auto *buttons = dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttons"));
    ASSERT_NE(buttons, nullptr);
    QTest::mouseClick(buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
}

} // namespace cv::test
