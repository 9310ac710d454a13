// The rules pane's model without WebMail: sender entries, auto-reply times and days, rule
// descriptions, where a saved rule goes, the editor's openings and changes, and the checks of
// the editor's save in both languages.
#include "ui/workspace/rules_pane.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "i18n.h"
#include "support/json.h"
#include "support/printers.h"
#include "support/ui/mounted_workspace.h"

namespace velmor::ui::workspace {
namespace {

using dovrel::Action;
using dovrel::Condition;
using dovrel::FilterRule;

// Both names are references to the tables themselves, not copies. The save checks further down
// compare a pointer with &en to tell which language they are in, and that works only because of
// this.
const i18n::PaneTexts& en = i18n::english_pane_texts;
const i18n::PaneTexts& zh = i18n::chinese_pane_texts;

// The reader takes a whole rules state, so the single rule is wrapped in one. A text that cannot
// be read fails the test with that text in the message and gives back an empty rule, which lets
// the remaining cases run.
FilterRule read_rule(std::string_view text) {
    auto state = dovrel::read_rules_records(test::js(R"({"supported":true,"filters":[)" + std::string(text) + "]}"));
    EXPECT_TRUE(state) << text;
    return state ? state->filters.at(0) : FilterRule{};
}

TEST(SenderEntries, AreNormalisedOrRefused) {
    // These 250 letters and the five bytes of "@b.cd" make 255 bytes, one more than an entry may
    // have. The cases with 249 and 248 letters stay within 254 and are taken.
    const std::string local_252(250, 'a');
    struct Case {
        std::string typed;
        std::optional<std::string> entry;
    };
    const std::vector<Case> cases = {
        {"  @@Boss@Example.COM \n", "boss@example.com"},
        {"Example.com", "example.com"},
        {"x.y.example.co", "x.y.example.co"},
        {"first.last+tag!#@sub-1.example.com", "first.last+tag!#@sub-1.example.com"},
        {"Jörg@Bücher.Example", "jörg@bücher.example"},
        {"用户@例子.中国", "用户@例子.中国"},
        {"@@@", std::nullopt},
        {"", std::nullopt},
        {"localhost", std::nullopt},
        {"a@localhost", std::nullopt},
        {"example..com", std::nullopt},
        {".example.com", std::nullopt},
        {"example.com.", std::nullopt},
        {"-bad.example.com", std::nullopt},
        {"bad-.example.com", std::nullopt},
        {"under_score.example.com", std::nullopt},
        {"a@b@example.com", std::nullopt},
        {"@a@b@example.com", std::nullopt},
        {"a,b@example.com", std::nullopt},
        {"a b@example.com", std::nullopt},
        {"a\u00A0b@example.com", std::nullopt},
        {"a\u3000b@example.com", std::nullopt},
        {local_252 + "@b.cd", std::nullopt},  // 255 bytes
        {std::string(249, 'a') + "@b.cd", std::string(249, 'a') + "@b.cd"},  // 254 bytes
        {std::string(248, 'A') + "@B.CD", std::string(248, 'a') + "@b.cd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(normalize_sender_entry(c.typed), c.entry);
    }
}

TEST(SenderEntries, RemovalKeepsTheOrderOfOthers) {
    // Every equal entry goes, not just the first, and case counts: "a.com" is taken out twice
    // while "A.com" stays.
    std::vector<std::string> list = {"a.com", "b.com", "a.com", "A.com"};
    remove_sender_from_list(list, "a.com");
    EXPECT_EQ(list, (std::vector<std::string>{"b.com", "A.com"}));
}

TEST(AutoReplyTimes, AreSentInOneFormOrRefused) {
    struct Case {
        std::string typed;
        std::optional<std::string> sent;
    };
    // An empty result and no result mean different things: an empty input is sent as "no limit",
    // while nullopt refuses the save. The date must exist, so 2028-02-29 passes in its leap year
    // and February 30 does not. One space or a T may stand between date and time; seconds, a
    // second space or trailing words are refused.
    const std::vector<Case> cases = {
        {"2026-11-20 09:00", "2026-11-20T09:00"},
        {"2026-11-20T09:00", "2026-11-20T09:00"},
        {" 2026-11-20 09:00 ", "2026-11-20T09:00"},
        {"2026-11-20", "2026-11-20T00:00"},
        {"2028-02-29 23:59", "2028-02-29T23:59"},
        {"", ""},
        {"  \t", ""},
        {"2026-02-30 10:00", std::nullopt},
        {"2026-11-20 25:00", std::nullopt},
        {"2026-11-20 09:60", std::nullopt},
        {"2026-11-20 09:00:00", std::nullopt},
        {"20.11.2026 09:00", std::nullopt},
        {"2026-11-20  09:00", std::nullopt},
        {"2026-11-20 09:00 x", std::nullopt},
        {"tomorrow", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(parse_auto_reply_time(c.typed), c.sent);
    }
    // Only the first T becomes a space, and the rest of the text is shown as it came.
    EXPECT_EQ(shown_auto_reply_time("2026-11-20T09:00T1"), "2026-11-20 09:00T1");
}

TEST(AutoReplyDays, FallBackToSevenAndStayWithinAMonth) {
    // A number is held between 1 and 30, so 0 gives 1 and 45 gives 30, while a text that is no
    // number gives 7. "-1" counts as no number and gives 7, not 1. The two long values stand on
    // either side of the 32-bit limit: 4294967295 can still be read and is cut to 30, 4294967296
    // cannot and falls back to 7.
    const std::vector<std::pair<std::string, std::uint32_t>> cases = {
        {"", 7},           {"abc", 7}, {"0", 1}, {"45", 30}, {"+5", 5}, {" 5 ", 5}, {"-1", 7}, {"4294967295", 30},
        {"4294967296", 7}, {"5d", 7},  {"+", 7}, {"30", 30}, {"1", 1},
    };
    for (const auto& [typed, days] : cases) EXPECT_EQ(parse_auto_reply_days(typed), days) << typed;
}

TEST(RuleDescriptions, JoinConditionsAndActions) {
    struct Case {
        std::string rule;
        std::string english;
    };
    // Conditions are joined with "or" only when match is exactly "any"; the upper-case "ANY" reads
    // as "and". In the same way the operator "IS" is not known and reads as "contains". A header
    // condition shows the header's own name, a move shows the folder path stored in the rule, and
    // a rule without conditions or actions simply leaves that side of the arrow empty.
    const std::vector<Case> cases = {
        {R"({"name":"n","enabled":true,"match":"all","conditions":[
            {"field":"subject","op":"contains","value":"invoice"},{"field":"size","overKb":500}],
            "actions":[{"type":"markRead"},{"type":"move","mailboxId":"f1","folder":"Old / Path"}]})",
         "Subject contains \u201Cinvoice\u201D and Larger than > 500 KB \u2192 Mark read, Move to Old / Path"},
        {R"({"name":"n","enabled":true,"match":"any","conditions":[
            {"field":"from","op":"is","value":"a@b.c"},{"field":"toCc","op":"domain","value":"b.c"},
            {"field":"subject","op":"domain","value":"x"},{"field":"from","op":"IS","value":""}],
            "actions":[{"type":"forward","to":"me@x.y"},{"type":"flag"},{"type":"discard"},{"type":"stop"}]})",
         "From is \u201Ca@b.c\u201D or To or Cc domain is \u201Cb.c\u201D or Subject domain is \u201Cx\u201D or From "
         "contains \u201C\u201D \u2192 Forward a copy to me@x.y, Star, Delete, Stop processing rules"},
        {R"({"name":"n","enabled":true,"match":"ANY","conditions":[
            {"field":"header","header":"List-Id","op":"contains","value":"news"},{"field":"attachment"}],
            "actions":[]})",
         "List-Id contains \u201Cnews\u201D and Has files \u2192 "},
        {R"({"name":"n","enabled":true,"match":"any","conditions":[],"actions":[{"type":"stop"}]})",
         " \u2192 Stop processing rules"},
    };
    for (const auto& c : cases) EXPECT_EQ(describe_rule(read_rule(c.rule), en), c.english);
    // The labels change with the language, while the typed value and the folder path stay as
    // stored.
    EXPECT_EQ(describe_rule(read_rule(cases[0].rule), zh),
              "主题 包含 \u201Cinvoice\u201D 且 大于 > 500 KB \u2192 标为已读, 移动到 Old / Path");
}

