// The rows every effect can be edited with: one per parameter, under its heading, with the
// decimals, range, unit and visibility its descriptor gives, each wired to the binding.
#include "EffectsFixture.h"

#include "core/EffectCatalog.h"
#include "ui/kit/SliderRow.h"
#include "ui/panels/effects/GenericEditor.h"
#include "ui/panels/effects/MemoryBinding.h"
#include "ui/panels/framework/ValueTexts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <cmath>
#include <memory>

using namespace cv;
using namespace cv::ui::panels;
using cv::ui::SliderRow;

namespace {

// Effect id whose descriptor yields the eight rows level, cutoff, mode, depth, flag, taps, shape
// and print. The prefix "test." matters: the loop over the whole catalog skips ids that begin with
// it.
const QString genericRows = QStringLiteral("test.rows");

// Fills only the numeric side of a spec. Id, label, choices and visibility condition keep their
// defaults, so a case that needs them sets them afterwards. A step of 0 stands for no step, which
// leaves the decimals to the unit and the range.
core::ParamSpec number(core::ParamKind kind, core::ParamUnit unit, double minimum, double maximum, double step = 0.0, int logarithmic = 0)
{
    core::ParamSpec spec;
    spec.kind = kind;
    spec.unit = unit;
    spec.minimum = minimum;
    spec.maximum = maximum;
    spec.step = step;
    spec.logarithmic = logarithmic;
    return spec;
}

// Looks up a row's control by the object name "param." plus the parameter id. The result is null
// when there is no such row or when its control is not a T, so a successful lookup also proves the
// kind of widget.
template<typename T>
T *row(QWidget *editor, const QString &id)
{
    return editor->findChild<T *>(QStringLiteral("param.") + id);
}

// Only the tests that build an editor or a binding use this fixture; the ParamDisplay tests call
// free functions on specs made by hand.
struct GenericEditors : ::testing::Test, test::EffectsFixture {
};

} // namespace

TEST(ParamDisplay, DecimalsFollowTheStepTheUnitAndTheRange)
{
    using core::ParamKind;
    // A step decides first: 0.001 needs 3 decimals. Without one, a logarithmic range goes by its
    // minimum, so 0.01 gives 2 + 1 = 3. Otherwise the width of the range counts, and wider means
    // fewer: a span of 2 gives 3, 20 gives 2, 2000 gives 1 and 5000 gives 0. Hertz, integers and
    // toggles give 0 here whatever the span.
    const struct {
        core::ParamSpec spec;
        int decimals;
    } cases[] = {
        {number(ParamKind::Continuous, core::ParamUnit::None, 0, 1, 0.25), 1}, // ceil(0.602)
        {number(ParamKind::Continuous, core::ParamUnit::None, 0, 1, 0.001), 3},
        {number(ParamKind::Continuous, core::ParamUnit::None, 0, 1, 0.00001), 4}, // at most 4
        {number(ParamKind::Continuous, core::ParamUnit::None, 0, 1, 1.0), 0},
        {number(ParamKind::Continuous, core::ParamUnit::Hertz, 20, 20000), 0},
        {number(ParamKind::Continuous, core::ParamUnit::Hertz, 20, 500), 0}, // the slider shows 1; the rule gives 0
        {number(ParamKind::Continuous, core::ParamUnit::None, 0.01, 10, 0.0, 1), 3},  // ceil(2) + 1
        {number(ParamKind::Continuous, core::ParamUnit::None, 0.5, 10, 0.0, 1), 2},   // at least 2
        {number(ParamKind::Continuous, core::ParamUnit::None, 0.00001, 1, 0.0, 1), 4}, // at most 4
        {number(ParamKind::Continuous, core::ParamUnit::Decibels, -1, 1), 3},
        {number(ParamKind::Continuous, core::ParamUnit::Decibels, -10, 10), 2},
        {number(ParamKind::Continuous, core::ParamUnit::Milliseconds, 0, 2000), 1},
        {number(ParamKind::Continuous, core::ParamUnit::Milliseconds, 0, 5000), 0},
        {number(core::ParamKind::Integer, core::ParamUnit::None, 0, 1), 0},
        {number(core::ParamKind::Toggle, core::ParamUnit::None, 0, 1), 0},
    };
    int i = 0;
    for (const auto &c : cases) {
        // The specs carry no name, so a failure is identified by the zero-based position of its
        // case in the table.
        SCOPED_TRACE(i++);
        EXPECT_EQ(decimalsFor(c.spec), c.decimals);
    }
}

