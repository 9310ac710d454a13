#pragma once
// Building JMAP method calls: the account id in one place, call ids that stay unique in a
// request, references to earlier results and the filter operators.
#include <boost/json.hpp>

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "query_filter.h"

namespace velmor::jmap {

// A call of a request, as a later call refers to its result.
struct CallRef {
    std::string id;
    std::string method;
};

// One method call: [method, arguments with "accountId" first, id].
boost::json::value method_call(std::string_view account_id, std::string_view method, boost::json::object arguments,
                               std::string_view id);

// {"resultOf": id, "name": method, "path": path}
boost::json::object result_of(const CallRef& call, std::string_view path);

using query_filter::filter_and;
using query_filter::filter_not;
using query_filter::filter_or;

// The calls of one request. The caller names each call, so a request's bytes stay what the
// caller wrote; a name the request already holds gets "-2", "-3", ... so that no result
// reference can be ambiguous.
class MethodCalls {
public:
    explicit MethodCalls(std::string account_id) : account_id_(std::move(account_id)) {}

    CallRef invoke(std::string_view method, boost::json::object arguments, std::string_view id);
    // A call made by method_call; its id is made unique the same way.
    CallRef add(boost::json::value call);

    const std::vector<boost::json::value>& calls() const { return calls_; }
    std::vector<boost::json::value> take() { return std::move(calls_); }

private:
    std::string unique_id(std::string_view id) const;
    bool holds_id(std::string_view id) const;

    std::string account_id_;
    std::vector<boost::json::value> calls_;
};

// Matches the method responses of a request against its calls, in the answer's order: a
// call's first response carries its id and its name (or "error"); further responses to the
// same call (the implicit Email/set of a submission) may follow it. Any other response
// answers no call.
class ResponseMatcher {
public:
    explicit ResponseMatcher(std::span<const boost::json::value> calls) : calls_(calls) {}
    bool answers_a_call(const boost::json::value& response);

private:
    std::span<const boost::json::value> calls_;
    std::size_t next_ = 0;
};

}  // namespace velmor::jmap