TEST(RuleDescriptions, KindChoicesOfferTheirOperators) {
    std::vector<std::string> choices;
    // Each kind is joined with its operators into one string, so the check covers the order of the
    // choices as well. Size and attachment offer no operator and come out as the bare label.
    for (const auto kind : condition_kinds) {
        std::string choice(condition_kind_label(en, kind));
        for (const auto op : condition_operators(kind)) choice += "|" + std::string(operator_label(en, op));
        choices.push_back(choice);
    }
    EXPECT_EQ(choices,
              (std::vector<std::string>{"From|contains|is|domain is", "To or Cc|contains|is|domain is",
                                        "Subject|contains|is", "Header|contains|is", "Larger than", "Has files"}));
}

TEST(RuleDescriptions, TimeHintNamesTheZoneInBothLanguages) {
    EXPECT_EQ(i18n::auto_reply_time_hint(en, "Europe/Berlin"),
              "Times like 2026-11-20 09:00, in Europe/Berlin; empty for none.");
    EXPECT_EQ(i18n::auto_reply_time_hint(zh, ""), "时间如 2026-11-20 09:00，按  时区；留空表示不限。");
}

TEST(RulesLock, FollowsTheStateAndTheSave) {
    struct Case {
        std::string state;
        bool saving;
        bool locked;
        std::optional<std::string_view> notice;
        std::optional<std::string_view> status;
    };
    // A running save locks the pane without any notice. A read-only state brings a fixed text, and
    // an unsupported one shows the service's own reason. When the auto-reply is both active and
    // upcoming, the status says that it is replying now.
    const std::vector<Case> cases = {
        {R"({"supported":true})", false, false, std::nullopt, std::nullopt},
        {R"({"supported":true})", true, true, std::nullopt, std::nullopt},
        {R"({"supported":true,"readonly":true,"vacationUpcoming":true})", false, true, en.rules_read_only,
         en.starts_at_start_time},
        {R"({"supported":false,"reason":"no sieve","vacationActive":true,"vacationUpcoming":true})", false, true,
         "no sieve", en.replying_now},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        RulesPane pane;
        pane.state = *dovrel::read_rules_records(test::js(c.state));
        pane.saving = c.saving;
        EXPECT_EQ(pane.locked(), c.locked);
        EXPECT_EQ(read_only_notice(*pane.state, en), c.notice);
        EXPECT_EQ(auto_reply_status(*pane.state, en), c.status);
    }
}

