// pack, inspect and unpack driven as a user would drive them.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

extern char** environ;

namespace {

struct Outcome {
  int code = -1;
  std::string out, err;
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void spit(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// Every regular file below `root` by relative path, with its bytes; links are reported as such.
std::map<std::string, std::string> tree_of(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string rel = fs::relative(e.path(), root).string();
    if (e.is_symlink())
      files[rel] = "(link)";
    else if (e.is_regular_file())
      files[rel] = slurp(e.path());
  }
  return files;
}

class PackCli : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("quillmere-pack-cli-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs the program with standard input from `stdin_file`; captures standard output and error.
  Outcome run(std::vector<std::string> args, const fs::path& stdin_file = "/dev/null") {
    const fs::path out_file = dir_ / "stdout", err_file = dir_ / "stderr";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, stdin_file.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    args.insert(args.begin(), QM_CLI_PATH);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    Outcome r;
    pid_t pid;
    const int rc = posix_spawn(&pid, QM_CLI_PATH, &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return r;
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) r.code = WEXITSTATUS(status);
    r.out = slurp(out_file);
    r.err = slurp(err_file);
    return r;
  }

  fs::path dir_;
};

std::string random_text(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

}  // namespace

TEST_F(PackCli, FolderSurvivesPackInspectUnpackByteForByte) {
  const fs::path src = dir_ / "src";
  std::string guide;
  for (int i = 0; i < 5000; ++i) guide += "line " + std::to_string(i % 37) + " of the guide\n";
  spit(src / "readme.md", "# Read me\n");
  spit(src / "docs" / "guide.txt", guide);
  spit(src / "bin" / "data.bin", random_text(50'000, 7));
  spit(src / "empty", "");
  spit(src / "caf\xE9.txt", "named in Latin-1");
  spit(src / ".git" / "HEAD", "ref: refs/heads/main\n");
  spit(src / "node_modules" / "lib" / "index.js", "module.exports = 1;\n");
  spit(src / "docs" / ".Git" / "config", "[core]\n");
  spit(dir_ / "outside.txt", "not part of the folder");
  fs::create_symlink("../outside.txt", src / "link.txt");

  const std::string pack = (dir_ / "p.qmpk").string();
  Outcome packed = run({"pack", src.string(), "-o", pack});
  ASSERT_EQ(packed.code, 0) << packed.err;
  EXPECT_EQ(packed.err, "");

  Outcome shown = run({"inspect", pack});
  ASSERT_EQ(shown.code, 0) << shown.err;
  EXPECT_NE(shown.out.find("\n  \"kind\": \"tree\",\n"), std::string::npos) << shown.out;
  const auto manifest = nlohmann::ordered_json::parse(shown.out);
  EXPECT_EQ(manifest["name"], "src");
  EXPECT_EQ(manifest["codec"], "zstd");
  std::vector<std::string> paths;
  for (const auto& e : manifest["entries"]) paths.push_back(e["path"]);
  EXPECT_EQ(paths, (std::vector<std::string>{"bin/data.bin", "caf\xEF\xBF\xBD.txt",
                                             "docs/guide.txt", "empty", "readme.md"}));

  const fs::path out = dir_ / "fresh" / "out";
  Outcome unpacked = run({"unpack", pack, "-d", out.string()});
  ASSERT_EQ(unpacked.code, 0) << unpacked.err;
  const std::map<std::string, std::string> expected = {
      {"bin/data.bin", random_text(50'000, 7)},
      {"caf\xEF\xBF\xBD.txt", "named in Latin-1"},
      {"docs/guide.txt", guide},
      {"empty", ""},
      {"readme.md", "# Read me\n"},
  };
  EXPECT_EQ(tree_of(out), expected);

  Outcome again = run({"unpack", "-d", out.string(), pack});
  EXPECT_EQ(again.code, 1);
  EXPECT_EQ(again.err, "quillmere-cli: hostile path: refusing to overwrite " +
                           (out / "bin/data.bin").string() + "\n");
}

TEST_F(PackCli, ExclusionsTextAndStandardStreams) {
  const fs::path src = dir_ / "src";
  spit(src / "keep.txt", "keep");
  spit(src / "Build" / "obj.o", "obj");
  spit(src / "web-Cache" / "page", "page");

  const fs::path pack = dir_ / "p.qmpk";
  Outcome packed =
      run({"pack", "--exclude", "*cache*", "--exclude", " build ", src.string(), "-o", "-"});
  ASSERT_EQ(packed.code, 0) << packed.err;
  spit(pack, packed.out);
  Outcome shown = run({"inspect", "-"}, pack);
  ASSERT_EQ(shown.code, 0) << shown.err;
  const auto manifest = nlohmann::json::parse(shown.out);
  ASSERT_EQ(manifest["entries"].size(), 1u);
  EXPECT_EQ(manifest["entries"][0]["path"], "keep.txt");

  struct Case {
    const char* text;
    const char* kind;
    const char* entry;
  } cases[] = {
      {"https://example.org\n\nmailto:me@example.org", "text/uri-list", "links.uri"},
      {"see [it](https://example.org)", "text/markdown", "message.md"},
      {"just words", "text/plain", "message.txt"},
  };
  for (const auto& c : cases) {
    Outcome t = run({"pack", "--text", c.text, "-o", pack.string()});
    ASSERT_EQ(t.code, 0) << t.err;
    const auto m = nlohmann::json::parse(run({"inspect", pack.string()}).out);
    EXPECT_EQ(m["kind"], c.kind) << c.text;
    EXPECT_EQ(m["entries"][0]["path"], c.entry) << c.text;
    const fs::path out = dir_ / ("text-" + std::string(c.entry));
    ASSERT_EQ(run({"unpack", pack.string(), "-d", out.string()}).code, 0);
    EXPECT_EQ(slurp(out / c.entry), c.text);
  }
}

TEST_F(PackCli, FailuresAndWrongCommandLines) {
  spit(dir_ / "a.txt", "a");
  fs::create_directories(dir_ / "folder");
  const std::string pack = (dir_ / "p.qmpk").string();
  ASSERT_EQ(run({"pack", (dir_ / "a.txt").string(), "-o", pack}).code, 0);
  std::string damaged = slurp(pack);
  damaged.back() ^= 1;
  spit(dir_ / "damaged.qmpk", damaged);

  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err_prefix;
  } cases[] = {
      {{"inspect", (dir_ / "damaged.qmpk").string()}, 1, "quillmere-cli: hash mismatch\n"},
      {{"unpack", (dir_ / "damaged.qmpk").string(), "-d", (dir_ / "x").string()},
       1,
       "quillmere-cli: hash mismatch\n"},
      {{"inspect", (dir_ / "a.txt").string()},
       1,
       "quillmere-cli: invalid pack: truncated header\n"},
      {{"inspect", (dir_ / "missing").string()}, 1, "quillmere-cli: io: "},
      {{"pack", (dir_ / "a.txt").string(), (dir_ / "folder").string(), "-o", pack},
       1,
       "quillmere-cli: io: " + (dir_ / "folder").string() + ": Is a directory\n"},
      {{"pack", "--text", " \n ", "-o", pack}, 1, "quillmere-cli: Nothing to send.\n"},
      {{"pack", "-o", pack}, 2, "usage: quillmere-cli pack "},
      {{"pack", (dir_ / "a.txt").string()}, 2, "usage: quillmere-cli pack "},
      {{"pack", "--text", "t", (dir_ / "a.txt").string(), "-o", pack},
       2,
       "usage: quillmere-cli pack "},
      {{"pack", "--exclude"}, 2, "usage: quillmere-cli pack "},
      {{"inspect"}, 2, "usage: quillmere-cli inspect PACK\n"},
      {{"inspect", pack, pack}, 2, "usage: quillmere-cli inspect PACK\n"},
      {{"unpack", pack}, 2, "usage: quillmere-cli unpack PACK -d DIR\n"},
      {{"unpack", pack, "-x", "d"}, 2, "usage: quillmere-cli unpack PACK -d DIR\n"},
  };
  for (const auto& c : cases) {
    Outcome r = run(c.args);
    EXPECT_EQ(r.code, c.code) << c.args[0] << " " << r.err;
    EXPECT_TRUE(r.err.starts_with(c.err_prefix)) << r.err;
  }
  EXPECT_FALSE(fs::exists(dir_ / "x" / "a.txt"));
}
