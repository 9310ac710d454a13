// The rules records, their conditions and actions, and the rules calls against the fake
// WebMail service.
#include "dovrel/rules.h"

#include <gtest/gtest.h>

#include "platform/json.h"
#include "support/fake_webmail.h"
#include "support/json.h"
#include "support/printers.h"

namespace velmor::dovrel {
namespace {

using test::Answer;
using test::FakeWebmail;
using test::js;

// The largest value "overKb" may hold, 18446744073709551615. The condition cases use it as the
// last number that still reads; one more, 18446744073709551616, must fail.
constexpr std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();

// Each member not named keeps its default, so a case compared with this also proves that nothing
// else in the state was filled in. Each call returns a fresh record that `with` may change.
RulesState minimal() { return RulesState{.supported = true}; }

// Works on its own copy and returns it, so the record passed in stays as it was. `change` has to
// take its parameter by reference: a lambda taking it by value would edit a second copy and the
// edits would be lost. What it returns is ignored.
template <class T>
T with(T record, auto change) {
    change(record);
    return record;
}

// A rule fixture whose members can be left out one at a time.
std::string rule_without(std::string_view key) {
    // The values are raw JSON text, which is why the strings carry their own quotes. With nothing
    // left out they must read as the `rule` of ReadsStatesStrictly, so the two have to be changed
    // together.
    std::vector<std::pair<std::string_view, std::string_view>> members = {
        {"name", R"("r")"},
        {"enabled", "true"},
        {"match", R"("all")"},
        {"conditions", R"([{"field":"attachment"}])"},
        {"actions", R"([{"type":"stop"}])"},
    };
    std::string out = "{";
    for (const auto& [name, value] : members) {
        if (name == key) continue;
        // `out` starts as "{", of size 1, so a comma goes in only once a member has been written.
        // Leaving out "name" makes "enabled" the first member, and it still gets no comma before
        // it.
        if (out.size() > 1) out += ",";
        out += "\"" + std::string(name) + "\":" + std::string(value);
    }
    return out + "}";
}

// The reader's result for a fixture: `want`, or a failed read when nothing is wanted.
template <class T, class Reader>
void expect_read(Reader read, std::string_view text, const std::optional<T>& want) {
    // Names the fixture in each failure message; the callers run this in loops, where the line
    // number alone would not tell which case failed.
    SCOPED_TRACE(text);
    auto got = read(js(text));
    if (!want) {
        EXPECT_FALSE(got);
        return;
    }
    // The assertion has to come before the dereference below. It returns from this helper only, so
    // a case that fails to read is reported and the caller's loop goes on to the next one.
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(*got, *want);
}

TEST(RulesRecords, ReadsStatesStrictly) {
    // The one rule that the object form, the array form and the repeated "filters" key must all
    // produce. Its single condition and single action have no members of their own, which keeps
    // the fixtures short.
    FilterRule rule{"r", true, "all", {Condition{Condition::Attachment{}}}, {Action{Action::Stop{}}}};
    struct Case {
        // An owning string, because the cases added after the table are put together at run time
        // and would leave a view dangling.
        std::string text;
        std::optional<RulesState> want;  // nothing: the read fails
    };
    // Many refused texts sit next to an accepted neighbour, so that a failure points at one rule.
    // For "days", 4294967295 reads and 4294967296 does not; 7.0 and 7e0 are refused although their
    // value is whole, because the number has to be written as an integer.
    std::vector<Case> cases = {
        {R"({"supported":true})", minimal()},
        {R"({"supported":false,"reason":"no sieve","status":"s","readonly":true,"version":"v9",
             "timeZone":"Europe/Berlin","vacationActive":true,"vacationUpcoming":true})",
         RulesState{.supported = false,
                    .reason = "no sieve",
                    .status = "s",
                    .readonly = true,
                    .version = "v9",
                    .time_zone = "Europe/Berlin",
                    .vacation_active = true,
                    .vacation_upcoming = true}},
        {"{}", std::nullopt},
        {R"({"supported":null})", std::nullopt},
        {R"({"supported":"true"})", std::nullopt},
        {R"({"Supported":true})", std::nullopt},
        {"null", std::nullopt},
        {R"("supported")", std::nullopt},
        {"[]", std::nullopt},
        // Null reads as absent only where a field is optional.
        {R"({"supported":true,"reason":null,"vacation":null,"folders":null})", minimal()},
        {R"({"supported":true,"senders":null})", std::nullopt},
        {R"({"supported":true,"filters":null})", std::nullopt},
        {R"({"supported":true,"status":null})", std::nullopt},
        {R"({"supported":true,"version":5})", std::nullopt},
        {R"({"supported":true,"readonly":1})", std::nullopt},
        {R"({"supported":true,"folders":[]})", with(minimal(), [](auto& s) { s.folders.emplace(); })},
        // Unknown keys, and keys in other case, are skipped unexamined.
        {R"({"supported":true,"Version":5,"extra":[1,{"a":null}],"FILTERS":null})", minimal()},
        // The parser keeps the later of two members.
        {R"({"supported":true,"filters":null,"filters":[]})", minimal()},
        {R"({"supported":true,"filters":[{"name":"old","enabled":true,"match":"any","conditions":[],"actions":[]}],
             "filters":[{"name":"r","enabled":true,"match":"all","conditions":[{"field":"attachment"}],
                         "actions":[{"type":"stop"}]}]})",
         with(minimal(), [&](auto& s) { s.filters = {rule}; })},
        // Vacation: "enabled" required, "days" 7 when missing, 0 to 2^32-1 as an integer.
        {R"({"supported":true,"vacation":{"subject":"Away"}})", std::nullopt},
        {R"({"supported":true,"vacation":{"enabled":true}})",
         with(minimal(), [](auto& s) { s.vacation = Vacation{.enabled = true}; })},
        {R"({"supported":true,"vacation":{"enabled":false,"days":0}})",
         with(minimal(), [](auto& s) { s.vacation = Vacation{.days = 0}; })},
        {R"({"supported":true,"vacation":{"enabled":false,"days":4294967295}})",
         with(minimal(), [](auto& s) { s.vacation = Vacation{.days = 4294967295u}; })},
        {R"({"supported":true,"vacation":{"enabled":false,"days":4294967296}})", std::nullopt},
        {R"({"supported":true,"vacation":{"enabled":false,"days":-1}})", std::nullopt},
        {R"({"supported":true,"vacation":{"enabled":false,"days":1.5}})", std::nullopt},
        {R"({"supported":true,"vacation":{"enabled":false,"days":7.0}})", std::nullopt},
        {R"({"supported":true,"vacation":{"enabled":false,"days":7e0}})", std::nullopt},
        {R"({"supported":true,"vacation":{"enabled":false,"days":"7"}})", std::nullopt},
        {R"({"supported":true,"vacation":{"enabled":true,"subject":"S","textBody":"T","htmlBody":"<p>T</p>",
             "fromLocal":"2026-07-01T08:00","toLocal":"","days":3}})",
         with(minimal(),
              [](auto& s) { s.vacation = Vacation{true, "S", "T", "<p>T</p>", "2026-07-01T08:00", "", 3}; })},
        // Senders: "blockAction" "junk" when missing, any other text kept.
        {R"({"supported":true,"senders":{}})", minimal()},
        {R"({"supported":true,"senders":{"blocked":["a@x"],"blockAction":"discard","allowed":["y.org"]}})",
         with(minimal(),
              [](auto& s) {
                  s.senders = Senders{{"a@x"}, "discard", {"y.org"}};
              })},
        {R"({"supported":true,"senders":{"blockAction":"Bounce"}})",
         with(minimal(), [](auto& s) { s.senders.block_action = "Bounce"; })},
        {R"({"supported":true,"senders":{"blocked":["a",null]}})", std::nullopt},
        {R"({"supported":true,"senders":{"blocked":"a"}})", std::nullopt},
        // One bad condition or action anywhere refuses the whole state.
        {R"({"supported":true,"filters":[{"name":"r","enabled":true,"match":"all",
             "conditions":[{"field":"attachment"},{"field":"size","overKb":-1}],"actions":[]}]})",
         std::nullopt},
        {R"({"supported":true,"filters":[{"name":"r","enabled":true,"match":"all","conditions":[],
             "actions":[{"type":"stop"},{"type":"Stop"}]}]})",
         std::nullopt},
        // Folders: "role" optional, "id" and "path" required.
        {R"({"supported":true,"folders":[{"id":"f1","path":"Inbox","role":"inbox"},{"id":"f2","path":"A/B"},
             {"id":"f3","path":"C","role":null}]})",
         with(minimal(),
              [](auto& s) {
                  // The empty braces give an empty optional, the same as std::nullopt: a role that
                  // is null and a role that is missing read alike.
                  s.folders = {{"f1", "Inbox", "inbox"}, {"f2", "A/B", std::nullopt}, {"f3", "C", {}}};
              })},
        {R"({"supported":true,"folders":[{"path":"Inbox"}]})", std::nullopt},
        {R"({"supported":true,"folders":[{"id":"f1"}]})", std::nullopt},
        {R"({"supported":true,"folders":[{"id":"f1","path":"P","role":3}]})", std::nullopt},
        // Array forms: the fields in declared order, missing ones defaulted, no extra ones.
        {"[true]", minimal()},
        {R"([true,null,"st",false,"v2"])", with(minimal(),
                                                [](auto& s) {
                                                    // The positions are supported, reason, status,
                                                    // readonly, version. The null reason and the false
                                                    // readonly equal the defaults, so only these two
                                                    // members differ from the minimal state. The members
                                                    // after the fifth are missing and defaulted.
                                                    s.status = "st";
                                                    s.version = "v2";
                                                })},
        {R"([true,null,"","false"])", std::nullopt},
        {R"([true,null,"",false,"","",null,false,false,{},[],null,null])", std::nullopt},
        {R"([true,null,"",false,"","",[true,"S"],false,false,[["a"],"discard"],
             [["r",true,"all",[["attachment"]],[["stop"]]]],[["f1","Inbox"]]])",
         with(minimal(),
              [&](auto& s) {
                  // This array fills all twelve positions of the state, while the case before it
                  // has thirteen and is refused. The nested records are arrays too: [true,"S"]
                  // sets the first two vacation fields and leaves the rest, "days" included, at
                  // their defaults.
                  s.vacation = Vacation{.enabled = true, .subject = "S"};
                  s.senders = Senders{{"a"}, "discard", {}};
                  s.filters = {rule};
                  // Only id and path are given; the role is last and optional, so a folder array
                  // may stop after two elements.
                  s.folders = {{"f1", "Inbox", std::nullopt}};
              })},
        {R"({"supported":true,"vacation":[]})", std::nullopt},
        {R"({"supported":true,"senders":[[],"junk",[],"extra"]})", std::nullopt},
    };
    // Drops one required member at a time. The other four stay valid, so the missing one is the
    // only possible cause of the refusal.
    for (const char* key : {"name", "enabled", "match", "conditions", "actions"})
        cases.push_back({R"({"supported":true,"filters":[)" + rule_without(key) + "]}", std::nullopt});
    // No member has an empty name, so nothing is left out here. This complete rule has to read;
    // without it the five cases above could pass merely because the fixture itself was broken.
    cases.push_back({R"({"supported":true,"filters":[)" + rule_without("") + "]}",
                     with(minimal(), [&](auto& s) { s.filters = {rule}; })});

    for (const auto& c : cases) expect_read(read_rules_records, c.text, c.want);
}

