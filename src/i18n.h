/*
 * Supplies interface text to the rest of the program and keeps one language across it. A caller
 * takes a `Texts` reference from `choose_texts` and passes it to `pane_texts` and `extra_texts`,
 * so the `language` value of the main table decides which of the other tables go with it. Plain
 * texts are read straight from the fields, while texts that carry a name, time, status or count
 * come back from functions as strings the caller owns. The fields are views that own nothing, so
 * the characters behind them must outlive every table and every copied view. Adding a text means
 * changing the struct, its slot count, its slot list and both language instances together.
 */
#pragma once
// The interface texts: three constant tables (main, panes, extras), each in an English and a
// Chinese instance of the same layout, and the language choice made once per process.
// A few texts that carry values are assembled by the text functions below.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmor::dovrel {
// This and the three declarations after it are enough because the types are used here only by
// reference in function declarations. Users of the texts therefore don't pull in the headers of
// those modules. A source file that reads members of these types, such as one defining the text
// functions, has to include the full definitions itself.
struct ShareError;
}
namespace velmor::jmap {
class JmapError;
}
namespace velmor::splits {
class Split;
}
namespace velmor::unsubscribe {
struct UnsubscribeMethod;
}

namespace velmor::i18n {

// The example server host of the sign-in placeholder and of the invalid-server text.
inline constexpr std::string_view example_server_host = "mail.example.com";

// An aggregate of two views of the same type, so a row written with its two parts swapped still
// compiles. A row that gets no initializer holds two empty views.
struct ShortcutRow {
    std::string_view keys;
    std::string_view description;
};

// It has the same shape as `ShortcutRow` but is a separate type, so the compiler rejects a row of
// one kind in the array of the other. The example comes first and its meaning second, and swapping
// them isn't caught.
struct SearchOperatorRow {
    std::string_view example;
    std::string_view meaning;
};

// Counts the `std::string_view` fields of `Texts` alone: `shortcuts` and `language` are not part
// of the 204. It is also the length of the array `slots()` returns. An entry added there without
// raising this number fails to compile, but raising the number without adding an entry compiles
// and leaves an empty view at the end.
inline constexpr std::size_t text_slot_count = 204;
// The length of `Texts::shortcuts` in both languages. An instance that lists fewer than 24 rows
// still compiles and ends in empty rows, so a new shortcut needs this number raised and a row
// added to each table.
inline constexpr std::size_t shortcut_row_count = 24;

// The main table. Slots keep their numbered order; other code names them by field.
struct Texts {
    // Slot 0, counting from zero. Up to `no_system_proxy`, slot 63, the place of a field in this
    // declaration equals its index in `slots()`. The struct has no constructor, so an instance
    // filled by position depends on this order: a field inserted between others shifts the texts
    // after it, and the compiler can't notice because the neighbours have the same type.
    std::string_view app_name;
    std::string_view sign_in_title;
    std::string_view sign_in_hint;
    std::string_view server_label;
    std::string_view server_placeholder;
    std::string_view email_label;
    std::string_view email_placeholder;
    std::string_view password_label;
    std::string_view sign_in_button;
    std::string_view signing_in;
    std::string_view fill_in_all;
    std::string_view keep_signed_in_label;
    std::string_view keep_signed_in_hint;
    std::string_view sign_out;
    std::string_view compose_button;
    std::string_view refresh;
    std::string_view inbox;
    std::string_view drafts;
    std::string_view sent;
    std::string_view archive;
    std::string_view junk;
    std::string_view trash;
    std::string_view search_placeholder;
    std::string_view search_results;
    std::string_view no_mail_here;
    std::string_view no_mail_matches;
    std::string_view load_more;
    std::string_view loading;
    std::string_view no_subject;
    std::string_view unknown_sender;
    std::string_view select_conversation;
    std::string_view shortcut_hint;
    std::string_view reply_button;
    std::string_view reply_all_button;
    std::string_view forward_button;
    // The name `archive` already belongs to slot 19, so this text, slot 35, needs a field name of
    // its own. They are separate slots, and changing the wording of one leaves the other as it
    // was.
    std::string_view archive_action;
    // The underscore at the end is needed because `delete` is a C++ keyword and can't name a
    // field.
    std::string_view delete_;
    std::string_view delete_forever;
    std::string_view star;
    std::string_view unstar;
    std::string_view mark_unread;
    std::string_view to_label;
    std::string_view cc_label;
    std::string_view bcc_label;
    std::string_view subject_label;
    std::string_view me;
    std::string_view download;
    std::string_view body_truncated;
    std::string_view remote_images_hidden;
    std::string_view load_images;
    std::string_view remote_images;
    std::string_view remote_images_hint;
    std::string_view load_automatically;
    std::string_view ask_first;
    std::string_view network_proxy;
    std::string_view network_proxy_hint;
    std::string_view use_system_proxy;
    std::string_view no_proxy;
    std::string_view manual_proxy;
    std::string_view save;
    std::string_view proxy_placeholder;
    std::string_view proxy_invalid;
    std::string_view proxy_saved;
    std::string_view no_system_proxy;
    // The one field whose place here differs from its place in `slots()`. It is declared as number
    // 64, counting from zero, but is returned last, at index 203. An initializer by position
    // follows the declaration, while code that works by slot number follows `slots()`, so the two
    // orders must not be mixed up at this point.
    std::string_view proxy_needs_keychain;
    // From here to `discard_warning` the slot index is one less than the place in the declaration,
    // because `proxy_needs_keychain` stands before these fields here but after them in `slots()`.
    // This field, for example, is number 65 in the declaration and slot 64.
    std::string_view new_message;
    std::string_view message_label;
    std::string_view separate_with_commas;
    std::string_view send;
    std::string_view sending;
    std::string_view discard;
    std::string_view attach;
    std::string_view uploading;
    std::string_view remove;
    std::string_view add_recipient;
    std::string_view message_sent;
    std::string_view forwarded_divider;
    std::string_view archived;
    std::string_view deleted_forever;
    std::string_view moved_to_trash;
    std::string_view error_unauthorized;
    std::string_view error_invalid_server;
    std::string_view error_unavailable;
    std::string_view error_refused;
    std::string_view error_not_sent;
    std::string_view error_no_sent_folder;
    std::string_view error_no_identity;
    std::string_view error_too_large;
    std::string_view error_file;
    std::string_view formatted_mode;
    std::string_view plain_text_mode;
    std::string_view bold;
    std::string_view italic;
    std::string_view link;
    std::string_view bulleted_list;
    std::string_view numbered_list;
    std::string_view quote;
    std::string_view preview;
    std::string_view edit;
    std::string_view markdown_hint;
    std::string_view quoted_text;
    std::string_view remove_quoted_text;
    std::string_view send_later;
    std::string_view tomorrow_8;
    std::string_view tomorrow_13;
    std::string_view monday_8;
    std::string_view in_3_hours;
    std::string_view next_monday_8;
    std::string_view in_3_days;
    std::string_view in_a_week;
    std::string_view schedule;
    std::string_view schedule_invalid;
    std::string_view undo_button;
    std::string_view sending_undone;
    std::string_view sending_undone_in_drafts;
    std::string_view already_sent;
    std::string_view scheduled;
    std::string_view nothing_scheduled;
    std::string_view cancel_scheduled_button;
    std::string_view scheduled_cancelled;
    std::string_view snoozed_and_reminders;
    std::string_view nothing_snoozed;
    std::string_view snooze;
    std::string_view remind_me;
    std::string_view bring_back_failed;
    std::string_view bring_back_now;
    std::string_view cancel_reminder;
    std::string_view reminder_cancelled;
    std::string_view conversation_brought_back;
    std::string_view settings;
    std::string_view close;
    std::string_view undo_send;
    std::string_view undo_send_hint;
    std::string_view off;
    std::string_view webmail_title;
    std::string_view webmail_hint;
    std::string_view webmail_address;
    std::string_view connect;
    std::string_view connecting;
    std::string_view disconnect;
    std::string_view webmail_needed_for_snooze;
    std::string_view no_keychain_for_webmail;
    std::string_view webmail_address_needed;
    std::string_view webmail_password_refused;
    std::string_view too_many_attempts;
    std::string_view webmail_session_ended;
    std::string_view conversation_changed;
    std::string_view webmail_refused;
    std::string_view webmail_unavailable;
    std::string_view password_hint;
    std::string_view error_unauthorized_two_step;
    std::string_view open_webmail_settings;
    std::string_view mailbox_password;
    std::string_view app_password_note;
    std::string_view verification_code;
    std::string_view verification_code_hint;
    // A different slot from `empty_folder_cancel`. New wording for one doesn't reach the other, so
    // a change meant for both has to be made twice in each language.
    std::string_view cancel;
    std::string_view webmail_reconnect_needed;
    std::string_view own_password_needed;
    std::string_view app_password_refused;
    std::string_view code_needed;
    std::string_view code_wrong;
    std::string_view code_incomplete;
    std::string_view error_outcome_unknown;
    std::string_view error_daily_limit;
    std::string_view error_schedule_unsupported;
    std::string_view error_schedule_too_far;
    std::string_view split_everything;
    std::string_view split_primary;
    std::string_view split_newsletters;
    std::string_view split_notifications;
    std::string_view starred;
    std::string_view move_to;
    std::string_view mark_as_spam;
    std::string_view not_spam;
    std::string_view move_to_inbox;
    std::string_view undone;
    std::string_view no_other_folder;
    std::string_view empty_folder_button;
    std::string_view empty_folder_warning;
    std::string_view delete_permanently;
    std::string_view empty_folder_cancel;
    std::string_view unsubscribe_question;
    std::string_view unsubscribe_button;
    std::string_view open_unsubscribe_page;
    std::string_view unsubscribed;
    std::string_view unsubscribed_note;
    std::string_view unsubscribe_failed_title;
    std::string_view saving;
    std::string_view saved_to_drafts;
    std::string_view not_saved;
    std::string_view not_a_draft;
    std::string_view signature;
    std::string_view signature_hint;
    std::string_view signature_in_new;
    std::string_view signature_in_replies;
    std::string_view save_signature;
    std::string_view signature_saved;
    std::string_view signature_forbidden;
    std::string_view signature_refused;
    std::string_view keyboard_shortcuts;
    std::string_view g_shortcuts_hint;
    std::string_view close_keep_draft;
    // The last text declared, yet slot 202 and not 203, since `proxy_needs_keychain` closes the
    // slot list. A new text keeps the 204 existing slot indexes unchanged if its entry in
    // `slots()` goes after that last one, whatever its place among the fields.
    std::string_view discard_warning;
    // These rows are not returned by `slots()`, which holds single texts only. Code that goes
    // through all the wording of a table, for instance to compare the two languages, must walk
    // this array as well and read both views of each row.
    std::array<ShortcutRow, shortcut_row_count> shortcuts;
    // 1 in the English table, 0 in the Chinese one.
    std::uint8_t language;