// ---- Where Save puts a rule ----

FilterRule named(std::string name, bool enabled = true) {
    // These rules differ only in name and switch, so two of them are equal exactly when both of
    // those agree. The placement cases rest on that equality.
    return FilterRule{std::move(name), enabled, "all", {Condition{Condition::Attachment{}}}, {Action{Action::Flag{}}}};
}

// The suffix makes the switch visible in the compared lists, because a rule that replaces another
// takes over its switch.
std::vector<std::string> names(const std::vector<FilterRule>& list) {
    std::vector<std::string> out;
    for (const auto& rule : list) out.push_back(rule.name + (rule.enabled ? "" : " (off)"));
    return out;
}

TEST(RulePlacement, FindsTheOpenedRuleAgainOrAppends) {
    // Each call edits with an enabled rule called "new". In the results "new (off)" therefore
    // means that it took the place of the disabled B, and a plain "new" that it was appended. A
    // failed ASSERT leaves only this lambda, so the remaining cases still run.
    const FilterRule b = named("B", false);
    const auto check = [](std::string_view label, std::vector<FilterRule> list, RuleEditor::Editing editing,
                          const std::expected<std::vector<std::string>, std::string_view>& want) {
        SCOPED_TRACE(label);
        RuleEditor editor;
        editor.mode = std::move(editing);
        auto placed = place_rule(std::move(list), named("new"), editor, en);
        ASSERT_EQ(placed.has_value(), want.has_value());
        if (placed) EXPECT_EQ(names(*placed), *want);
        else EXPECT_EQ(placed.error(), want.error());
    };
    using Names = std::vector<std::string>;
    check("in its place", {named("A"), b}, {1, b}, Names{"A", "new (off)"});
    // The editor remembers index 1, where A now stands. B is found by comparison at index 2, and A
    // stays untouched.
    check("moved down by a rule inserted before it", {named("X"), named("A"), b}, {1, b}, Names{"X", "A", "new (off)"});
    // Index 1 holds A, so the search settles on the first rule equal to the opened one, at index
    // 0. The twin at index 2 is left as it was.
    check("the first equal rule", {b, named("A"), b}, {1, b}, Names{"new (off)", "A", "B (off)"});
    check("gone: appended as new", {named("A")}, {1, b}, Names{"A", "new"});
    // Without an opened rule there is nothing to compare with. The C that stands at index 1 must
    // not be overwritten, so the rule goes to the end.
    check("opened where no rule stood", {named("A"), named("C")}, {1, std::nullopt}, Names{"A", "C", "new"});
    std::vector<FilterRule> fifty(max_filter_rules, named("x"));
    // The disabled B takes the last of the 50 places. Replacing it leaves the list at 50, so the
    // limit does not apply, whereas appending for a rule that has vanished would make 51 and is
    // refused.
    fifty[49] = b;
    auto fifty_placed = names(fifty);
    fifty_placed[49] = "new (off)";
    check("a full list still takes an edit", fifty, {49, b}, fifty_placed);
    check("a full list refuses a vanished one", std::vector<FilterRule>(max_filter_rules, named("x")), {3, b},
          std::unexpected(en.list_full));
    RuleEditor editor;
    // In New mode no rule is looked for and no switch is taken over, so the rule goes to the end
    // switched off, just as it was passed in.
    editor.mode = RuleEditor::New{};
    EXPECT_EQ(names(*place_rule({named("A")}, named("new", false), editor, en)),
              (std::vector<std::string>{"A", "new (off)"}))
        << "a new rule keeps what it was built with (enabled)";
    EXPECT_EQ(place_rule(std::vector<FilterRule>(50, named("x")), named("new"), editor, zh).error(), "数量已达上限。");
}

