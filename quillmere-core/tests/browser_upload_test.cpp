// Files a browser uploads: names cleaned as outside input, written hidden until complete, never
// through a symbolic link and never over a file already there.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "quillmere/browser/upload_file.hpp"
#include "quillmere/pathsafe.hpp"

namespace quillmere::browser {
namespace {

namespace fs = std::filesystem;

// Each test gets its own folder, named from the process id and the test name, so runs and tests
// never share one. It is emptied before the test and removed after it.
class BrowserUpload : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("qm-upload-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Sorted so comparisons do not depend on directory order. Hidden temporary files are listed as
  // well.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  fs::path dir_;
};

TEST(BrowserUploadName, NamesAreCleanedAsOutsideInput) {
  // Only the last part of either slash style is kept. ':' and control bytes become '_', and names
  // that are empty or only dots become "upload". Invalid UTF-8 becomes U+FFFD, and names are cut
  // to 255 bytes. 254 bytes plus the two-byte "é" would be 256, so the letter is dropped whole.
  const std::pair<std::string, std::string> cases[] = {
      {"IMG_0001.JPG", "IMG_0001.JPG"},
      {"../../etc/passwd", "passwd"},
      {"C:\\Users\\me\\photo.jpg", "photo.jpg"},
      {"12:30 meeting.txt", "12_30 meeting.txt"},
      {"a\x1b[2Jb.txt", "a_[2Jb.txt"},
      {"..", "upload"},
      {".", "upload"},
      {"", "upload"},
      {"dir/", "upload"},
      {std::string("nul\0byte", 8), "nul_byte"},
      {"caf\xc3\xa9.txt", "caf\xc3\xa9.txt"},
      {"bad\xff.txt", "bad\xef\xbf\xbd.txt"},
      {std::string(300, 'a'), std::string(255, 'a')},
      {std::string(254, 'a') + "\xc3\xa9", std::string(254, 'a')},  // not cut inside a letter
  };
  for (const auto& [raw, want] : cases) {
    const std::string got = upload_file_name(raw);
    EXPECT_EQ(got, want) << raw;
    // Every cleaned name must also be accepted as a relative path.
    EXPECT_TRUE(sanitize_relative_path(got).has_value()) << raw;
  }
}

TEST_F(BrowserUpload, AFileAppearsOnlyWhenCompleteAndUnderAFreeName) {
  { std::ofstream(dir_ / "photo.jpg") << "already here"; }
  auto folder = UploadFolder::open(dir_);
  ASSERT_TRUE(folder.has_value());
  auto f = UploadFile::create(*folder);
  ASSERT_TRUE(f.has_value());
  ASSERT_TRUE(f->write(as_bytes("new bytes")).has_value());
  // Until committed it is one hidden temporary file.
  ASSERT_EQ(names().size(), 2u);
  // rfind with position 0 checks for the prefix. The dot sorts before "photo.jpg", so the
  // temporary file comes first.
  EXPECT_EQ(names()[0].rfind(".quillmere-upload-", 0), 0u);
  auto saved = f->commit("photo.jpg");
  ASSERT_TRUE(saved.has_value());
  // The existing file keeps its name and contents, and the new one gets " (2)" before its
  // extension.
  EXPECT_EQ(*saved, "photo (2).jpg");
  EXPECT_EQ(names(), (std::vector<std::string>{"photo (2).jpg", "photo.jpg"}));
  std::ifstream old(dir_ / "photo.jpg");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(old), {}), "already here");
}

TEST_F(BrowserUpload, ALinkAtTheNameIsNeitherFollowedNorReplaced) {
  const fs::path outside = dir_.string() + "-outside";
  fs::create_directories(outside);
  // The link is dangling, so a commit that followed it would create target.txt outside the folder.
  fs::create_symlink(outside / "target.txt", dir_ / "note.txt");  // dangling
  auto folder = UploadFolder::open(dir_);
  ASSERT_TRUE(folder.has_value());
  auto f = UploadFile::create(*folder);
  ASSERT_TRUE(f.has_value());
  ASSERT_TRUE(f->write(as_bytes("x")).has_value());
  EXPECT_EQ(f->commit("note.txt").value(), "note (2).txt");
  EXPECT_TRUE(fs::is_symlink(dir_ / "note.txt"));
  EXPECT_FALSE(fs::exists(outside / "target.txt"));
  fs::remove_all(outside);
}

TEST_F(BrowserUpload, AnUnfinishedUploadLeavesNothing) {
  auto folder = UploadFolder::open(dir_);
  ASSERT_TRUE(folder.has_value());
  {
    auto f = UploadFile::create(*folder);
    ASSERT_TRUE(f.has_value());
    ASSERT_TRUE(f->write(as_bytes("half")).has_value());
  }
  // Destroying the uncommitted file at the end of the block removed its temporary file.
  EXPECT_TRUE(names().empty());
}

TEST_F(BrowserUpload, TheFolderItselfMayNotBeALink) {
  fs::create_symlink(dir_, dir_.string() + "-link");
  // The folder is refused both with and without a trailing slash.
  EXPECT_FALSE(UploadFolder::open(dir_.string() + "-link").has_value());
  EXPECT_FALSE(UploadFolder::open(dir_.string() + "-link/").has_value());
  fs::remove(dir_.string() + "-link");
}

}  // namespace
}  // namespace quillmere::browser