    // Every slot, in slot order.
    constexpr std::array<std::string_view, text_slot_count> slots() const {
        // The list is written by hand, and its order defines the slot numbers. Two entries
        // exchanged here still compile and silently swap two slots for code that works by index,
        // while code that names the fields sees no change. Only pointers and lengths are copied,
        // so the array is cheap to build and can be used in constant expressions, and its views
        // stay valid as long as the characters behind the table do.
        return {app_name,
                sign_in_title,
                sign_in_hint,
                server_label,
                server_placeholder,
                email_label,
                email_placeholder,
                password_label,
                sign_in_button,
                signing_in,
                fill_in_all,
                keep_signed_in_label,
                keep_signed_in_hint,
                sign_out,
                compose_button,
                refresh,
                inbox,
                drafts,
                sent,
                archive,
                junk,
                trash,
                search_placeholder,
                search_results,
                no_mail_here,
                no_mail_matches,
                load_more,
                loading,
                no_subject,
                unknown_sender,
                select_conversation,
                shortcut_hint,
                reply_button,
                reply_all_button,
                forward_button,
                archive_action,
                delete_,
                delete_forever,
                star,
                unstar,
                mark_unread,
                to_label,
                cc_label,
                bcc_label,
                subject_label,
                me,
                download,
                body_truncated,
                remote_images_hidden,
                load_images,
                remote_images,
                remote_images_hint,
                load_automatically,
                ask_first,
                network_proxy,
                network_proxy_hint,
                use_system_proxy,
                no_proxy,
                manual_proxy,
                save,
                proxy_placeholder,
                proxy_invalid,
                proxy_saved,
                no_system_proxy,
                new_message,
                message_label,
                separate_with_commas,
                send,
                sending,
                discard,
                attach,
                uploading,
                remove,
                add_recipient,
                message_sent,
                forwarded_divider,
                archived,
                deleted_forever,
                moved_to_trash,
                error_unauthorized,
                error_invalid_server,
                error_unavailable,
                error_refused,
                error_not_sent,
                error_no_sent_folder,
                error_no_identity,
                error_too_large,
                error_file,
                formatted_mode,
                plain_text_mode,
                bold,
                italic,
                link,
                bulleted_list,
                numbered_list,
                quote,
                preview,
                edit,
                markdown_hint,
                quoted_text,
                remove_quoted_text,
                send_later,
                tomorrow_8,
                tomorrow_13,
                monday_8,
                in_3_hours,
                next_monday_8,
                in_3_days,
                in_a_week,
                schedule,
                schedule_invalid,
                undo_button,
                sending_undone,
                sending_undone_in_drafts,
                already_sent,
                scheduled,
                nothing_scheduled,
                cancel_scheduled_button,
                scheduled_cancelled,
                snoozed_and_reminders,
                nothing_snoozed,
                snooze,
                remind_me,
                bring_back_failed,
                bring_back_now,
                cancel_reminder,
                reminder_cancelled,
                conversation_brought_back,
                settings,
                close,
                undo_send,
                undo_send_hint,
                off,
                webmail_title,
                webmail_hint,
                webmail_address,
                connect,
                connecting,
                disconnect,
                webmail_needed_for_snooze,
                no_keychain_for_webmail,
                webmail_address_needed,
                webmail_password_refused,
                too_many_attempts,
                webmail_session_ended,
                conversation_changed,
                webmail_refused,
                webmail_unavailable,
                password_hint,
                error_unauthorized_two_step,
                open_webmail_settings,
                mailbox_password,
                app_password_note,
                verification_code,
                verification_code_hint,
                cancel,
                webmail_reconnect_needed,
                own_password_needed,
                app_password_refused,
                code_needed,
                code_wrong,
                code_incomplete,
                error_outcome_unknown,
                error_daily_limit,
                error_schedule_unsupported,
                error_schedule_too_far,
                split_everything,
                split_primary,
                split_newsletters,
                split_notifications,
                starred,
                move_to,
                mark_as_spam,
                not_spam,
                move_to_inbox,
                undone,
                no_other_folder,
                empty_folder_button,
                empty_folder_warning,
                delete_permanently,
                empty_folder_cancel,
                unsubscribe_question,
                unsubscribe_button,
                open_unsubscribe_page,
                unsubscribed,
                unsubscribed_note,
                unsubscribe_failed_title,
                saving,
                saved_to_drafts,
                not_saved,
                not_a_draft,
                signature,
                signature_hint,
                signature_in_new,
                signature_in_replies,
                save_signature,
                signature_saved,
                signature_forbidden,
                signature_refused,
                keyboard_shortcuts,
                g_shortcuts_hint,
                close_keep_draft,
                discard_warning,
                proxy_needs_keychain};
    }

