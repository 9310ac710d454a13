#pragma once
// Keystrokes, named actions, key bindings with key contexts, and the dispatcher that resolves
// a keystroke (or a two-key sequence such as "g i") against the focused element's contexts.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::ui::kit {

struct Modifiers {
    bool ctrl = false;
    bool alt = false;
    bool shift = false;
    bool super = false;
    bool any() const { return ctrl || alt || shift || super; }
    bool operator==(const Modifiers&) const = default;
};

// One keystroke as the key map writes it: modifiers and a key joined by "-" ("ctrl-enter").
// Keys are lower-case names ("a", "enter", "escape", "f5") or the symbol a key types ("#",
// "?"); a symbol already includes whatever shift it needs, so "#" never carries shift.
struct Keystroke {
    Modifiers modifiers;
    std::string key;

    static std::expected<Keystroke, std::string> parse(std::string_view text);
    std::string text() const;
    bool operator==(const Keystroke&) const = default;
};

using KeySequence = std::vector<Keystroke>;
// Keystrokes separated by spaces: "g i".
std::expected<KeySequence, std::string> parse_key_sequence(std::string_view text);

// A named command without data. Names are "namespace::Name" and live in static storage.
class AnyAction {
public:
    constexpr AnyAction() = default;
    constexpr explicit AnyAction(std::string_view name) : name_(name) {}
    std::string_view name() const { return name_; }
    // The GIO spelling: "mail::Archive" is the action "Archive" of the group "mail".
    std::string_view gio_group() const;
    std::string_view gio_name() const;
    bool empty() const { return name_.empty(); }
    bool operator==(const AnyAction& other) const { return name_ == other.name_; }

private:
    std::string_view name_;
};

template <class A>
concept Action = requires {
    { A::name } -> std::convertible_to<std::string_view>;
};

template <Action A>
AnyAction action_of() {
    return AnyAction(A::name);
}

// The registry maps a full action name to its builder; every action is a unit, so building
// one ignores its configuration value.
class ActionRegistry {
public:
    static ActionRegistry& global();
    void add(std::string_view name);
    std::optional<AnyAction> build(std::string_view name, std::string_view config = {}) const;
    std::vector<std::string_view> names() const;

private:
    std::vector<std::string_view> names_;
};

template <Action A>
struct ActionRegistration {
    ActionRegistration() { ActionRegistry::global().add(A::name); }
};

// Declares the action type `Name` in the current C++ namespace with the full name
// "ns::Name" and registers it before main runs.
#define VELMOR_KIT_ACTION(ns, Name)                              \
    struct Name {                                                \
        static constexpr std::string_view name = #ns "::" #Name; \
        bool operator==(const Name&) const = default;            \
    };                                                           \
    inline const ::velmor::ui::kit::ActionRegistration<Name> Name##_registration {}

struct KeyBinding {
    KeySequence keys;
    AnyAction action;
    std::optional<std::string> context;  // none: applies everywhere

    // Constant binding texts: a malformed one is a programming error and yields no keys.
    static KeyBinding make(std::string_view keys, AnyAction action, std::optional<std::string> context = {});
};

class Keymap {
public:
    void add(std::vector<KeyBinding> bindings);
    std::span<const KeyBinding> bindings() const { return bindings_; }
    // The bindings of an action, in binding order.
    std::vector<const KeyBinding*> bindings_for(AnyAction action) const;

private:
    std::vector<KeyBinding> bindings_;
};

struct KeyResolution {
    enum class Kind : std::uint8_t { none, pending, action };
    Kind kind = Kind::none;
    AnyAction action;
};

// Resolves keystrokes for one window. `contexts` is the focused element's chain of key
// contexts from the root down; a binding applies where its context is on that chain, the
// deepest first, and context-free bindings apply last. A keystroke that begins a longer
// binding is held as pending until the next keystroke or the time-out.
class KeyDispatcher {
public:
    static constexpr std::chrono::milliseconds sequence_timeout{1000};

    KeyResolution press(const Keymap& keymap, std::span<const std::string> contexts, const Keystroke& keystroke);
    bool has_pending() const { return !pending_.empty(); }
    void clear_pending() { pending_.clear(); }
    const KeySequence& pending() const { return pending_; }

private:
    KeySequence pending_;
};

}  // namespace velmor::ui::kit
