// The registry that finds an effect's own editor (by its id, else its family) and the base
// every such editor stands on.
#include "EffectsFixture.h"

#include "ui/panels/effects/CustomEditor.h"
#include "ui/panels/effects/EditorRegistry.h"
#include "ui/panels/effects/MemoryBinding.h"

#include <QTest>

#include <memory>

using namespace cv;
using namespace cv::ui::panels;

namespace {

// Two empty editor types that differ only in their C++ type, so a dynamic_cast on what a factory
// returns tells which registration the lookup chose. The registry tests register them under test
// keys, look descriptors up, and build editors either through the found factory or from a binding.
// The base class test then drives one drawn editor through value changes, showing and hiding,
// gestures, messages and the loss of its binding.
class EditorA : public test::DrawnEditor
{
public:
    using DrawnEditor::DrawnEditor;
};

class EditorB : public test::DrawnEditor
{
public:
    using DrawnEditor::DrawnEditor;
};

// Without a family argument the family id is empty, so only the effect's own id can match.
core::EffectDescriptor descriptor(const char *id, const char *family = "")
{
    core::EffectDescriptor d(QString::fromLatin1(id), QStringLiteral("Local"), core::CategorySpecial, QString());
    d.familyId = QString::fromLatin1(family);
    return d;
}

// The keys belong to these tests only: the effects they name are not in the catalog.
struct Registry : ::testing::Test {
    // Runs once before the suite's first test, so both keys are in place for every lookup.
    static void SetUpTestSuite()
    {
        registerEditor(QStringLiteral("test.reg.family"), makeEditor<EditorA>());
        registerEditor(QStringLiteral("test.reg.own"), makeEditor<EditorB>());
    }
};

} // namespace

TEST_F(Registry, AnEffectsOwnKeyComesBeforeItsFamily)
{
    MemoryBinding binding(QStringLiteral("test.rows"), nullptr);
    // A failed lookup gives a null pointer, on which dynamic_cast yields null, so the expectation
    // fails instead of crashing. The editor gets no parent, which leaves the unique_ptr as its
    // only owner until the end of the checking expression.
    const auto make = [&](const core::EffectDescriptor &d) -> std::unique_ptr<CustomEditor> {
        const EditorFactory *factory = findEditorFactory(d);
        return std::unique_ptr<CustomEditor>(factory ? (*factory)(&binding, {}, nullptr) : nullptr);
    };
    EXPECT_TRUE(dynamic_cast<EditorA *>(make(descriptor("test.reg.member", "test.reg.family")).get()))
        << "found through its family";
    // Both keys have a factory here: the family would give an EditorA, so getting an EditorB
    // proves that the id is tried first.
    EXPECT_TRUE(dynamic_cast<EditorB *>(make(descriptor("test.reg.own", "test.reg.family")).get()))
        << "its own id first";
    EXPECT_EQ(findEditorFactory(descriptor("test.reg.none")), nullptr);
    EXPECT_EQ(findEditorFactory(descriptor("test.reg.none", "test.reg.nofamily")), nullptr);

    // A second registration replaces the first; empty keys and factories are ignored.
    registerEditor(QStringLiteral("test.reg.swap"), makeEditor<EditorA>());
    registerEditor(QStringLiteral("test.reg.swap"), makeEditor<EditorB>());
    // Were the empty factory stored, the lookup below would no longer produce an EditorB.
    registerEditor(QStringLiteral("test.reg.swap"), EditorFactory());
    registerEditor(QString(), makeEditor<EditorA>());
    EXPECT_TRUE(dynamic_cast<EditorB *>(make(descriptor("test.reg.swap")).get()));
    // Id and family are both empty, so this would find the EditorA factory if the empty key had
    // been accepted.
    EXPECT_EQ(findEditorFactory(descriptor("")), nullptr);

    std::unique_ptr<CustomEditor> none(createCustomEditor(&binding, {}, nullptr));
    EXPECT_EQ(none, nullptr) << "no editor for the test rows: the generic rows alone";
    EXPECT_EQ(createCustomEditor(nullptr, {}, nullptr), nullptr);
    MemoryBinding missing(QStringLiteral("noSuchEffect"), nullptr);
    EXPECT_EQ(createCustomEditor(&missing, {}, nullptr), nullptr);

    MemoryBinding drawn(QStringLiteral("test.custom"), nullptr);
    QWidget parent;
    // The parent widget owns this editor. It is declared after the binding and so destroyed before
    // it, taking the editor along while the binding still exists.
    CustomEditor *editor = createCustomEditor(&drawn, {}, &parent);
    ASSERT_TRUE(dynamic_cast<test::DrawnEditor *>(editor));
    EXPECT_EQ(editor->parent(), &parent);
}

TEST(CustomEditorBase, RefreshesWhileItsBindingLivesAndTicksWhileShown)
{
    auto binding = std::make_unique<MemoryBinding>(QStringLiteral("test.custom"), nullptr);
    QStringList messages;
    EditorServices services;
    services.showMessage = [&](const QString &text) { messages.append(text); };
    QWidget window;
    // The window deletes the editor; the message list its hook captures by reference is declared
    // earlier and outlives both.
    auto *editor = new test::DrawnEditor(binding.get(), services, &window);
    binding->setValue(QStringLiteral("level"), 3.0);
    // No event loop runs in between, so the refresh happens within setValue itself.
    EXPECT_EQ(editor->refreshes, 1);
    binding->setValue(QStringLiteral("level"), 3.0);
    EXPECT_EQ(editor->refreshes, 1) << "nothing changed";

    EXPECT_FALSE(editor->isTicking());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_TRUE(editor->isTicking());
    // Two ticks, not one, show that the ticker repeats.
    EXPECT_TRUE(QTest::qWaitFor([&] { return editor->ticks >= 2; }, 2000));
    window.hide();
    EXPECT_FALSE(editor->isTicking()) << "hiding the window stops the ticker";
    window.show();
    EXPECT_TRUE(editor->isTicking());

    editor->beginGesture(QStringLiteral("Drag"));
    EXPECT_EQ(binding->gestureDepth(), 1);
    editor->endGesture();
    EXPECT_EQ(binding->gestureDepth(), 0);
    editor->showMessage(QString());
    editor->showMessage(QStringLiteral("Impulse loaded."));
    // Two calls leave one entry: the empty text never reaches the hook.
    EXPECT_EQ(messages, QStringList{QStringLiteral("Impulse loaded.")});

    // Emitted by hand while the binding still exists, to check that the signal alone disables the
    // editor before the object is destroyed.
    emit binding->gone();
    EXPECT_FALSE(editor->isEnabled());
    binding.reset();
    EXPECT_EQ(editor->binding(), nullptr);
    editor->beginGesture(QStringLiteral("Drag")); // nothing to forward to
    editor->endGesture();
    EXPECT_EQ(editor->coveredParameters(), QStringList{QStringLiteral("level")});

    test::DrawnEditor quiet(nullptr, {}, nullptr);
    quiet.showMessage(QStringLiteral("no hook")); // no message hook: nothing
    // The qualified call bypasses the drawn editor's own list, which holds "level", and asks the
    // base version.
    EXPECT_EQ(quiet.CustomEditor::coveredParameters(), QStringList()) << "the base covers nothing";
}
