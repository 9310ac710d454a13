/*
 * Builds JMAP method calls as three-element arrays and checks responses against them by id and
 * name. Each call put into MethodCalls passes through unique_id first, so a later result reference
 * must use the returned CallRef and not the name asked for. ResponseMatcher keeps a cursor that
 * moves only forward, so responses have to be handed to it in answer order.
 */
#include "jmap/request.h"

#include <algorithm>
#include <utility>

namespace velmor::jmap {

namespace bj = boost::json;

namespace {

// Gives an empty view when the value is no array, is too short or holds no string there; otherwise
// the view borrows from `call`.
std::string_view string_at(const bj::value& call, std::size_t index) {
    const bj::array* parts = call.if_array();
    const bj::string* text = parts && parts->size() > index ? (*parts)[index].if_string() : nullptr;
    return text ? std::string_view(*text) : std::string_view{};
}

}  // namespace

bj::value method_call(std::string_view account_id, std::string_view method, bj::object arguments, std::string_view id) {
    bj::object with_account{{"accountId", account_id}};
    with_account.reserve(arguments.size() + 1);
    // emplace keeps an existing key, so an "accountId" among the arguments does not replace the
    // one set above.
    for (auto& [key, value] : arguments) with_account.emplace(key, std::move(value));
    return bj::array{method, std::move(with_account), id};
}

bj::object result_of(const CallRef& call, std::string_view path) {
    return bj::object{{"resultOf", call.id}, {"name", call.method}, {"path", path}};
}

CallRef MethodCalls::invoke(std::string_view method, bj::object arguments, std::string_view id) {
    const std::string unique = unique_id(id);
    calls_.push_back(method_call(account_id_, method, std::move(arguments), unique));
    return {unique, std::string(method)};
}

CallRef MethodCalls::add(bj::value call) {
    const std::string unique = unique_id(string_at(call, 2));
    if (auto* parts = call.if_array(); parts && parts->size() > 2) (*parts)[2] = unique;
    // Taken before the call is moved into the list, since string_at reads from it.
    CallRef ref{unique, std::string(string_at(call, 0))};
    calls_.push_back(std::move(call));
    return ref;
}

bool MethodCalls::holds_id(std::string_view id) const {
    return std::ranges::any_of(calls_, [&](const bj::value& call) { return string_at(call, 2) == id; });
}

std::string MethodCalls::unique_id(std::string_view id) const {
    if (!holds_id(id)) return std::string(id);
    // With "get" and "get-2" already held, a third "get" becomes "get-3".
    for (std::size_t n = 2;; ++n)
        if (std::string numbered = std::string(id) + "-" + std::to_string(n); !holds_id(numbered)) return numbered;
}

bool ResponseMatcher::answers_a_call(const bj::value& response) {
    const std::string_view id = string_at(response, 2);
    if (next_ < calls_.size() && id == string_at(calls_[next_], 2)) {
        const std::string_view name = string_at(response, 0);
        // The cursor advances even when the name does not match, so that call counts as answered
        // and the response is rejected.
        const std::string_view method = string_at(calls_[next_++], 0);
        return name == "error" || name == method;
    }
    // A further response is accepted under any name, but only for the call matched last.
    return next_ > 0 && id == string_at(calls_[next_ - 1], 2);
}

}  // namespace velmor::jmap
