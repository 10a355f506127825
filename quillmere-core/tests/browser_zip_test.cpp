// A folder as one stored ZIP made while it is read: it unpacks to the same files (read back with
// libarchive and Python's zipfile), its length is known before it is made, any offset gives the
// same bytes, and an entry over 4 GiB gets ZIP64 records.

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <filesystem>
#include <map>
#include <random>

#include "quillmere/browser/zip_stream.hpp"
#include "shell.hpp"

namespace quillmere::browser {
namespace {

namespace fs = std::filesystem;

struct Tree {
  std::vector<ZipEntry> entries;
  std::vector<Bytes> bytes;
  EntryRead read() const {
    return [this](std::size_t i, std::uint64_t off, std::span<std::uint8_t> out) -> Status {
      std::copy_n(bytes[i].begin() + static_cast<std::ptrdiff_t>(off), out.size(), out.begin());
      return {};
    };
  }
};

Tree sample_tree() {
  Tree t;
  std::mt19937 rng(3);
  const std::pair<const char*, std::size_t> files[] = {{"Trip/a.jpg", 300000},
                                                       {"Trip/sub/empty.txt", 0},
                                                       {"Trip/sub/Ünïcode 日本.txt", 1000},
                                                       {"Trip/sub/deeper/b.bin", 70000}};
  for (const auto& [name, size] : files) {
    Bytes b(size);
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    t.entries.push_back({name, size, 1700000000});
    t.bytes.push_back(std::move(b));
  }
  return t;
}

Bytes whole(ZipStream& z, std::uint64_t size) {
  Bytes out(size);
  for (std::uint64_t at = 0; at < size; at += 40000) {
    const auto n = std::min<std::uint64_t>(40000, size - at);
    EXPECT_TRUE(z.read(at, std::span(out).subspan(at, n)).has_value());
  }
  return out;
}

// Read back by libarchive in a UTF-8 locale (names are flagged UTF-8; the writer ran in the C
// locale, as the command line does).
std::map<std::string, Bytes> read_back(const Bytes& zip) {
  std::map<std::string, Bytes> out;
  const std::string before = std::setlocale(LC_CTYPE, nullptr);
  std::setlocale(LC_CTYPE, "C.UTF-8");
  archive* a = archive_read_new();
  archive_read_support_format_zip(a);
  EXPECT_EQ(archive_read_open_memory(a, zip.data(), zip.size()), ARCHIVE_OK);
  archive_entry* e = nullptr;
  for (int rc; (rc = archive_read_next_header(a, &e)) == ARCHIVE_OK || rc == ARCHIVE_WARN;) {
    if (rc == ARCHIVE_WARN) ADD_FAILURE() << archive_error_string(a);
    Bytes b(static_cast<std::size_t>(archive_entry_size(e)));
    if (!b.empty()) {
      EXPECT_EQ(archive_read_data(a, b.data(), b.size()), static_cast<la_ssize_t>(b.size()));
    }
    out[archive_entry_pathname_utf8(e)] = std::move(b);
  }
  archive_read_free(a);
  std::setlocale(LC_CTYPE, before.c_str());
  return out;
}

TEST(BrowserZip, UnpacksToTheSameFilesAndIsAsLongAsMeasured) {
  const Tree t = sample_tree();
  auto size = ZipStream::measure(t.entries);
  ASSERT_TRUE(size.has_value()) << size.error().display();
  ZipStream z(t.entries, t.read());
  const Bytes zip = whole(z, *size);
  const auto files = read_back(zip);
  ASSERT_EQ(files.size(), t.entries.size());
  for (std::size_t i = 0; i < t.entries.size(); ++i)
    EXPECT_EQ(files.at(t.entries[i].path), t.bytes[i]) << t.entries[i].path;
  // Another reader, Python's zipfile, checks every CRC-32 and finds the same names.
  const fs::path dir = fs::temp_directory_path() / ("qm-zip-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path p = dir / "t.zip";
  {
    std::FILE* f = std::fopen(p.c_str(), "wb");
    std::fwrite(zip.data(), 1, zip.size(), f);
    std::fclose(f);
  }
  const auto r = testsupport::run_program(
      {"python3", "-c",
       "import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); assert z.testzip() is None; "
       "print('\\n'.join(sorted(i.filename for i in z.infolist())))",
       p.string()});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->out,
            "Trip/a.jpg\nTrip/sub/deeper/b.bin\nTrip/sub/empty.txt\nTrip/sub/Ünïcode 日本.txt\n");
  fs::remove_all(dir);
}

TEST(BrowserZip, AnyOffsetGivesTheSameBytes) {
  const Tree t = sample_tree();
  const std::uint64_t size = *ZipStream::measure(t.entries);
  ZipStream first(t.entries, t.read());
  const Bytes zip = whole(first, size);
  ZipStream z(t.entries, t.read());
  std::mt19937 rng(11);
  for (int i = 0; i < 30; ++i) {  // forwards, backwards (a new run from the start), the end
    const std::uint64_t at = i == 0 ? size - 22 : rng() % size;
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(rng() % 90000 + 1, size - at));
    Bytes part(n);
    ASSERT_TRUE(z.read(at, part).has_value());
    ASSERT_EQ(part, Bytes(zip.begin() + static_cast<std::ptrdiff_t>(at),
                          zip.begin() + static_cast<std::ptrdiff_t>(at + n)))
        << at;
  }
}

TEST(BrowserZip, AnEntryOverFourGiBGetsZip64) {
  // 4 GiB and one byte of zeros: the archive is made in full (its CRC-32 too) but only its
  // first and last bytes are kept, written into a sparse file whose middle reads as zeros.
  const std::uint64_t big = (std::uint64_t{4} << 30) + 1;
  const std::vector<ZipEntry> entries = {{"Big/zeros.bin", big, 1700000000},
                                         {"Big/after.txt", 5, 1700000000}};
  auto read = [](std::size_t i, std::uint64_t, std::span<std::uint8_t> out) -> Status {
    std::fill(out.begin(), out.end(), i == 0 ? 0 : 'x');
    return {};
  };
  const std::uint64_t size = *ZipStream::measure(entries);
  ASSERT_GT(size, big);
  ZipStream z(entries, read);
  Bytes head(4096), tail(4096);
  ASSERT_TRUE(z.read(0, head).has_value());
  ASSERT_TRUE(z.read(size - tail.size(), tail).has_value());
  const fs::path p =
      fs::temp_directory_path() / ("qm-zip64-" + std::to_string(::getpid()) + ".zip");
  const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
  ASSERT_EQ(::pwrite(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
  ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(size - tail.size())),
            static_cast<ssize_t>(tail.size()));
  ::close(fd);
  const auto r = testsupport::run_program(
      {"python3", "-c",
       "import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
       "print([(i.filename, i.file_size, i.compress_type) for i in z.infolist()]); "
       "print(z.read('Big/after.txt'))",
       p.string()});
  fs::remove(p);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->out, "[('Big/zeros.bin', 4294967297, 0), ('Big/after.txt', 5, 0)]\nb'xxxxx'\n");
}

}  // namespace
}  // namespace quillmere::browser