    // A member of the table, so the language is settled by the instance it is called on.
    // `splits::Split` is only declared in this header, and the definition needs the complete type
    // to read anything from it. The result is an owned string, which stays usable after both the
    // split and the table reference are gone.
    std::string split_name(const splits::Split& split) const;
    // What unsubscribing will do, around `unsubscribe_target_label` of the method.
    std::string unsubscribe_notice(const unsubscribe::UnsubscribeMethod& method) const;
    // The caller passes the folder name to show, since the table holds no folder data. The result
    // is a string of its own and not a view, so it doesn't depend on how long the storage behind
    // `folder_name` lives.
    std::string empty_folder_question(std::string_view folder_name) const;
    // `status` is the HTTP status of the refusal; nothing when no answer came at all.
    std::string unsubscribe_failed(std::string_view target, std::optional<std::uint16_t> status) const;
    // The toast of a saved file, with its path as the system shows paths.
    std::string saved_to(std::string_view shown_path) const;
    // Returns a view, unlike the text functions above, so it can hand out only characters that
    // already exist somewhere. A message assembled in a local string and returned from here would
    // leave the view dangling. If a future message has to include a value from the error, the
    // return type must become `std::string`.
    std::string_view error_message(const jmap::JmapError& error) const;
};

// Counts the row array as one slot: 26 texts before it, the array itself at slot 26, and 104 texts
// after it make 131. `language` is not counted. `text_slots()` leaves the array out and so returns
// one entry less, 130.
inline constexpr std::size_t pane_slot_count = 131;
// The number of rows in the search-operator help. `PaneTexts::search_operator_rows` writes its
// length as a literal 9 instead of using this constant, so a change to one has to be made to the
// other too.
inline constexpr std::size_t search_operator_row_count = 9;

// The texts of the workspace panes and settings sections. Slot 26 is the search-operator help.
struct PaneTexts {
    // Slot 0. Unlike in `Texts`, the declaration order here is the slot order from start to end,
    // with the row array taking a number of its own. An instance filled by position depends on
    // that order as well.
    std::string_view notifications;
    std::string_view notifications_hint;
    std::string_view notify_new_mail_label;
    std::string_view unread_badge_label;
    std::string_view live_connected;
    std::string_view live_disconnected;
    std::string_view select_all;
    std::string_view clear_selection;
    std::string_view mark_read;
    std::string_view tick;
    std::string_view new_folder;
    std::string_view new_subfolder;
    std::string_view rename;
    std::string_view delete_folder_button;
    std::string_view delete_folder_hint;
    std::string_view mark_all_read;
    std::string_view folder_name;
    std::string_view folder_save;
    std::string_view folder_created;
    std::string_view folder_renamed;
    std::string_view folder_name_needed;
    std::string_view folder_name_in_use;
    std::string_view folder_name_invalid;
    std::string_view folder_has_subfolders;
    std::string_view folder_needs_trash;
    // Slot 25, the last one before the rows. It is an ordinary text and is included in
    // `text_slots()`, whereas the rows that follow it are not.
    std::string_view search_operators;
    // Slot 26 holds an array of rows, not a single view, so it can't be an element of the array
    // that `text_slots()` returns. Code that needs every visible text of the panes has to read
    // these nine examples and meanings separately.
    std::array<SearchOperatorRow, 9> search_operator_rows;
    // Slot 27, but index 26 in `text_slots()`. From here on the index is the slot number minus
    // one, because the rows of slot 26 are skipped there. Code that turns an index back into a
    // slot number adds one to every index from 26 up.
    std::string_view from_label;
    std::string_view picture;
    std::string_view picture_hint;
    std::string_view more_menu;
    std::string_view print;
    std::string_view print_unavailable;
    std::string_view show_original;
    std::string_view save_as_eml;
    std::string_view message_truncated;
    std::string_view show;
    std::string_view text_truncated;
    std::string_view load_all;
    std::string_view rules_title;
    std::string_view open_rules;
    std::string_view rules_hint;
    std::string_view rules_need_webmail;
    std::string_view rules_read_only;
    std::string_view rules_saved;
    std::string_view rules_changed_elsewhere;
    std::string_view auto_reply;
    std::string_view reply_automatically;
    std::string_view replying_now;
    std::string_view starts_at_start_time;
    std::string_view auto_reply_subject;
    std::string_view auto_reply_from;
    std::string_view auto_reply_until;
    std::string_view every_n_days;
    std::string_view senders_title;
    std::string_view senders_hint;
    std::string_view block;
    std::string_view allow;
    std::string_view blocked;
    std::string_view allowed;
    std::string_view blocked_mail;
    std::string_view blocked_to_junk;
    std::string_view blocked_thrown_away;
    std::string_view block_sender;
    std::string_view filter_rules;
    std::string_view filter_rules_hint;
    std::string_view new_rule;
    std::string_view edit_rule;
    std::string_view rule_on;
    std::string_view rule_off;
    std::string_view rule_name;
    std::string_view untitled_rule;
    std::string_view rule_when;
    std::string_view all_match;
    std::string_view any_matches;
    std::string_view and_joiner;
    std::string_view or_joiner;
    std::string_view rule_then;
    std::string_view add_condition;
    std::string_view condition_from;
    std::string_view condition_to_or_cc;
    std::string_view condition_subject;
    std::string_view condition_header;
    std::string_view condition_larger_than;
    std::string_view condition_has_files;
    std::string_view op_contains;
    std::string_view op_is;
    std::string_view op_domain_is;
    std::string_view action_mark_read;
    std::string_view action_star;
    std::string_view action_forward;
    std::string_view action_move;
    std::string_view action_delete;
    std::string_view action_stop;
    std::string_view time_format_invalid;
    std::string_view auto_reply_text_needed;
    std::string_view sender_invalid;
    std::string_view list_full;
    std::string_view size_invalid;
    std::string_view header_name_needed;
    std::string_view condition_needed;
    std::string_view action_needed;
    std::string_view forward_address_invalid;
    std::string_view default_mail_app;
    std::string_view default_mail_app_hint;
    std::string_view make_default_mail_app;
    std::string_view now_default_mail_app;
    std::string_view choose_in_default_apps;
    std::string_view default_mail_app_failed;
    std::string_view updates_title;
    std::string_view check_for_updates;
    std::string_view check_at_start;
    std::string_view up_to_date;
    std::string_view update_button;
    std::string_view update_failed;
    std::string_view update_mismatch;
    std::string_view installer_open;
    std::string_view updated;
    std::string_view new_window;
    std::string_view new_window_hint;
    std::string_view open_in_new_window;
    std::string_view reading_offline;
    std::string_view reading_offline_hint;
    std::string_view keep_offline_label;
    std::string_view no_keychain_offline;
    std::string_view offline_from_next_sign_in;
    std::string_view offline_banner;
    std::string_view add_mailbox;
    std::string_view rule_saved_as_new;
    std::string_view signature_unchangeable;
    // Slot 130, the highest, at index 129 of `text_slots()`. A text declared after it gets slot
    // 131 and leaves the earlier numbers alone. It needs `pane_slot_count` raised to 132, an entry
    // at the end of `text_slots()` and a wording in both languages.
    std::string_view sent_after_all;
    // The table carries its own language mark, so a function that receives only a `PaneTexts`,
    // such as `auto_reply_time_hint`, can tell the language without the main table. It is a number
    // and not a slot, and `text_slots()` leaves it out.
    std::uint8_t language;

