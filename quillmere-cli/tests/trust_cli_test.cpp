// Trusted computers through the command line, each in a configuration folder of its own: pair
// during a PIN transfer, send without the PIN, refuse a computer that copies a trusted name,
// ask for the PIN again after "trust forget", refuse a key store that others can read.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include "cli_runner.hpp"

namespace fs = std::filesystem;
using namespace quillmere::clitest;

namespace {

class TrustCli : public CliTest {
 protected:
  // A computer named `name`: its configuration folder holds only its device name at first.
  RunOptions computer(const std::string& name) {
    const fs::path cfg = dir_ / name;
    spit(cfg / "settings.json", "{\"device_name\": \"" + name + "\"}");
    RunOptions o;
    o.env["QUILLMERE_CONFIG_DIR"] = cfg.string();
    return o;
  }
  Process send(const RunOptions& who, const std::string& tag, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"send", "--bind", "127.0.0.1", "--text", "note " + tag};
    args.insert(args.end(), extra.begin(), extra.end());
    return start_cli(args, dir_, tag, who);
  }
};

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace

TEST_F(TrustCli, PairedComputersSendWithoutAPinAndOthersAreRefusedOrAskedForIt) {
  const RunOptions desk = computer("Desk"), studio = computer("Studio"), fake = computer("Desk2");
  spit(dir_ / "Desk2" / "settings.json", "{\"device_name\": \"Desk\"}");  // copies the name

  // Pairing: a PIN transfer with --remember on both sides.
  Process first = send(desk, "pair", {"--remember"});
  const std::string ticket = ticket_of(first);
  ASSERT_FALSE(ticket.empty()) << slurp(first.err);
  Outcome paired =
      run({"receive", "--ticket", ticket, "--remember", "-o", (dir_ / "1.qmpk").string()}, studio);
  ASSERT_EQ(paired.code, 0) << paired.err;
  EXPECT_TRUE(has(paired.err, "Remembered \"Desk\" as a trusted computer")) << paired.err;
  ASSERT_EQ(first.wait(), 0) << slurp(first.err);
  EXPECT_TRUE(has(slurp(first.err), "Remembered \"Studio\" as a trusted computer"));
  Outcome listed = run({"trust", "list"}, studio);
  EXPECT_TRUE(has(listed.out, "This computer: \"Studio\"")) << listed.out;
  EXPECT_TRUE(has(listed.out, "  \"Desk\"  key ")) << listed.out;

  // Later: --peer with --trusted, no PIN; the sender names whom it went to.
  Process later = send(desk, "later");
  Outcome got = run({"receive", "--peer", peer_of(ticket_of(later)), "--trusted", "-o",
                     (dir_ / "2.qmpk").string()},
                    studio);
  ASSERT_EQ(got.code, 0) << got.err;
  EXPECT_TRUE(has(got.err, "Receiving from the trusted computer \"Desk\" (no PIN needed)"));
  ASSERT_EQ(later.wait(), 0) << slurp(later.err);
  EXPECT_TRUE(has(slurp(later.out), " bytes to the trusted computer \"Studio\"; the receiver"))
      << slurp(later.out);

  // A third computer called Desk, with a key of its own (it has paired with no one), is refused
  // with the warning that names Desk; nothing arrives.
  Process impostor = send(fake, "impostor", {"--remember"});
  got = run({"receive", "--peer", peer_of(ticket_of(impostor)), "--trusted", "-o",
             (dir_ / "3.qmpk").string()},
            studio);
  EXPECT_EQ(got.code, 1);
  EXPECT_TRUE(has(got.err,
                  "quillmere-cli: warning: a computer gives the name of the trusted "
                  "computer \"Desk\" but does not hold its key; refused"))
      << got.err;
  EXPECT_TRUE(has(got.err, "quillmere-cli trust forget \"Desk\"")) << got.err;
  EXPECT_FALSE(fs::exists(dir_ / "3.qmpk"));
  impostor.signal(SIGINT);
  EXPECT_EQ(impostor.wait(), 1);

  // After forgetting Desk, Studio needs the PIN again.
  Outcome forgot = run({"trust", "forget", "Desk"}, studio);
  ASSERT_EQ(forgot.code, 0) << forgot.err;
  EXPECT_EQ(run({"trust", "forget", "Desk"}, studio).err,
            "quillmere-cli: no trusted computer is named \"Desk\"\n");
  Process again = send(desk, "again");
  const std::string t = ticket_of(again);
  got =
      run({"receive", "--peer", peer_of(t), "--trusted", "-o", (dir_ / "4.qmpk").string()}, studio);
  EXPECT_EQ(got.code, 1);
  EXPECT_TRUE(
      has(got.err, "the sender \"Desk\" is not a trusted computer here; receive with its PIN"))
      << got.err;
  got = run({"receive", "--peer", peer_of(t), "--pin", pin_of(t), "-o", (dir_ / "4.qmpk").string()},
            studio);
  ASSERT_EQ(got.code, 0) << got.err;
  ASSERT_EQ(again.wait(), 0);
}

TEST_F(TrustCli, AKeyStoreOthersCanReadIsRefusedAtLoad) {
  const RunOptions desk = computer("Desk");
  EXPECT_TRUE(has(run({"trust", "list"}, desk).out, "No trusted computers yet"));
  Process s = send(desk, "make", {"--remember"});  // makes the key store
  ASSERT_FALSE(ticket_of(s).empty());
  s.signal(SIGINT);
  s.wait();
  const fs::path store = dir_ / "Desk" / "trust.json";
  struct stat st {};
  ASSERT_EQ(::stat(store.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::chmod(store.c_str(), 0644), 0);
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"trust", "list"}, {"send", "--bind", "127.0.0.1", "--text", "x"}}) {
    Outcome o = run(args, desk);
    EXPECT_EQ(o.code, 1) << args[0];
    EXPECT_TRUE(has(o.err, "key store: " + store.string() +
                               " can be read or changed by other users (mode 0644); it holds "
                               "this computer's private key"))
        << o.err;
  }
}
