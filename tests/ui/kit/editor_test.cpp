// Editors without a display: the events a view receives and the updates it makes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/ui/kit_testing.h"
#include "ui/kit/input.h"

namespace velmor::ui::kit {
namespace {

// A view with one input and one area that logs every event it receives, as the composer's
// fields would.
struct Editors {
    Entity<TextInput> field;
    Entity<TextInput> body;
    std::vector<std::string> log;
    Subscription field_events, body_events;

    Element render(Window&, Context<Editors>&) {
        return div().child(text_input(field).id("field")).child(text_area(body).id("body"));
    }
};

std::string describe(const char* who, const InputEvent& e) {
    std::string out = std::string(who) + " ";
    switch (e.kind) {
    case InputEvent::Kind::changed: out += "changed " + e.text; break;
    case InputEvent::Kind::submitted: out += e.ctrl ? "ctrl-enter" : "enter"; break;
    case InputEvent::Kind::focus_gained: out += "focus in"; break;
    case InputEvent::Kind::focus_lost: out += "focus out"; break;
    }
    return out + " [" + std::to_string(e.selection.anchor) + "," + std::to_string(e.selection.head) + "]";
}

class EditorEvents : public ::testing::Test {
protected:
    void SetUp() override {
        view = t.make<Editors>([](Context<Editors>& cx) {
            Editors e{cx.make<TextInput>([](auto& cx) { return TextInput(cx, "To"); }),
                      cx.make<TextInput>([](auto& cx) { return TextInput(cx, "Message"); }),
                      {},
                      {},
                      {}};
            e.field_events = cx.subscribe<InputEvent>(
                e.field, [](Editors& v, const InputEvent& ev, auto&) { v.log.push_back(describe("field", ev)); });
            e.body_events = cx.subscribe<InputEvent>(
                e.body, [](Editors& v, const InputEvent& ev, auto&) { v.log.push_back(describe("body", ev)); });
            return e;
        });
        window = t.open(view);
    }
    const Editors& v() const { return view.read(); }