    // Every text slot in slot order, without the search-operator rows of slot 26.
    constexpr std::array<std::string_view, pane_slot_count - 1> text_slots() const {
        // The order must follow the declaration with the row array skipped, or the step of one
        // between index and slot number no longer holds. The array length is `pane_slot_count -
        // 1`, so an extra entry is a compile error, but a forgotten one only leaves an empty view
        // at the end.
        return {notifications,
                notifications_hint,
                notify_new_mail_label,
                unread_badge_label,
                live_connected,
                live_disconnected,
                select_all,
                clear_selection,
                mark_read,
                tick,
                new_folder,
                new_subfolder,
                rename,
                delete_folder_button,
                delete_folder_hint,
                mark_all_read,
                folder_name,
                folder_save,
                folder_created,
                folder_renamed,
                folder_name_needed,
                folder_name_in_use,
                folder_name_invalid,
                folder_has_subfolders,
                folder_needs_trash,
                search_operators,
                from_label,
                picture,
                picture_hint,
                more_menu,
                print,
                print_unavailable,
                show_original,
                save_as_eml,
                message_truncated,
                show,
                text_truncated,
                load_all,
                rules_title,
                open_rules,
                rules_hint,
                rules_need_webmail,
                rules_read_only,
                rules_saved,
                rules_changed_elsewhere,
                auto_reply,
                reply_automatically,
                replying_now,
                starts_at_start_time,
                auto_reply_subject,
                auto_reply_from,
                auto_reply_until,
                every_n_days,
                senders_title,
                senders_hint,
                block,
                allow,
                blocked,
                allowed,
                blocked_mail,
                blocked_to_junk,
                blocked_thrown_away,
                block_sender,
                filter_rules,
                filter_rules_hint,
                new_rule,
                edit_rule,
                rule_on,
                rule_off,
                rule_name,
                untitled_rule,
                rule_when,
                all_match,
                any_matches,
                and_joiner,
                or_joiner,
                rule_then,
                add_condition,
                condition_from,
                condition_to_or_cc,
                condition_subject,
                condition_header,
                condition_larger_than,
                condition_has_files,
                op_contains,
                op_is,
                op_domain_is,
                action_mark_read,
                action_star,
                action_forward,
                action_move,
                action_delete,
                action_stop,
                time_format_invalid,
                auto_reply_text_needed,
                sender_invalid,
                list_full,
                size_invalid,
                header_name_needed,
                condition_needed,
                action_needed,
                forward_address_invalid,
                default_mail_app,
                default_mail_app_hint,
                make_default_mail_app,
                now_default_mail_app,
                choose_in_default_apps,
                default_mail_app_failed,
                updates_title,
                check_for_updates,
                check_at_start,
                up_to_date,
                update_button,
                update_failed,
                update_mismatch,
                installer_open,
                updated,
                new_window,
                new_window_hint,
                open_in_new_window,
                reading_offline,
                reading_offline_hint,
                keep_offline_label,
                no_keychain_offline,
                offline_from_next_sign_in,
                offline_banner,
                add_mailbox,
                rule_saved_as_new,
                signature_unchangeable,
                sent_after_all};
    }
};

// The number of text fields in `ExtraTexts`, without `language`. This table holds no row array, so
// the count and the length of `slots()` are the same, with nothing to subtract as in `PaneTexts`.
inline constexpr std::size_t extra_slot_count = 36;

// The texts of read receipts, the directory label, calendar invitations and shared links.
struct ExtraTexts {
    // Slot 0. In this table the place in the declaration, the slot number and the index in
    // `slots()` all agree, so a field inserted in the middle renumbers the ones after it in all
    // three ways.
    std::string_view request_receipt;
    std::string_view receipt_send;
    std::string_view receipt_not_now;
    std::string_view receipt_never_for_sender;
    std::string_view receipt_sent;
    std::string_view receipt_impossible;
    std::string_view read_receipts;
    std::string_view request_receipt_default;
    std::string_view read_receipts_hint;
    std::string_view directory;
    std::string_view invite_unreadable;
    std::string_view invite_when;
    std::string_view invite_where;
    std::string_view invite_organizer;
    std::string_view invite_repeating;
    std::string_view invite_all_day;
    std::string_view invite_overlaps;
    std::string_view invite_in_calendar;
    std::string_view invite_not_in_calendar;
    std::string_view invite_outdated;
    std::string_view invite_accept;
    std::string_view invite_maybe;
    std::string_view invite_decline;
    std::string_view invite_remove;
    std::string_view invite_removed;
    std::string_view invite_answered;
    std::string_view invite_refused;
    std::string_view invite_not_from_organizer;
    std::string_view invite_reply_not_from_participant;
    std::string_view invite_no_calendar;
    std::string_view share_as_link;
    std::string_view share_as_link_hint;
    std::string_view shared_link;
    std::string_view notify_first_download;
    std::string_view share_needs_webmail;
    // Slot 35, the last. Appending after it keeps the existing numbers. The new text then needs
    // `extra_slot_count` at 37, an entry at the end of `slots()` and a wording in both instances.
    std::string_view share_limit;
    // Kept in this table too, so that the member functions below can tell their language from the
    // object they are called on, with no `Texts` passed in. It isn't among the slots.
    std::uint8_t language;

