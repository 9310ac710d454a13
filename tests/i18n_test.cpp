/*
 * Checks the English and Chinese text tables of the interface: the position and wording of chosen
 * slots, that nothing was left untranslated, which table a start picks, and the sentences built
 * from arguments. A main table leads to its pane and extra tables, and the tests hold these links
 * by address, so that a copy would fail. The tests only read the shared tables and keep no state
 * of their own, so they can run in any order. A reworded, added or moved text is expected to show
 * up here.
 */
#include <gtest/gtest.h>

#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "dovrel/extra.h"
#include "i18n.h"
#include "jmap/error.h"
#include "splits.h"
#include "text.h"
#include "unsubscribe.h"

namespace velmor::i18n {
namespace {

// Drives the error message cases through either language, so that one list of expected slots
// serves both.
const Texts* const both_texts[] = {&english_texts, &chinese_texts};

// Positions are held as well as wording: a text put into the middle of a table moves each later
// index, so the size and a few spread-out slots are fixed together.
TEST(TextTables, SlotOrderAndNumberedTexts) {
    auto en = english_texts.slots();
    // This ends the test on a mismatch, because the lines below index as far as 202 and a shorter
    // table would be read past its end.
    ASSERT_EQ(en.size(), 204u);
    EXPECT_EQ(en[0], "Velmor Mail");
    EXPECT_EQ(en[36], "Delete");
    // Slots 35 and 19 must read the same, and so must 180 and 155. The Chinese table is held to
    // the same pairs below, so rewording one slot means rewording its partner.
    EXPECT_EQ(en[35], en[19]);
    EXPECT_EQ(en[180], en[155]);
    EXPECT_EQ(en[202], "What you wrote is lost, and the copy saved in Drafts is deleted.");
    // Only the end of this hint and the start of the next are fixed; the words between can change
    // without touching the test.
    EXPECT_TRUE(english_texts.remote_images_hint.ends_with("Images in Junk always wait for “Load images”."));
    EXPECT_TRUE(english_texts.shortcut_hint.starts_with("J / K move · E archive · # delete"));
    EXPECT_EQ(chinese_texts.slots()[35], chinese_texts.slots()[19]);
    EXPECT_EQ(chinese_texts.slots()[180], chinese_texts.slots()[155]);
    EXPECT_EQ(chinese_texts.app_name, "Velmor 邮箱");

    EXPECT_EQ(english_pane_texts.text_slots().size(), 130u);
    // Index 26 is the twenty-seventh text: the index counts from zero, the remark beside it from
    // one.
    EXPECT_EQ(english_pane_texts.text_slots()[26], "From");  // slot 27 follows the operator rows
    EXPECT_EQ(english_pane_texts.add_mailbox, "Add a mailbox");
    EXPECT_EQ(english_pane_texts.rule_saved_as_new,
              "The rule had changed elsewhere; your edit was saved as a new rule.");
    EXPECT_EQ(english_pane_texts.signature_unchangeable,
              "This mail server does not let signatures be changed, so the signature was not saved.");
    // Fixes the last slot, so a text appended to the pane table changes this expectation as well
    // as the count of 130.
    EXPECT_EQ(english_pane_texts.text_slots().back(),
              "The message was sent. What was changed here since is not in it.");
    EXPECT_EQ(english_extra_texts.slots()[35], "A message carries at most 20 shared links.");
}

// The table rows are left out of the translation check further down where they hold keys or
// examples, so their differences are fixed here one by one.
TEST(TextTables, RowsThatDifferBetweenLanguages) {
    // Linux keyboards have no Command key: the rows name Ctrl alone.
    EXPECT_EQ(english_texts.shortcuts[21].keys, "Ctrl+A");
    EXPECT_EQ(english_texts.shortcuts[22].keys, "Ctrl-click, Shift-click");
    EXPECT_EQ(chinese_texts.shortcuts[22].keys, "Ctrl + 点击，Shift + 点击");
    // Keys must match in rows 0 to 23, except row 22: it spells out the word for click, which is
    // translated.
    for (std::size_t row = 0; row < 24; ++row) {
        if (row != 22) {
            EXPECT_EQ(english_texts.shortcuts[row].keys, chinese_texts.shortcuts[row].keys) << row;
        }
    }
    // The operator itself, such as in: or -from:, stays the same in both languages; only the
    // folder name or the phrase given to it is translated.
    EXPECT_EQ(english_pane_texts.search_operator_rows[2].example, "in:archive, in:\"Work / Projects\"");
    EXPECT_EQ(chinese_pane_texts.search_operator_rows[2].example, "in:archive, in:\"工作 / 项目\"");
    EXPECT_EQ(english_pane_texts.search_operator_rows[8].example, "-from:github, \"exact words\"");
    EXPECT_EQ(chinese_pane_texts.search_operator_rows[8].example, "-from:github, \"整句话\"");
}

// A Chinese text equal to its English one was left untranslated: only the slots that hold a
// name, an address or a symbol stand the same in both tables. The keys of the shortcut rows
// and the examples of the search operators are symbols too (RowsThatDifferBetweenLanguages).
TEST(TextTables, ChineseIsNotACopyOfEnglish) {
    const std::vector<std::pair<std::string_view, std::string_view>> names_and_symbols = {
        {english_texts.server_placeholder, chinese_texts.server_placeholder},
        {english_texts.email_placeholder, chinese_texts.email_placeholder},
        {english_texts.webmail_title, chinese_texts.webmail_title},
    };
    // Keyed by the English text and not by slot: a slot of whichever table is let through when its
    // English equals one of these.
    std::set<std::string_view> shared;
    for (const auto& [en, zh] : names_and_symbols) {
        // The exemption is checked too. Once one of these texts is translated its pair has to
        // leave the list, or it would go on excusing other slots with the same English.
        EXPECT_EQ(en, zh) << "no longer the same in both languages: " << en;
        shared.insert(en);
    }
    // Takes a slot list or a vector of views alike, since it needs no more than a size and an
    // index.
    auto compare = [&](const char* table, const auto& en, const auto& zh) {
        // A failure here returns from the lambda alone: that table is skipped, which keeps the
        // index below in range for both, and the remaining tables are still compared.
        ASSERT_EQ(en.size(), zh.size()) << table;
        for (std::size_t i = 0; i < en.size(); ++i)
            if (!shared.contains(en[i])) {
                EXPECT_NE(en[i], zh[i]) << table << " slot " << i << ": " << en[i];
            }
    };
    compare("main", english_texts.slots(), chinese_texts.slots());
    compare("pane", english_pane_texts.text_slots(), chinese_pane_texts.text_slots());
    compare("extra", english_extra_texts.slots(), chinese_extra_texts.slots());
    // Gathers the descriptions without the keys beside them, which may be equal. The views stay
    // valid after the return because they point into the table passed by reference.
    auto descriptions = [](const Texts& t) {
        std::vector<std::string_view> out;
        for (const auto& row : t.shortcuts) out.push_back(row.description);
        return out;
    };
    compare("shortcut description", descriptions(english_texts), descriptions(chinese_texts));
    // Leaves out the examples, since one such as from:name could rightly be the same in both
    // languages.
    auto meanings = [](const PaneTexts& t) {
        std::vector<std::string_view> out;
        for (const auto& row : t.search_operator_rows) out.push_back(row.meaning);
        return out;
    };
    compare("search operator meaning", meanings(english_pane_texts), meanings(chinese_pane_texts));
}

// The language value is 1 for English and 0 for Chinese, and the tables belonging to a main table
// carry the same value as it does.
TEST(TextTables, LanguageBytesAndSameLanguageTables) {
    EXPECT_EQ(english_texts.language, 1);
    EXPECT_EQ(chinese_texts.language, 0);
    // Addresses are compared, so the lookup has to return the shared table itself and not an equal
    // copy.
    EXPECT_EQ(&pane_texts(english_texts), &english_pane_texts);
    EXPECT_EQ(&pane_texts(chinese_texts), &chinese_pane_texts);
    EXPECT_EQ(&extra_texts(english_texts), &english_extra_texts);
    EXPECT_EQ(&extra_texts(chinese_texts), &chinese_extra_texts);
    EXPECT_EQ(english_pane_texts.language, 1);
    EXPECT_EQ(chinese_extra_texts.language, 0);
}

// One environment value and system list, with the table they must lead to; when chinese is false,
// English is expected.
struct LanguageCase {
    const char* env;  // nullptr: unset
    std::vector<const char*> system;  // the system's preferred languages
    bool chinese;
};

class ChooseTexts : public ::testing::TestWithParam<LanguageCase> {};

TEST_P(ChooseTexts, PicksTheTable) {
    const auto& c = GetParam();
    // The list is handed over as a C array ended by a null pointer. The terminator goes onto a
    // copy because the parameter is const. An empty list becomes a lone terminator, which is not
    // the same as the null list tested below.
    std::vector<const char*> system = c.system;
    system.push_back(nullptr);
    const Texts& chosen = choose_texts_from(c.env, system.data());
    EXPECT_EQ(&chosen, c.chinese ? &chinese_texts : &english_texts);
}

// A value that is set decides alone: zh-TW, ZH and Zh-Hans give Chinese, while z, a leading space
// and en give English although the system prefers zh_CN. When it is unset the order of the system
// list counts, so en_GB ahead of zh_CN gives English.
INSTANTIATE_TEST_SUITE_P(Cases, ChooseTexts,
                         ::testing::Values(LanguageCase{"", {"zh_CN.UTF-8"}, false},  // an empty value still counts
                                           LanguageCase{"zh-TW", {"en_US"}, true}, LanguageCase{"ZH", {}, true},
                                           LanguageCase{"Zh-Hans", {}, true}, LanguageCase{"z", {"zh_CN"}, false},
                                           LanguageCase{" zh", {"zh_CN"}, false}, LanguageCase{"en", {"zh_CN"}, false},
                                           LanguageCase{nullptr, {"zh_CN.UTF-8", "en_US", "C"}, true},
                                           LanguageCase{nullptr, {"en_GB", "zh_CN", "C"}, false},
                                           LanguageCase{nullptr, {"C"}, false}, LanguageCase{nullptr, {}, false},
                                           LanguageCase{"\xff"
                                                        "zh",
                                                        {"zh_TW"},
                                                        true},  // not UTF-8: the system decides
                                           LanguageCase{"\xff"
                                                        "zh",
                                                        {"de_DE"},
                                                        false}));

// Here the list pointer itself is null, so there is not even a terminator to read.
TEST(ChooseTexts, NoSystemListGivesEnglish) {
    EXPECT_EQ(&choose_texts_from(nullptr, nullptr), &english_texts);
    // No language can be expected without arguments; what is held is that two calls return the
    // same object.
    EXPECT_EQ(&choose_texts(), &choose_texts());
}

TEST(TextFunctions, ErrorMessages) {
    using jmap::JmapError;
    struct Case {
        JmapError error;
        // A pointer to member names a slot without naming a language; texts->*slot then reads it
        // from the table at hand.
        std::string_view Texts::*slot;
    };
    // Reasons are matched exactly, case included: tooLate has its own text, TooLate gets the
    // general refusal. A reason without a text of its own falls back likewise: forbidden to
    // error_refused, invalidEmail to error_not_sent, and a missing mail account to error_refused.
    const Case cases[] = {
        {JmapError::unauthorized(), &Texts::error_unauthorized},
        {JmapError::invalid_server(), &Texts::error_invalid_server},
        {JmapError::unavailable("HTTP 503"), &Texts::error_unavailable},
        {JmapError::refused("tooLate"), &Texts::already_sent},
        {JmapError::refused("TooLate"), &Texts::error_refused},
        {JmapError::refused("tooLarge"), &Texts::error_too_large},
        {JmapError::refused("notADraft"), &Texts::not_a_draft},
        {JmapError::refused("forbidden"), &Texts::error_refused},
        {JmapError::not_sent("dailyLimit"), &Texts::error_daily_limit},
        {JmapError::not_sent("scheduleTooFar"), &Texts::error_schedule_too_far},
        {JmapError::not_sent("scheduleUnsupported"), &Texts::error_schedule_unsupported},
        {JmapError::not_sent("invalidEmail"), &Texts::error_not_sent},
        {JmapError::missing("sent"), &Texts::error_no_sent_folder},
        {JmapError::missing("identity"), &Texts::error_no_identity},
        {JmapError::missing("mail account"), &Texts::error_refused},
        {JmapError::outcome_unknown(), &Texts::error_outcome_unknown},
    };
    for (const Texts* texts : both_texts) {
        for (const auto& c : cases) {
            std::string_view message = texts->error_message(c.error);
            EXPECT_EQ(message, texts->*c.slot) << c.error.display();
            // Equal data pointers prove that the message views the table's own characters. A view
            // of a string built on the way could match by luck and then dangle.
            EXPECT_EQ(message.data(), (texts->*c.slot).data()) << "not the slot itself";
        }
    }
}

TEST(TextFunctions, SplitNames) {
    using splits::Split;
    EXPECT_EQ(english_texts.split_name(Split::all()), "Everything");
    EXPECT_EQ(english_texts.split_name(Split::primary()), "Primary");
    EXPECT_EQ(english_texts.split_name(Split::newsletters()), "Newsletters");
    EXPECT_EQ(english_texts.split_name(Split::notifications()), "Notifications");
    EXPECT_EQ(chinese_texts.split_name(Split::all()), "全部");
    EXPECT_EQ(chinese_texts.split_name(Split::notifications()), "通知");
    // A custom split shows the name it was given, even one equal to a built-in name: it stays
    // Primary in Chinese instead of being translated.
    Split named_like_builtin = Split::custom("x", "Primary", {});
    EXPECT_EQ(chinese_texts.split_name(named_like_builtin), "Primary");
}

TEST(TextFunctions, AssembledTexts) {
    // The caller passes the bare folder name; the quotation marks belong to the text and differ by
    // language.
    EXPECT_EQ(english_texts.empty_folder_question("Junk"), "Empty “Junk”?");
    EXPECT_EQ(chinese_texts.empty_folder_question("垃圾邮件"), "清空「垃圾邮件」？");

    EXPECT_EQ(english_texts.unsubscribe_failed("news.example", 404),
              "news.example did not accept the unsubscribe (HTTP 404).");
    // No status means that no HTTP answer came at all, so the sentence speaks of not reaching the
    // host instead of a refusal.
    EXPECT_EQ(english_texts.unsubscribe_failed("news.example", std::nullopt),
              "Could not reach news.example to unsubscribe.");
    EXPECT_EQ(chinese_texts.unsubscribe_failed("news.example", 500), "news.example 没有接受退订（HTTP 500）。");
    EXPECT_EQ(chinese_texts.unsubscribe_failed("news.example", std::nullopt), "连不上 news.example，没能退订。");

    // English takes the singular for exactly 1, so 0 is plural like 12. Chinese has one form for
    // each count.
    EXPECT_EQ(shared_links_heading_en(0), "Files shared as a link (0)");
    EXPECT_EQ(shared_links_heading_en(1), "File shared as a link (1)");
    EXPECT_EQ(shared_links_heading_en(12), "Files shared as a link (12)");
    EXPECT_EQ(shared_links_heading_zh(3), "通过链接分享的文件（3 个）");
    EXPECT_EQ(link_valid_until_en("Nov 9, 2026"), "available until Nov 9, 2026");
    EXPECT_EQ(link_valid_until_zh("2026年11月9日"), "有效期至 2026年11月9日");

    // The last argument picks deleted unread over read. Chinese puts the name first, so each
    // language has to order the parts itself.
    EXPECT_EQ(english_extra_texts.receipt_status("Ann", "14:05", false), "Read by Ann at 14:05");
    EXPECT_EQ(english_extra_texts.receipt_status("Ann", "14:05", true), "Deleted without being read by Ann at 14:05");
    EXPECT_EQ(chinese_extra_texts.receipt_status("Ann", "14:05", false), "Ann 已于 14:05 阅读");
    EXPECT_EQ(chinese_extra_texts.receipt_status("Ann", "14:05", true), "Ann 于 14:05 未读即删除");
}

TEST(TextFunctions, ShareErrors) {
    using dovrel::ShareError;
    // This is 2,147,483,648 bytes; the ull suffix matters because 2 << 30 does not fit a 32-bit
    // int. The expected texts call format_size too, so only the words around the size are fixed
    // here.
    const std::uint64_t two_gib = 2ull << 30;
    EXPECT_EQ(english_extra_texts.share_error_message({.kind = ShareError::Kind::TooLarge, .limit = two_gib}),
              "The file is too large: a shared file may be up to " + text::format_size(two_gib) + ".");
    EXPECT_EQ(chinese_extra_texts.share_error_message({.kind = ShareError::Kind::TooLarge, .limit = two_gib}),
              "文件太大：以链接分享的文件最大 " + text::format_size(two_gib) + "。");
    EXPECT_EQ(english_extra_texts.share_error_message({.kind = ShareError::Kind::QuotaFull}),
              "This mailbox is sharing as much as it may at once. Revoke some under Settings → Shared files in "
              "WebMail, then try again.");
    EXPECT_EQ(chinese_extra_texts.share_error_message({.kind = ShareError::Kind::Web}),
              "暂时无法连接 WebMail，请稍后再试，或在设置中重新连接。");
    for (const ExtraTexts* extra : {&english_extra_texts, &chinese_extra_texts}) {
        std::set<std::string> seen;
        // Walks the kinds by number up to Web, so Web has to stay the last one: a kind added after
        // it would not be checked.
        for (int kind = 0; kind <= int(ShareError::Kind::Web); ++kind) {
            std::string message = extra->share_error_message({.kind = ShareError::Kind(kind), .limit = 1024});
            EXPECT_FALSE(message.empty());
            // insert reports false when the text is already in the set, which is how two kinds
            // sharing a sentence are caught. The set starts empty for each language.
            EXPECT_TRUE(seen.insert(message).second) << "kind " << kind << " repeats another kind's text";
        }
    }
}

TEST(TextFunctions, UnsubscribeNotices) {
    using Method = unsubscribe::UnsubscribeMethod;
    // For the two web methods the notice names just the host of the URL; for mail it shows the
    // whole address.
    const Method one_click{Method::OneClick{"https://lists.example.org/u?id=1"}};
    const Method page{Method::Page{"http://news.example.com/leave"}};
    const Method mail{Method::Mailto{"leave@lists.example.org", "unsubscribe", ""}};
    EXPECT_EQ(english_texts.unsubscribe_notice(one_click),
              "lists.example.org will be told to stop sending you these messages.");
    EXPECT_EQ(english_texts.unsubscribe_notice(page),
              "news.example.com's unsubscribe page opens in your browser, where you finish unsubscribing.");
    EXPECT_EQ(english_texts.unsubscribe_notice(mail),
              "An unsubscribe message goes from your mailbox to leave@lists.example.org; a copy stays in Sent.");
    // A default method reads as mail with an empty address. The sentence is still built, with
    // nothing between "to" and the semicolon.
    EXPECT_EQ(english_texts.unsubscribe_notice(Method{}),
              "An unsubscribe message goes from your mailbox to ; a copy stays in Sent.");
    EXPECT_EQ(chinese_texts.unsubscribe_notice(one_click), "会通知 lists.example.org 不再给你发这类邮件。");
    EXPECT_EQ(chinese_texts.unsubscribe_notice(page), "会在浏览器里打开 news.example.com 的退订页面，在那里完成退订。");
    EXPECT_EQ(chinese_texts.unsubscribe_notice(mail),
              "会从你的邮箱给 leave@lists.example.org 发一封退订邮件，副本留在「已发送」里。");
}

TEST(TextFunctions, UnsubscribeTargetLabels) {
    using Method = unsubscribe::UnsubscribeMethod;
    // The label is the host alone: lower case, with the scheme, port 8443 and path dropped.
    EXPECT_EQ(unsubscribe::unsubscribe_target_label(Method{Method::OneClick{"https://Lists.EXAMPLE.org:8443/u"}}),
              "lists.example.org");
    // Text that is no URL, and a URL without a host such as mailto:, give an empty label and not
    // the raw text.
    EXPECT_EQ(unsubscribe::unsubscribe_target_label(Method{Method::Page{"not a url"}}), "");
    EXPECT_EQ(unsubscribe::unsubscribe_target_label(Method{Method::Page{"mailto:x@example.org"}}), "");
    // An address keeps its letters as written, unlike a host.
    EXPECT_EQ(unsubscribe::unsubscribe_target_label(Method{Method::Mailto{"Leave@Example.org", "", ""}}),
              "Leave@Example.org");
    EXPECT_EQ(unsubscribe::unsubscribe_target_label(Method{}), "");
}

}  // namespace
}  // namespace velmor::i18n
