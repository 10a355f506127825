// The key store file: read with its permissions checked, written whole into a private temporary
// file that then replaces it, changed only under a lock so that two programs sharing the
// configuration folder (the desktop application and the command line) lose nothing.

#include <fcntl.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <nlohmann/json.hpp>

#include "quillmere/fast/trust.hpp"
#include "quillmere/hash.hpp"
#include "quillmere/text.hpp"

namespace quillmere::fast {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

// Zeroes key material in place with sodium_memzero so secrets do not linger in memory after use.
void wipe(Key32& k) {
  sodium_memzero(k.data(), k.size());
}
void wipe(std::string& s) {
  sodium_memzero(s.data(), s.size());
}

Error store_error(std::string text) {
  return err::KeyStore{std::move(text)};
}

std::string shown(const fs::path& p) {
  return lossy_utf8(p.native());
}

// Reads one key written as 64 hexadecimal digits; a value that is not text, or text that
// parse_blake3_hex rejects, becomes a KeyStore error naming the problem.
Result<Key32> parse_key(const ordered_json& v) {
  if (!v.is_string()) return fail(store_error("a key is not text"));
  auto d = parse_blake3_hex(v.get<std::string>());  // 64 hexadecimal digits
  if (!d) return fail(store_error("a key is not 64 hexadecimal digits"));
  Key32 k;
  std::copy(d->begin(), d->end(), k.begin());
  return k;
}

// A private file: a regular file of this user that no other user may read or change.
Status check_private(int fd, const fs::path& path) {
  // fstat on the already open descriptor checks the very file that is read next, not whatever the
  // path names a moment later.
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(io_error_errno(errno, shown(path)));
  if (!S_ISREG(st.st_mode)) return fail(store_error(shown(path) + " is not a regular file"));
  if (st.st_uid != ::geteuid())
    return fail(store_error(shown(path) + " belongs to another user; refused"));
  // Any group or other permission bit refuses the file: mode 0644 gives 0644 & 077 = 044 and is
  // refused, while 0600 gives 0 and passes.
  if ((st.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return fail(store_error(shown(path) + " can be read or changed by other users (mode " + mode +
                            "); it holds this computer's private key. Make it private (chmod 600 " +
                            shown(path) + ") or remove it, which forgets every pairing"));
  }
  return {};
}

// Holds the store's lock file, exclusively, while it lives.
class StoreLock {
 public:
  // Opens or creates trust.lock in the store's folder and blocks until it holds an exclusive
  // flock, which lasts until the descriptor is closed.
  static Result<StoreLock> take(const fs::path& dir) {
    const fs::path path = dir / "trust.lock";
    StoreLock lock;
    // O_NOFOLLOW makes the open fail if trust.lock is a symbolic link.
    lock.fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lock.fd_ < 0) return fail(io_error_errno(errno, shown(path)));
    // An interrupted wait is retried; any other failure is returned, and the lock object's
    // destructor closes the descriptor.
    while (::flock(lock.fd_, LOCK_EX) != 0)
      if (errno != EINTR) return fail(io_error_errno(errno, shown(path)));
    return lock;
  }
  // Moving leaves -1 in the source, so only one object closes the descriptor and releases the
  // lock.
  StoreLock(StoreLock&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  StoreLock& operator=(StoreLock&&) = delete;
  ~StoreLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }

 private:
  StoreLock() = default;
  int fd_ = -1;
};

}  // namespace