TEST(ParamDisplay, ValuesReadWithTheirUnitInTheCLocale)
{
    // Three choices make 0 to 2 the valid indexes; the cases below also try 3 and -1, just outside
    // on either side.
    core::ParamSpec choice = number(core::ParamKind::Choice, core::ParamUnit::None, 0, 2);
    choice.choices = {QStringLiteral("Low"), QStringLiteral("Mid"), QStringLiteral("High")};
    // The number takes its decimals from the spec: semitones over a span of 20 read "1.50 st",
    // over 24 "1.5 st". Hertz is the exception, where one spec gives "440 Hz" and "62.5 Hz", so a
    // fraction is kept when the value has one. A toggle is on from 0.5 upwards. A choice goes to
    // the nearest index, 1.4 to "Mid", and an index outside the list gives empty text rather than
    // a neighbour.
    const struct {
        core::ParamSpec spec;
        double value;
        const char *text;
    } cases[] = {
        {number(core::ParamKind::Continuous, core::ParamUnit::Decibels, -24, 24, 0.1), -6.0, "-6.0 dB"},
        {number(core::ParamKind::Continuous, core::ParamUnit::Ratio, 1, 20, 0.1), 4.0, "4.0:1"},
        {number(core::ParamKind::Integer, core::ParamUnit::Ratio, 1, 20), 4.0, "4:1"},
        {number(core::ParamKind::Continuous, core::ParamUnit::Percent, 0, 100, 1.0), 50.0, "50%"},
        {number(core::ParamKind::Continuous, core::ParamUnit::Degrees, 0, 360, 1.0), 90.0, "90\u00b0"},
        {number(core::ParamKind::Continuous, core::ParamUnit::Hertz, 20, 20000), 440.0, "440 Hz"},
        {number(core::ParamKind::Continuous, core::ParamUnit::Hertz, 20, 20000), 62.5, "62.5 Hz"},
        {number(core::ParamKind::Continuous, core::ParamUnit::Semitones, -10, 10), 1.5, "1.50 st"},
        {number(core::ParamKind::Continuous, core::ParamUnit::Semitones, -12, 12), 1.5, "1.5 st"},
        {number(core::ParamKind::Continuous, core::ParamUnit::Samples, 0, 100000), 12.0, "12 smp"},
        {number(core::ParamKind::Continuous, core::ParamUnit::None, 0, 1), 0.25, "0.250"},
        {number(core::ParamKind::Toggle, core::ParamUnit::None, 0, 1), 0.5, "On"},
        {number(core::ParamKind::Toggle, core::ParamUnit::None, 0, 1), 0.49, "Off"},
        {choice, 1.4, "Mid"},
        {choice, 3.0, ""},
        {choice, -1.0, ""},
        {number(core::ParamKind::Curve, core::ParamUnit::None, 0, 1), 1.0, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // The degree sign takes two bytes in UTF-8, so the expected text must be decoded as such;
        // read as Latin-1 it would become two characters and never match.
        EXPECT_EQ(formatParamValue(c.spec, c.value), QString::fromUtf8(c.text));
    }
}

TEST(ParamDisplay, VisibilityConditions)
{
    const QHash<QString, double> mode2{{QStringLiteral("mode"), 2.0}, {QStringLiteral("link"), 0.0}};
    const QHash<QString, double> mode3{{QStringLiteral("mode"), 3.0}};
    // Commas join terms that must all hold, and "|" lists alternatives within one term. With "!="
    // the value must differ from every alternative, so "mode!=1|2" holds for 3 and fails for 2.
    // Terms that are empty or malformed are skipped instead of failing the whole condition, which
    // is why stray commas do no harm.
    const struct {
        const char *condition;
        // A reference, so the hashes have to be named objects that live as long as the table does.
        const QHash<QString, double> &numbers;
        bool holds;
    } cases[] = {
        {"", mode2, true},
        {"mode=2", mode2, true},
        {"mode=1", mode2, false},
        {"mode=2.4", mode2, true}, // within 0.5
        {"mode!=1|2", mode3, true},
        {"mode!=1|2", mode2, false},
        {"mode=1|2", mode2, true},
        {"mode=2,link=0", mode2, true},
        {"mode=2,link=1", mode2, false},
        {"absent=0", mode2, true}, // an absent number reads 0
        {"=1", mode2, true},       // no key: ignored
        {"mode", mode2, true},     // no "=": ignored
        {"mode=two", mode2, false}, // no number ever matches
        {",,mode=2,", mode2, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.condition);
        EXPECT_EQ(conditionHolds(QString::fromLatin1(c.condition), c.numbers), c.holds);
    }
}

TEST_F(GenericEditors, RowsFollowTheDescriptorUnderTheirHeadings)
{
    // The editor receives a pointer to the binding and follows its changes, so the binding is
    // declared first and is destroyed last.
    MemoryBinding binding(genericRows, nullptr);
    GenericEditor editor(&binding, {}, nullptr);
    editor.show();
    EXPECT_EQ(editor.objectName(), QStringLiteral("genericEditor"));
    // The list holds every parameter that has a row, in descriptor order, whether or not the row
    // is visible now: depth is in it although its condition hides it at this point.
    EXPECT_EQ(editor.shownParameters(),
              (QStringList{QStringLiteral("level"), QStringLiteral("cutoff"), QStringLiteral("mode"),
                           QStringLiteral("depth"), QStringLiteral("flag"), QStringLiteral("taps"),
                           QStringLiteral("shape"), QStringLiteral("print")}));

    // Groups "", Output, Detail, Output: four headings, the empty one hidden, Detail hidden
    // while its only row is.
    QList<QLabel *> headings;
    // One lookup more than there are headings, so that the null at index 4 proves there is no
    // fifth.
    for (int i = 0; i < 5; ++i)
        headings.append(editor.findChild<QLabel *>(QStringLiteral("paramGroup.%1").arg(i)));
    // The checks below dereference these four, so a missing one has to end the test here.
    ASSERT_TRUE(headings[0] && headings[1] && headings[2] && headings[3]);
    EXPECT_EQ(headings[4], nullptr);
    EXPECT_EQ(headings[1]->text(), QStringLiteral("Output"));
    EXPECT_EQ(headings[3]->text(), QStringLiteral("Output"));
    // The first heading sits flush with the top of the editor; a later one gets 6 pixels to set
    // its group apart from the rows above.
    EXPECT_EQ(headings[0]->contentsMargins().top(), 0);
    EXPECT_EQ(headings[1]->contentsMargins().top(), 6);
    EXPECT_EQ(headings[1]->font().weight(), QFont::Bold);
    // isHidden reads the label's own state, so the result speaks for this heading and not for a
    // parent that happens to be invisible.
    EXPECT_TRUE(headings[0]->isHidden());
    EXPECT_FALSE(headings[1]->isHidden());
    EXPECT_TRUE(headings[2]->isHidden());
    EXPECT_FALSE(editor.isRowVisible(QStringLiteral("depth")));
    // An unknown id counts as not visible. The per-channel test relies on this when it asks for
    // channels that have no row.
    EXPECT_FALSE(editor.isRowVisible(QStringLiteral("nope")));

    // The change enters through the binding and not through the combo box. It has to reach the
    // editor, which shows depth, brings back the heading of its group and moves the combo box to
    // the new index.
    binding.setValue(QStringLiteral("mode"), 1.0);
    EXPECT_TRUE(editor.isRowVisible(QStringLiteral("depth")));
    EXPECT_FALSE(headings[2]->isHidden());
    EXPECT_EQ(row<QComboBox>(&editor, QStringLiteral("mode"))->currentIndex(), 1);

    // The long label makes the column as wide as it may be: 210.
    auto *level = row<SliderRow>(&editor, QStringLiteral("level"));
    auto *cutoff = row<SliderRow>(&editor, QStringLiteral("cutoff"));
    ASSERT_TRUE(level && cutoff);
    // All rows share one label column, so grooves start at the same x however long their own
    // labels are.
    EXPECT_EQ(level->grooveRect().left(), cutoff->grooveRect().left());
    EXPECT_EQ(cutoff->decimals(), 1) << "hertz below 1000";
    EXPECT_EQ(cutoff->toolTip(), cutoff->label());
    // A check box carries its own text, so its row leaves the label column blank with a left
    // margin: 210 for the column and 6 for the gap, 216 in all.
    EXPECT_EQ(editor.findChild<QWidget *>(QStringLiteral("paramRow.flag"))->layout()->contentsMargins().left(),
              210 + 6);
    level->setValue(6.0);
    EXPECT_EQ(level->valueText(), QStringLiteral("+6.0 dB")) << "a dB range around 0 is signed";
    EXPECT_EQ(row<SliderRow>(&editor, QStringLiteral("depth"))->valueText(), QStringLiteral("50.0%"));

    // Curves and data blobs are not edited here; their rows are labels that sum up the value, with
    // a text of their own for the empty state. The labels must follow later writes to the binding,
    // which the lines after this check.
    EXPECT_EQ(row<QLabel>(&editor, QStringLiteral("shape"))->text(), QStringLiteral("No points"));
    EXPECT_EQ(row<QLabel>(&editor, QStringLiteral("print"))->text(), QStringLiteral("Not set"));
    binding.setPoints(QStringLiteral("shape"), {{0, 0}, {1, 1}});
    binding.setData(QStringLiteral("print"), QByteArray(2048, 'x'));
    EXPECT_EQ(row<QLabel>(&editor, QStringLiteral("shape"))->text(), QStringLiteral("2 points"));
    // Compared with the shared formatter, so the wording of a file size can change without
    // breaking this test.
    EXPECT_EQ(row<QLabel>(&editor, QStringLiteral("print"))->text(), fileSizeText(2048));
}

TEST_F(GenericEditors, HiddenParametersGetNoRowAndDoNotWidenTheColumn)
{
    MemoryBinding binding(genericRows, nullptr);
    // The editor's second argument names the parameters to leave out. Passing all eight must leave
    // no rows, and no heading for a group that has become empty.
    const QStringList all{QStringLiteral("level"), QStringLiteral("cutoff"), QStringLiteral("mode"),
                          QStringLiteral("depth"), QStringLiteral("flag"),   QStringLiteral("taps"),
                          QStringLiteral("shape"), QStringLiteral("print")};
    GenericEditor none(&binding, all, nullptr);
    EXPECT_TRUE(none.shownParameters().isEmpty());
    EXPECT_EQ(none.findChild<QLabel *>(QStringLiteral("paramGroup.0")), nullptr);

    // mid(1) drops the first id from the list of exclusions, which leaves level as the only row.
    GenericEditor shortOnly(&binding, all.mid(1), nullptr);
    shortOnly.resize(400, 200);
    auto *level = row<SliderRow>(&shortOnly, QStringLiteral("level"));
    ASSERT_TRUE(level);
    GenericEditor full(&binding, {}, nullptr);
    // Both editors have the same width, so a difference in where the groove starts can only come
    // from the label column.
    full.resize(400, 200);
    EXPECT_LT(level->grooveRect().left(), row<SliderRow>(&full, QStringLiteral("level"))->grooveRect().left())
        << "a column of 60 for a short label against 210";

    MemoryBinding bare(QStringLiteral("test.bare"), nullptr);
    GenericEditor empty(&bare, {}, nullptr);
    EXPECT_TRUE(empty.shownParameters().isEmpty());

    // An effect that cannot be found is told apart from one without parameters: the editor holds a
    // single label with a message. A null binding must be survived as well, with no rows.
    MemoryBinding missing(QStringLiteral("noSuchEffect"), nullptr);
    GenericEditor unavailable(&missing, {}, nullptr);
    EXPECT_TRUE(unavailable.shownParameters().isEmpty());
    const QList<QLabel *> labels = unavailable.findChildren<QLabel *>();
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(labels[0]->text(), QStringLiteral("This effect is not available."));
    GenericEditor noBinding(nullptr, {}, nullptr);
    EXPECT_TRUE(noBinding.shownParameters().isEmpty());
}

// The rows that act on one channel are there for the channels the audio has: a mono file's
// Invert names one channel, Channel Delay one heading; six channels give six gains.
TEST_F(GenericEditors, PerChannelRowsFollowTheChannelsOfTheAudio)
{
    // Rows are counted by id, made of the prefix and a channel number from 1. Channel Delay
    // repeats its parameters under a heading for each channel, so one prefix is enough to count
    // them and the headings are counted apart. The gains of Amplify are looked for with link set
    // to 0.
    const struct {
        const char *effect;
        int channels;
        const char *values; // "key=value" set before the rows are counted
        const char *rowPrefix;
        int rows;
        int headings; // visible headings that name a channel
    } cases[] = {
        {"invert", 1, "", "invertCh", 1, 0},
        {"invert", 2, "", "invertCh", 2, 0},
        {"channelDelay", 1, "", "invert", 1, 1},
        {"channelDelay", 2, "", "delayMs", 2, 2},
        {"amplify", 6, "link=0", "gainCh", 6, 0},
        {"amplify", 8, "link=0", "gainCh", 8, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.effect) + " on " + std::to_string(c.channels));
        MemoryBinding binding(QString::fromLatin1(c.effect), nullptr);
        // The format is set before the editor is built, so the rows already know the number of
        // channels when they are first shown.
        binding.setFormat(48000, c.channels);
        // Splitting an empty string still gives one part, so only a real "key=value" has the two
        // parts that lead to a write.
        const QStringList pair = QString::fromLatin1(c.values).split(QLatin1Char('='));
        if (pair.size() == 2)
            binding.setValue(pair.at(0), pair.at(1).toDouble());
        GenericEditor editor(&binding, {}, nullptr);
        editor.show();
        int rows = 0;
        // Always asks for eight channels, so a row beyond the audio's channels, such as invertCh2
        // on a mono file, raises the count and fails the test.
        for (int channel = 1; channel <= 8; ++channel)
            rows += editor.isRowVisible(QString::fromLatin1(c.rowPrefix) + QString::number(channel)) ? 1 : 0;
        EXPECT_EQ(rows, c.rows);
        int headings = 0;
        for (const QLabel *label : editor.findChildren<QLabel *>())
            headings += label->objectName().startsWith(QLatin1String("paramGroup.")) && !label->isHidden()
                                && label->text().startsWith(QLatin1String("Channel "))
                            ? 1
                            : 0;
        EXPECT_EQ(headings, c.headings);
    }
}

