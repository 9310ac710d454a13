#pragma once
// The operators of a JMAP query filter, below both the search and split filters and the JMAP
// calls that carry them.
#include <boost/json.hpp>

namespace velmor::query_filter {

// {"operator": "AND" / "OR" / "NOT", "conditions": [...]}
boost::json::object filter_and(boost::json::array conditions);
boost::json::object filter_or(boost::json::array conditions);
boost::json::object filter_not(boost::json::array conditions);

}  // namespace velmor::query_filter
