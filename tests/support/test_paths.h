#pragma once
// Where the tests' fixture folders lie. Only test_paths.cpp knows them: a path on a test file's
// command line would keep a clone at another place from sharing the compiler cache.
#include <filesystem>

namespace velmor::test {

// tests/data of the source tree.
std::filesystem::path data_dir();
// The shared outside test data (the URL Standard's tests and the like), read where it lies.
std::filesystem::path shared_data_dir();

}  // namespace velmor::test
