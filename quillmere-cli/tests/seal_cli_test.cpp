#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli_runner.hpp"
#include "quillmere/seal.hpp"

namespace fs = std::filesystem;
using namespace quillmere::clitest;

namespace {

class SealCli : public CliTest {
 protected:
  // Runs the program with QUILLMERE_PASSWORD set, no terminal and stdin from `stdin_file`.
  Outcome run(std::vector<std::string> args, const std::string& password,
              const fs::path& stdin_file = "/dev/null") {
    RunOptions options;
    options.stdin_file = stdin_file;
    options.new_session = true;
    options.env = {{"QUILLMERE_PASSWORD", password}};
    return CliTest::run(std::move(args), options);
  }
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
  Outcome opened = run({"unseal", "-", "-o", "-"}, "s3cret pw", dir_ / "sealed");
  ASSERT_EQ(opened.code, 0) << opened.err;
  EXPECT_EQ(opened.out, content);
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
