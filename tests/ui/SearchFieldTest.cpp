/*
 * Exercises a search line that reports its text together with the index of the chosen field.
 * Typing restarts a debounce timer, while Return, Escape and the clear action report at once, and
 * a text equal to the last reported one is not reported again. The tests send keys, then read the
 * signal spies, the timer and the clear action. Choosing another field in the popup menu reports
 * the unchanged text under the new index.
 */
#include "ui/kit/SearchField.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

using cv::ui::SearchField;

TEST(SearchFieldTest, TypingWaitsForAPauseAndReturnSearchesAtOnce)
{
    SearchField field;
    field.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&field));
    QSignalSpy searches(&field, &SearchField::searchChanged);
    EXPECT_EQ(field.debounceTimer()->interval(), 250);

    QTest::keyClicks(&field, QStringLiteral("abc"));
    // No events have run long enough for the 250 ms pause to pass, so three keystrokes have
    // produced no search yet; they end up as the single "abc" below.
    EXPECT_EQ(searches.count(), 0);
    EXPECT_TRUE(field.debounceTimer()->isActive());
    ASSERT_TRUE(searches.wait(2000));
    ASSERT_EQ(searches.count(), 1);
    EXPECT_EQ(searches.at(0).at(0).toString(), QStringLiteral("abc"));
    // The second argument is the field index, which is 0 even though this test sets no fields.
    EXPECT_EQ(searches.at(0).at(1).toInt(), 0);

    QTest::keyClicks(&field, QStringLiteral("d"));
    QTest::keyClick(&field, Qt::Key_Return);
    ASSERT_EQ(searches.count(), 2);
    EXPECT_EQ(searches.at(1).at(0).toString(), QStringLiteral("abcd"));
    EXPECT_FALSE(field.debounceTimer()->isActive());
    // 400 ms outlasts the 250 ms interval, so a timer still pending after Return would show up
    // here as a third search.
    QTest::qWait(400);
    EXPECT_EQ(searches.count(), 2);

    // The same text twice in a row is searched once.
    QTest::keyClick(&field, Qt::Key_Return);
    EXPECT_EQ(searches.count(), 2);

    // A text set by the program waits for the owner.
    field.setText(QStringLiteral("set"));
    EXPECT_FALSE(field.debounceTimer()->isActive());
    EXPECT_TRUE(field.clearAction()->isVisible());
}

TEST(SearchFieldTest, EscapeClearsTextOrPassesToTheDialog)
{
    SearchField field;
    QSignalSpy searches(&field, &SearchField::searchChanged);

    // The event is built by hand and sent directly because the test must read isAccepted
    // afterwards, which QTest::keyClick does not give back. An ignored Escape can travel on to the
    // parent.
    QKeyEvent onEmpty(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&field, &onEmpty);
    EXPECT_FALSE(onEmpty.isAccepted());
    EXPECT_EQ(searches.count(), 0);

    field.setText(QStringLiteral("noise"));
    // With the timer stopped, a signal seen below could come only from the Escape key.
    field.debounceTimer()->stop();
    QKeyEvent withText(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&field, &withText);
    EXPECT_TRUE(withText.isAccepted());
    EXPECT_TRUE(field.text().isEmpty());
    // The last search carried an empty text already, so clearing before any search signals nothing.
    EXPECT_EQ(searches.count(), 0);

    field.setText(QStringLiteral("noise"));
    QTest::keyClick(&field, Qt::Key_Return);
    QTest::keyClick(&field, Qt::Key_Escape);
    // Return reported "noise" first; now that the last search is not empty, Escape reports the
    // empty text as the second one.
    ASSERT_EQ(searches.count(), 2);
    EXPECT_EQ(searches.at(1).at(0).toString(), QString());
}

TEST(SearchFieldTest, ClearButtonEmptiesTheFieldAndKeepsTheFocus)
{
    QWidget window;
    auto *field = new SearchField(&window);
    window.show();
    window.activateWindow();
    // A widget has the focus only in an active window, so hasFocus below depends on this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QSignalSpy searches(field, &SearchField::searchChanged);
    EXPECT_FALSE(field->clearAction()->isVisible());

    field->setFocus();
    QTest::keyClicks(field, QStringLiteral("hum"));
    EXPECT_TRUE(field->clearAction()->isVisible());
    QTest::keyClick(field, Qt::Key_Return);
    // Dropping the focus first makes the later hasFocus check prove that the clear action brings
    // it back.
    field->clearFocus();

    field->clearAction()->trigger();
    EXPECT_TRUE(field->text().isEmpty());
    EXPECT_FALSE(field->clearAction()->isVisible());
    EXPECT_TRUE(field->hasFocus());
    ASSERT_EQ(searches.count(), 2);
    EXPECT_EQ(searches.at(1).at(0).toString(), QString());
}

TEST(SearchFieldTest, ChoosingAnotherFieldSearchesTheSameTextAgain)
{
    SearchField field;
    field.setPlaceholder(QStringLiteral("Filter files"));
    EXPECT_EQ(field.placeholderText(), QStringLiteral("Filter files"));
    field.setFields({QStringLiteral("Name"), QStringLiteral("Path")});
    EXPECT_EQ(field.placeholderText(), QStringLiteral("Search: Name"));
    field.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&field));
    field.setText(QStringLiteral("take"));
    // This search makes "take" the last reported text before the spies exist, so the one search
    // counted later is due to the change of field.
    QTest::keyClick(&field, Qt::Key_Return);

    QSignalSpy fields(&field, &SearchField::fieldChanged);
    QSignalSpy searches(&field, &SearchField::searchChanged);
    // The menu runs its own loop; pick "Path" from inside it.
    QTimer::singleShot(50, [] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        ASSERT_EQ(menu->actions().size(), 2);
        EXPECT_TRUE(menu->actions().at(0)->isChecked());
        menu->setActiveAction(menu->actions().at(1));
        QTest::keyClick(menu, Qt::Key_Return);
    });
    // Alt+Down opens the menu and returns once it has closed, so the timer that operates the menu
    // has to be armed beforehand. The results can be checked right after this line.
    QTest::keyClick(&field, Qt::Key_Down, Qt::AltModifier);

    ASSERT_EQ(fields.count(), 1);
    EXPECT_EQ(fields.at(0).at(0).toInt(), 1);
    ASSERT_EQ(searches.count(), 1);
    EXPECT_EQ(searches.at(0).at(0).toString(), QStringLiteral("take"));
    EXPECT_EQ(searches.at(0).at(1).toInt(), 1);
    EXPECT_EQ(field.placeholderText(), QStringLiteral("Search: Path"));
}
