// The keys of a focused slider row or hot-text field in a window whose commands answer plain
// keys, as the main window's View menu answers 9 and 0 and its editor answers "-", "=", Home
// and End: typed through the window, as the user's keys come.
#include "ui/kit/ScrubValue.h"
#include "ui/kit/SliderRow.h"

#include <QAction>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>


namespace {

// A window with a command on each of the keys and the two fields under test.
struct CommandWindow {
    QWidget window;
    cv::ui::SliderRow *row = nullptr;
    cv::ui::ScrubValue *scrub = nullptr;
    QPushButton *button = nullptr;
    QStringList ran;

    explicit CommandWindow(const QStringList &keys)
    {
        auto *layout = new QVBoxLayout(&window);
        row = new cv::ui::SliderRow(QStringLiteral("DeEss"), &window);
        row->setRange(0, 10);
        row->setValue(4);
        scrub = new cv::ui::ScrubValue(&window);
        scrub->setRange(-100, 100);
        button = new QPushButton(QStringLiteral("Elsewhere"), &window);
        layout->addWidget(row);
        layout->addWidget(scrub);
        layout->addWidget(button);
        for (const QString &key : keys) {
            auto *action = new QAction(key, &window);
            action->setShortcut(QKeySequence(key));
            QObject::connect(action, &QAction::triggered, &window, [this, key] { ran.append(key); });
            window.addAction(action);
        }
        window.resize(320, 120);
        window.show();
        window.activateWindow();
    }

    bool ready() { return QTest::qWaitForWindowActive(&window); }

    // One key as the window system hands it to the window, which gives it to the focus.
    void type(QWidget *focus, Qt::Key key, const QString &text, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        focus->setFocus();
        QTest::sendKeyEvent(QTest::KeyAction::Click, window.windowHandle(), key, text, modifiers);
    }
};

const Qt::Key digitKeys[] = {Qt::Key_0, Qt::Key_1, Qt::Key_2, Qt::Key_3, Qt::Key_4,
                             Qt::Key_5, Qt::Key_6, Qt::Key_7, Qt::Key_8, Qt::Key_9};

} // namespace

// Each digit, and each sign or point a value begins with, opens the focused field's editor
// holding it; the window's command on that key does not run. With the focus on a button the
// commands run.
TEST(FieldKeysTest, AFocusedFieldTakesTheKeysThatBeginAValue)
{
    struct Case {
        Qt::Key key;
        const char *text;
        const char *shortcut;
    };
    std::vector<Case> cases;
    static const char *const digits[] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
    for (int i = 0; i < 10; ++i)
        cases.push_back({digitKeys[i], digits[i], digits[i]});
    cases.push_back({Qt::Key_Minus, "-", "-"});
    cases.push_back({Qt::Key_Plus, "+", "+"});
    cases.push_back({Qt::Key_Period, ".", "."});
    cases.push_back({Qt::Key_Comma, ",", ","});
    QStringList keys;
    for (const Case &c : cases)
        keys.append(QLatin1String(c.shortcut));
    CommandWindow rig(keys);
    ASSERT_TRUE(rig.ready());

    for (QWidget *field : {static_cast<QWidget *>(rig.row), static_cast<QWidget *>(rig.scrub)}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(field == rig.row ? "slider row, " : "hot text, ") + c.text);
            rig.ran.clear();
            rig.type(field, c.key, QLatin1String(c.text));
            QLineEdit *editor = field == rig.row ? rig.row->editor() : rig.scrub->editor();
            ASSERT_NE(editor, nullptr) << "the command ran: " << rig.ran.join(u',').toStdString();
            EXPECT_EQ(editor->text().toStdString(), c.text);
            EXPECT_TRUE(rig.ran.isEmpty()) << rig.ran.join(u',').toStdString();
            QTest::keyClick(editor, Qt::Key_Escape);
        }
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("button, ") + c.text);
        rig.ran.clear();
        rig.type(rig.button, c.key, QLatin1String(c.text));
        EXPECT_EQ(rig.ran, QStringList{QLatin1String(c.shortcut)});
    }
}

// A value typed into a focused row is the value the row takes: "90" is 90 clamped to the
// row's 10, "-3" on a field of -100..100 is -3, "0.5" at no decimals is 1.
TEST(FieldKeysTest, AValueTypedOnAFocusedFieldIsTakenWhole)
{
    CommandWindow rig({QStringLiteral("9"), QStringLiteral("0"), QStringLiteral("-")});
    ASSERT_TRUE(rig.ready());
    struct Case {
        bool row;
        const char *typed;
        double expected;
    };
    const Case cases[] = {
        {true, "90", 10},
        {true, "0.5", 1},
        {false, "-3", -3},
        {false, "0", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        rig.ran.clear();
        QWidget *field = c.row ? static_cast<QWidget *>(rig.row) : static_cast<QWidget *>(rig.scrub);
        const QString typed = QLatin1String(c.typed);
        const QChar first = typed.at(0);
        rig.type(field, first == u'-' ? Qt::Key_Minus : first == u'9' ? Qt::Key_9 : Qt::Key_0, typed.left(1));
        QLineEdit *editor = c.row ? rig.row->editor() : rig.scrub->editor();
        ASSERT_NE(editor, nullptr);
        QTest::keyClicks(editor, typed.mid(1));
        QTest::keyClick(editor, Qt::Key_Return);
        EXPECT_DOUBLE_EQ(c.row ? rig.row->value() : rig.scrub->value(), c.expected);
        EXPECT_TRUE(rig.ran.isEmpty()) << rig.ran.join(u',').toStdString();
    }
}

// The keys a focused row steps with are the row's: Home and End go to its ends and the
// arrows step it, where the window's Home and End would move the playhead.
TEST(FieldKeysTest, AFocusedRowStepsWithItsOwnKeys)
{
    const QStringList keys{QStringLiteral("Home"), QStringLiteral("End"), QStringLiteral("Left"),
                           QStringLiteral("Right"), QStringLiteral("PgUp"), QStringLiteral("Return")};
    CommandWindow rig(keys);
    ASSERT_TRUE(rig.ready());
    struct Case {
        Qt::Key key;
        double expected;
    };
    const Case cases[] = {{Qt::Key_End, 10}, {Qt::Key_Left, 9}, {Qt::Key_Home, 0}, {Qt::Key_Right, 1}, {Qt::Key_PageUp, 10}};
    for (const Case &c : cases) {
        SCOPED_TRACE(QKeySequence(c.key).toString().toStdString());
        rig.ran.clear();
        rig.type(rig.row, c.key, QString());
        EXPECT_DOUBLE_EQ(rig.row->value(), c.expected);
        EXPECT_TRUE(rig.ran.isEmpty()) << rig.ran.join(u',').toStdString();
    }
    rig.ran.clear();
    rig.type(rig.row, Qt::Key_Return, QStringLiteral("\r"));
    EXPECT_NE(rig.row->editor(), nullptr);
    EXPECT_TRUE(rig.ran.isEmpty()) << rig.ran.join(u',').toStdString();
}