// ---- The editor in a workspace ----

class RuleEditorModel : public test::MountedWorkspace {
protected:
    // Only the mailboxes are prepared here. Each test calls open() itself, because the language
    // has to be chosen before the workspace is mounted.
    void SetUp() override {
        server.add_mailboxes({{"inbox", "Inbox", "inbox"},
                              {"drafts", "Drafts", "drafts"},
                              {"sent", "Sent", "sent"},
                              {"work", "Work", ""}});
    }

    void open(const i18n::Texts& language = i18n::english_texts) {
        texts = &language;
        mount();
        // The wait is for all four mailboxes, since the folder choices and the label of a move are
        // taken from this list.
        run_until([&] { return state().folders.list.size() == 4; });
    }

    // The state is put straight into the pane, without a service or a load. The argument must be a
    // complete JSON array of rules.
    void keep_rules(std::string_view filters) {
        act([&](Workspace& w, auto&) {
            w.rules.state = *dovrel::read_rules_records(
                test::js(R"({"supported":true,"version":"v1","filters":)" + std::string(filters) + "}"));
        });
    }

    const RuleEditor& editor() const { return state().rules.editor; }
    void edit(const std::function<void(RuleEditor&)>& change) {
        act([&](Workspace& w, auto&) { change(w.rules.editor); });
    }
    static void type_into(const kit::Entity<kit::TextInput>& input, std::string text) {
        input.update([&](kit::TextInput& in, kit::Context<kit::TextInput>& icx) { in.edited(std::move(text), icx); });
    }
    struct Row {
        ConditionKind kind;
        std::string_view op;
        std::string value;
        std::string header;
        // Comparing two vectors of rows needs this operator. It compares the operator by its text,
        // so an empty one, as a size row has, can be checked too.
        bool operator==(const Row&) const = default;
    };
    // Only the first rows_shown rows are read. The editor has a fixed set of rows, and the hidden
    // ones may still hold text from an earlier edit.
    std::vector<Row> shown_rows() const {
        std::vector<Row> rows;
        for (std::size_t i = 0; i < editor().rows_shown; ++i) {
            const auto& r = editor().rows[i];
            rows.push_back({r.kind, r.op, r.value_input.read().text(), r.header_input.read().text()});
        }
        return rows;
    }
    // Building only reads the editor and hands back either the rule or a message in the given
    // language. A test can therefore build the same editor once for each language. The callback
    // supplies the folder path that is written into a move.
    std::expected<FilterRule, std::string_view> built(const i18n::PaneTexts& texts = en) const {
        return build_rule(editor(), state().folders.list, texts,
                          [&](const model::Folder& f) { return state().folder_path_label(f); });
    }
};

