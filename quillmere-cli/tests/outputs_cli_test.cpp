// What the commands write: a file already at the output path is never replaced without --force,
// and a folder of frames holds the frames of one run only.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "cli_runner.hpp"

namespace fs = std::filesystem;
using namespace quillmere::clitest;

namespace {

class Outputs : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    ASSERT_EQ(run({"pack", "--text", "hello there", "-o", path("in.qmpk")}).code, 0);
    ASSERT_EQ(run({"seal", path("in.qmpk"), "-o", path("in.sealed")}, password()).code, 0);
    ASSERT_EQ(run({"frames", "--pack", path("in.qmpk"), "-o", path("frames")}).code, 0);
    spit(dir_ / "folder" / "a.txt", "a file of a folder");
  }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  static RunOptions password() {
    RunOptions o;
    o.new_session = true;
    // Every selection written a piece at a time, as one above 256 MiB is.
    o.env = {{"QUILLMERE_PASSWORD", "long enough"}, {"QUILLMERE_STREAM_ABOVE", "0"}};
    return o;
  }

  std::vector<std::string> frame_names(const std::string& folder) const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_ / folder))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

}  // namespace

TEST_F(Outputs, AnExistingFileIsReplacedOnlyWithForce) {
  const std::string out = path("out");
  const std::vector<std::string> commands[] = {
      {"pack", "--text", "new words", "-o", out},  {"seal", path("in.qmpk"), "-o", out},
      {"unseal", path("in.sealed"), "-o", out},    {"read", "-o", out, path("frames")},
      {"paper", "--text", "new words", "-o", out}, {"pack", path("folder"), "-o", out},
  };
  for (const auto& args : commands) {
    SCOPED_TRACE(args[0]);
    spit(out, "keep me");
    const Outcome refused = run(args, password());
    EXPECT_EQ(refused.code, 1);
    EXPECT_EQ(refused.err,
              "quillmere-cli: io: " + out + " already exists; add --force to replace it\n");
    EXPECT_EQ(slurp(out), "keep me");

    // A link to a file would have that file written: refused the same way.
    fs::remove(out);
    fs::create_symlink(path("target"), out);
    spit(path("target"), "keep me too");
    EXPECT_EQ(run(args, password()).code, 1);
    EXPECT_EQ(slurp(path("target")), "keep me too");
    fs::remove(out);

    spit(out, "keep me");
    std::vector<std::string> forced = args;
    forced.push_back("--force");
    const Outcome replaced = run(forced, password());
    EXPECT_EQ(replaced.code, 0) << replaced.err;
    EXPECT_NE(slurp(out), "keep me");
    EXPECT_GT(fs::file_size(out), 10u);

    // A device replaces nothing.
    std::vector<std::string> to_null = args;
    std::replace(to_null.begin(), to_null.end(), out, std::string("/dev/null"));
    const Outcome discarded = run(to_null, password());
    EXPECT_EQ(discarded.code, 0) << discarded.err;
    fs::remove(out);
  }
}

TEST_F(Outputs, FramesClearOnlyTheFramesOfAnEarlierRun) {
  // An earlier run of a longer transfer left more frames than this one writes, beside files of
  // the user's, one of which merely looks like a frame.
  std::string longer(20'000, '\0');
  for (std::size_t i = 0; i < longer.size(); ++i)
    longer[i] = static_cast<char>(i * 2654435761u >> 13);
  spit(dir_ / "longer.bin", longer);
  ASSERT_EQ(run({"frames", path("longer.bin"), "-o", path("again")}).code, 0);
  const std::size_t earlier = frame_names("again").size();
  spit(dir_ / "again" / "notes.txt", "mine");
  spit(dir_ / "again" / "frame-1.png", "mine");

  const Outcome again = run({"frames", "--pack", path("in.qmpk"), "-o", path("again")});
  ASSERT_EQ(again.code, 0) << again.err;
  EXPECT_NE(again.out.find("removed " + std::to_string(earlier) + " frames of an earlier run"),
            std::string::npos)
      << again.out;
  std::vector<std::string> expected = frame_names("frames");
  expected.insert(expected.end(), {"frame-1.png", "notes.txt"});
  EXPECT_EQ(frame_names("again"), expected);

  // Nothing of the longer transfer is left to mix into what is read back.
  fs::remove(dir_ / "again" / "frame-1.png");
  const Outcome r = run({"read", "-o", path("back.qmpk"), path("again")});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(slurp(dir_ / "back.qmpk"), slurp(dir_ / "in.qmpk"));
}