TEST(RulesRecords, MinimalStateHasTheDefaults) {
    auto read = read_rules_records(js(R"({"supported":true})"));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->senders, default_senders());
    // Pins the literal values as well. The comparison above would still hold if the reader and
    // default_senders() both moved to the same wrong value.
    EXPECT_EQ(default_senders(), (Senders{{}, "junk", {}}));
    // A missing list is an empty optional, which is not the same as the list present but empty
    // that "folders":[] gives.
    EXPECT_FALSE(read->folders);
    EXPECT_FALSE(read->vacation);
    EXPECT_TRUE(read->version.empty());
}

// The "field" member selects the variant wherever it stands in the object, and then only that
// variant's own members are read. Hence a stray "overKb" on a "from" condition does no harm, while
// in the array form, where position decides, an extra element is refused.
TEST(RulesRecords, ReadsConditionsByTheirTag) {
    using C = Condition;
    struct Case {
        std::string_view text;
        std::optional<Condition> want;
    };
    // The tag is matched by exact case, so "From" is refused, but the text of "op" is not checked
    // against a list: "whatever" is kept as it is.
    const Case cases[] = {
        {R"({"op":"contains","value":"news","field":"from"})", C{C::From{"contains", "news"}}},
        {R"({"field":"from","op":"is","value":"a","overKb":5})", C{C::From{"is", "a"}}},
        {R"({"field":"toCc","op":"domain","value":"x.org"})", C{C::ToCc{"domain", "x.org"}}},
        {R"({"field":"subject","op":"whatever","value":""})", C{C::Subject{"whatever", ""}}},
        {R"({"field":"header","header":"List-Id","op":"is","value":"x"})", C{C::Header{"List-Id", "is", "x"}}},
        {R"({"field":"size","overKb":0})", C{C::Size{0}}},
        {R"({"field":"size","overKb":18446744073709551615})", C{C::Size{u64_max}}},
        {R"({"field":"attachment","op":"contains","value":""})", C{C::Attachment{}}},
        {R"(["from","is","a"])", C{C::From{"is", "a"}}},
        {R"(["size",10])", C{C::Size{10}}},
        {R"(["attachment"])", C{C::Attachment{}}},
        {R"({"field":"From","op":"is","value":"a"})", std::nullopt},
        {R"({"field":3})", std::nullopt},
        {R"({"field":null,"op":"is","value":"a"})", std::nullopt},
        {R"({"op":"is","value":"a"})", std::nullopt},
        {R"({"field":"header","op":"is","value":"x"})", std::nullopt},
        {R"({"field":"from","op":"is"})", std::nullopt},
        {R"({"field":"from","op":null,"value":"a"})", std::nullopt},
        {R"({"field":"subject","op":"is","value":5})", std::nullopt},
        {R"({"field":"size","overKb":1.5})", std::nullopt},
        {R"({"field":"size","overKb":10.0})", std::nullopt},
        {R"({"field":"size","overKb":-1})", std::nullopt},
        {R"({"field":"size","overKb":"10"})", std::nullopt},
        {R"({"field":"size","overKb":18446744073709551616})", std::nullopt},
        {R"({"field":"size"})", std::nullopt},
        {R"(["from","is"])", std::nullopt},
        {R"(["from","is","a","b"])", std::nullopt},
        {R"(["attachment",true])", std::nullopt},
        {"[]", std::nullopt},
        {"[3]", std::nullopt},
        {R"("from")", std::nullopt},
    };
    for (const auto& c : cases) expect_read(read_condition, c.text, c.want);
    // The table checks only that a read fails, so the messages are pinned here. The tag is taken
    // off first; "List-Id" then fills the header name, and "op" is the first field left without a
    // value.
    EXPECT_EQ(read_condition(js(R"(["header","List-Id"])")).error().message, "missing field `op`");
    // The text has five elements, but the tag is not counted. That leaves 4 against the 3 the
    // variant holds: header, op and value.
    EXPECT_EQ(read_condition(js(R"(["header","a","b","c","d"])")).error().message,
              "invalid length 4, expected struct variant Condition::Header with 3 elements");
}