// Reading and writing the file's text; a friend of KeyStore.
struct KeyStoreFile {
  // A missing file yields an empty optional, so a first run is not an error; any other failure to
  // open, check, read or parse is.
  static Result<std::optional<KeyStore>> read(const fs::path& dir) {
    const fs::path path = dir / KeyStore::kFileName;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) return std::optional<KeyStore>();
    if (fd < 0 && errno == ELOOP)
      return fail(store_error(shown(path) + " is a symbolic link; refused"));
    if (fd < 0) return fail(io_error_errno(errno, shown(path)));
    std::string text;
    // checked doubles as the loop condition: a failed permission check skips reading, and a read
    // error or the size cap stops it, with close still reached below.
    Status checked = check_private(fd, path);
    for (char buf[4096]; checked;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) checked = fail(io_error_errno(errno, shown(path)));
      if (n <= 0) break;
      text.append(buf, static_cast<std::size_t>(n));
      // Caps the text at 1 << 20 bytes (one mebibyte) so an oversized file is refused instead of
      // read whole.
      if (text.size() > (1u << 20)) checked = fail(store_error(shown(path) + " is too large"));
    }
    ::close(fd);
    if (!checked) return fail(checked.error());
    auto store = parse(text);
    if (!store)
      return fail(store_error(shown(path) + " is damaged (" + store.error().display() +
                              "); remove it to start again, which forgets every pairing"));
    // The folder is not stored in the file; setting it here sends later writes and updates back to
    // the same place.
    store->dir_ = dir;
    return std::optional<KeyStore>(std::move(*store));
  }

  static Result<KeyStore> parse(const std::string& text) {
    // The non-throwing parse: malformed JSON yields a discarded value instead of an exception.
    ordered_json j = ordered_json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return fail(store_error("not a JSON object"));
    KeyStore s;
    auto secret = parse_key(j.value("secret_key", ordered_json()));
    if (!secret) return fail(secret.error());
    // Only the secret key is stored; the key pair is rebuilt from it, and the parsed copy is wiped
    // right after.
    s.identity_ = X25519Pair::from_secret(*secret);
    wipe(*secret);
    const ordered_json name = j.value("name", ordered_json());
    // A missing trusted list reads as empty, but a missing name reads as null and fails the check
    // below.
    const ordered_json peers = j.value("trusted", ordered_json::array());
    if (!name.is_string() || !peers.is_array()) return fail(store_error("name or list missing"));
    s.name_ = name.get<std::string>();
    for (const ordered_json& p : peers) {
      // Each entry needs a text name; since may be absent, reading as empty, but if present must
      // be text.
      if (!p.is_object() || !p.value("name", ordered_json()).is_string() ||
          !p.value("since", ordered_json("")).is_string())
        return fail(store_error("a trusted computer without a name"));
      auto key = parse_key(p.value("public_key", ordered_json()));
      if (!key) return fail(key.error());
      s.peers_.push_back({p["name"].get<std::string>(), *key, p.value("since", std::string())});
    }
    return s;
  }

  // ordered_json keeps insertion order, so the file lists secret_key, name and trusted in that
  // order, indented by two spaces.
  static std::string text(const KeyStore& s) {
    ordered_json j;
    j["secret_key"] = to_hex(s.identity_.secret);
    j["name"] = s.name_;
    j["trusted"] = ordered_json::array();
    for (const TrustedPeer& p : s.peers_)
      j["trusted"].push_back({{"name", p.name}, {"public_key", to_hex(p.key)}, {"since", p.since}});
    return j.dump(2) + "\n";
  }

  // Writes the whole store into a new private file beside it, flushed, then renames it over.
  static Status write(const KeyStore& s) {
    const fs::path path = s.dir_ / KeyStore::kFileName;
    // mkstemp fills in the trailing XXXXXX in place and creates the file in the store's own
    // folder, so the later rename stays within one directory.
    std::string tmp = (s.dir_ / "trust.json.XXXXXX").native();
    const int fd = ::mkstemp(tmp.data());  // 0600
    if (fd < 0) return fail(io_error_errno(errno, shown(s.dir_)));
    std::string body = text(s);
    Status st;
    for (std::size_t off = 0; st && off < body.size();) {
      const ssize_t n = ::write(fd, body.data() + off, body.size() - off);
      if (n < 0 && errno == EINTR) continue;
      // A write that returns zero would loop forever, so it is reported as EIO.
      if (n <= 0)
        st = fail(io_error_errno(n < 0 ? errno : EIO, tmp));
      else
        off += static_cast<std::size_t>(n);
    }
    // The text holds the secret key in hexadecimal, so it is wiped whether or not the write
    // succeeded.
    wipe(body);
    // Flushing before the rename means the store's name never points to a partly written file.
    if (st && ::fsync(fd) != 0) st = fail(io_error_errno(errno, tmp));
    ::close(fd);
    if (st && ::rename(tmp.c_str(), path.c_str()) != 0)
      st = fail(io_error_errno(errno, shown(path)));
    // On any failure the temporary file is removed and the old store stays as it was.
    if (!st) {
      ::unlink(tmp.c_str());
      return st;
    }
    // Flushing the folder makes the rename itself durable; a failure here is ignored because the
    // new file is already in place.
    if (const int dfd = ::open(s.dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
      (void)::fsync(dfd);
      ::close(dfd);
    }
    return {};
  }

  // Re-reads the store under its lock, lets `change` edit it, and writes it back.
  template <class Change>
  static Status update(KeyStore& self, Change change) {
    // Holding the lock across read, change and write keeps another program from writing in
    // between.
    auto lock = StoreLock::take(self.dir_);
    if (!lock) return fail(lock.error());
    auto fresh = read(self.dir_);
    if (!fresh) return fail(fresh.error());
    // Editing the freshly read copy keeps changes another program made since self was loaded; if
    // the file has vanished, self is the base and is written out again.
    KeyStore s = *fresh ? std::move(**fresh) : self;
    if (auto st = change(s); !st) return st;
    if (auto st = write(s); !st) return st;
    // self changes only after the write succeeded, so a refused change or failed write leaves it
    // as it was.
    self = std::move(s);
    return {};
  }
};