TEST_F(GenericEditors, ASliderDragIsOneGestureAndAClickIsOneWrite)
{
    // This binding logs the start and finish of gestures in calls. Plain value writes do not
    // appear there, so the log shows just how edits are grouped.
    test::GestureLog binding(genericRows, nullptr);
    GenericEditor editor(&binding, {}, nullptr);
    editor.resize(480, 400);
    editor.show();
    // Groove and handle positions are only meaningful once the window is up and its layout has
    // run.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
    auto *level = row<SliderRow>(&editor, QStringLiteral("level"));
    // The groove's width sets the scale of the drag: if it were 240 pixels for the 48 dB from -24
    // to 24, moving 30 pixels would give 6 dB.
    const QRect groove = level->grooveRect();
    const QPoint handle = level->handleCenter().toPoint();
    QTest::mousePress(level, Qt::LeftButton, {}, handle);
    // A move event reports no button as its cause but the left one as held, and the held button is
    // what makes it a drag. Several moves are sent so that a gesture opened for each would show up
    // in the log.
    for (int dx : {10, 20, 30}) {
        QMouseEvent move(QEvent::MouseMove, QPointF(handle + QPoint(dx, 0)), level->mapToGlobal(QPointF(handle + QPoint(dx, 0))),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(level, &move);
    }
    QTest::mouseRelease(level, Qt::LeftButton, {}, handle + QPoint(30, 0));
    EXPECT_EQ(binding.calls, (QStringList{QStringLiteral("start Edit Lvl"), QStringLiteral("finish")}));
    // Thirty pixels right of the middle of a -24..24 groove.
    EXPECT_NEAR(binding.value(QStringLiteral("level")), 48.0 * 30 / groove.width(), 0.5);
    // The estimate from pixels is loose, but the binding must hold exactly the value the slider
    // settled on, rounding included.
    EXPECT_EQ(binding.value(QStringLiteral("level")), level->value());

    // A double click resets to the default in one gesture.
    binding.calls.clear();
    // The handle's position is read again because the drag moved it. QTest sends ordinary presses
    // along with the double click, and these must not open gestures of their own.
    QTest::mouseDClick(level, Qt::LeftButton, {}, level->handleCenter().toPoint());
    EXPECT_EQ(binding.value(QStringLiteral("level")), 0.0);
    EXPECT_EQ(binding.calls, (QStringList{QStringLiteral("start Edit Lvl"), QStringLiteral("finish")}));

    binding.calls.clear();
    auto *flag = row<QCheckBox>(&editor, QStringLiteral("flag"));
    // A check box reacts only to clicks on its indicator and text. In a wide row the centre can
    // lie beyond both, so the click goes near the left edge.
    const QPoint box(8, flag->height() / 2);
    QTest::mouseClick(flag, Qt::LeftButton, {}, box);
    EXPECT_EQ(binding.value(QStringLiteral("flag")), 1.0);
    QTest::mouseClick(flag, Qt::LeftButton, {}, box);
    EXPECT_EQ(binding.value(QStringLiteral("flag")), 0.0);
    EXPECT_TRUE(binding.calls.isEmpty()) << "toggles open no gesture";
}

TEST_F(GenericEditors, AWheelOverAChoiceNotInUseIsLeftToThePage)
{
    MemoryBinding binding(genericRows, nullptr);
    GenericEditor editor(&binding, {}, nullptr);
    editor.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
    auto *mode = row<QComboBox>(&editor, QStringLiteral("mode"));
    const QPointF at = QPointF(mode->rect().center());
    const auto wheel = [&] {
        // An angle delta of -120 is one notch downwards, which in a combo box means the next
        // entry.
        QWheelEvent event(at, mode->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(mode, &event);
        return event.isAccepted();
    };
    // Filtered out and not accepted: the window system's event goes on to the scroll area.
    EXPECT_FALSE(wheel());
    EXPECT_EQ(mode->currentIndex(), 0);
    EXPECT_EQ(binding.value(QStringLiteral("mode")), 0.0);

    // A widget has keyboard focus only while its window is active, so activation must be waited
    // for before setFocus can be checked.
    editor.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&editor));
    mode->setFocus();
    ASSERT_TRUE(mode->hasFocus());
    // The same notch as before now moves mode from 0 to 1; focus is the only thing that differs.
    wheel();
    EXPECT_EQ(binding.value(QStringLiteral("mode")), 1.0) << "in use, the wheel chooses";
}

