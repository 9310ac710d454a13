/*
 * Parses inline fixtures with the program's own JSON parser.
 */
#include "support/json.h"

#include <gtest/gtest.h>

#include "platform/json.h"

namespace velmor::test {

boost::json::value js(std::string_view text) {
    auto value = velmor::json::parse(text);
    // ADD_FAILURE marks the test failed but lets it run on, hence the null value.
    if (!value) ADD_FAILURE() << "malformed fixture: " << text;
    return value ? *value : boost::json::value();
}

std::span<const boost::json::value> items(const boost::json::value& array) { return velmor::json::elements(&array); }

}  // namespace velmor::test
