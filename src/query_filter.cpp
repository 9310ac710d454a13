/*
 * Builds the three operator objects through one helper that pairs the operator word with the
 * conditions array; the array is moved along rather than copied, and an empty one is not refused.
 */
#include "query_filter.h"

#include <string_view>
#include <utility>

namespace velmor::query_filter {

namespace bj = boost::json;

namespace {

bj::object operator_filter(std::string_view op, bj::array conditions) {
    return bj::object{{"operator", op}, {"conditions", std::move(conditions)}};
}

}  // namespace

bj::object filter_and(bj::array conditions) { return operator_filter("AND", std::move(conditions)); }
bj::object filter_or(bj::array conditions) { return operator_filter("OR", std::move(conditions)); }
bj::object filter_not(bj::array conditions) { return operator_filter("NOT", std::move(conditions)); }

}  // namespace velmor::query_filter
