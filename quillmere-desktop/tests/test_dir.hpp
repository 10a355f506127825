#pragma once
// Each test's own empty folder under the build folder: <build>/<suite>/<test name>.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace qm_test {

inline std::filesystem::path fresh_test_dir(const std::string& suite) {
  const auto dir = std::filesystem::path(QM_BINARY_DIR) / suite /
                   ::testing::UnitTest::GetInstance()->current_test_info()->name();
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace qm_test