// Actions carry their tag in "type", so {"field":"stop"} is refused even though "stop" is a known
// action. Members foreign to the variant are not examined: "flag" accepts "to":7 and "move"
// accepts "to":null, while "forward" needs "to" as text.
TEST(RulesRecords, ReadsActionsByTheirTag) {
    using A = Action;
    struct Case {
        std::string_view text;
        std::optional<Action> want;
    };
    const Case cases[] = {
        {R"({"type":"markRead"})", A{A::MarkRead{}}},
        {R"({"type":"flag","to":7})", A{A::Flag{}}},
        {R"({"to":"a@x","type":"forward"})", A{A::Forward{"a@x"}}},
        {R"({"type":"move","mailboxId":"m1","folder":"A/B","to":null})", A{A::Move{"m1", "A/B"}}},
        {R"({"type":"discard"})", A{A::Discard{}}},
        {R"({"type":"stop"})", A{A::Stop{}}},
        {R"(["forward","x"])", A{A::Forward{"x"}}},
        {R"(["move","m1","F"])", A{A::Move{"m1", "F"}}},
        {R"(["stop"])", A{A::Stop{}}},
        {R"({"type":"move","mailboxId":"m1"})", std::nullopt},
        {R"({"type":"forward","to":null})", std::nullopt},
        {R"({"type":"forward"})", std::nullopt},
        {R"({"type":"Stop"})", std::nullopt},
        {R"({"type":"archive"})", std::nullopt},
        {R"({"field":"stop"})", std::nullopt},
        {R"(["stop",true])", std::nullopt},
        {R"(["move","m1"])", std::nullopt},
        {R"([5])", std::nullopt},
        {"true", std::nullopt},
    };
    for (const auto& c : cases) expect_read(read_action, c.text, c.want);
}

