// Windows that views open, their close rule and closing hooks, a focus asked for before its
// element shows, the file picker behind its interface, and files dropped from the system,
// without a display.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/ui/kit_testing.h"
#include "ui/jobs/drafts.h"
#include "ui/kit/files.h"
#include "ui/kit/window.h"

namespace velmor::ui::kit {
namespace {

using namespace std::chrono_literals;
using Paths = std::vector<std::filesystem::path>;

// A composer-like view: refuses to close while sending, and records what reached it.
struct Sheet {
    std::string name;
    // The close rule reads this at the moment of the request, so a test can flip it and ask the
    // same window again.
    bool sending = false;
    // Goes up by one each time the close rule runs and lets the window go. A refusal, or a close
    // that skips the rule, leaves it alone.
    int saves = 0;
    Paths attached;
    Element render(Window&, Context<Sheet>& cx) {
        return div()
            .id("sheet")
            .child(name)
            .on_drop<DroppedFiles>([self = cx.weak_entity()](const DroppedFiles& files, Window&) {
                // The handler reaches its view through a weak handle, so the element tree the view
                // renders does not own the view. Paths are appended, so a second drop adds to what
                // the first one attached.
                self.update([&](Sheet& s, auto&) {
                    s.attached.insert(s.attached.end(), files.paths.begin(), files.paths.end());
                });
            })
            .child(div().id("attach"));
    }
};

// Sets the name and leaves the other members at their defaults: not sending, no saves, nothing
// attached.
Sheet named(std::string name) {
    Sheet sheet;
    sheet.name = std::move(name);
    return sheet;
}

// Opens a sheet as a child of the window with the id `parent` and installs its close rule while
// the view is still being built. The result holds both the window and the view, which lets the
// tests read the view after its window has closed.
ViewWindow<Sheet> open_sheet(App& app, std::uint64_t parent) {
    WindowOptions options;
    options.title = "Sheet";
    options.width = 760;
    options.height = 680;
    options.transient_for = parent;
    return open_view_window<Sheet>(app, options, [](Context<Sheet>& cx) {
        Sheet sheet = named("own view");
        cx.window()->set_close_rule([self = cx.weak_entity()](Window&) {
            // Starts as false, so if the update does not reach a view the rule answers true and
            // the window may close.
            bool sending = false;
            self.update([&](Sheet& s, auto&) {
                sending = s.sending;
                // The count and the answer are settled in the same update: sending gives no save
                // and a refusal, idle gives one save and a yes.
                if (!sending) ++s.saves;
            });
            return !sending;
        });
        return sheet;
    });
}

TEST(ViewWindows, OpenWithTheirOwnViewAndCloseOnlyWhenTheirRuleLets) {
    test::TestApp t;
    auto main_view = t.make<Sheet>([](auto&) { return named("main"); });
    auto main_window = t.open(main_view);
    std::vector<std::uint64_t> closed;
    // Registered before the sheet opens and left in place, so a refused request that was reported
    // as a close would show up here as an extra id.
    t.app.on_window_closed([&](std::uint64_t id) { closed.push_back(id); });

    auto opened = open_sheet(t.app, main_window->id());
    ASSERT_TRUE(opened);
    EXPECT_EQ(test::text(opened.window->tree(), "sheet"), "own view");
    EXPECT_EQ(opened.window->options().transient_for, main_window->id());
    EXPECT_EQ(t.app.windows().size(), 2u);

    opened.view.update([](Sheet& s, auto&) { s.sending = true; });
    // A refusal has to leave everything as it was: the window open and the save count at 0.
    EXPECT_FALSE(opened.window->request_close());
    EXPECT_TRUE(opened.window->is_open());
    EXPECT_EQ(opened.view.read().saves, 0);

    opened.view.update([](Sheet& s, auto&) { s.sending = false; });
    EXPECT_TRUE(opened.window->request_close());
    EXPECT_FALSE(opened.window->is_open());
    EXPECT_EQ(opened.view.read().saves, 1);
    // Exactly one id after two requests: the refused one reported nothing, the granted one
    // reported once.
    EXPECT_EQ(closed, std::vector<std::uint64_t>{opened.window->id()});
    EXPECT_FALSE(t.app.quitting());
    EXPECT_TRUE(main_window->is_open());

    // `close` does not ask: a sending sheet closed by the program goes.
    auto second = open_sheet(t.app, main_window->id());
    second.view.update([](Sheet& s, auto&) { s.sending = true; });
    second.window->close();
    // The rule would have answered no here, as `sending` is true, so a closed window shows that it
    // had no say.
    EXPECT_FALSE(second.window->is_open());
    EXPECT_EQ(second.view.read().saves, 0);
}

TEST(ViewWindows, ClosingHooksRunOnceAndQuitWaitsForWhatTheyStartSaving) {
    test::TestApp t;
    auto main_view = t.make<Sheet>([](auto&) { return named("main"); });
    auto main_window = t.open(main_view);
    auto first = open_sheet(t.app, main_window->id());
    auto second = open_sheet(t.app, main_window->id());
    std::vector<std::string> order;
    // Atomic because the save job may set it from another thread while the test's thread reads it.
    std::atomic<bool> saved{false};
    first.window->on_closing([&](Window&) { order.push_back("first"); });
    second.window->on_closing([&](Window&) {
        order.push_back("second");
        jobs::spawn_draft_save([&saved] {
            // Long enough that a quit that did not wait would read `saved` as false. The job holds
            // `saved` by reference, so the wait in the quit hook also keeps the job from outliving
            // it.
            std::this_thread::sleep_for(200ms);
            saved = true;
        });
    });
    // Runs after the closing hooks, so a save started by the second window's hook is already known
    // when the wait begins.
    t.app.on_quit([&] {
        order.push_back("quit");
        jobs::wait_for_draft_saves();
        EXPECT_TRUE(saved);
    });

    first.window->close();
    // The repeated close must not run the hook again, so the list still holds a single "first".
    first.window->close();
    EXPECT_EQ(order, std::vector<std::string>{"first"});
    // Quitting closes the second window, which is still open, and its hook runs before the quit
    // hook. The first window has had its turn and adds nothing.
    t.app.quit();
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "quit"}));
    // The window went with the quit, so closing it again leaves the three entries as they are.
    second.window->close();
    EXPECT_EQ(order.size(), 3u);
}

