/*
 * Checks how a JMAP request is put together: method calls that share one account, references from
 * one call to the result of an earlier one, and filter operators. Results are compared as
 * serialised JSON, so the order of keys is part of what is tested.
 */
#include <gtest/gtest.h>

#include "jmap/request.h"
#include "platform/json.h"

namespace velmor::jmap {
namespace {

namespace bj = boost::json;

TEST(MethodCalls, PutTheAccountFirstAndReferToEarlierResults) {
    MethodCalls calls("A1");
    const CallRef queried = calls.invoke("Email/query", {{"limit", 5}}, "q");
    // The reference takes its id and method name from the returned CallRef, so it points at the id
    // the call really got.
    calls.invoke("Email/get", {{"#ids", result_of(queried, "/ids")}}, "g");
    EXPECT_EQ(json::write(bj::array(calls.calls().begin(), calls.calls().end())),
              R"([["Email/query",{"accountId":"A1","limit":5},"q"],)"
              R"(["Email/get",{"accountId":"A1","#ids":{"resultOf":"q","name":"Email/query","path":"/ids"}},"g"]])");
}

TEST(MethodCalls, AnIdAlreadyTakenGetsANumberSoReferencesStayUnambiguous) {
    MethodCalls calls("A1");
    calls.invoke("Email/query", {}, "q");
    const CallRef second = calls.invoke("Email/query", {}, "q");
    // A call built beforehand is renamed as well, inside its own JSON, so the returned id and the
    // stored call agree.
    const CallRef third = calls.add(method_call("A1", "Thread/get", {}, "q"));
    EXPECT_EQ(second.id, "q-2");
    EXPECT_EQ(third.id, "q-3");
    EXPECT_EQ(third.method, "Thread/get");
    EXPECT_EQ(json::write(calls.calls().back()), R"(["Thread/get",{"accountId":"A1"},"q-3"])");
}

TEST(Filters, NameTheirOperatorBeforeTheConditions) {
    EXPECT_EQ(json::write(filter_and({bj::object{{"a", 1}}})), R"({"operator":"AND","conditions":[{"a":1}]})");
    // An empty list still yields an operator with an empty conditions array, and a single
    // condition is wrapped rather than passed through.
    EXPECT_EQ(json::write(filter_or({})), R"({"operator":"OR","conditions":[]})");
    EXPECT_EQ(json::write(filter_not({bj::object{}})), R"({"operator":"NOT","conditions":[{}]})");
}

}  // namespace
}  // namespace velmor::jmap