// Compares the serialized text and not parsed values, because two objects with the same members in
// another order could compare equal and hide a changed key order.
TEST(RulesRecords, WritersKeepTheirKeyOrder) {
    using C = Condition;
    using A = Action;
    // Varies only the day count, which the writer limits to 1 through 30: 0 is written as 1, and
    // 31 and 4294967295 as 30. The reader applies no such limit and keeps 0 and 4294967295, so a
    // record can change when it is written.
    auto vacation_days = [](std::uint32_t days) { return Vacation{.days = days}; };
    // The sender lists are written as they stand, neither sorted nor with duplicates removed: b@x,
    // a@x, b@x comes out in that order with both copies.
    const std::pair<boost::json::object, std::string_view> cases[] = {
        {default_senders().to_json(), R"({"blocked":[],"blockAction":"junk","allowed":[]})"},
        {Senders{{"b@x", "a@x", "b@x"}, "discard", {"z.org"}}.to_json(),
         R"({"blocked":["b@x","a@x","b@x"],"blockAction":"discard","allowed":["z.org"]})"},
        {Vacation{true, "S", "T\n", "<p>\"</p>", "2026-07-01T08:00", "", 7}.to_json(),
         R"({"enabled":true,"subject":"S","textBody":"T\n","htmlBody":"<p>\"</p>","fromLocal":"2026-07-01T08:00",)"
         R"("toLocal":"","days":7})"},
        {vacation_days(0).to_json(), R"({"enabled":false,"subject":"","textBody":"","htmlBody":"","fromLocal":"",)"
                                     R"("toLocal":"","days":1})"},
        {vacation_days(31).to_json(), R"({"enabled":false,"subject":"","textBody":"","htmlBody":"","fromLocal":"",)"
                                      R"("toLocal":"","days":30})"},
        {vacation_days(30).to_json(), R"({"enabled":false,"subject":"","textBody":"","htmlBody":"","fromLocal":"",)"
                                      R"("toLocal":"","days":30})"},
        {vacation_days(4294967295u).to_json(),
         R"({"enabled":false,"subject":"","textBody":"","htmlBody":"","fromLocal":"","toLocal":"","days":30})"},
        {C{C::From{"contains", "news"}}.to_json(), R"({"field":"from","op":"contains","value":"news"})"},
        {C{C::ToCc{"is", "a"}}.to_json(), R"({"field":"toCc","op":"is","value":"a"})"},
        {C{C::Subject{"is", ""}}.to_json(), R"({"field":"subject","op":"is","value":""})"},
        {C{C::Header{"List-Id", "is", "x"}}.to_json(),
         R"({"field":"header","header":"List-Id","op":"is","value":"x"})"},
        {C{C::Size{10}}.to_json(), R"({"field":"size","overKb":10})"},
        {C{C::Size{u64_max}}.to_json(), R"({"field":"size","overKb":18446744073709551615})"},
        {C{C::Attachment{}}.to_json(), R"({"field":"attachment"})"},
        {A{A::MarkRead{}}.to_json(), R"({"type":"markRead"})"},
        {A{A::Flag{}}.to_json(), R"({"type":"flag"})"},
        {A{A::Forward{"a@x"}}.to_json(), R"({"type":"forward","to":"a@x"})"},
        {A{A::Move{"m1", "A/B"}}.to_json(), R"({"type":"move","mailboxId":"m1","folder":"A/B"})"},
        {A{A::Discard{}}.to_json(), R"({"type":"discard"})"},
        {A{A::Stop{}}.to_json(), R"({"type":"stop"})"},
        {FilterRule{"N", false, "any", {C{C::Size{1}}, C{C::From{"is", "a"}}}, {A{A::Flag{}}, A{A::Stop{}}}}.to_json(),
         R"({"name":"N","enabled":false,"match":"any","conditions":[{"field":"size","overKb":1},)"
         R"({"field":"from","op":"is","value":"a"}],"actions":[{"type":"flag"},{"type":"stop"}]})"},
        {FilterRule{}.to_json(), R"({"name":"","enabled":false,"match":"","conditions":[],"actions":[]})"},
    };
    for (const auto& [written, want] : cases) EXPECT_EQ(json::write(written), want);
}