// Answers each pick with the next prepared answer, on a later turn of the loop.
class StubPicker final : public FilePicker {
public:
    std::vector<PickedFiles> answers;
    std::vector<FilePickRequest> asked;
    // Records the request at once but calls `done` from a posted task, so a caller sees no answer
    // until the loop turns. Answers are used up from the front. With none left, the pick yields an
    // empty list of paths, which stands for a cancel.
    void pick(Window& window, const FilePickRequest& request, std::function<void(PickedFiles)> done) override {
        asked.push_back(request);
        PickedFiles answer = answers.empty() ? PickedFiles(Paths{}) : answers.front();
        if (!answers.empty()) answers.erase(answers.begin());
        window.app().executor().post([done = std::move(done), answer = std::move(answer)] { done(answer); });
    }
};

// Finds an element to focus only once a patch brought it, as the native surface does.
class PatchedSurface final : public WindowSurface {
public:
    void patch(Element tree) override { tree_ = std::move(tree); }
    void set_title(const std::string&) override {}
    void show_toast(const Toast&) override {}
    void dismiss_toast(std::uint64_t) override {}
    void show_dialog(std::shared_ptr<const Dialog>) override {}
    void show_menu(std::shared_ptr<const Menu>, const MenuAnchor&) override {}
    void close_menu() override {}
    // Returns false while no element in the last patched tree carries the handle, which leaves the
    // request pending in the window. `given` records successes alone, so its size counts the focus
    // moves that took effect.
    bool focus(std::uint64_t handle) override {
        if (!tracks(tree_, handle)) return false;
        given.push_back(handle);
        return true;
    }
    void close() override {}

    std::vector<std::uint64_t> given;

private:
    // Searches depth first, the element itself before its children. Both the extras and the focus
    // handle can be absent, so each is tested before the id is read.
    static bool tracks(const Element& el, std::uint64_t handle) {
        if (el.extras() && el.extras()->focus && el.extras()->focus->id() == handle) return true;
        return std::ranges::any_of(el.children(), [&](const Element& c) { return tracks(c, handle); });
    }
    Element tree_;
};

// A form opened from a menu entry, that asks for the focus of its field as it opens.
struct MenuForm {
    // Has to stay the first member: the test builds the form as `MenuForm{cx.focus_handle()}`,
    // which fills members in order and leaves `open` false.
    FocusHandle field;
    bool open = false;
    Element render(Window&, Context<MenuForm>&) {
        auto root = div().id("form").child(button("first", "First"));
        // The field is in the tree only while the form is open, so a focus asked for in the update
        // that sets `open` has no element to land on until the next render.
        if (open) root.child(div().id("field").track_focus(field));
        return root;
    }
};