TEST_F(RuleEditorModel, OpensAStoredRuleAsTheEditorKeepsIt) {
    open();
    // The stored rule holds more than the editor can show: six conditions for four rows, two
    // forwards and two moves for one input and one choice, and an operator in the wrong case.
    keep_rules(R"([{"name":" Spaced ","enabled":false,"match":"any","conditions":[
        {"field":"from","op":"IS","value":"a"},{"field":"subject","op":"domain","value":"b"},
        {"field":"size","overKb":2048},{"field":"header","header":"List-Id","op":"is","value":"c"},
        {"field":"attachment"},{"field":"toCc","op":"is","value":"e"}],
        "actions":[{"type":"forward","to":"first@x.y"},{"type":"move","mailboxId":"gone","folder":"G"},
        {"type":"stop"},{"type":"forward","to":"second@x.y"},{"type":"move","mailboxId":"work","folder":"W"},
        {"type":"markRead"}]}])");
    act([&](Workspace& w, auto& cx) { open_rule_editor(w, 0, cx); });

    const auto* editing = std::get_if<RuleEditor::Editing>(&editor().mode);
    ASSERT_TRUE(editing);
    EXPECT_EQ(editing->index, 0u);
    // The copy is the complete stored rule, including the parts the editor does not show. Finding
    // the rule again compares with this copy, so it must not be cut down to what the rows hold.
    EXPECT_EQ(editing->opened, state().rules.state->filters[0]);
    // The unknown "IS" has become "contains", while "domain" on a subject is kept although that
    // kind does not offer it. The size is turned into text, and the attachment and toCc conditions
    // find no row.
    EXPECT_EQ(shown_rows(), (std::vector<Row>{{ConditionKind::From, op_contains, "a", ""},
                                              {ConditionKind::Subject, op_domain, "b", ""},
                                              {ConditionKind::Size, "", "2048", ""},
                                              {ConditionKind::Header, op_is, "c", "List-Id"}}));
    EXPECT_TRUE(editor().match_any);
    EXPECT_TRUE(editor().mark_read && editor().stop);
    EXPECT_FALSE(editor().flag || editor().discard);
    // The first move names a folder that is not in the list, so the choice falls on the second
    // one. Of the two forwards the first is kept.
    EXPECT_EQ(editor().move_folder, "work");
    // The name is shown with its spaces and is trimmed only when the rule is built.
    EXPECT_EQ(editor().name_input.read().text(), " Spaced ");
    EXPECT_EQ(editor().forward_input.read().text(), "first@x.y");

    // Saved back: four conditions, the domain operator as it was, the actions in their fixed order.
    auto rule = built();
    ASSERT_TRUE(rule);
    EXPECT_EQ(rule->name, "Spaced");
    EXPECT_EQ(rule->conditions, (std::vector<Condition>{{Condition::From{"contains", "a"}},
                                                        {Condition::Subject{"domain", "b"}},
                                                        {Condition::Size{2048}},
                                                        {Condition::Header{"List-Id", "is", "c"}}}));
    // The move carries the folder's present label "Work", looked up through its id, and not the
    // "W" that was stored with the rule.
    EXPECT_EQ(
        rule->actions,
        (std::vector<Action>{
            {Action::MarkRead{}}, {Action::Forward{"first@x.y"}}, {Action::Move{"work", "Work"}}, {Action::Stop{}}}));
}