TEST(RulesRecords, ReadingWhatWasWrittenGivesItBack) {
    using C = Condition;
    using A = Action;
    // The first rule holds every condition and action variant, with texts that need escaping or
    // lie outside ASCII. The second has empty lists and a "match" that is neither "all" nor "any",
    // which must come back unchanged too.
    const std::vector<FilterRule> rules = {
        {"Every kind",
         true,
         "all",
         {C{C::From{"domain", "x.org"}}, C{C::ToCc{"contains", "é"}}, C{C::Subject{"is", "\"quoted\"\n"}},
          C{C::Header{"List-Id", "contains", "<l.x>"}}, C{C::Size{u64_max}}, C{C::Attachment{}}},
         {A{A::MarkRead{}}, A{A::Flag{}}, A{A::Forward{"f@x"}}, A{A::Move{"m1", "Archive/2026"}}, A{A::Discard{}},
          A{A::Stop{}}}},
        {"", false, "other", {}, {}},
    };
    // The day counts must stay within 1 to 30. The writer would change any other, and the
    // comparison with the original would then fail. The first entry uses the default of 7.
    const Vacation vacations[] = {
        {},
        {true, "Away", "Back soon", "<b>Back</b>", "2026-07-01T08:00", "2026-07-14T18:30", 1},
        {false, "", "", "", "", "", 30},
    };
    // a@x and A@X differ only in case and both have to survive, so neither writing nor reading may
    // fold or merge entries.
    const Senders senders[] = {default_senders(), {{"a@x", "A@X"}, "discard", {"y.org"}}, {{}, "other", {}}};
    for (const auto& vacation : vacations) {
        for (const auto& sender : senders) {
            boost::json::array written_rules;
            for (const auto& rule : rules) written_rules.emplace_back(rule.to_json());
            // Assembled by hand from the section writers. It has no "folders", since those are
            // only read from the service and play no part in this check.
            boost::json::object state{{"supported", true},
                                      {"vacation", vacation.to_json()},
                                      {"senders", sender.to_json()},
                                      {"filters", written_rules}};
            auto read = read_rules_records(state);
            ASSERT_TRUE(read) << read.error().message;
            EXPECT_EQ(read->vacation, vacation);
            EXPECT_EQ(read->senders, sender);
            EXPECT_EQ(read->filters, rules);
        }
    }
    // Reads each condition on its own as well, so a fault in one variant shows up apart from the
    // state around it. A failed read never equals a condition, so no separate check for success is
    // needed.
    for (const auto& rule : rules)
        for (const auto& condition : rule.conditions) EXPECT_EQ(read_condition(condition.to_json()), condition);
}