TEST(WindowFocus, AFocusAskedBeforeItsElementShowsOutlivesTheToolkitsOwnMove) {
    test::TestApp t;
    auto form = t.make<MenuForm>([](Context<MenuForm>& cx) { return MenuForm{cx.focus_handle()}; });
    auto window = t.open(form);
    auto surface = std::make_unique<PatchedSurface>();
    // The window takes ownership of the surface below, so the test keeps a reference to read
    // `given` from it.
    auto& shown = *surface;
    window->attach_surface(std::move(surface));
    form.update_in(window.get(), [](MenuForm& f, Context<MenuForm>& cx) {
        f.open = true;
        cx.focus(f.field);
        cx.notify();
    });
    EXPECT_TRUE(window->focus_pending());
    // The closed menu's entry took the focus along: the toolkit hands it to the first control.
    window->focus_changed(std::nullopt, "first", FocusKeys::activation);
    t.run_until_idle();
    EXPECT_EQ(shown.given, std::vector<std::uint64_t>{form.read().field.id()});
    EXPECT_FALSE(window->focus_pending());

    // A focus the user gives another field before the render drops the one asked for.
    const FocusHandle other;
    // Takes the field out of the tree again, so the next focus request has to wait for a render as
    // the first one did.
    form.update_in(window.get(), [](MenuForm& f, Context<MenuForm>& cx) {
        f.open = false;
        cx.notify();
    });
    t.run_until_idle();
    form.update_in(window.get(), [](MenuForm& f, Context<MenuForm>& cx) {
        f.open = true;
        cx.focus(f.field);
    });
    // Unlike the earlier move, this one names a handle and no activation keys, so it counts as the
    // user's choice and cancels the pending request.
    window->focus_changed(other.id());
    form.update_in(window.get(), [](MenuForm&, Context<MenuForm>& cx) { cx.notify(); });
    t.run_until_idle();
    // Still the one entry from the first half: the render brought the field back, but the dropped
    // request was not given to it.
    EXPECT_EQ(shown.given.size(), 1u);
    EXPECT_TRUE(window->is_focused(other));
}

TEST(FilePicking, ChosenPathsReachTheViewAndCancelErrorOrAClosedWindowDoNothing) {
    test::TestApp t;
    auto main_view = t.make<Sheet>([](auto&) { return named("main"); });
    auto main_window = t.open(main_view);
    auto sheet = open_sheet(t.app, main_window->id());
    auto stub = std::make_shared<StubPicker>();
    set_file_picker(t.app, stub);
    const Paths chosen{"/tmp/b.pdf", "/tmp/a.png", "/tmp/c"};
    // One answer for each of the four picks below, in order: chosen paths, a cancel, an error, and
    // paths that arrive after the window has closed.
    stub->answers = {chosen, Paths{}, std::unexpected(std::string("the portal failed")), chosen};
    auto pick = [&] {
        sheet.view.update_in(sheet.window.get(), [](Sheet&, Context<Sheet>& cx) {
            pick_files_then(cx, FilePickRequest{}, [](Sheet& s, Paths paths, auto&) { s.attached = std::move(paths); });
        });
    };

    pick();
    EXPECT_TRUE(sheet.view.read().attached.empty());  // the answer comes later
    t.run_until_idle();
    EXPECT_EQ(sheet.view.read().attached, chosen);
    ASSERT_EQ(stub->asked.size(), 1u);
    EXPECT_TRUE(stub->asked[0].multiple);

    // A marker rather than an empty list, so a cancel or an error that wrongly assigned an empty
    // list would be noticed.
    sheet.view.update([](Sheet& s, auto&) { s.attached = {"kept"}; });
    pick();  // cancelled
    t.run_until_idle();
    pick();  // failed
    t.run_until_idle();
    EXPECT_EQ(sheet.view.read().attached, Paths{"kept"});

    pick();  // answered after the window closed
    // The queued answer holds real paths, so a callback that still ran would replace the marker
    // with them.
    sheet.window->close();
    t.run_until_idle();
    EXPECT_EQ(sheet.view.read().attached, Paths{"kept"});
}

TEST(FilePicking, WithoutAPickerTheAnswerIsAnError) {
    test::TestApp t;
    auto view = t.make<Sheet>([](auto&) { return named("main"); });
    auto window = t.open(view);
    // Optional, to tell an answer that holds an error from no answer at all.
    std::optional<PickedFiles> answer;
    pick_files(*window, {}, [&](PickedFiles picked) { answer = std::move(picked); });
    t.run_until_idle();
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->has_value());
}

TEST(DroppedFiles, ReachTheElementAroundTheTargetThatTakesThem) {
    test::TestApp t;
    auto view = t.make<Sheet>([](auto&) { return named("main"); });
    auto window = t.open(view);
    const Paths files{"/home/u/report.pdf", "/home/u/photo.jpg"};
    // The target has no drop handler of its own. The drop is taken by the "sheet" element around
    // it.
    EXPECT_TRUE(test::drop_files(*window, "attach", files));
    EXPECT_EQ(view.read().attached, files);
    EXPECT_FALSE(test::drop_files(*window, "nowhere", files));
}

}  // namespace
}  // namespace velmor::ui::kit
