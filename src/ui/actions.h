#pragma once
// The program's named actions (namespace "mail") and their default key bindings, installed
// once per application run. The actions carry no data; the view that registered a handler on
// an element of the focus path answers them: the workspace, the composer, or the application
// (Quit).
#include <vector>

#include "ui/kit/entity.h"
#include "ui/kit/keys.h"

namespace velmor::ui::mail {

VELMOR_KIT_ACTION(mail, SelectNext);
VELMOR_KIT_ACTION(mail, SelectPrev);
VELMOR_KIT_ACTION(mail, OpenSelected);
VELMOR_KIT_ACTION(mail, Archive);
VELMOR_KIT_ACTION(mail, Delete);
VELMOR_KIT_ACTION(mail, Reply);
VELMOR_KIT_ACTION(mail, ReplyAll);
VELMOR_KIT_ACTION(mail, Forward);
VELMOR_KIT_ACTION(mail, ToggleStar);
VELMOR_KIT_ACTION(mail, ToggleRead);
VELMOR_KIT_ACTION(mail, Compose);
VELMOR_KIT_ACTION(mail, FocusSearch);
VELMOR_KIT_ACTION(mail, Undo);
VELMOR_KIT_ACTION(mail, SnoozeConversation);
VELMOR_KIT_ACTION(mail, PrevSplit);
VELMOR_KIT_ACTION(mail, NextSplit);
VELMOR_KIT_ACTION(mail, GoInbox);
VELMOR_KIT_ACTION(mail, GoStarred);
VELMOR_KIT_ACTION(mail, GoSent);
VELMOR_KIT_ACTION(mail, GoDrafts);
VELMOR_KIT_ACTION(mail, GoArchive);
VELMOR_KIT_ACTION(mail, GoJunk);
VELMOR_KIT_ACTION(mail, GoTrash);
VELMOR_KIT_ACTION(mail, CloseReader);
VELMOR_KIT_ACTION(mail, ShowShortcuts);
VELMOR_KIT_ACTION(mail, ToggleCheck);
VELMOR_KIT_ACTION(mail, SelectAll);
VELMOR_KIT_ACTION(mail, OpenSettings);
VELMOR_KIT_ACTION(mail, Refresh);
VELMOR_KIT_ACTION(mail, SendMessage);
VELMOR_KIT_ACTION(mail, FormatBold);
VELMOR_KIT_ACTION(mail, FormatItalic);
VELMOR_KIT_ACTION(mail, FormatLink);
VELMOR_KIT_ACTION(mail, Quit);
VELMOR_KIT_ACTION(mail, Account1);
VELMOR_KIT_ACTION(mail, Account2);
VELMOR_KIT_ACTION(mail, Account3);
VELMOR_KIT_ACTION(mail, Account4);
VELMOR_KIT_ACTION(mail, Account5);
VELMOR_KIT_ACTION(mail, Account6);
VELMOR_KIT_ACTION(mail, Account7);
VELMOR_KIT_ACTION(mail, Account8);
VELMOR_KIT_ACTION(mail, Account9);

}  // namespace velmor::ui::mail

namespace velmor::ui {

// The key contexts the views set on their elements.
inline constexpr const char* mail_keys_context = "MailKeys";
inline constexpr const char* workspace_context = "Workspace";
inline constexpr const char* composer_context = "Composer";

// The default bindings in the order they are installed.
std::vector<kit::KeyBinding> default_key_bindings();
// Installs them in one call; once, before any window opens.
void bind_default_keys(kit::App& app);

}  // namespace velmor::ui