// Equality needs the same length, the same order, the same variants and the same texts, with case
// counting. Flag then stop differs from stop then flag, and two stops differ from one.
TEST(RulesRecords, ActionListsCompareByVariantAndTexts) {
    using A = Action;
    const std::vector<A> stop = {A{A::Stop{}}};
    struct Case {
        std::vector<A> a, b;
        bool equal;
    };
    const Case cases[] = {
        {stop, stop, true},
        {{A{A::Stop{}}, A{A::Stop{}}}, stop, false},
        {{}, {}, true},
        {{A{A::Forward{"x"}}}, {A{A::Forward{"X"}}}, false},
        {{A{A::Forward{"x"}}}, {A{A::Forward{"x"}}}, true},
        {{A{A::Move{"m1", "A"}}}, {A{A::Move{"m1", "B"}}}, false},
        {{A{A::Move{"m1", "A"}}}, {A{A::Move{"m2", "A"}}}, false},
        {{A{A::Flag{}}, A{A::Stop{}}}, {A{A::Stop{}}, A{A::Flag{}}}, false},
        {{A{A::Discard{}}}, stop, false},
    };
    for (const auto& c : cases) EXPECT_EQ(actions_equal(c.a, c.b), c.equal);
}

// Each test gets a new instance of this fixture, so request numbers start from 0 and the stored
// rules from version "v1", whatever other tests did.
class RulesCalls : public ::testing::Test {
protected:
    RulesCalls() {
        // The account is added before the session is opened for the same address further down, so
        // keep this order.
        fake.add_account("me@example.com", {.password = "pw"});
        fake.set_rules(js(R"({"supported":true,"version":"v1","timeZone":"Europe/Berlin",
            "senders":{"blocked":["spam@x"],"blockAction":"junk","allowed":[]},
            "folders":[{"id":"f1","path":"Inbox","role":"inbox"}]})"));
        // The client needs the fake's address and a session, and the session is opened only here.
        // It is therefore default-constructed first and assigned once both exist.
        client = WebmailClient{fake.base(), fake.open_session("me@example.com"), "mbx-1", {}, signin_agent()};
    }

