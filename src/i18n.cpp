/*
 * Holds the interface texts in English and Chinese and picks between them. Each language has three
 * tables fixed at compile time, and checks on them stop the build when a text is blank, so lookups
 * need no fallback. choose_texts settles on one Texts table for the whole run; pane_texts and
 * extra_texts then follow that table's `language` number to its partners, so callers need to carry
 * only the first. Sentences that contain a name, time or count are built by the functions at the
 * end, which read the same number or have the language in their name.
 */
#include "i18n.h"

#include <fmt/format.h>
#include <glib.h>

#include <algorithm>
#include <cstdlib>

#include "dovrel/extra.h"
#include "jmap/error.h"
#include "platform/unicode.h"
#include "splits.h"
#include "text.h"
#include "unsubscribe.h"

namespace velmor::i18n {

// Designated initialisers must follow the order in which Texts declares its fields. A text that is
// left out stays empty, which the checks further down catch. Adjacent literals join with nothing
// between them, so a piece that breaks off inside a sentence keeps its own space: "· H " and
// "snooze" give "· H snooze". Two kinds of pairing have to be kept by hand: shortcut_hint repeats
// keys from the shortcuts rows, and some texts quote another label, as remote_images_hint quotes
// load_images. The 1 in language marks the table as English for the functions below.
constexpr Texts english_texts{
    .app_name = "Velmor Mail",
    .sign_in_title = "Sign in to your mailbox",
    .sign_in_hint = "Use the mailbox address and the mailbox's own password, the same as for IMAP / SMTP clients.",
    .server_label = "Server",
    .server_placeholder = "mail.example.com",
    .email_label = "Email address",
    .email_placeholder = "you@example.com",
    .password_label = "Password",
    .sign_in_button = "Sign in",
    .signing_in = "Signing in…",
    .fill_in_all = "Fill in the server, email address and password.",
    .keep_signed_in_label = "Keep me signed in",
    .keep_signed_in_hint = "The password is kept in the system keychain to sign in on launch; signing out removes it.",
    .sign_out = "Sign out",
    .compose_button = "Compose",
    .refresh = "Refresh",
    .inbox = "Inbox",
    .drafts = "Drafts",
    .sent = "Sent",
    .archive = "Archive",
    .junk = "Junk",
    .trash = "Trash",
    .search_placeholder = "Search all mail (from:, has:attachment, …)",
    .search_results = "Search results",
    .no_mail_here = "No mail here",
    .no_mail_matches = "No mail matches",
    .load_more = "Load more",
    .loading = "Loading…",
    .no_subject = "(no subject)",
    .unknown_sender = "(unknown sender)",
    .select_conversation = "Select a conversation to read",
    .shortcut_hint =
        "J / K move · E archive · # delete · Z undo · R reply · A reply all · F forward · S star · U read / unread · H "
        "snooze · [ / ] switch split · G I go to Inbox · C compose · / search · ? all shortcuts",
    .reply_button = "Reply",
    .reply_all_button = "Reply all",
    .forward_button = "Forward",
    .archive_action = "Archive",
    .delete_ = "Delete",
    .delete_forever = "Delete forever",
    .star = "Star",
    .unstar = "Unstar",
    .mark_unread = "Mark unread",
    .to_label = "To",
    .cc_label = "Cc",
    .bcc_label = "Bcc",
    .subject_label = "Subject",
    .me = "me",
    .download = "Download",
    .body_truncated = "This message is too long; only its beginning is shown. Read the rest in another mail client.",
    .remote_images_hidden = "Remote images in this message are not shown.",
    .load_images = "Load images",
    .remote_images = "Remote images",
    .remote_images_hint =
        "Images the sender's server hosts. While WebMail is connected they load through its image proxy, so the sender "
        "never sees your IP; otherwise they load straight from the sender's server. Images in Junk always wait for "
        "“Load images”.",
    .load_automatically = "Load automatically",
    .ask_first = "Ask first",
    .network_proxy = "Network proxy",
    .network_proxy_hint =
        "Mail sync, WebMail and the mail images the app fetches go through it; the reader's web view itself follows "
        "the system proxy. Changes take effect when the app restarts.",
    .use_system_proxy = "Use system proxy",
    .no_proxy = "No proxy",
    .manual_proxy = "Manual",
    .save = "Save",
    .proxy_placeholder = "127.0.0.1:7890 or socks5://127.0.0.1:7891",
    .proxy_invalid = "Not a proxy address: use host:port, optionally with http:// or socks5://.",
    .proxy_saved = "Saved. Restart the app to use it.",
    .no_system_proxy = "No system proxy found; connecting directly.",
    .proxy_needs_keychain = "The proxy password cannot be kept without a system keychain, so the proxy was not saved.",
    .new_message = "New message",
    .message_label = "Message",
    .separate_with_commas = "Separate addresses with commas",
    .send = "Send",
    .sending = "Sending…",
    .discard = "Discard",
    .attach = "Attach",
    .uploading = "Uploading…",
    .remove = "Remove",
    .add_recipient = "Add at least one recipient.",
    .message_sent = "Message sent",
    .forwarded_divider = "---------- Forwarded message ----------",
    .archived = "Archived",
    .deleted_forever = "Deleted forever",
    .moved_to_trash = "Moved to Trash",
    .error_unauthorized = "The email address or password is incorrect.",
    .error_invalid_server = "The server address is not valid. Use an HTTPS address such as mail.example.com.",
    .error_unavailable = "The mail server cannot be reached right now. Try again later.",
    .error_refused = "The mail server turned this action down.",
    .error_not_sent = "The message was not sent. You can edit it and send it again.",
    .error_no_sent_folder = "There is no Sent folder, so the message cannot be sent.",
    .error_no_identity = "This mailbox has no sending identity.",
    .error_too_large = "The attachment is larger than the server allows.",
    .error_file = "The file could not be read or saved.",
    .formatted_mode = "Formatted",
    .plain_text_mode = "Plain text",
    .bold = "Bold",
    .italic = "Italic",
    .link = "Link",
    .bulleted_list = "Bulleted list",
    .numbered_list = "Numbered list",
    .quote = "Quote",
    .preview = "Preview",
    .edit = "Edit",
    .markdown_hint = "**bold** · _italic_ · [text](https://…) · - list · 1. numbered · > quote",
    .quoted_text = "Quoted text",
    .remove_quoted_text = "Remove quoted text",
    .send_later = "Send later",
    .tomorrow_8 = "Tomorrow 8:00",
    .tomorrow_13 = "Tomorrow 13:00",
    .monday_8 = "Monday 8:00",
    .in_3_hours = "In 3 hours",
    .next_monday_8 = "Next Monday 8:00",
    .in_3_days = "In 3 days",
    .in_a_week = "In a week",
    .schedule = "Schedule",
    .schedule_invalid = "Enter a time at least a minute from now and within a year, such as 2026-11-09 08:00.",
    .undo_button = "Undo",
    .sending_undone = "Sending undone",
    .sending_undone_in_drafts = "Sending undone. The message is in Drafts.",
    .already_sent = "The message has already been sent.",
    .scheduled = "Scheduled",
    .nothing_scheduled = "Nothing is scheduled",
    .cancel_scheduled_button = "Call off",
    .scheduled_cancelled = "Called off. The message is in Drafts.",
    .snoozed_and_reminders = "Snoozed and reminders",
    .nothing_snoozed = "Nothing is snoozed",
    .snooze = "Snooze",
    .remind_me = "Remind me",
    .bring_back_failed = "This could not be brought back on time; its mail may still be in the Snoozed folder.",
    .bring_back_now = "Bring back now",
    .cancel_reminder = "Cancel reminder",
    .reminder_cancelled = "Reminder cancelled",
    .conversation_brought_back = "Conversation brought back",
    .settings = "Settings",
    .close = "Close",
    .undo_send = "Undo send",
    .undo_send_hint =
        "How long a sent message waits before it leaves, so you can take it back. The mail server holds it, so "
        "quitting the app does not matter.",
    .off = "Off",
    .webmail_title = "WebMail",
    .webmail_hint =
        "Snooze, reminders and custom splits are kept by WebMail. Connect to use them here with this mailbox.",
    .webmail_address = "WebMail address",
    .connect = "Connect",
    .connecting = "Connecting…",
    .disconnect = "Disconnect",
    .webmail_needed_for_snooze = "Snooze and reminders need WebMail: connect it in Settings.",
    .no_keychain_for_webmail = "No system keychain is available, so you will need to connect again next time.",
    .webmail_address_needed = "Enter WebMail's HTTPS address.",
    .webmail_password_refused = "WebMail did not accept this mailbox's password.",
    .too_many_attempts = "Too many attempts. Try again later.",
    .webmail_session_ended = "The WebMail session has ended. Connect again in Settings.",
    .conversation_changed = "The conversation has changed. Refresh and try again.",
    .webmail_refused = "WebMail turned this down.",
    .webmail_unavailable = "WebMail cannot be reached right now. Try again later.",
    .password_hint =
        "The mailbox's own password, or an app password (starting with vmp_) if the mailbox has two-step verification "
        "on.",
    .error_unauthorized_two_step =
        "The email address or password is incorrect. If this mailbox has two-step verification on, the mail server no "
        "longer accepts the mailbox password: sign in with an app password created in WebMail → Settings → App "
        "passwords.",
    .open_webmail_settings = "Open WebMail settings",
    .mailbox_password = "Mailbox password",
    .app_password_note =
        "This app signed in with an app password, which WebMail does not accept. Enter the mailbox's own password to "
        "connect; it is only used in memory and never saved.",
    .verification_code = "Verification code",
    .verification_code_hint =
        "This mailbox has two-step verification on. Enter the 6-digit code from your authenticator app; it is sent as "
        "soon as all 6 digits are in. Recovery codes only work in WebMail in a browser.",
    .cancel = "Cancel",
    .webmail_reconnect_needed =
        "WebMail needs your password or verification code to connect again. Connect it in Settings.",
    .own_password_needed = "Enter the mailbox's own password (not an app password).",
    .app_password_refused = "That is an app password. WebMail needs the mailbox's own password.",
    .code_needed = "Enter the 6-digit code from your authenticator app.",
    .code_wrong = "That code is wrong or was already used. Enter the current code from your authenticator app.",
    .code_incomplete = "Enter all 6 digits of the code.",
    .error_outcome_unknown = "It is not certain whether the message was sent. Check Sent before sending it again.",
    .error_daily_limit = "The daily sending limit has been reached. The message was not sent.",
    .error_schedule_unsupported = "The mail server does not hold messages for later. The message was not sent.",
    .error_schedule_too_far = "The mail server will not hold a message that long. Pick an earlier time.",
    .split_everything = "Everything",
    .split_primary = "Primary",
    .split_newsletters = "Newsletters",
    .split_notifications = "Notifications",
    .starred = "Starred",
    .move_to = "Move to…",
    .mark_as_spam = "Mark as spam",
    .not_spam = "Not spam",
    .move_to_inbox = "Move to Inbox",
    .undone = "Undone",
    .no_other_folder = "There is no other folder to move it to.",
    .empty_folder_button = "Empty",
    .empty_folder_warning =
        "Every message in this folder will be permanently deleted from the mail server. This can't be undone.",
    .delete_permanently = "Delete permanently",
    .empty_folder_cancel = "Cancel",
    .unsubscribe_question = "Don't want mail like this?",
    .unsubscribe_button = "Unsubscribe",
    .open_unsubscribe_page = "Open unsubscribe page",
    .unsubscribed = "Unsubscribed",
    .unsubscribed_note = "The sender may take a little while; a few more messages can still arrive over the next days.",
    .unsubscribe_failed_title = "Unsubscribing did not work",
    .saving = "Saving…",
    .saved_to_drafts = "Saved to Drafts",
    .not_saved = "Not saved",
    .not_a_draft = "This message is not a draft in Drafts.",
    .signature = "Signature",
    .signature_hint =
        "The signature is kept on this mailbox's sending identity on the mail server, so WebMail and other JMAP mail "
        "clients use it too. It goes in after a line with “-- ”, above the quoted message.",
    .signature_in_new = "Insert in new messages",
    .signature_in_replies = "Insert in replies and forwards",
    .save_signature = "Save signature",
    .signature_saved = "Signature saved",
    .signature_forbidden =
        "The mail server does not allow this mailbox's sending identity to be changed, so the signature was not saved. "
        "Ask your administrator, or set it in another mail client.",
    .signature_refused = "The mail server refused to save the signature; it is unchanged.",
    .keyboard_shortcuts = "Keyboard shortcuts",
    .g_shortcuts_hint = "For the G shortcuts, press G, then the second key.",
    .close_keep_draft = "Close; the draft stays in Drafts",
    .discard_warning = "What you wrote is lost, and the copy saved in Drafts is deleted.",
    .shortcuts = {{
        {"J / K, ↓ / ↑", "Next / previous conversation"},
        {"Enter", "Open the selected conversation"},
        {"Esc", "Close the conversation or pane"},
        {"E", "Archive"},
        {"#, Delete", "Delete"},
        {"Z", "Undo the last move or send"},
        {"R / A / F", "Reply / reply all / forward"},
        {"S", "Star or unstar"},
        {"U", "Mark read or unread"},
        {"H", "Snooze (with WebMail)"},
        {"[ / ]", "Previous / next inbox split"},
        {"C", "Compose"},
        {"/", "Search"},
        {"G I", "Go to Inbox"},
        {"G S", "Go to Starred"},
        {"G T", "Go to Sent"},
        {"G D", "Go to Drafts"},
        {"G E", "Go to Archive"},
        {"G !", "Go to Junk"},
        {"G #", "Go to Trash"},
        {"X", "Tick or untick the conversation"},
        {"Ctrl+A", "Tick every conversation in the list"},
        {"Ctrl-click, Shift-click", "Tick several, or a range"},
        {"?", "Show keyboard shortcuts"},
    }},
    .language = 1,
};

// Both tables fill the same type, so the fields stand in the same order as in the English one.
// Different English words can meet in one Chinese word, as close and off both do in “关闭”, so
// fields with equal text are still not interchangeable. Sentences quote folder labels from this
// table: moved_to_trash says 「已删除」 after trash, and scheduled_cancelled says 「草稿箱」 after drafts. A
// renamed folder label therefore means going through those sentences too. In signature_hint the
// space after the two dashes belongs to the usual signature separator and must stay.
constexpr Texts chinese_texts{
    .app_name = "Velmor 邮箱",
    .sign_in_title = "登录你的邮箱",
    .sign_in_hint = "使用邮箱地址和邮箱自己的密码，与 IMAP / SMTP 客户端相同。",
    .server_label = "服务器",
    .server_placeholder = "mail.example.com",
    .email_label = "邮箱地址",
    .email_placeholder = "you@example.com",
    .password_label = "密码",
    .sign_in_button = "登录",
    .signing_in = "正在登录…",
    .fill_in_all = "请填写服务器、邮箱地址和密码。",
    .keep_signed_in_label = "保持登录",
    .keep_signed_in_hint = "密码保存在系统钥匙串中，用于启动时自动登录；退出登录时会将其删除。",
    .sign_out = "退出登录",
    .compose_button = "写邮件",
    .refresh = "刷新",
    .inbox = "收件箱",
    .drafts = "草稿箱",
    .sent = "已发送",
    .archive = "归档",
    .junk = "垃圾邮件",
    .trash = "已删除",
    .search_placeholder = "搜索全部邮件（from:、has:attachment 等）",
    .search_results = "搜索结果",
    .no_mail_here = "这里没有邮件",
    .no_mail_matches = "没有匹配的邮件",
    .load_more = "加载更多",
    .loading = "正在加载…",
    .no_subject = "（无主题）",
    .unknown_sender = "（未知发件人）",
    .select_conversation = "选择一个会话来阅读",
    .shortcut_hint =
        "J / K 上下移动 · E 归档 · # 删除 · Z 撤销 · R 回复 · A 全部回复 · F 转发 · S 星标 · U 已读 / 未读 · H "
        "稍后提醒 · [ / ] 切换分类 · G I 去收件箱 · C 写邮件 · / 搜索 · ? 全部快捷键",
    .reply_button = "回复",
    .reply_all_button = "全部回复",
    .forward_button = "转发",
    .archive_action = "归档",
    .delete_ = "删除",
    .delete_forever = "永久删除",
    .star = "加星标",
    .unstar = "取消星标",
    .mark_unread = "标为未读",
    .to_label = "收件人",
    .cc_label = "抄送",
    .bcc_label = "密送",
    .subject_label = "主题",
    .me = "我",
    .download = "下载",
    .body_truncated = "邮件正文过长，只显示了前面一部分。完整内容请在其他邮件客户端中查看。",
    .remote_images_hidden = "这封邮件的远程图片没有显示。",
    .load_images = "显示图片",
    .remote_images = "远程图片",
    .remote_images_hint =
        "由发件人的服务器托管的图片。连接 WebMail 时，图片经它的图片代理加载，发件人看不到你的 "
        "IP；否则直接从发件人的服务器加载。「垃圾邮件」里的图片总是等你点“显示图片”后才加载。",
    .load_automatically = "自动加载",
    .ask_first = "先询问",
    .network_proxy = "网络代理",
    .network_proxy_hint =
        "邮件同步、WebMail 以及应用获取的邮件图片都经过它；阅读器的网页视图本身使用系统代理。更改在应用重启后生效。",
    .use_system_proxy = "使用系统代理",
    .no_proxy = "不使用代理",
    .manual_proxy = "手动",
    .save = "保存",
    .proxy_placeholder = "127.0.0.1:7890 或 socks5://127.0.0.1:7891",
    .proxy_invalid = "不是代理地址：请使用 host:port，可加上 http:// 或 socks5://。",
    .proxy_saved = "已保存，重启应用后生效。",
    .no_system_proxy = "没有找到系统代理，将直接连接。",
    .proxy_needs_keychain = "没有系统钥匙串，无法保存代理密码，代理未保存。",
    .new_message = "新邮件",
    .message_label = "正文",
    .separate_with_commas = "用逗号分隔多个地址",
    .send = "发送",
    .sending = "正在发送…",
    .discard = "丢弃",
    .attach = "添加附件",
    .uploading = "正在上传…",
    .remove = "移除",
    .add_recipient = "请至少填写一个收件人。",
    .message_sent = "邮件已发送",
    .forwarded_divider = "---------- 转发的邮件 ----------",
    .archived = "已归档",
    .deleted_forever = "已永久删除",
    .moved_to_trash = "已移到「已删除」",
    .error_unauthorized = "邮箱地址或密码不正确。",
    .error_invalid_server = "服务器地址无效。请使用 HTTPS 地址，例如 mail.example.com。",
    .error_unavailable = "暂时无法连接邮件服务器，请稍后再试。",
    .error_refused = "邮件服务器拒绝了这个操作。",
    .error_not_sent = "邮件没有发出，可以修改后再次发送。",
    .error_no_sent_folder = "找不到「已发送」文件夹，无法发送。",
    .error_no_identity = "这个邮箱没有可用的发件身份。",
    .error_too_large = "附件超过了服务器允许的大小。",
    .error_file = "无法读取或保存文件。",
    .formatted_mode = "富文本",
    .plain_text_mode = "纯文本",
    .bold = "粗体",
    .italic = "斜体",
    .link = "链接",
    .bulleted_list = "项目符号列表",
    .numbered_list = "编号列表",
    .quote = "引用",
    .preview = "预览",
    .edit = "编辑",
    .markdown_hint = "**粗体** · _斜体_ · [文字](https://…) · - 列表 · 1. 编号 · > 引用",
    .quoted_text = "引用的原文",
    .remove_quoted_text = "删除引用的原文",
    .send_later = "定时发送",
    .tomorrow_8 = "明天 8:00",
    .tomorrow_13 = "明天 13:00",
    .monday_8 = "周一 8:00",
    .in_3_hours = "3 小时后",
    .next_monday_8 = "下周一 8:00",
    .in_3_days = "3 天后",
    .in_a_week = "1 周后",
    .schedule = "定时",
    .schedule_invalid = "请填写一分钟以后、一年以内的时间，格式如 2026-11-09 08:00。",
    .undo_button = "撤销",
    .sending_undone = "已撤销发送",
    .sending_undone_in_drafts = "已撤销发送，邮件在「草稿箱」里。",
    .already_sent = "邮件已经发出。",
    .scheduled = "定时邮件",
    .nothing_scheduled = "没有定时邮件",
    .cancel_scheduled_button = "取消发送",
    .scheduled_cancelled = "已取消发送，邮件在「草稿箱」里。",
    .snoozed_and_reminders = "稍后提醒和跟进提醒",
    .nothing_snoozed = "没有稍后提醒的邮件",
    .snooze = "稍后提醒",
    .remind_me = "提醒我",
    .bring_back_failed = "没能按时放回，邮件可能还在「Snoozed」文件夹里。",
    .bring_back_now = "立即放回",
    .cancel_reminder = "取消提醒",
    .reminder_cancelled = "提醒已取消",
    .conversation_brought_back = "会话已放回",
    .settings = "设置",
    .close = "关闭",
    .undo_send = "撤销发送",
    .undo_send_hint = "邮件发出前等待多久，方便你撤回。邮件由邮件服务器保留，退出应用也没有关系。",
    .off = "关闭",
    .webmail_title = "WebMail",
    .webmail_hint = "稍后提醒、跟进提醒和自定义分类由 WebMail 保存。连接后即可在这里为这个邮箱使用。",
    .webmail_address = "WebMail 地址",
    .connect = "连接",
    .connecting = "正在连接…",
    .disconnect = "断开连接",
    .webmail_needed_for_snooze = "稍后提醒和跟进提醒需要 WebMail：请在设置中连接。",
    .no_keychain_for_webmail = "没有可用的系统钥匙串，下次需要重新连接。",
    .webmail_address_needed = "请填写 WebMail 的 HTTPS 地址。",
    .webmail_password_refused = "WebMail 没有接受这个邮箱的密码。",
    .too_many_attempts = "尝试次数过多，请稍后再试。",
    .webmail_session_ended = "WebMail 会话已结束，请在设置中重新连接。",
    .conversation_changed = "会话已有变化，请刷新后再试。",
    .webmail_refused = "WebMail 拒绝了这个操作。",
    .webmail_unavailable = "暂时无法连接 WebMail，请稍后再试。",
    .password_hint = "邮箱自己的密码；开启了两步验证的邮箱请使用应用专用密码（vmp_ 开头）。",
    .error_unauthorized_two_step =
        "邮箱地址或密码不正确。如果这个邮箱开启了两步验证，邮件服务器不再接受邮箱密码：请用在 WebMail → 设置 → "
        "应用专用密码 中创建的应用专用密码登录。",
    .open_webmail_settings = "打开 WebMail 设置",
    .mailbox_password = "邮箱密码",
    .app_password_note =
        "这个应用是用应用专用密码登录的，WebMail "
        "不接受这种密码。请输入邮箱自己的密码来连接；它只在内存中使用，不会保存。",
    .verification_code = "验证码",
    .verification_code_hint =
        "这个邮箱开启了两步验证。请输入身份验证器应用中的 6 位验证码；6 位数字填满后会立即提交。恢复码只能在浏览器中的 "
        "WebMail 里使用。",
    .cancel = "取消",
    .webmail_reconnect_needed = "WebMail 需要你的密码或验证码才能重新连接，请在设置中连接。",
    .own_password_needed = "请输入邮箱自己的密码（不是应用专用密码）。",
    .app_password_refused = "这是应用专用密码。WebMail 需要邮箱自己的密码。",
    .code_needed = "请输入身份验证器应用中的 6 位验证码。",
    .code_wrong = "验证码错误或已用过，请输入身份验证器应用中当前的验证码。",
    .code_incomplete = "请填写完整的 6 位验证码。",
    .error_outcome_unknown = "无法确定邮件是否已经发出。再次发送之前，请先查看「已发送」。",
    .error_daily_limit = "已达到今天的发信上限，邮件没有发出。",
    .error_schedule_unsupported = "邮件服务器不支持定时发送，邮件没有发出。",
    .error_schedule_too_far = "邮件服务器不能保管这么久，请选择更近的时间。",
    .split_everything = "全部",
    .split_primary = "主要",
    .split_newsletters = "订阅",
    .split_notifications = "通知",
    .starred = "星标邮件",
    .move_to = "移动到…",
    .mark_as_spam = "标为垃圾邮件",
    .not_spam = "不是垃圾邮件",
    .move_to_inbox = "移到收件箱",
    .undone = "已撤销",
    .no_other_folder = "没有其他文件夹可以移入。",
    .empty_folder_button = "清空",
    .empty_folder_warning = "这个文件夹里的所有邮件都会从邮件服务器上永久删除，无法撤销。",
    .delete_permanently = "永久删除",
    .empty_folder_cancel = "取消",
    .unsubscribe_question = "不想再收到这类邮件？",
    .unsubscribe_button = "退订",
    .open_unsubscribe_page = "打开退订页面",
    .unsubscribed = "已退订",
    .unsubscribed_note = "发件人可能需要一点时间处理，接下来几天仍可能收到几封。",
    .unsubscribe_failed_title = "退订没有成功",
    .saving = "正在保存…",
    .saved_to_drafts = "已保存到草稿箱",
    .not_saved = "没有保存",
    .not_a_draft = "这封邮件不在“草稿箱”里，或不是草稿。",
    .signature = "签名",
    .signature_hint =
        "签名保存在这个邮箱在邮件服务器上的发件身份里，WebMail 和其他 JMAP 客户端用的是同一个。写信时它放在以“-- "
        "”开头的一段里，在引用的原文之前。",
    .signature_in_new = "在新邮件中插入",
    .signature_in_replies = "在回复和转发中插入",
    .save_signature = "保存签名",
    .signature_saved = "签名已保存",
    .signature_forbidden =
        "邮件服务器不允许修改这个邮箱的发件身份，签名没有保存。请联系管理员，或在其他邮件客户端中设置。",
    .signature_refused = "邮件服务器拒绝保存签名，签名保持不变。",
    .keyboard_shortcuts = "键盘快捷键",
    .g_shortcuts_hint = "G 开头的快捷键：先按 G，再按第二个键。",
    .close_keep_draft = "关闭，草稿保留在「草稿箱」里",
    .discard_warning = "你写的内容会丢失，保存在「草稿箱」里的副本也会被删除。",
    .shortcuts = {{
        {"J / K, ↓ / ↑", "下一个 / 上一个会话"},
        {"Enter", "打开选中的会话"},
        {"Esc", "关闭会话或面板"},
        {"E", "归档"},
        {"#, Delete", "删除"},
        {"Z", "撤销上一次移动或发送"},
        {"R / A / F", "回复 / 全部回复 / 转发"},
        {"S", "加星标或取消"},
        {"U", "标为已读或未读"},
        {"H", "稍后提醒（连接 WebMail 后）"},
        {"[ / ]", "上一个 / 下一个收件箱分类"},
        {"C", "写邮件"},
        {"/", "搜索"},
        {"G I", "去收件箱"},
        {"G S", "去星标邮件"},
        {"G T", "去已发送"},
        {"G D", "去草稿箱"},
        {"G E", "去归档"},
        {"G !", "去垃圾邮件"},
        {"G #", "去已删除"},
        {"X", "勾选或取消勾选会话"},
        {"Ctrl+A", "全选列表中的会话"},
        {"Ctrl + 点击，Shift + 点击", "多选、连续选择"},
        {"?", "显示快捷键"},
    }},
    .language = 0,
};

// This table is reached from english_texts through pane_texts. The joiners carry their own spaces,
// so parts can be put together as they are: "A", and_joiner and "B" read "A and B". One English
// word may stand for several meanings: from_label and condition_from name a sender, while
// auto_reply_from is the start of a period, so these fields must stay separate for the Chinese
// table. In the search rows the left half shows what a person types, so a reworded operator there
// would mislead; the m in older_than:1m is a month.
constexpr PaneTexts english_pane_texts{
    .notifications = "Notifications",
    .notifications_hint = "A system notification when new mail reaches the Inbox, unless the window is in front.",
    .notify_new_mail_label = "Notify me of new mail",
    .unread_badge_label = "Show the unread count on the app icon",
    .live_connected = "Connected live to the mail server: new mail shows at once.",
    .live_disconnected = "No live connection to the mail server: new mail is checked every minute.",
    .select_all = "Select all",
    .clear_selection = "Clear",
    .mark_read = "Mark read",
    .tick = "Tick",
    .new_folder = "New folder",
    .new_subfolder = "New subfolder",
    .rename = "Rename",
    .delete_folder_button = "Delete folder",
    .delete_folder_hint = "Its mail moves to Trash; mail also filed in another folder just leaves this one.",
    .mark_all_read = "Mark all as read",
    .folder_name = "Folder name",
    .folder_save = "Save",
    .folder_created = "Folder created",
    .folder_renamed = "Folder renamed",
    .folder_name_needed = "Type a name for the folder.",
    .folder_name_in_use = "There is already a folder with this name here.",
    .folder_name_invalid = "This name cannot be used for a folder.",
    .folder_has_subfolders = "Delete its subfolders first.",
    .folder_needs_trash = "Without a Trash folder, a folder with mail in it cannot be deleted.",
    .search_operators = "Search operators",
    .search_operator_rows = {{
        {"from:alice", "Sender contains"},
        {"to: / cc: / subject: / body:", "Recipient, Cc, subject or body contains"},
        {"in:archive, in:\"Work / Projects\"", "One folder only (Trash and Junk included)"},
        {"is:unread / is:starred / is:answered", "Unread, starred, answered"},
        {"has:attachment", "Has files"},
        {"after:2026-11-01 / before:2026-11-08", "Received on or after / before a day"},
        {"newer_than:7d / older_than:1m", "Within / before that long ago (d, w, m, y)"},
        {"larger:5M / smaller:200K", "By size"},
        {"-from:github, \"exact words\"", "- leaves out; quotes keep words together"},
    }},
    .from_label = "From",
    .picture = "Picture",
    .picture_hint = "Put a picture in the text (sent with the message)",
    .more_menu = "More…",
    .print = "Print",
    .print_unavailable = "Printing needs the system's web engine, which the reader is not using here.",
    .show_original = "Show original",
    .save_as_eml = "Save as .eml",
    .message_truncated = "This message is large; only its start is shown. Save it as .eml for all of it.",
    .show = "Show",
    .text_truncated = "The text is over 2 MiB; only its start is shown.",
    .load_all = "Load all of it",
    .rules_title = "Rules and auto-reply",
    .open_rules = "Open rules and auto-reply",
    .rules_hint =
        "The auto-reply, blocked and allowed senders and filter rules live on the mail server, shared with WebMail and "
        "the phone apps.",
    .rules_need_webmail = "Rules and the auto-reply are kept by WebMail: connect it in Settings first.",
    .rules_read_only = "The mailbox runs a script WebMail does not manage, so these can only be read here.",
    .rules_saved = "Rules saved",
    .rules_changed_elsewhere = "The rules were changed elsewhere and have been read again; try once more.",
    .auto_reply = "Auto-reply",
    .reply_automatically = "Reply automatically",
    .replying_now = "Replying now",
    .starts_at_start_time = "Starts at its start time",
    .auto_reply_subject = "Subject",
    .auto_reply_from = "From",
    .auto_reply_until = "Until",
    .every_n_days = "Every N days",
    .senders_title = "Blocked and allowed senders",
    .senders_hint = "An address or a domain (a domain covers its subdomains). Allowed senders never go to Junk.",
    .block = "Block",
    .allow = "Allow",
    .blocked = "Blocked",
    .allowed = "Allowed",
    .blocked_mail = "Blocked mail:",
    .blocked_to_junk = "goes to Junk",
    .blocked_thrown_away = "is thrown away",
    .block_sender = "Block sender",
    .filter_rules = "Filter rules",
    .filter_rules_hint = "Run in order as new mail arrives.",
    .new_rule = "New rule",
    .edit_rule = "Edit",
    .rule_on = "On",
    .rule_off = "Off",
    .rule_name = "Name",
    .untitled_rule = "Untitled rule",
    .rule_when = "When",
    .all_match = "all match",
    .any_matches = "any matches",
    .and_joiner = " and ",
    .or_joiner = " or ",
    .rule_then = "Then",
    .add_condition = "Add a condition",
    .condition_from = "From",
    .condition_to_or_cc = "To or Cc",
    .condition_subject = "Subject",
    .condition_header = "Header",
    .condition_larger_than = "Larger than",
    .condition_has_files = "Has files",
    .op_contains = "contains",
    .op_is = "is",
    .op_domain_is = "domain is",
    .action_mark_read = "Mark read",
    .action_star = "Star",
    .action_forward = "Forward a copy to",
    .action_move = "Move to",
    .action_delete = "Delete",
    .action_stop = "Stop processing rules",
    .time_format_invalid = "Times look like 2026-11-20 09:00.",
    .auto_reply_text_needed = "Write what the auto-reply says.",
    .sender_invalid = "Type an email address or a domain.",
    .list_full = "That is as many as can be kept.",
    .size_invalid = "The size is a whole number of KB, 1 or more.",
    .header_name_needed = "Name the header.",
    .condition_needed = "Add at least one condition.",
    .action_needed = "Choose at least one thing to do.",
    .forward_address_invalid = "The forwarding address is not valid.",
    .default_mail_app = "Default mail app",
    .default_mail_app_hint =
        "Then clicking an email address (a mailto: link) in a web page or another app writes to it here.",
    .make_default_mail_app = "Make Velmor Mail the default mail app",
    .now_default_mail_app = "Velmor Mail now opens mail links",
    .choose_in_default_apps = "In Default apps, choose Velmor Mail for email.",
    .default_mail_app_failed = "Could not become the default mail app; choose it in the system's settings.",
    .updates_title = "Updates",
    .check_for_updates = "Check for updates",
    .check_at_start = "Check at start",
    .up_to_date = "This is the newest version",
    .update_button = "Update",
    .update_failed = "Could not check for or download the update; try again later.",
    .update_mismatch = "The download does not match the release list and was thrown away.",
    .installer_open = "The installer is open: follow it to finish the update.",
    .updated = "Updated: the new version starts next time the app opens.",
    .new_window = "New window",
    .new_window_hint = "Keep writing in a window of its own, and read other mail meanwhile",
    .open_in_new_window = "Open in a new window",
    .reading_offline = "Reading offline",
    .reading_offline_hint =
        "Folders and conversations you have opened are kept on this computer, sealed with a key in the system "
        "keychain, so they can be read without a connection. Signing out or turning this off deletes them.",
    .keep_offline_label = "Keep mail for reading offline",
    .no_keychain_offline = "This computer has no keychain, so no mail is kept on it.",
    .offline_from_next_sign_in = "Mail is kept from the next sign-in.",
    .offline_banner = "Offline: showing mail kept on this computer. Moving, sending and the rest need a connection.",
    .add_mailbox = "Add a mailbox",
    .rule_saved_as_new = "The rule had changed elsewhere; your edit was saved as a new rule.",
    .signature_unchangeable = "This mail server does not let signatures be changed, so the signature was not saved.",
    .sent_after_all = "The message was sent. What was changed here since is not in it.",
    .language = 1,
};

// Operators such as in: and newer_than: stay in English because they are typed that way; only
// sample words are translated, as in in:"工作 / 项目". auto_reply_from is “开始”, a start, where
// from_label is “发件人”, a sender. Folder names quoted here, such as 「已删除」 and 「垃圾邮件」, have to match
// the labels in chinese_texts. Long texts are split even inside a word: in reading_offline_hint
// the pieces ending in “删” and starting with “除” join into “删除”, so a space added at the break
// would show on screen.
constexpr PaneTexts chinese_pane_texts{
    .notifications = "通知",
    .notifications_hint = "新邮件到达收件箱时显示系统通知，窗口在最前面时除外。",
    .notify_new_mail_label = "有新邮件时通知我",
    .unread_badge_label = "在应用图标上显示未读数",
    .live_connected = "已与邮件服务器实时连接：新邮件会立即显示。",
    .live_disconnected = "没有与邮件服务器实时连接：每分钟检查一次新邮件。",
    .select_all = "全选",
    .clear_selection = "清除",
    .mark_read = "标为已读",
    .tick = "勾选",
    .new_folder = "新建文件夹",
    .new_subfolder = "新建子文件夹",
    .rename = "重命名",
    .delete_folder_button = "删除文件夹",
    .delete_folder_hint = "其中的邮件会移到「已删除」；同时归在其他文件夹里的邮件只是离开这个文件夹。",
    .mark_all_read = "全部标为已读",
    .folder_name = "文件夹名称",
    .folder_save = "保存",
    .folder_created = "文件夹已创建",
    .folder_renamed = "文件夹已重命名",
    .folder_name_needed = "请输入文件夹名称。",
    .folder_name_in_use = "这里已经有同名的文件夹。",
    .folder_name_invalid = "这个名称不能用作文件夹名。",
    .folder_has_subfolders = "请先删除它的子文件夹。",
    .folder_needs_trash = "没有「已删除」文件夹时，不能删除含有邮件的文件夹。",
    .search_operators = "搜索语法",
    .search_operator_rows = {{
        {"from:alice", "发件人包含"},
        {"to: / cc: / subject: / body:", "收件人、抄送、主题、正文包含"},
        {"in:archive, in:\"工作 / 项目\"", "只搜某个文件夹（含已删除和垃圾邮件）"},
        {"is:unread / is:starred / is:answered", "未读、星标、已回复"},
        {"has:attachment", "有附件"},
        {"after:2026-11-01 / before:2026-11-08", "某天及以后 / 某天以前收到"},
        {"newer_than:7d / older_than:1m", "最近 7 天内 / 一个月以前（d、w、m、y）"},
        {"larger:5M / smaller:200K", "按大小"},
        {"-from:github, \"整句话\"", "- 排除；引号内的词放在一起"},
    }},
    .from_label = "发件人",
    .picture = "图片",
    .picture_hint = "在正文中插入图片（随邮件一起发送）",
    .more_menu = "更多…",
    .print = "打印",
    .print_unavailable = "这里无法打印：阅读器没有使用系统的网页引擎。",
    .show_original = "显示原始邮件",
    .save_as_eml = "另存为 .eml",
    .message_truncated = "这封邮件很大，只显示了开头。另存为 .eml 可查看全部内容。",
    .show = "显示",
    .text_truncated = "正文超过 2 MiB，只显示了开头。",
    .load_all = "全部加载",
    .rules_title = "规则和自动回复",
    .open_rules = "打开规则和自动回复",
    .rules_hint = "自动回复、屏蔽和允许的发件人以及过滤规则都保存在邮件服务器上，与 WebMail 和手机应用共用。",
    .rules_need_webmail = "规则和自动回复由 WebMail 保存：请先在设置中连接。",
    .rules_read_only = "这个邮箱运行着 WebMail 不管理的脚本，因此这里只能查看。",
    .rules_saved = "规则已保存",
    .rules_changed_elsewhere = "规则已在别处修改并已重新读取，请再试一次。",
    .auto_reply = "自动回复",
    .reply_automatically = "开启自动回复",
    .replying_now = "正在自动回复",
    .starts_at_start_time = "到开始时间后生效",
    .auto_reply_subject = "主题",
    .auto_reply_from = "开始",
    .auto_reply_until = "结束",
    .every_n_days = "每 N 天",
    .senders_title = "屏蔽和允许的发件人",
    .senders_hint = "填写邮箱地址或域名（域名包括它的子域名）。允许的发件人永远不会进入「垃圾邮件」。",
    .block = "屏蔽",
    .allow = "允许",
    .blocked = "已屏蔽",
    .allowed = "已允许",
    .blocked_mail = "被屏蔽的邮件：",
    .blocked_to_junk = "移到「垃圾邮件」",
    .blocked_thrown_away = "直接丢弃",
    .block_sender = "屏蔽发件人",
    .filter_rules = "过滤规则",
    .filter_rules_hint = "新邮件到达时按顺序执行。",
    .new_rule = "新建规则",
    .edit_rule = "编辑",
    .rule_on = "开启",
    .rule_off = "关闭",
    .rule_name = "名称",
    .untitled_rule = "未命名规则",
    .rule_when = "条件",
    .all_match = "全部满足",
    .any_matches = "满足任一",
    .and_joiner = " 且 ",
    .or_joiner = " 或 ",
    .rule_then = "操作",
    .add_condition = "添加条件",
    .condition_from = "发件人",
    .condition_to_or_cc = "收件人或抄送",
    .condition_subject = "主题",
    .condition_header = "邮件头",
    .condition_larger_than = "大于",
    .condition_has_files = "有附件",
    .op_contains = "包含",
    .op_is = "是",
    .op_domain_is = "域名是",
    .action_mark_read = "标为已读",
    .action_star = "加星标",
    .action_forward = "转发一份到",
    .action_move = "移动到",
    .action_delete = "删除",
    .action_stop = "停止执行后面的规则",
    .time_format_invalid = "时间格式应为 2026-11-20 09:00。",
    .auto_reply_text_needed = "请填写自动回复的内容。",
    .sender_invalid = "请输入邮箱地址或域名。",
    .list_full = "数量已达上限。",
    .size_invalid = "大小请填写 1 以上的整数（KB）。",
    .header_name_needed = "请填写邮件头名称。",
    .condition_needed = "请至少填写一个条件。",
    .action_needed = "请至少选择一个动作。",
    .forward_address_invalid = "转发地址无效。",
    .default_mail_app = "默认邮件程序",
    .default_mail_app_hint = "设置后，在网页或其他应用中点击邮箱地址（mailto: 链接）时，会在这里写信。",
    .make_default_mail_app = "设为默认邮件程序",
    .now_default_mail_app = "已设为默认邮件程序",
    .choose_in_default_apps = "请在打开的“默认应用”中把 Velmor 邮箱选为邮件程序。",
    .default_mail_app_failed = "没能设为默认邮件程序，请在系统设置中选择。",
    .updates_title = "更新",
    .check_for_updates = "检查更新",
    .check_at_start = "启动时检查",
    .up_to_date = "已是最新版本",
    .update_button = "更新",
    .update_failed = "无法检查或下载更新，请稍后再试。",
    .update_mismatch = "下载的文件与发布列表不符，已丢弃。",
    .installer_open = "安装程序已打开：按提示完成更新。",
    .updated = "已更新：下次打开应用时启动新版本。",
    .new_window = "新窗口",
    .new_window_hint = "在单独的窗口中继续写信，同时可以阅读其他邮件",
    .open_in_new_window = "在新窗口中打开",
    .reading_offline = "离线阅读",
    .reading_offline_hint =
        "打开过的文件夹和会话会保存在这台电脑上，并用系统钥匙串中的密钥加密，没有网络时也能阅读。退出登录或关闭此项会删"
        "除它们。",
    .keep_offline_label = "保存邮件以便离线阅读",
    .no_keychain_offline = "这台电脑没有钥匙串，因此不会在上面保存邮件。",
    .offline_from_next_sign_in = "从下次登录起保存邮件。",
    .offline_banner = "离线：正在显示保存在这台电脑上的邮件，移动、发送等操作需要联网。",
    .add_mailbox = "添加邮箱",
    .rule_saved_as_new = "该规则已在别处更改，你的修改已另存为一条新规则。",
    .signature_unchangeable = "这个邮件服务器不允许修改签名，签名没有保存。",
    .sent_after_all = "邮件已经发出。之后在这里做的修改不在其中。",
    .language = 0,
};

// Fixed texts for read receipts, calendar invitations and files shared as links; the sentences
// that need a value come from receipt_status and share_error_message, which are members of the
// same type and read this table's language. The 20 in share_limit is plain text, unlike the size
// in share_error_message, which is filled in from the error. A different number has to be written
// by hand here and in the Chinese table, and no check compares the two.
constexpr ExtraTexts english_extra_texts{
    .request_receipt = "Request a read receipt",
    .receipt_send = "Send",
    .receipt_not_now = "Not now",
    .receipt_never_for_sender = "Never for this sender",
    .receipt_sent = "Read receipt sent",
    .receipt_impossible = "A read receipt cannot be sent for this message.",
    .read_receipts = "Read receipts",
    .request_receipt_default = "Request a read receipt for new messages",
    .read_receipts_hint =
        "A read receipt is an ordinary message the recipient chooses to send; nothing is added to your mail to track "
        "it. Each message has its own switch in the composer. Answering someone else's request needs WebMail "
        "connected, and when to answer on its own is chosen in WebMail's settings.",
    .directory = "Directory",
    .invite_unreadable = "The calendar invitation in this message could not be read.",
    .invite_when = "When",
    .invite_where = "Where",
    .invite_organizer = "Organizer",
    .invite_repeating = "Repeating event",
    .invite_all_day = "All day",
    .invite_overlaps = "Overlaps with",
    .invite_in_calendar = "In your calendar",
    .invite_not_in_calendar = "Not in your calendar yet; answering adds it to your default calendar.",
    .invite_outdated = "Your calendar has a newer version of this event; this message may be out of date.",
    .invite_accept = "Accept",
    .invite_maybe = "Maybe",
    .invite_decline = "Decline",
    .invite_remove = "Remove from calendar",
    .invite_removed = "Removed from your calendar.",
    .invite_answered = "Your answer was sent to the organizer and your calendar updated.",
    .invite_refused =
        "WebMail did not take this: the invitation may have been changed or cancelled, or the calendar is read-only.",
    .invite_not_from_organizer = "This message is not from the event's organizer, so it cannot change your calendar.",
    .invite_reply_not_from_participant = "This reply is not from the participant it speaks for.",
    .invite_no_calendar = "This mail server has no calendar, so the invitation cannot be answered here.",
    .share_as_link = "Share as link",
    .share_as_link_hint = "Upload a large file to WebMail; the message carries a download link",
    .shared_link = "Link",
    .notify_first_download = "Email me when a file is first downloaded",
    .share_needs_webmail = "Sharing a file as a link needs WebMail connected in Settings.",
    .share_limit = "A message carries at most 20 shared links.",
    .language = 1,
};

// The texts also make statements about behaviour, such as that answering an invitation adds the
// event to the default calendar, or that nothing in the mail tracks a receipt. When such behaviour
// changes, both languages need the new wording, because the checks below look only for blanks. The
// 0 in language is what makes the two member functions answer in Chinese.
constexpr ExtraTexts chinese_extra_texts{
    .request_receipt = "请求已读回执",
    .receipt_send = "发送",
    .receipt_not_now = "暂不",
    .receipt_never_for_sender = "不再向此发件人发送",
    .receipt_sent = "已发送已读回执",
    .receipt_impossible = "无法为这封邮件发送已读回执。",
    .read_receipts = "已读回执",
    .request_receipt_default = "新邮件默认请求已读回执",
    .read_receipts_hint =
        "已读回执是一封普通邮件，由收件人决定是否发送；邮件中不会加入跟踪像素。每封邮件都可以在写信窗口里单独开关。回复"
        "别人的回执请求需要连接 WebMail，何时自动回复在 WebMail 的设置里选择。",
    .directory = "通讯目录",
    .invite_unreadable = "无法读取这封邮件里的日历邀请。",
    .invite_when = "时间",
    .invite_where = "地点",
    .invite_organizer = "组织者",
    .invite_repeating = "重复日程",
    .invite_all_day = "全天",
    .invite_overlaps = "与你的日程冲突",
    .invite_in_calendar = "已在你的日历中",
    .invite_not_in_calendar = "还不在你的日历中，回复后会加入默认日历。",
    .invite_outdated = "你的日历里已有这个日程的更新版本，这封邮件可能已经过时。",
    .invite_accept = "接受",
    .invite_maybe = "暂定",
    .invite_decline = "拒绝",
    .invite_remove = "从日历中移除",
    .invite_removed = "已从日历中移除。",
    .invite_answered = "回复已发送给组织者，日历已更新。",
    .invite_refused = "WebMail 没有接受这次操作：邀请可能已更新或取消，或日历是只读的。",
    .invite_not_from_organizer = "这封邮件不是由该日程的组织者发出的，不能用它修改你的日历。",
    .invite_reply_not_from_participant = "这封回复不是由回复中的参与者发出的。",
    .invite_no_calendar = "这台邮件服务器没有提供日历，无法在这里回复邀请。",
    .share_as_link = "以链接分享",
    .share_as_link_hint = "把大文件上传到 WebMail，邮件里只带下载链接",
    .shared_link = "链接",
    .notify_first_download = "文件首次被下载时发邮件通知我",
    .share_needs_webmail = "以链接分享文件需要先在设置中连接 WebMail。",
    .share_limit = "一封邮件最多带 20 个分享链接。",
    .language = 0,
};

namespace {

// Runs during compilation on the range a table's slots() or text_slots() returns. It judges only
// what that range holds, so a field missing from the range goes unchecked, and a range without
// elements passes.
constexpr bool all_filled(const auto& slots) {
    // One empty text is enough for false. A text of a single space counts as filled, so the test
    // finds forgotten entries, not poor ones.
    return std::ranges::none_of(slots, [](std::string_view text) { return text.empty(); });
}

// Rows are pairs, so they need a check of their own next to all_filled. In a table of fixed size,
// rows that were not written are empty as well and fail here, so a row added to one language and
// forgotten in the other is noticed.
constexpr bool rows_filled(const auto& rows) {
    // Either half being empty fails the row: a key without a description is as useless on the help
    // screen as a description without a key.
    return std::ranges::none_of(rows, [](const auto& row) { return row.keys.empty() || row.description.empty(); });
}

// The search rows call their halves example and meaning instead of keys and description, so
// rows_filled cannot be used on them.
constexpr bool operator_rows_filled(const PaneTexts& texts) {
    return std::ranges::none_of(texts.search_operator_rows,
                                [](const auto& row) { return row.example.empty() || row.meaning.empty(); });
}

}  // namespace

// Each pair of tables is checked in both languages, so a field filled in for one and forgotten in
// the other stops the build instead of showing a blank label. This proves only that a text is
// there, not that it is in the right language or says the same as its partner.
static_assert(all_filled(english_texts.slots()) && all_filled(chinese_texts.slots()));
static_assert(all_filled(english_pane_texts.text_slots()) && all_filled(chinese_pane_texts.text_slots()));
static_assert(all_filled(english_extra_texts.slots()) && all_filled(chinese_extra_texts.slots()));
// The rows lie outside what the three checks above cover, as they are not single texts, so the
// shortcuts and the search operators are each checked separately.
static_assert(rows_filled(english_texts.shortcuts) && rows_filled(chinese_texts.shortcuts));
static_assert(operator_rows_filled(english_pane_texts) && operator_rows_filled(chinese_pane_texts));
// The hint tells people how to recognise an app password, so it must contain the prefix constant
// letter for letter. When the constant changes, this line and the next keep the program from
// building until both hints name the new prefix.
static_assert(english_texts.password_hint.find(dovrel::app_password_prefix) != std::string_view::npos);
static_assert(chinese_texts.password_hint.find(dovrel::app_password_prefix) != std::string_view::npos);
// The placeholder is the sample host and nothing else, so it has to be equal to the constant. In
// the two error sentences the host is one word among others, so the next lines only search for it.
// Together they keep the sign-in form and its error message showing the same sample.
static_assert(english_texts.server_placeholder == example_server_host);
static_assert(english_texts.error_invalid_server.find(example_server_host) != std::string_view::npos);
static_assert(chinese_texts.error_invalid_server.find(example_server_host) != std::string_view::npos);

// The sentence builders that have a Texts at hand ask this. Code working on PaneTexts or
// ExtraTexts cannot, since those are other types, and compares its own language with 0 instead.
// The two tests agree only while language is 0 or 1: a table numbered 2 would count as Chinese
// here and as English there, so a third language means changing both forms.
bool english(const Texts& texts) { return texts.language == 1; }

namespace {

// Gives a table for whatever tag it gets, so callers need no failure path. "zh_CN.UTF-8",
// "zh-Hant" and "ZH" lead to Chinese; "en_GB", "fr_FR" and the plain "C" locale lead to English.
const Texts& texts_for_tag(std::string_view tag) {
    // Lowering the letters first lets "ZH_cn" match too. Only the beginning is compared, so the
    // region, script and encoding that may follow need no parsing and make no difference.
    return unicode::ascii_lower(tag).starts_with("zh") ? chinese_texts : english_texts;
}

}  // namespace

// Both sources come in as arguments, so the result depends on nothing else and can be worked out
// for any made-up pair. The first usable source decides alone: with env_value "en" and a system
// list starting with "zh_CN", the answer is English. The reference returned points to one of the
// constant tables, which outlive both arguments.
const Texts& choose_texts_from(const char* env_value, const char* const* system_languages) {
    // A value that is not valid UTF-8 is passed over as if it were unset, and the system's list is
    // asked next. A valid tag in a language without a table is not passed over: "fr" settles on
    // English even when the system is set to Chinese.
    if (env_value && unicode::is_valid_utf8(env_value)) return texts_for_tag(env_value);
    // The list may be null or hold nothing but its closing null, so both are tested, in this
    // order, before the first entry is read. Later entries are not looked at: "fr_FR" followed by
    // "zh_CN" gives English.
    if (system_languages && system_languages[0]) return texts_for_tag(system_languages[0]);
    return english_texts;
}

// The choice is made on the first call and kept until the process ends, so a changed variable or
// system language shows after a restart. Since callers all get the same table, texts fetched at
// different moments cannot differ in language.
const Texts& choose_texts() {
    // C++ runs this initialiser once, even when several threads arrive together. The text from
    // getenv is read only while it runs, and the array of names belongs to GLib, so nothing has to
    // be copied or freed.
    static const Texts& chosen = choose_texts_from(std::getenv("VELMOR_MAIL_LANG"), g_get_language_names());
    return chosen;
}

// Follows the table it is given instead of choosing again, so the panes cannot end up in another
// language than the rest of the window. chinese_texts has language 0 and leads to
// chinese_pane_texts; english_texts has 1 and leads to english_pane_texts.
const PaneTexts& pane_texts(const Texts& texts) {
    return texts.language != 0 ? english_pane_texts : chinese_pane_texts;
}

// Keeps to the same test as pane_texts. Were the two to read the number differently, one window
// could mix both languages.
const ExtraTexts& extra_texts(const Texts& texts) {
    return texts.language != 0 ? english_extra_texts : chinese_extra_texts;
}

// The built-in splits are named in the interface language, while a custom split keeps the name it
// carries, whatever language that is in. The result is a string of its own, so it stays valid when
// the split is gone.
std::string Texts::split_name(const splits::Split& split) const {
    using Kind = splits::Split::Kind;
    // There is no default branch, so a compiler that warns about unhandled enum values can point
    // here when a kind is added.
    switch (split.kind()) {
    case Kind::All: return std::string(split_everything);
    case Kind::Primary: return std::string(split_primary);
    case Kind::Newsletters: return std::string(split_newsletters);
    case Kind::Notifications: return std::string(split_notifications);
    case Kind::Custom: break;
    }
    // Custom arrives here through its break. Standing after the switch, the line also gives a
    // result for a value outside the listed kinds, where running off the end of the function would
    // be undefined behaviour.
    return split.name();
}

// The method picks the sentence and the language picks its wording. The sentences differ in what
// is left for the person to do: after one click nothing, with a page the last step in the browser,
// and with a message nothing either, except that a copy turns up in Sent.
std::string Texts::unsubscribe_notice(const unsubscribe::UnsubscribeMethod& method) const {
    using Method = unsubscribe::UnsubscribeMethod;
    // All the sentences name the target, so its label is worked out once, ahead of the tests. It
    // is handed to fmt as an argument and never becomes part of the format string, so a brace in
    // it is printed as it stands.
    std::string target = unsubscribe::unsubscribe_target_label(method);
    if (std::holds_alternative<Method::OneClick>(method.method)) {
        return english(*this) ? fmt::format("{} will be told to stop sending you these messages.", target)
                              : fmt::format("会通知 {} 不再给你发这类邮件。", target);
    }
    // Opening the page unsubscribes nobody by itself, so the text must not promise more than that
    // the step is finished there.
    if (std::holds_alternative<Method::Page>(method.method)) {
        return english(*this)
                   ? fmt::format("{}'s unsubscribe page opens in your browser, where you finish unsubscribing.", target)
                   : fmt::format("会在浏览器里打开 {} 的退订页面，在那里完成退订。", target);
    }
    // Whatever is neither OneClick nor Page ends here, without a test. A further alternative in
    // the variant would compile and quietly get this wording about a message, so it needs its own
    // branch above.
    return english(*this)
               ? fmt::format("An unsubscribe message goes from your mailbox to {}; a copy stays in Sent.", target)
               : fmt::format("会从你的邮箱给 {} 发一封退订邮件，副本留在「已发送」里。", target);
}

// The quotation marks belong to the language: a folder Work is asked about as “Work” in English
// and as 「Work」 in Chinese. This is only the question; that the deletion is final is said by the
// separate text empty_folder_warning, so the two belong together on screen.
std::string Texts::empty_folder_question(std::string_view folder_name) const {
    return english(*this) ? fmt::format("Empty “{}”?", folder_name) : fmt::format("清空「{}」？", folder_name);
}

// The status tells two failures apart: none means the target could not be reached, a number means
// it answered and did not accept. With "news.example.com" and 410 the English text is
// "news.example.com did not accept the unsubscribe (HTTP 410)."
std::string Texts::unsubscribe_failed(std::string_view target, std::optional<std::uint16_t> status) const {
    // This has to come first, since the sentences after it read the number out of the optional,
    // which is undefined when it holds none.
    if (!status) {
        return english(*this) ? fmt::format("Could not reach {} to unsubscribe.", target)
                              : fmt::format("连不上 {}，没能退订。", target);
    }
    // The number is shown next to the words because it is the one detail that can help whoever
    // looks into the failure; it is not translated or explained.
    return english(*this) ? fmt::format("{} did not accept the unsubscribe (HTTP {}).", target, *status)
                          : fmt::format("{} 没有接受退订（HTTP {}）。", target, *status);
}

// The path is printed exactly as given, so a caller that wants it shortened for display has to do
// that beforehand.
std::string Texts::saved_to(std::string_view shown_path) const {
    return english(*this) ? fmt::format("Saved to {}", shown_path) : fmt::format("已保存到 {}", shown_path);
}

// Sorts an error by kind and then, for Refused, NotSent and Missing, by its text, which narrows
// the general sentence. The result is a field of this table and never the error's own text, so the
// view stays valid after the error is gone and no raw code reaches the reader. A code that is not
// listed falls back to a general sentence. error_unauthorized_two_step is not among the results,
// so a caller that wants it has to pick it itself.
std::string_view Texts::error_message(const jmap::JmapError& error) const {
    using Kind = jmap::JmapError::Kind;
    // These are codes to compare, not words to show. The comparison is exact and case counts:
    // "toolarge" would not match "tooLarge" and would end in the general sentence.
    const std::string& value = error.text();
    switch (error.kind()) {
    case Kind::Unauthorized: return error_unauthorized;
    case Kind::InvalidServer: return error_invalid_server;
    case Kind::Unavailable: return error_unavailable;
    // Codes are looked up only within their own kind. "tooLarge" narrows a refusal to the
    // attachment text, but the same code under NotSent would give error_not_sent.
    case Kind::Refused:
        // Here the action came after the message had left, so the text states that fact instead of
        // speaking of a refusal, which would leave open whether the message went out.
        if (value == "tooLate") return already_sent;
        if (value == "tooLarge") return error_too_large;
        if (value == "notADraft") return not_a_draft;
        return error_refused;
    // In this kind the message is known not to have gone, so the person may change it and send it
    // again. That certainty is what separates it from OutcomeUnknown.
    case Kind::NotSent:
        if (value == "dailyLimit") return error_daily_limit;
        if (value == "scheduleTooFar") return error_schedule_too_far;
        if (value == "scheduleUnsupported") return error_schedule_unsupported;
        return error_not_sent;
    // The text names what was not found. Anything other than "sent" and "identity" has no sentence
    // of its own and is reported like a refusal.
    case Kind::Missing:
        if (value == "sent") return error_no_sent_folder;
        if (value == "identity") return error_no_identity;
        return error_refused;
    case Kind::OutcomeUnknown: break;
    }
    // OutcomeUnknown must not be worded as a failure, because sending again could deliver the
    // message twice; the text therefore asks to look into Sent first. A kind without a branch
    // would get this careful answer as well.
    return error_outcome_unknown;
}

// The wording stands here in pairs instead of in the tables, so the blank checks above do not
// cover it, and a new kind needs both languages written side by side. It returns a string where
// error_message returns a view, because the TooLarge sentence is put together at run time.
std::string ExtraTexts::share_error_message(const dovrel::ShareError& error) const {
    using Kind = dovrel::ShareError::Kind;
    // Inside this method the name hides the function english, which takes a Texts and could not be
    // asked about this table anyway.
    const bool english = language != 0;
    switch (error.kind) {
    case Kind::NotOffered:
        return english ? "This workspace does not share files as links." : "这个工作区没有开启以链接分享文件。";
    case Kind::Unreadable:
        return english ? "The file could not be read, or it is empty." : "无法读取这个文件，或文件是空的。";
    // This is the one kind that reads error.limit. The size comes from the error rather than from
    // a fixed text, so the sentence follows the limit that was actually applied; both languages
    // show it in the same format_size form.
    case Kind::TooLarge:
        return english ? fmt::format("The file is too large: a shared file may be up to {}.",
                                     text::format_size(error.limit))
                       : fmt::format("文件太大：以链接分享的文件最大 {}。", text::format_size(error.limit));
    // This limit counts what is shared at the same time, so revoking links makes room at once.
    // DailyLimit counts what was uploaded in a day, where only waiting helps. The advice differs,
    // so the two must not be merged.
    case Kind::QuotaFull:
        return english ? "This mailbox is sharing as much as it may at once. Revoke some under Settings → Shared files "
                         "in WebMail, then try again."
                       : "这个邮箱同时分享的文件已达上限。在 WebMail 的设置 → 已分享的文件里撤销一些后再试。";
    case Kind::DailyLimit:
        return english ? "This mailbox has uploaded as much as it may today. Try again tomorrow."
                       : "这个邮箱今天的上传量已达上限，请明天再试。";
    case Kind::Refused: return english ? "WebMail did not take the upload." : "WebMail 没有接受这次上传。";
    case Kind::Stopped: return english ? "The upload was stopped." : "已取消上传。";
    // This case and the next concern sending a message whose files are already shared, not an
    // upload, so both open by saying that the message did not go. Here a link has stopped working
    // already; in the next it would have stopped by the scheduled time, which an earlier time
    // would also cure.
    case Kind::LinkGone:
        return english ? "Not sent: one of the shared links no longer works (revoked or expired). Remove it and share "
                         "the file again."
                       : "邮件没有发出：其中一个分享链接已失效（被撤销或已过期）。请移除后重新分享。";
    case Kind::ExpiresBeforeSend:
        return english ? "Not sent: the message is scheduled for after one of its shared links expires."
                       : "邮件没有发出：定时发送的时间晚于其中一个分享链接的有效期。";
    // Trouble with the connection takes the sentence after the switch, which a kind without a
    // branch would share. The advice covers both a passing failure and a session that has to be
    // connected again.
    case Kind::Web: break;
    }
    return english ? "WebMail could not be reached. Try again, or connect it again in Settings."
                   : "暂时无法连接 WebMail，请稍后再试，或在设置中重新连接。";
}

// Both who and when arrive as finished text, so the caller has to format the time for the language
// in use. With "Ann" and "9:30" the English result is "Read by Ann at 9:30", or "Deleted without
// being read by Ann at 9:30" when deleted is set.
std::string ExtraTexts::receipt_status(std::string_view who, std::string_view when, bool deleted) const {
    if (language != 0) {
        return deleted ? fmt::format("Deleted without being read by {} at {}", who, when)
                       : fmt::format("Read by {} at {}", who, when);
    }
    // In Chinese the person and the time both come before the verb, yet in the same order as in
    // English, so the arguments match. Placeholders are filled from left to right; a wording that
    // names the time first must swap the arguments too, as reminder_at_text would need if it had
    // two.
    return deleted ? fmt::format("{} 于 {} 未读即删除", who, when) : fmt::format("{} 已于 {} 阅读", who, when);
}

// The language is part of the name here, not read from a table, so the caller decides which
// version it needs. A count of 1 gives "File shared as a link (1)"; 3 gives "Files shared as a
// link (3)", and 0 takes the plural as well.
std::string shared_links_heading_en(std::uint64_t count) {
    return fmt::format("{} shared as a link ({})", count == 1 ? "File" : "Files", count);
}

// The Chinese noun does not change with the number, so the count goes in without a test.
std::string shared_links_heading_zh(std::uint64_t count) { return fmt::format("通过链接分享的文件（{} 个）", count); }

// A fragment in lower case without a full stop, meant to stand beside other text. The date is
// neither parsed nor rearranged, so it must arrive in the form an English reader expects.
std::string link_valid_until_en(std::string_view date) { return fmt::format("available until {}", date); }

// Like its English partner it has no closing mark, so either can be put in the same place in a
// line.
std::string link_valid_until_zh(std::string_view date) { return fmt::format("有效期至 {}", date); }

// ---- The rules pane ----

std::string auto_reply_time_hint(const PaneTexts& texts, std::string_view time_zone) {
    // The time a person types carries no zone, so the hint has to name the one it is read in:
    // 09:00 alone would mean different moments in different places. The sample has the same form
    // as the one in time_format_invalid, and the two have to change together. The number is
    // compared directly because english() takes only a Texts.
    if (texts.language != 0) return fmt::format("Times like 2026-11-20 09:00, in {}; empty for none.", time_zone);
    return fmt::format("时间如 2026-11-20 09:00，按 {} 时区；留空表示不限。", time_zone);
}

// ---- The later pane and the send results ----

std::string snoozed_until_text(const Texts& texts, std::string_view time) {
    // The time is put in as the text it arrives as; this function and the ones after it neither
    // convert nor check it, so the zone and the format are the caller's to settle.
    return english(texts) ? fmt::format("Snoozed until {}", time) : fmt::format("已推迟到 {}", time);
}

// A reminder depends on a condition, unlike a snooze, so both wordings say that it comes only if
// nobody has replied. The Chinese one puts the time first, as the deadline for a reply.
std::string reminder_at_text(const Texts& texts, std::string_view time) {
    return english(texts) ? fmt::format("Reminder at {} if nobody replies", time)
                          : fmt::format("{} 前无人回复时提醒", time);
}

// Speaks of a message that is still waiting. Once it has gone, message_sent is the text that fits.
std::string scheduled_for_text(const Texts& texts, std::string_view time) {
    return english(texts) ? fmt::format("Scheduled for {}", time) : fmt::format("将于 {} 发出", time);
}

// Naming the address lets the person see exactly which entry was added, which matters when the
// wrong sender was picked.
std::string blocked_sender_text(const Texts& texts, std::string_view address) {
    return english(texts) ? fmt::format("Blocked {}", address) : fmt::format("已屏蔽 {}", address);
}

// Stands in for scheduled_cancelled when sending was stopped but the move back failed. That text
// says the message is in Drafts, and showing it here would send the person to the wrong folder.
// The two facts are kept in one text so that the failed move does not read as if the message might
// still leave.
std::string_view called_off_left_in_place(const Texts& texts) {
    return english(texts) ? "Called off. The message could not be put back into Drafts and stays where it was."
                          : "已取消发送。邮件未能放回草稿箱，仍在原处。";
}

// Both branches are literals, which last as long as the program, so a view can be returned without
// a string behind it; a version that fills in a value would have to return a string instead.
std::string_view running_copy_silent(const Texts& texts) {
    return english(texts) ? "Velmor Mail is already running but did not answer." : "Velmor Mail 已在运行，但没有响应。";
}

}  // namespace velmor::i18n
