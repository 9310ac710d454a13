/*
 * Turns key text into keystrokes and sequences, keeps the registered action names, and resolves
 * pressed keys against a key map. Binding texts go through parse_key_sequence, which splits at
 * spaces and hands each part to Keystroke::parse. KeyDispatcher::press compares the held keys plus
 * the new one with the bindings that apply in the given contexts; keys held for a longer binding
 * stay until the next press or clear_pending.
 */
#include "ui/kit/keys.h"

#include <algorithm>

#include "platform/unicode.h"

namespace velmor::ui::kit {

namespace {

// Each assignment yields true, so a known word both sets its flag and reports success.
bool apply_modifier(std::string_view word, Modifiers& mods) {
    if (word == "ctrl") return mods.ctrl = true;
    if (word == "alt") return mods.alt = true;
    if (word == "shift") return mods.shift = true;
    if (word == "super" || word == "cmd") return mods.super = true;
    return false;
}

bool starts_with(const KeySequence& keys, const KeySequence& prefix) {
    return keys.size() > prefix.size() && std::equal(prefix.begin(), prefix.end(), keys.begin());
}

// Depth of a binding on the context chain: deeper contexts win; -1 when it does not apply.
int binding_depth(const KeyBinding& binding, std::span<const std::string> contexts) {
    if (!binding.context) return 0;
    // The search starts at the deepest context, and adding 1 keeps 0 for context-free bindings.
    // For {"window", "list"}, "list" gives 2 and "window" gives 1.
    for (std::size_t i = contexts.size(); i-- > 0;)
        if (contexts[i] == *binding.context) return static_cast<int>(i) + 1;
    return -1;
}

}  // namespace

std::expected<Keystroke, std::string> Keystroke::parse(std::string_view text) {
    Keystroke out;
    std::string_view rest = text;
    while (true) {
        auto dash = rest.find('-');
        // A dash at the front or the end is part of the key, so "ctrl--" gives ctrl with the key
        // "-".
        if (dash == std::string_view::npos || dash == 0 || dash + 1 == rest.size()) break;
        if (!apply_modifier(rest.substr(0, dash), out.modifiers))
            return std::unexpected("unknown modifier in \"" + std::string(text) + "\"");
        rest.remove_prefix(dash + 1);
    }
    if (rest.empty()) return std::unexpected("empty keystroke");
    out.key = unicode::ascii_lower(rest);
    return out;
}

std::string Keystroke::text() const {
    std::string out;
    // The order is fixed, whatever order was parsed: "cmd-shift-a" comes back as "shift-super-a".
    if (modifiers.ctrl) out += "ctrl-";
    if (modifiers.alt) out += "alt-";
    if (modifiers.shift) out += "shift-";
    if (modifiers.super) out += "super-";
    return out + key;
}

std::expected<KeySequence, std::string> parse_key_sequence(std::string_view text) {
    KeySequence out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (text[pos] == ' ') {
            ++pos;
            continue;
        }
        auto end = text.find(' ', pos);
        if (end == std::string_view::npos) end = text.size();
        auto stroke = Keystroke::parse(text.substr(pos, end - pos));
        if (!stroke) return std::unexpected(stroke.error());
        out.push_back(std::move(*stroke));
        pos = end;
    }
    if (out.empty()) return std::unexpected("empty key sequence");
    return out;
}

std::string_view AnyAction::gio_group() const {
    auto sep = name_.find("::");
    return sep == std::string_view::npos ? std::string_view{} : name_.substr(0, sep);
}

std::string_view AnyAction::gio_name() const {
    auto sep = name_.find("::");
    return sep == std::string_view::npos ? name_ : name_.substr(sep + 2);
}

ActionRegistry& ActionRegistry::global() {
    // Built on first use, so registrations that run before main, in whatever order the source
    // files are initialized, find it ready.
    static ActionRegistry registry;
    return registry;
}

void ActionRegistry::add(std::string_view name) {
    if (std::find(names_.begin(), names_.end(), name) == names_.end()) names_.push_back(name);
}

std::optional<AnyAction> ActionRegistry::build(std::string_view name, std::string_view) const {
    auto it = std::find(names_.begin(), names_.end(), name);
    if (it == names_.end()) return std::nullopt;
    // The action takes the registered view and not the caller's `name`, whose storage may be gone
    // sooner.
    return AnyAction(*it);
}

std::vector<std::string_view> ActionRegistry::names() const { return names_; }

KeyBinding KeyBinding::make(std::string_view keys, AnyAction action, std::optional<std::string> context) {
    auto parsed = parse_key_sequence(keys);
    // Malformed text gives empty keys, and Keymap::add drops such a binding.
    return {parsed ? std::move(*parsed) : KeySequence{}, action, std::move(context)};
}

void Keymap::add(std::vector<KeyBinding> bindings) {
    for (auto& b : bindings)
        if (!b.keys.empty()) bindings_.push_back(std::move(b));
}

// The pointers refer into bindings_, so a later add can invalidate them.
std::vector<const KeyBinding*> Keymap::bindings_for(AnyAction action) const {
    std::vector<const KeyBinding*> out;
    for (const auto& b : bindings_)
        if (b.action == action) out.push_back(&b);
    return out;
}

KeyResolution KeyDispatcher::press(const Keymap& keymap, std::span<const std::string> contexts,
                                   const Keystroke& keystroke) {
    KeySequence candidate = pending_;
    candidate.push_back(keystroke);
    const KeyBinding* exact = nullptr;
    int exact_depth = -1;
    bool longer = false;
    for (const auto& binding : keymap.bindings()) {
        int depth = binding_depth(binding, contexts);
        if (depth < 0) continue;
        // Strictly deeper is required, so between equal depths the binding added first wins.
        if (binding.keys == candidate && depth > exact_depth) {
            exact = &binding;
            exact_depth = depth;
        } else if (starts_with(binding.keys, candidate)) {
            longer = true;
        }
    }
    // A complete match acts at once, even when a longer binding also begins with these keys.
    if (exact) {
        pending_.clear();
        return {KeyResolution::Kind::action, exact->action};
    }
    if (longer) {
        pending_ = std::move(candidate);
        return {KeyResolution::Kind::pending, {}};
    }
    if (!pending_.empty()) {
        // The held keystroke led nowhere: the new one starts afresh.
        pending_.clear();
        // pending_ is empty now, so the call cannot recurse a second time.
        return press(keymap, contexts, keystroke);
    }
    return {};
}

}  // namespace velmor::ui::kit