    // The request made `index`-th (from 0) in this test.
    test::RecordedRequest request(std::size_t index) {
        // Index 0 needs one recorded request, hence the plus one. Waiting first keeps the lookup
        // from running before the fake has recorded the call.
        EXPECT_TRUE(fake.wait_for_requests(index + 1));
        return fake.requests().at(index);
    }

    // Declared before the client so that it is destroyed after it; the client's server is still
    // there while the client goes away.
    FakeWebmail fake;
    WebmailClient client;
};

TEST_F(RulesCalls, LoadsTheStateWithItsFolders) {
    auto state = load_rules(client);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->version, "v1");
    EXPECT_EQ(state->time_zone, "Europe/Berlin");
    EXPECT_EQ(state->folders, (std::vector<RuleFolder>{{"f1", "Inbox", "inbox"}}));
    EXPECT_EQ(request(0).method, "GET");
    // The target includes the query string, so this also pins that loading asks for the folders.
    EXPECT_EQ(request(0).target, "/api/webmail/rules?folders=1");
}

TEST_F(RulesCalls, SavesOneSectionAgainstTheVersionRead) {
    auto state = load_rules(client);
    ASSERT_TRUE(state);
    // The day count of 0 is deliberate: it makes the writer's lower limit visible both in the
    // request body and in the state that comes back.
    Vacation vacation{true, "Away", "Back on Monday", "", "2026-07-01T08:00", "", 0};
    auto saved = save_rules(client, state->version, "vacation", vacation.to_json());
    ASSERT_TRUE(saved);
    EXPECT_EQ(request(1).method, "PUT");
    EXPECT_EQ(request(1).body, R"({"version":"v1","section":"vacation","value":{"enabled":true,"subject":"Away",)"
                               R"("textBody":"Back on Monday","htmlBody":"","fromLocal":"2026-07-01T08:00",)"
                               R"("toLocal":"","days":1}})");
    EXPECT_EQ(saved->version, "v2");
    // The stored vacation is what was sent, not what the caller held: it equals the local record
    // except that 0 days became 1.
    EXPECT_EQ(saved->vacation, with(vacation, [](auto& v) { v.days = 1; }));

    // Uses the version returned by the first save. Each successful save replaces the version, so a
    // caller that saves twice has to carry the newest one forward.
    ASSERT_TRUE(save_rules(client, saved->version, "filters", boost::json::array{}));
    EXPECT_EQ(request(2).body, R"({"version":"v2","section":"filters","value":[]})");

    // The first state's version is no longer current: refused, and nothing of it was stored.
    auto stored = fake.rules();
    // A copy to compare with after the refused call, which must leave the caller's state alone as
    // well as the stored rules.
    const RulesState before = *state;
    // `state` still holds "v1" although two saves have gone through since it was loaded, so this
    // one is refused with Changed.
    EXPECT_EQ(save_rules(client, state->version, "senders", default_senders().to_json()).error(),
              WebmailError::Changed);
    EXPECT_EQ(*state, before);
    EXPECT_EQ(fake.rules(), stored);
}

