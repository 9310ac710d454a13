/*
 * Returns the fixture folders from paths fixed at compile time.
 */
#include "support/test_paths.h"

namespace velmor::test {

std::filesystem::path data_dir() { return VELMOR_TEST_DATA; }

std::filesystem::path shared_data_dir() { return VELMOR_SHARED_TEST_DATA; }

}  // namespace velmor::test
