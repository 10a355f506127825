#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "quillmere/seal.hpp"

namespace fs = std::filesystem;

extern char** environ;

namespace {

struct Outcome {
  int code = -1;
  std::string err;
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void spit(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

class SealCli : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("quillmere-seal-cli-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs the program with QUILLMERE_PASSWORD set, no terminal, stdin from `stdin_file` (or
  // /dev/null) and stdout into `stdout_file`.
  Outcome run(std::vector<std::string> args, const std::string& password,
              const fs::path& stdin_file = "/dev/null", const fs::path& stdout_file = "/dev/null") {
    const fs::path err_file = dir_ / "stderr";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, stdin_file.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, stdout_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&fa, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);  // no controlling terminal to ask on

    args.insert(args.begin(), QM_CLI_PATH);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_strings = {"QUILLMERE_PASSWORD=" + password};
    for (char** e = environ; *e; ++e)
      if (std::string_view(*e).rfind("QUILLMERE_PASSWORD=", 0) != 0) env_strings.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);

    Outcome r;
    pid_t pid;
    int rc = posix_spawn(&pid, QM_CLI_PATH, &fa, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return r;
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) r.code = WEXITSTATUS(status);
    r.err = slurp(err_file);
    return r;
  }

  fs::path dir_;
};

}  // namespace

TEST_F(SealCli, RoundTripThroughFilesAndStandardStreams) {
  std::string content = "a pack, or any bytes at all\n";
  for (int i = 0; i < 4096; ++i) content.push_back(static_cast<char>(i * 7));
  spit(dir_ / "in", content);

  Outcome sealed =
      run({"seal", (dir_ / "in").string(), "-o", (dir_ / "sealed").string()}, "s3cret pw");
  ASSERT_EQ(sealed.code, 0) << sealed.err;
  EXPECT_EQ(sealed.err, "");
  const std::string sealed_bytes = slurp(dir_ / "sealed");
  EXPECT_EQ(sealed_bytes.size(), content.size() + 68);
  EXPECT_TRUE(quillmere::is_sealed(quillmere::as_bytes(sealed_bytes)));

  // Opened from standard input onto standard output.
  Outcome opened = run({"unseal", "-", "-o", "-"}, "s3cret pw", dir_ / "sealed", dir_ / "out");
  ASSERT_EQ(opened.code, 0) << opened.err;
  EXPECT_EQ(slurp(dir_ / "out"), content);
}

TEST_F(SealCli, WrongPasswordFailsAndWritesNothing) {
  spit(dir_ / "in", "secret content");
  ASSERT_EQ(
      run({"seal", (dir_ / "in").string(), "-o", (dir_ / "sealed").string()}, "right one").code, 0);
  Outcome r =
      run({"unseal", (dir_ / "sealed").string(), "-o", (dir_ / "out").string()}, "wrong one");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "quillmere-cli: wrong password\n");
  EXPECT_FALSE(fs::exists(dir_ / "out"));
}

TEST_F(SealCli, RefusalsAndUsage) {
  spit(dir_ / "in", "plain bytes, not sealed");
  const std::string in = (dir_ / "in").string(), out = (dir_ / "out").string();
  struct Case {
    std::vector<std::string> args;
    std::string password;
    int code;
    std::string err;
  } cases[] = {
      {{"seal", in, "-o", out}, "five5", 1, "quillmere-cli: password is too short\n"},
      {{"unseal", in, "-o", out},
       "right one",
       1,
       "quillmere-cli: not a password-protected payload\n"},
      {{"seal", in}, "right one", 2, "usage: quillmere-cli seal IN -o OUT\n"},
      {{"unseal", in, in, "-o", out}, "right one", 2, "usage: quillmere-cli unseal IN -o OUT\n"},
      {{"unseal", in, "-o"}, "right one", 2, "usage: quillmere-cli unseal IN -o OUT\n"},
  };
  for (const auto& c : cases) {
    Outcome r = run(c.args, c.password);
    EXPECT_EQ(r.code, c.code) << c.args[0] << " " << c.args.size();
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(fs::exists(out));
  }
}
