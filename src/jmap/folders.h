#pragma once
// The folder operations over JMAP.
#include <expected>
#include <vector>

#include "jmap.h"
#include "model.h"

namespace velmor::jmap::folders {

// Every folder in tree order with its depth set.
std::expected<std::vector<model::Folder>, JmapError> fetch_folders(JmapClient& client);

}  // namespace velmor::jmap::folders