TEST_F(RulesCalls, AddsASenderToEitherList) {
    // The spaces and capitals are there to show that the entry is sent and stored exactly as
    // given. The last argument selects the list: false for blocked, true for allowed.
    auto blocked = add_sender(client, " Bad@Example.com ", false);
    ASSERT_TRUE(blocked);
    EXPECT_EQ(request(0).target, "/api/webmail/rules/senders");
    EXPECT_EQ(request(0).body, R"({"entry":" Bad@Example.com ","list":"blocked"})");
    EXPECT_EQ(blocked->senders.blocked, (std::vector<std::string>{"spam@x", " Bad@Example.com "}));
    EXPECT_EQ(blocked->version, "v2");

    // No version is passed or sent here, unlike in a save, so a second entry can follow directly
    // although the first one moved the rules to "v2".
    auto allowed = add_sender(client, "friend.org", true);
    ASSERT_TRUE(allowed);
    EXPECT_EQ(request(1).body, R"({"entry":"friend.org","list":"allowed"})");
    EXPECT_EQ(allowed->senders.allowed, (std::vector<std::string>{"friend.org"}));
}

TEST_F(RulesCalls, AnswersThatAreNoStateAreUnreachable) {
    struct Case {
        std::string_view method, path;
        Answer answer;
        // A result and not a bare error, so one table can hold both refusals and states that read.
        Result<RulesState> want;
    };
    // With "rules/senders" the state sits under a "state" member, so a bare state is no answer
    // there. A body that cannot be read and a 500 both give Unreachable, while 401, 409 and 422
    // each have an error of their own.
    const std::vector<Case> cases = {
        {"PUT", "rules", Answer::json(R"({"version":"v2"})"), std::unexpected(WebmailError::Unreachable)},
        {"PUT", "rules", Answer::json(R"({"supported":true,"filters":[{"name":"r"}]})"),
         std::unexpected(WebmailError::Unreachable)},
        {"PUT", "rules", Answer::json("{}", 409), std::unexpected(WebmailError::Changed)},
        {"PUT", "rules", Answer::json("{}", 422), std::unexpected(WebmailError::Refused)},
        {"POST", "rules/senders", Answer::json(R"({"supported":true})"), std::unexpected(WebmailError::Unreachable)},
        {"POST", "rules/senders", Answer::json(R"({"state":null})"), std::unexpected(WebmailError::Unreachable)},
        {"POST", "rules/senders", Answer::json(R"([{"supported":true}])"), std::unexpected(WebmailError::Unreachable)},
        {"POST", "rules/senders", Answer::json(R"({"state":{"supported":true}})"), minimal()},
        {"POST", "rules/senders", Answer::json(R"({"state":[true]})"), minimal()},
        {"GET", "rules", Answer::json("{}", 401), std::unexpected(WebmailError::SessionEnded)},
        {"GET", "rules", Answer::text(200, "<html>busy</html>"), std::unexpected(WebmailError::Unreachable)},
        {"GET", "rules", Answer::json("[true]"), minimal()},
        {"GET", "rules", Answer::json("{}", 500), std::unexpected(WebmailError::Unreachable)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + std::string(c.path) + " " + c.answer.body);
        // The answer is set before the call it is meant for, under the same method and path that
        // the call below will use.
        fake.script(std::string(c.method), std::string(c.path), {c.answer});
        // The method alone picks the call, and anything other than GET or PUT goes to add_sender.
        // A row with a further method would need its own branch here.
        Result<RulesState> got = c.method == "GET"   ? load_rules(client)
                                 : c.method == "PUT" ? save_rules(client, "v1", "filters", boost::json::array{})
                                                     : add_sender(client, "a@x", false);
        EXPECT_EQ(got, c.want);
    }
}

}  // namespace
}  // namespace velmor::dovrel