    // Returns the texts by value in declaration order. Being `constexpr`, it can also be evaluated
    // at compile time on a constant table, for example to check that no slot is empty.
    constexpr std::array<std::string_view, extra_slot_count> slots() const {
        // A missing entry would pass the compiler: with 35 names listed, the array would still
        // have 36 elements, the last one an empty view. The list therefore has to be compared with
        // the fields whenever one is added.
        return {request_receipt,
                receipt_send,
                receipt_not_now,
                receipt_never_for_sender,
                receipt_sent,
                receipt_impossible,
                read_receipts,
                request_receipt_default,
                read_receipts_hint,
                directory,
                invite_unreadable,
                invite_when,
                invite_where,
                invite_organizer,
                invite_repeating,
                invite_all_day,
                invite_overlaps,
                invite_in_calendar,
                invite_not_in_calendar,
                invite_outdated,
                invite_accept,
                invite_maybe,
                invite_decline,
                invite_remove,
                invite_removed,
                invite_answered,
                invite_refused,
                invite_not_from_organizer,
                invite_reply_not_from_participant,
                invite_no_calendar,
                share_as_link,
                share_as_link_hint,
                shared_link,
                notify_first_download,
                share_needs_webmail,
                share_limit};
    }

    // The size limit of TooLarge is written in 1024-based units.
    std::string share_error_message(const dovrel::ShareError& error) const;
    // `when` is already formatted by the caller.
    std::string receipt_status(std::string_view who, std::string_view when, bool deleted) const;
};

// `extern` is needed because a `const` object at namespace scope is otherwise private to its
// source file. With it, the whole program shares one object per table. The file that defines the
// tables must see these declarations, or repeat `extern`, or its definitions stay local and the
// other files fail to link.
extern const Texts english_texts;
extern const Texts chinese_texts;
// Naming an instance directly fixes the language regardless of the choice made for the process.
// Code that shows text to the user should go through `pane_texts` with the chosen `Texts`, so that
// the panes match the rest of the interface.
extern const PaneTexts english_pane_texts;
extern const PaneTexts chinese_pane_texts;
// The same pairing holds here: both instances have the same 36 fields, and `extra_texts` leads
// from a main table to the one in its language.
extern const ExtraTexts english_extra_texts;
extern const ExtraTexts chinese_extra_texts;

// The table chosen once for the process: `VELMOR_MAIL_LANG` when set to valid UTF-8 (even
// empty), else the first language the system prefers; "zh…" selects Chinese.
const Texts& choose_texts();
// The rule of `choose_texts` with the environment value (null when unset) and the system's
// preferred languages (a null-terminated list, or null) handed in.
const Texts& choose_texts_from(const char* env_value, const char* const* system_languages);

// Whether `texts` is the English table (language 1); any other value is Chinese.
bool english(const Texts& texts);
// The pane and extra tables of the same language as `texts`.
const PaneTexts& pane_texts(const Texts& texts);
// Works from the table passed in and not from a new language choice, so the texts of one caller
// can't end up in two languages. A main table with `language` 1, for example, leads to the English
// extras. The result is a reference, so the views of the table aren't copied on each call.
const ExtraTexts& extra_texts(const Texts& texts);

// No table is passed to this function or the three after it: the ending of the name fixes the
// language. The caller has to pick the right one of each pair, for instance by the `language` of
// the table it already holds. The count is 64 bits wide, so a large total needs no narrowing
// before the call.
std::string shared_links_heading_en(std::uint64_t count);
std::string shared_links_heading_zh(std::uint64_t count);
// `date` is inserted as text, so the caller has to format it beforehand, and in the style of the
// language it picks. The view is needed only during the call, because the result is a separate
// string.
std::string link_valid_until_en(std::string_view date);
std::string link_valid_until_zh(std::string_view date);

// ---- The rules pane ----

// The hint under the auto-reply times, with the mailbox's time zone as the service names it.
std::string auto_reply_time_hint(const PaneTexts& texts, std::string_view time_zone);

// ---- The later pane and the send results ----

// The time and the address are written by the caller.
std::string snoozed_until_text(const Texts& texts, std::string_view time);
// Takes the main table where the shared-link functions take none, so the language follows from
// `texts` and the caller has no pair to choose from. The time should be written in the language of
// that same table, or the sentence comes out mixed.
std::string reminder_at_text(const Texts& texts, std::string_view time);
// The time is a plain view, with no date type behind it, so the compiler can't tell it from any
// other text. Time zone and format have to be settled before the call.
std::string scheduled_for_text(const Texts& texts, std::string_view time);
// Has the same parameter types as the three time functions above, so calling the wrong one
// compiles and puts an address where a time belongs, or the reverse.
std::string blocked_sender_text(const Texts& texts, std::string_view address);
// A scheduled send called off whose message could not go back to Drafts.
std::string_view called_off_left_in_place(const Texts& texts);

// A start that found another copy running which took none of its requests.
std::string_view running_copy_silent(const Texts& texts);

}  // namespace velmor::i18n