Result<std::optional<KeyStore>> KeyStore::load(const fs::path& dir) {
  return KeyStoreFile::read(dir);
}

Result<KeyStore> KeyStore::load_or_create(const fs::path& dir, std::string_view name) {
  auto found = load(dir);
  if (!found) return fail(found.error());
  if (*found) return std::move(**found);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(create_directories_error(ec, shown(dir)));
  // The first look above was made without the lock; this second one, under it, decides.
  auto lock = StoreLock::take(dir);
  if (!lock) return fail(lock.error());
  // Another program may have made it meanwhile: its key pair wins.
  auto again = KeyStoreFile::read(dir);
  if (!again) return fail(again.error());
  if (*again) return std::move(**again);
  auto pair = X25519Pair::generate();
  if (!pair) return fail(pair.error());
  KeyStore s;
  s.dir_ = dir;
  s.identity_ = *pair;
  s.name_ = wire_name(name);
  if (auto st = KeyStoreFile::write(s); !st) return fail(st.error());
  return s;
}

// Refuses a different key under a name already in use; the same key under any name replaces its
// entry, e.g. remembering key K as "desk" while K is trusted as "office" leaves one entry, "desk".
Status KeyStore::remember(const TrustedPeer& peer) {
  return KeyStoreFile::update(*this, [&](KeyStore& s) -> Status {
    for (const TrustedPeer& p : s.peers_)
      if (p.name == peer.name && p.key != peer.key)
        return fail(store_error("another computer is already trusted under the name \"" +
                                peer.name + "\"; forget it first"));
    std::erase_if(s.peers_, [&](const TrustedPeer& p) { return p.key == peer.key; });
    s.peers_.push_back(peer);
    return {};
  });
}

// Removes every entry with that name and reports whether any existed; the file is rewritten even
// when none did.
Result<bool> KeyStore::forget(std::string_view name) {
  bool found = false;
  auto st = KeyStoreFile::update(*this, [&](KeyStore& s) -> Status {
    found = std::erase_if(s.peers_, [&](const TrustedPeer& p) { return p.name == name; }) > 0;
    return {};
  });
  if (!st) return fail(st.error());
  return found;
}

}  // namespace quillmere::fast