TEST_F(RuleEditorModel, OpeningAgainResetsWhatAnEarlierEditLeft) {
    open();
    keep_rules("[]");
    act([&](Workspace& w, auto& cx) { open_rule_editor(w, std::nullopt, cx); });
    EXPECT_EQ(editor().mode, (RuleEditor::Mode(RuleEditor::New{})));
    EXPECT_EQ(shown_rows(), (std::vector<Row>{{ConditionKind::From, op_contains, "", ""}}));

    // This changes a little of everything the editor holds, including a second row that is hidden
    // again after the next opening, so anything that opening forgets to reset shows up below.
    edit([](RuleEditor& e) {
        e.add_condition_row();
        e.set_condition_kind(1, ConditionKind::Header);
        e.toggle_action(RuleToggle::flag);
        e.toggle_move_folder("work");
        e.set_match_any(true);
    });
    type_into(editor().rows[1].value_input, "typed");
    type_into(editor().rows[1].header_input, "X-Typed");
    type_into(editor().name_input, "name");
    act([&](Workspace& w, auto& cx) { close_rule_editor(w, cx); });
    EXPECT_FALSE(editor().is_open());
    EXPECT_EQ(editor().rows[1].value_input.read().text(), "typed") << "cancelling keeps the rows";

    // An index with no rule behind it opens empty, in Editing mode.
    act([&](Workspace& w, auto& cx) { open_rule_editor(w, 7, cx); });
    EXPECT_EQ(editor().mode, (RuleEditor::Mode(RuleEditor::Editing{7, std::nullopt})));
    EXPECT_EQ(editor().rows_shown, 1u);
    // All rows are checked, not just the one shown. A leftover in a hidden row would appear as
    // soon as the user adds a row.
    for (const auto& row : editor().rows) {
        EXPECT_EQ(row.kind, ConditionKind::From);
        EXPECT_EQ(row.op, op_contains);
        EXPECT_EQ(row.value_input.read().text(), "");
        EXPECT_EQ(row.header_input.read().text(), "");
    }
    EXPECT_FALSE(editor().match_any || editor().flag || editor().move_folder);
    EXPECT_EQ(editor().name_input.read().text(), "");
}

TEST_F(RuleEditorModel, RowChoicesKeepTheOperatorsTheKindOffers) {
    open();
    // Changing the kind keeps the operator if the new kind offers it and otherwise falls back to
    // "contains". Domain is therefore lost on the way to Subject, while "is" survives the change
    // from From to Header below.
    edit([](RuleEditor& e) {
        e.set_condition_op(0, op_domain);
        e.set_condition_kind(0, ConditionKind::Subject);
    });
    EXPECT_EQ(editor().rows[0].op, op_contains) << "Subject offers no domain";
    edit([](RuleEditor& e) {
        e.set_condition_kind(0, ConditionKind::From);
        e.set_condition_op(0, op_is);
        e.set_condition_kind(0, ConditionKind::Header);
    });
    EXPECT_EQ(editor().rows[0].op, op_is);
    type_into(editor().rows[0].value_input, "12");
    // Size has no operators, so the operator becomes empty, but the typed text stays and now reads
    // as the size.
    edit([](RuleEditor& e) { e.set_condition_kind(0, ConditionKind::Size); });
    EXPECT_EQ(editor().rows[0].op, "");
    EXPECT_EQ(editor().rows[0].value_input.read().text(), "12");
    // Row 9 does not exist, so that call changes nothing. Five additions to one shown row stop at
    // condition_row_count instead of running past the fixed rows.
    edit([](RuleEditor& e) {
        e.set_condition_kind(0, ConditionKind::ToCc);
        e.set_condition_op(0, "IS");
        e.set_condition_kind(9, ConditionKind::Size);
        for (int i = 0; i < 5; ++i) e.add_condition_row();
        e.toggle_move_folder("work");
        e.toggle_move_folder("work");
    });
    EXPECT_EQ(editor().rows[0].op, op_contains) << "only the fixed operators are taken";
    EXPECT_EQ(editor().rows_shown, condition_row_count);
    EXPECT_FALSE(editor().move_folder) << "the chosen folder again clears the choice";

    std::vector<std::string> offered;
    // Of the four mailboxes only the inbox and the folder without a role are offered; drafts and
    // sent are left out.
    for (const auto* folder : rule_folder_choices(state().folders.list)) offered.push_back(folder->id);
    EXPECT_EQ(offered, (std::vector<std::string>{"inbox", "work"}));
}

// One check of the editor's save: the rows shown, the typed texts and toggles, and either the
// message (English, Chinese) or the conditions and actions built.
struct SaveCase {
    std::string label;
    std::vector<std::tuple<ConditionKind, std::string, std::string>> rows;  // kind, value, header
    std::string forward;
    // The cases list the toggles in mixed order, since the built actions must follow the editor's
    // fixed order and not the order of clicking.
    std::vector<RuleToggle> toggles;
    // This is a folder id, and it need not be in the list: one case uses an id that no folder has.
    std::optional<std::string> move;
    // When this is empty the rule must be built. When it is set, the two lists below are not
    // looked at, and their defaults let such cases leave them out.
    std::optional<std::pair<std::string_view, std::string_view>> refused;
    std::vector<Condition> conditions = {};
    std::vector<Action> actions = {};
};

