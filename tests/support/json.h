#pragma once
// JSON fixtures written inline in tests.
#include <boost/json.hpp>

#include <span>
#include <string_view>

namespace velmor::test {

// The parsed text; a failure of the test (and null) when the fixture itself is malformed.
boost::json::value js(std::string_view text);

// The elements of an array fixture.
std::span<const boost::json::value> items(const boost::json::value& array);

}  // namespace velmor::test
