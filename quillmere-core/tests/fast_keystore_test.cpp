// The key store of trusted computers: private on disk, refused when it is not, kept across loads
// and between two programs sharing the folder; and how a peer compares with what it holds.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "quillmere/fast/trust.hpp"

using namespace quillmere;
using namespace quillmere::fast;
namespace fs = std::filesystem;

namespace {

// Makes a fresh, uniquely named directory under the temp directory (mkdtemp fills in the XXXXXX in
// place) and removes it with all its contents on destruction.
struct TempDir {
  fs::path path;
  TempDir() {
    std::string t = (fs::temp_directory_path() / "qm_keystore_XXXXXX").string();
    path = ::mkdtemp(t.data());
  }
  ~TempDir() { fs::remove_all(path); }
};

// Every key byte is set to fill, so peers built with the same name and fill compare equal, and
// different fills give different keys.
TrustedPeer peer(std::string name, std::uint8_t fill) {
  TrustedPeer p{std::move(name), {}, "2025-01-02"};
  p.key.fill(fill);
  return p;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(KeyStore, IsMadeOnFirstUsePrivateAndKeptAcrossLoads) {
  TempDir dir;
  // With no store yet, load succeeds but holds nothing.
  auto none = KeyStore::load(dir.path / "cfg");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  // The cfg directory does not exist yet; load_or_create is expected to make it and trust.json
  // inside it.
  auto made = KeyStore::load_or_create(dir.path / "cfg", "Desk");
  ASSERT_TRUE(made) << made.error().display();
  const fs::path file = dir.path / "cfg" / "trust.json";
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_TRUE(made->remember(peer("Studio", 1)));
  ASSERT_TRUE(made->remember(peer("Laptop", 2)));
  auto forgot = made->forget("Laptop");
  ASSERT_TRUE(forgot && *forgot);
  EXPECT_FALSE(*made->forget("Nobody"));

  // Reopening under another name keeps the stored identity and the name "Desk", with only Studio
  // left since Laptop was forgotten.
  auto again = KeyStore::load_or_create(dir.path / "cfg", "Other name");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->identity().public_key, made->identity().public_key);
  EXPECT_EQ(again->identity().secret, made->identity().secret);
  EXPECT_EQ(again->name(), "Desk");
  EXPECT_EQ(again->peers(), std::vector<TrustedPeer>{peer("Studio", 1)});
  // Whatever the process mask, the file stays private after every change.
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(KeyStore, TwoProgramsSharingTheFolderLoseNothing) {
  TempDir dir;
  // a and b are separate in-memory stores over one file, as two programs would hold.
  auto a = KeyStore::load_or_create(dir.path, "Desk");
  auto b = KeyStore::load(dir.path);
  ASSERT_TRUE(a && b && *b);
  ASSERT_TRUE(a->remember(peer("Studio", 1)));
  ASSERT_TRUE((*b)->remember(peer("Laptop", 2)));  // b never saw Studio
  // Both peers appear in a fresh load, and b's list matches it. So remember merges with what the
  // other store wrote since b was loaded, instead of writing b's stale list over it.
  auto now = KeyStore::load(dir.path);
  ASSERT_TRUE(now && *now);
  EXPECT_EQ((*now)->peers().size(), 2u);
  EXPECT_EQ((*b)->peers(), (*now)->peers());
}

TEST(KeyStore, ANameBelongsToOneKeyAndAKeyToOneName) {
  TempDir dir;
  auto s = KeyStore::load_or_create(dir.path, "Desk");
  ASSERT_TRUE(s);
  ASSERT_TRUE(s->remember(peer("Studio", 1)));
  // Same name, new key: refused with a KeyStore error that tells the user to forget the old entry
  // first.
  auto clash = s->remember(peer("Studio", 9));
  ASSERT_FALSE(clash);
  EXPECT_TRUE(clash.error().is<err::KeyStore>());
  EXPECT_NE(clash.error().display().find("forget it first"), std::string::npos);
  // The same key under a new name (the computer was renamed) replaces its entry.
  ASSERT_TRUE(s->remember(peer("Studio 2", 1)));
  EXPECT_EQ(s->peers(), std::vector<TrustedPeer>{peer("Studio 2", 1)});
}

TEST(KeyStore, IsRefusedWhenAnotherUserCouldReadOrChangeIt) {
  TempDir dir;
  ASSERT_TRUE(KeyStore::load_or_create(dir.path, "Desk"));
  const fs::path file = dir.path / "trust.json";
  const std::string before = slurp(file);
  // Each mode lets the group or others read or write. Both load and load_or_create run in each
  // pass, and only the failure of the one this pass tests is kept. Its message must show the mode
  // as four octal digits, e.g. 0644 as "(mode 0644)".
  for (mode_t mode : {0644, 0640, 0604, 0620, 0602, 0660}) {
    ASSERT_EQ(::chmod(file.c_str(), mode), 0);
    for (bool create : {false, true}) {
      std::optional<Error> got;
      if (auto r = KeyStore::load(dir.path); !create && !r) got = r.error();
      if (auto r = KeyStore::load_or_create(dir.path, "x"); create && !r) got = r.error();
      ASSERT_TRUE(got) << std::oct << mode;
      EXPECT_TRUE(got->is<err::KeyStore>());
      char shown[8];
      std::snprintf(shown, sizeof shown, "%04o", static_cast<unsigned>(mode));
      EXPECT_NE(got->display().find(std::string("can be read or changed by other users (mode ") +
                                    shown + ")"),
                std::string::npos)
          << got->display();
    }
  }
  EXPECT_EQ(slurp(file), before);  // refused, never rewritten
  for (mode_t mode : {0600, 0400}) {
    ASSERT_EQ(::chmod(file.c_str(), mode), 0);
    EXPECT_TRUE(KeyStore::load(dir.path)) << std::oct << mode;
  }

  // A symbolic link in its place is not followed.
  TempDir other;
  // Set back to 0600 so that the link, not the mode, is what gets refused.
  ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  fs::rename(file, other.path / "real.json");
  fs::create_symlink(other.path / "real.json", file);
  auto linked = KeyStore::load(dir.path);
  ASSERT_FALSE(linked);
  EXPECT_NE(linked.error().display().find("symbolic link"), std::string::npos);

  if (::geteuid() == 0) {  // only root can give a file away
    fs::remove(file);
    fs::rename(other.path / "real.json", file);
    // The real file is moved back and handed to uid 65534, not the running user, so ownership
    // rather than mode must refuse it.
    ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
    auto foreign = KeyStore::load(dir.path);
    ASSERT_FALSE(foreign);
    EXPECT_NE(foreign.error().display().find("belongs to another user"), std::string::npos);
  }
}

TEST(KeyStore, ADamagedStoreIsRefusedAndLeftAsItIs) {
  // Unparsable JSON, an array, a two-digit secret_key, and a trusted entry with only a name: each
  // must read as damaged and be left as written, not replaced by a new store.
  for (
      const std::string text :
      {"{", "[]", R"({"secret_key":"00","name":"x","trusted":[]})",
       R"({"secret_key":"0000000000000000000000000000000000000000000000000000000000000000","name":"x","trusted":[{"name":"a"}]})"}) {
    TempDir dir;
    const fs::path file = dir.path / "trust.json";
    { std::ofstream(file) << text; }
    // 0600 keeps the permission check from refusing first, so the damage is what gets reported.
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    auto got = KeyStore::load_or_create(dir.path, "Desk");
    ASSERT_FALSE(got) << text;
    EXPECT_NE(got.error().display().find("is damaged"), std::string::npos) << text;
    EXPECT_EQ(slurp(file), text);
  }
}

// A known key is Trusted under its stored name whatever name is claimed. A trusted name arriving
// with another key is KeyChanged. Anything else is Unknown under the claimed name, and the
// presented key is reported in every case.
TEST(TrustedPeers, AKeyDecidesAndATrustedNameWithAnotherKeyIsTheWarning) {
  const std::vector<TrustedPeer> trusted = {peer("Studio", 1), peer("Laptop", 2)};
  struct Case {
    std::uint8_t key;
    std::string claimed;
    PeerCheck::Outcome outcome;
    std::string name;  // as reported
  } cases[] = {
      {1, "Studio", PeerCheck::Outcome::Trusted, "Studio"},
      {1, "Renamed", PeerCheck::Outcome::Trusted, "Studio"},  // the paired name stays
      {9, "Studio", PeerCheck::Outcome::KeyChanged, "Studio"},
      {9, "Stranger", PeerCheck::Outcome::Unknown, "Stranger"},
  };
  for (const auto& c : cases) {
    PublicKey k;
    k.fill(c.key);
    const PeerCheck got = check_peer(trusted, k, c.claimed);
    EXPECT_EQ(got.outcome, c.outcome) << c.claimed;
    EXPECT_EQ(got.peer.name, c.name);
    EXPECT_EQ(got.peer.key, k);
  }
}

TEST(TrustedPeers, NamesAreCutAtACharacterAndFingerprintsAreStable) {
  const std::string long_name = std::string(127, 'a') + "\xC3\xA9" + "b";  // é across byte 128
  // The two bytes of é straddle the cut, so the whole character is dropped, not half of it.
  EXPECT_EQ(wire_name(long_name), std::string(127, 'a'));
  EXPECT_EQ(wire_name("Desk\xFF"), "Desk\xEF\xBF\xBD");
  PublicKey k{};
  EXPECT_EQ(key_fingerprint(k).size(), 32u);
  // The spaced form puts a space between groups of four: four characters, a space, then the next
  // four.
  EXPECT_EQ(spaced_fingerprint(k).substr(0, 9),
            key_fingerprint(k).substr(0, 4) + " " + key_fingerprint(k).substr(4, 4));
  // Only the last key byte changes, yet the fingerprint must change too.
  k[31] = 1;
  EXPECT_NE(key_fingerprint(k), key_fingerprint(PublicKey{}));
}