TEST_F(RuleEditorModel, SaveChecksTheEditorInBothLanguages) {
    using K = ConditionKind;
    const auto size_refused = std::pair<std::string_view, std::string_view>(
        "The size is a whole number of KB, 1 or more.", "大小请填写 1 以上的整数（KB）。");
    const std::vector<Action> flag = {{Action::Flag{}}};
    // Rows are checked from the top and before the actions, and the first failure decides the
    // message. A text row without a value is dropped, even a header row without a name, but an
    // empty size row is refused. Sizes go up to 18446744073709551615, the largest 64-bit value,
    // and the next longer number is refused. Stop does not count as an action of its own, and a
    // move to a vanished folder keeps its id with an empty path.
    const std::vector<SaveCase> cases = {
        {"empty rows are dropped",
         {{K::From, " a@b ", ""}, {K::Subject, "  ", ""}, {K::ToCc, "", ""}, {K::Header, "", ""}},
         "",
         {RuleToggle::flag},
         {},
         {},
         {{Condition::From{"contains", "a@b"}}},
         flag},
        {"a plus sign before the size",
         {{K::Size, "+12", ""}},
         "",
         {RuleToggle::flag},
         {},
         {},
         {{Condition::Size{12}}},
         flag},
        {"the largest size",
         {{K::Size, "18446744073709551615", ""}},
         "",
         {RuleToggle::flag},
         {},
         {},
         {{Condition::Size{18446744073709551615ull}}},
         flag},
        {"zero", {{K::Size, "0", ""}}, "", {RuleToggle::flag}, {}, size_refused},
        {"a lone sign", {{K::Size, "+", ""}}, "", {RuleToggle::flag}, {}, size_refused},
        {"negative", {{K::Size, "-5", ""}}, "", {RuleToggle::flag}, {}, size_refused},
        {"a unit", {{K::Size, "5KB", ""}}, "", {RuleToggle::flag}, {}, size_refused},
        {"a fraction", {{K::Size, "1.5", ""}}, "", {RuleToggle::flag}, {}, size_refused},
        {"21 digits", {{K::Size, "100000000000000000000", ""}}, "", {RuleToggle::flag}, {}, size_refused},
        {"an empty size row is refused, not dropped",
         {{K::From, "a", ""}, {K::Size, "", ""}},
         "",
         {RuleToggle::flag},
         {},
         size_refused},
        {"the first failing row decides",
         {{K::Header, "v", ""}, {K::Size, "x", ""}},
         "",
         {},
         {},
         std::pair<std::string_view, std::string_view>("Name the header.", "请填写邮件头名称。")},
        {"has files alone",
         {{K::Attachment, "", ""}},
         "",
         {RuleToggle::flag},
         {},
         {},
         {{Condition::Attachment{}}},
         flag},
        {"a header row without a value is dropped",
         {{K::Header, "", ""}, {K::From, "x", ""}},
         "",
         {RuleToggle::flag},
         {},
         {},
         {{Condition::From{"contains", "x"}}},
         flag},
        {"a header row",
         {{K::Header, " news ", " List-Id "}},
         "",
         {RuleToggle::flag},
         {},
         {},
         {{Condition::Header{"List-Id", "contains", "news"}}},
         flag},
        {"no condition",
         {{K::From, " ", ""}},
         "a@b",
         {},
         {},
         std::pair<std::string_view, std::string_view>("Add at least one condition.", "请至少填写一个条件。")},
        {"a forwarding address needs an @",
         {{K::From, "x", ""}},
         "nobody",
         {},
         {},
         std::pair<std::string_view, std::string_view>("The forwarding address is not valid.", "转发地址无效。")},
        {"a word ending in @ forwards",
         {{K::From, "x", ""}},
         " word@ ",
         {},
         {},
         {},
         {{Condition::From{"contains", "x"}}},
         {{Action::Forward{"word@"}}}},
        {"spaces forward nothing",
         {{K::From, "x", ""}},
         "   ",
         {},
         {},
         std::pair<std::string_view, std::string_view>("Choose at least one thing to do.", "请至少选择一个动作。")},
        {"stop alone",
         {{K::From, "x", ""}},
         "",
         {RuleToggle::stop},
         {},
         std::pair<std::string_view, std::string_view>("Choose at least one thing to do.", "请至少选择一个动作。")},
        {"stop with mark read",
         {{K::From, "x", ""}},
         "",
         {RuleToggle::stop, RuleToggle::mark_read},
         {},
         {},
         {{Condition::From{"contains", "x"}}},
         {{Action::MarkRead{}}, {Action::Stop{}}}},
        {"every action in its order",
         {{K::From, "x", ""}},
         "f@x",
         {RuleToggle::stop, RuleToggle::discard, RuleToggle::flag, RuleToggle::mark_read},
         "work",
         {},
         {{Condition::From{"contains", "x"}}},
         {{Action::MarkRead{}},
          {Action::Flag{}},
          {Action::Forward{"f@x"}},
          {Action::Move{"work", "Work"}},
          {Action::Discard{}},
          {Action::Stop{}}}},
        {"a folder that is gone",
         {{K::From, "x", ""}},
         "",
         {},
         "vanished",
         {},
         {{Condition::From{"contains", "x"}}},
         {{Action::Move{"vanished", ""}}}},
    };
    open();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Opening a new rule resets the editor, so no case sees the rows, texts or toggles of the
        // one before it. The toggles all start switched off, and one call switches each on.
        act([&](Workspace& w, auto& cx) { open_rule_editor(w, std::nullopt, cx); });
        for (std::size_t i = 0; i < c.rows.size(); ++i) {
            const auto& [kind, value, header] = c.rows[i];
            // The kind is copied into the lambda by name because not every compiler lets a
            // structured binding be captured through the plain reference default. Opening already
            // shows one row, so a row is added only from the second on.
            edit([&, kind = kind](RuleEditor& e) {
                if (i > 0) e.add_condition_row();
                e.set_condition_kind(i, kind);
            });
            type_into(editor().rows[i].value_input, value);
            type_into(editor().rows[i].header_input, header);
        }
        type_into(editor().forward_input, c.forward);
        edit([&](RuleEditor& e) {
            for (auto toggle : c.toggles) e.toggle_action(toggle);
            if (c.move) e.toggle_move_folder(*c.move);
        });
        for (const auto* texts : {&en, &zh}) {
            auto rule = built(*texts);
            if (c.refused) {
                ASSERT_FALSE(rule);
                EXPECT_EQ(rule.error(), texts == &en ? c.refused->first : c.refused->second);
                continue;
            }
            // The message is evaluated only when the check fails. That matters because error() may
            // not be called on a result that holds a rule.
            ASSERT_TRUE(rule) << rule.error();
            EXPECT_EQ(rule->conditions, c.conditions);
            EXPECT_EQ(rule->actions, c.actions);
            // The name input stays empty in every case, so the fallback name appears, and it
            // follows the language passed to the build.
            EXPECT_EQ(rule->name, texts == &en ? "Untitled rule" : "未命名规则");
            EXPECT_TRUE(rule->enabled);
            EXPECT_EQ(rule->match, "all");
        }
    }
}

TEST_F(RuleEditorModel, ARefusedSaveShowsItsMessageInTheInterfaceLanguage) {
    open(i18n::chinese_texts);
    act([&](Workspace& w, auto& cx) {
        // The editor is still closed at this point, so the save must return without a notice. The
        // second call, with an empty size row, is the one that gets refused.
        save_rule(w, cx);
        EXPECT_FALSE(w.rules.notice) << "a closed editor saves nothing";
        open_rule_editor(w, std::nullopt, cx);
        w.rules.editor.set_condition_kind(0, ConditionKind::Size);
        save_rule(w, cx);
    });
    EXPECT_EQ(state().rules.notice, "大小请填写 1 以上的整数（KB）。");
    EXPECT_TRUE(editor().is_open());
    EXPECT_EQ(editor().rows[0].kind, ConditionKind::Size) << "the editor keeps its state";
    // Closing the editor also takes away the notice, which would otherwise go on speaking of a row
    // that is no longer shown.
    act([&](Workspace& w, auto& cx) { close_rule_editor(w, cx); });
    EXPECT_FALSE(state().rules.notice);
}

}  // namespace
}  // namespace velmor::ui::workspace