// Every effect the program has: a row per parameter of the kind its parameter needs, showing
// its default and range, shown when its condition holds for the defaults, and writing what
// the user sets into the binding.
TEST_F(GenericEditors, EveryBuiltInEffectGetsItsRowsAndEachRowWrites)
{
    // Counted so that an empty or half-filled catalog cannot pass by giving the loop nothing to
    // check.
    int effects = 0;
    for (const core::EffectDescriptor *descriptor : core::EffectCatalog::instance().all()) {
        if (descriptor->id.startsWith(QStringLiteral("test.")))
            continue;
        SCOPED_TRACE(descriptor->id.toStdString());
        ++effects;
        MemoryBinding binding(descriptor->id, nullptr);
        // The scroll area takes ownership of the editor, hence no delete. Being declared after the
        // binding, the area goes first at the end of each pass and takes the editor with it while
        // the binding still exists.
        auto *editor = new GenericEditor(&binding, {}, nullptr);
        QScrollArea area;
        area.setWidget(editor);
        area.setWidgetResizable(true);
        area.resize(480, 600);
        area.show();
        QStringList expected;
        QStringList visible;
        // A copy taken before any row is touched, as the visibility checks need the defaults and
        // the later loop writes to the binding.
        const core::ParamValues defaults = binding.state();
        for (const core::ParamSpec &spec : descriptor->parameters) {
            expected.append(spec.id);
            // A stereo binding: rows of the channels from the third on stay hidden.
            EXPECT_EQ(editor->isRowVisible(spec.id),
                      conditionHolds(spec.visibleWhen, defaults.numbers) && spec.channel <= binding.channelCount())
                << spec.id.toStdString();
            // Visibility is recorded before the edits begin, because writing one parameter may
            // show or hide the rows of others.
            if (editor->isRowVisible(spec.id))
                visible.append(spec.id);
        }
        EXPECT_EQ(editor->shownParameters(), expected);
        // Each heading once: a switch of no group between rows of one group made Adaptive Noise
        // Reduction read "Advanced" twice.
        QStringList headings;
        for (const QLabel *label : editor->findChildren<QLabel *>())
            if (label->objectName().startsWith(QLatin1String("paramGroup.")) && !label->isHidden()) {
                EXPECT_FALSE(headings.contains(label->text())) << label->text().toStdString() << " twice";
                headings.append(label->text());
            }
        for (const core::ParamSpec &spec : descriptor->parameters) {
            SCOPED_TRACE(spec.id.toStdString());
            const bool shown = visible.contains(spec.id);
            switch (spec.kind) {
            case core::ParamKind::Continuous:
            case core::ParamKind::Integer: {
                auto *slider = row<SliderRow>(editor, spec.id);
                ASSERT_TRUE(slider);
                EXPECT_EQ(slider->label(), spec.label);
                EXPECT_EQ(slider->minimum(), spec.minimum);
                EXPECT_EQ(slider->maximum(), spec.maximum);
                EXPECT_EQ(slider->defaultValue(), spec.defaultValue);
                // Shown to the slider's decimals.
                EXPECT_NEAR(slider->value(), spec.clampValue(spec.defaultValue), 0.5 * std::pow(10.0, -slider->decimals()));
                // The one place where slider and rule differ: a continuous hertz range that ends
                // below 1000, such as 20 to 500, shows 1 decimal although decimalsFor gives 0.
                const bool hertzBelow1k = spec.unit == core::ParamUnit::Hertz && spec.kind == core::ParamKind::Continuous
                                          && spec.maximum < 1000.0;
                EXPECT_EQ(slider->decimals(), hertzBelow1k ? 1 : decimalsFor(spec));
                EXPECT_TRUE(slider->valueText().endsWith(unitSuffix(spec.unit))) << slider->valueText().toStdString();
                // A row hidden at the defaults is checked for its label, range and value but gets
                // no input.
                if (!shown)
                    break;
                // The End key takes the slider to its maximum, as one edit of the binding.
                QTest::keyClick(slider, Qt::Key_End);
                EXPECT_EQ(binding.value(spec.id), spec.clampValue(spec.maximum));
                break;
            }
            case core::ParamKind::Toggle: {
                auto *check = row<QCheckBox>(editor, spec.id);
                ASSERT_TRUE(check);
                EXPECT_EQ(check->text(), spec.label);
                EXPECT_EQ(check->isChecked(), spec.defaultValue >= 0.5);
                if (!shown)
                    break;
                // The click flips the default, so a toggle that starts on must write exactly 0.0
                // and one that starts off 1.0.
                check->click();
                EXPECT_EQ(binding.value(spec.id), spec.defaultValue >= 0.5 ? 0.0 : 1.0);
                break;
            }
            case core::ParamKind::Choice: {
                auto *combo = row<QComboBox>(editor, spec.id);
                ASSERT_TRUE(combo);
                // The loop below indexes the spec's choices by the combo box's count, so a
                // mismatch has to stop the test before it reads past the end.
                ASSERT_EQ(combo->count(), spec.choices.size());
                for (int i = 0; i < combo->count(); ++i)
                    EXPECT_EQ(combo->itemText(i), spec.choices.at(i));
                // The default of a choice is stored as a number but used as an index into the
                // list.
                EXPECT_EQ(combo->currentIndex(), int(spec.defaultValue));
                break;
            }
            // Both kinds have only a summary label, so there is nothing to operate and no write to
            // check.
            case core::ParamKind::Curve:
            case core::ParamKind::Data:
                EXPECT_TRUE(row<QLabel>(editor, spec.id)) << "a summary";
                break;
            // A kind without a case here fails, so a new one cannot enter the catalog without its
            // row being tested.
            default:
                ADD_FAILURE() << "a parameter of kind " << int(spec.kind);
            }
        }
    }
    EXPECT_GT(effects, 40);
}