    test::TestApp t;
    Entity<Editors> view;
    std::shared_ptr<Window> window;
};

TEST_F(EditorEvents, EachEventReachesTheViewInOrderWithTheSelection) {
    for (const char* id : {"field", "body"}) {
        ASSERT_TRUE(test::focus_editor(*window, id, true));
        ASSERT_TRUE(test::type(*window, id, "añb"));
        ASSERT_TRUE(test::select(*window, id, {3, 1}));
        ASSERT_TRUE(test::submit(*window, id));
        ASSERT_TRUE(test::submit(*window, id, /*ctrl=*/true));
        ASSERT_TRUE(test::focus_editor(*window, id, false));
    }
    const std::vector<std::string> expected{
        "field focus in [0,0]",  "field changed añb [0,0]", "field enter [3,1]",      "field ctrl-enter [3,1]",
        "field focus out [3,1]", "body focus in [0,0]",     "body changed añb [0,0]", "body enter [3,1]",
        "body ctrl-enter [3,1]", "body focus out [3,1]",
    };
    EXPECT_EQ(v().log, expected);
    EXPECT_EQ(v().field.read().selection(), (TextSelection{3, 1}));
    EXPECT_FALSE(v().body.read().focused());
    // A focus report that changes nothing is no event; a selection is read, never an event.
    test::focus_editor(*window, "field", false);
    test::select(*window, "field", TextSelection::caret(2));
    EXPECT_EQ(v().log.size(), expected.size());
}

TEST_F(EditorEvents, AViewReplacesTextSelectionAndFocusInOneUpdate) {
    test::type(*window, "field", "ann");
    const auto before = v().field.read().state()->revision;
    // Typing never raises the revision: the widget keeps what the user typed.
    EXPECT_EQ(before, 0u);
    v().field.update([](TextInput& in, auto& cx) {
        in.apply({.text = "ann@example.org, ", .selection = TextSelection{4, 15}, .focus = true}, cx);
    });
    t.run_until_idle();
    const auto& state = *v().field.read().state();
    EXPECT_EQ(state.text, "ann@example.org, ");
    EXPECT_EQ(state.selection, (TextSelection{4, 15}));
    EXPECT_GT(state.revision, before);
    EXPECT_TRUE(window->is_focused(v().field.read().focus_handle()));
    // The user goes on typing after the update: the text is theirs, and a render does not
    // raise the revision, so the widget is not written back.
    const auto revision = state.revision;
    test::type(*window, "field", "ann@example.org, bo");
    t.run_until_idle();
    EXPECT_EQ(v().field.read().text(), "ann@example.org, bo");
    EXPECT_EQ(v().field.read().state()->revision, revision);
    // A selection beyond the text is clamped to it; the caret alone is an empty selection.
    v().field.update([](TextInput& in, auto& cx) { in.set_selection(TextSelection::caret(99), cx); });
    EXPECT_EQ(v().field.read().selection(), TextSelection::caret(char_count("ann@example.org, bo")));
    // Replacing the text alone puts the caret at its end.
    v().body.update([](TextInput& in, auto& cx) { in.set_text("¡hola!", cx); });
    EXPECT_EQ(v().body.read().selection(), TextSelection::caret(6));
}

TEST(TextEdits, TheEditBetweenTwoTextsKeepsWholeCharactersOnBothSides) {
    const struct {
        const char* from;
        const char* to;
        TextEdit edit;
    } cases[] = {
        {"ann, bo", "ann, Bo <bo@x>, ", {5, 7, "Bo <bo@x>, "}},
        {"añb", "aõb", {1, 2, "õ"}},  // the same first byte, another character
        {"ñ", "ññ", {1, 1, "ñ"}},
        {"abcabc", "abc", {3, 6, ""}},
        {"", "abc", {0, 0, "abc"}},
        {"same", "same", {4, 4, ""}},
    };
    for (const auto& c : cases) EXPECT_EQ(edit_between(c.from, c.to), c.edit) << c.from << " -> " << c.to;
}

TEST_F(EditorEvents, AnEditChangesItsRangeAndTheSelectionFollowsTheTextAroundIt) {
    v().body.update([](TextInput& in, auto& cx) { in.set_text("one two three", cx); });
    const struct {
        TextSelection before;
        TextEdit edit;
        const char* text;
        TextSelection after;
    } cases[] = {
        {{4, 7}, {0, 3, "1"}, "1 two three", {2, 5}},  // before the selection: it moves
        {{4, 7}, {8, 13, "3"}, "one two 3", {4, 7}},  // after it: it stays
        {{5, 12}, {4, 7, "2"}, "one 2 three", {5, 10}},  // an end inside: to the end of the new part
        {TextSelection::caret(4), {4, 4, "é "}, "one é two three", TextSelection::caret(4)},
        {{0, 3}, {20, 30, "!"}, "one two three!", {0, 3}},  // a range past the end is clamped to it
    };
    for (const auto& c : cases) {
        v().body.update([&](TextInput& in, auto& cx) {
            in.set_text("one two three", cx);
            in.set_selection(c.before, cx);
            in.edit(c.edit, cx);
        });
        EXPECT_EQ(v().body.read().text(), c.text);
        EXPECT_EQ(v().body.read().selection(), c.after) << c.text;
    }
    // Each edit is kept for the widget to apply in place; a widget further behind gets the text.
    const auto& state = *v().body.read().state();
    ASSERT_EQ(edits_since(state, state.revision - 1).size(), 1u);
    EXPECT_EQ(edits_since(state, state.revision - 1)[0]->text, "!");
    EXPECT_TRUE(edits_since(state, state.revision - 2).empty()) << "a text set whole ends the chain";
    EXPECT_EQ(v().log.back(), "body changed one two three! [0,3]");
}

TEST_F(EditorEvents, PlaceholderPurposeAndMaskingAreTheViewsToSet) {
    v().field.update([](TextInput& in, auto& cx) { in.set_purpose(InputPurpose::digits, cx); });
    t.run_until_idle();
    const auto* field = test::find(*window, "field");
    ASSERT_TRUE(field && field->extras() && field->extras()->input);
    EXPECT_EQ(field->extras()->input->purpose, InputPurpose::digits);
    EXPECT_FALSE(field->extras()->input->masked);
    // The purpose is a hint only: what is typed stays until the view filters it.
    test::type(*window, "field", "12a");
    EXPECT_EQ(v().field.read().text(), "12a");
    EXPECT_EQ(test::find(*window, "body")->extras()->input->placeholder, "Message");
}

}  // namespace
}  // namespace velmor::ui::kit
