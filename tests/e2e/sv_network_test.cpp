// sv against svserver on loopback: /ALERT forwarding into the server's log,
// refused addresses, /LISTEN driven by the server (options, refusals,
// hello versions, other peers, terminate), and data files updated from the
// server with their CRC checked.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "sv/net/wire.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/sv_scan_expect.h"
#include "tools/svserver/server.h"

namespace {

namespace fs = std::filesystem;
namespace wire = sv::wire;

const std::string kSvdata = std::string(VELTRA_BUILD_DIR) + "/tools/svdata/svdata";
constexpr int64_t kCreated = 1790000000;
constexpr int kTerminatedByServer = 110;  // as a Ctrl-Break ends the program
constexpr int kTerminated = 104;          // SIGTERM and SIGHUP
// A termination ends sv well inside the 30 seconds a network wait may last.
constexpr auto kPromptEnd = std::chrono::seconds(10);

uint32_t loopback(const char* text = "127.0.0.1") {
  uint32_t address = 0;
  wire::parseDottedQuad(text, &address);
  return address;
}

// A listening socket on a free loopback port.
struct Listener {
  Listener() { EXPECT_EQ(wire::listenOn(loopback(), 0, &socket), 0); }
  ~Listener() { wire::closeSocket(socket); }
  std::string port() const { return std::to_string(wire::boundPort(socket)); }
  int socket = -1;
};

// A port held for sv to listen on, or for nobody: bound but not listening,
// with address reuse on as sv's listener has it.  No other socket can take
// the port while it is held, yet sv can bind and listen on it.
struct HeldPort {
  HeldPort() {
    socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    socklen_t size = sizeof local;
    EXPECT_TRUE(socket >= 0 &&
                setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0 &&
                bind(socket, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
                getsockname(socket, reinterpret_cast<sockaddr*>(&local), &size) == 0);
    port = std::to_string(ntohs(local.sin_port));
  }
  ~HeldPort() { wire::closeSocket(socket); }
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;
  int socket = -1;
  std::string port;
};

e2e::Run alertRun(const std::vector<std::string>& args, const std::string& port) {
  e2e::Run run;
  run.args = args;
  run.env = svscan::fixedClock();
  run.env["VELTRA_PORT"] = port;
  return run;
}

TEST(SvNetwork, AlertForwardsResultLinesIntoTheServerLog) {
  e2e::DriveTree tree;
  svscan::plant(tree, "appender.com", "SCAN/A.COM");
  tree.mkdir("LOG");
  Listener listener;
  svserver::AlertConfig config;
  config.logDir = tree.path("LOG");
  auto server = std::async(std::launch::async, [&] {
    svserver::runAlertServer(listener.socket, config, 1);
  });
  e2e::Result r =
      e2e::runProgram(VELTRA_SV, alertRun({"C:\\SCAN", "/ALERT", "127.0.0.1"}, listener.port()), tree);
  ASSERT_EQ(server.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(r.exitCode, 13) << r.out;
  EXPECT_EQ(r.out.find("Cannot connect"), std::string::npos);
  std::string log = tree.read("LOG/127.0.0.1.log");
  EXPECT_TRUE(e2e::matches("re:" + svscan::start() + "[\\s\\S]*" +
                               svscan::lit("C:\\SCAN\\A.COM\n\t Found the Specimen.Appender virus\n") +
                               "[\\s\\S]*Summary report on C:\\\\SCAN\\\\\\*[\\s\\S]*Time: [\\s\\S]*",
                           log))
      << log;
}

TEST(SvNetwork, AlertRefusesAnythingButADottedQuad) {
  e2e::DriveTree tree;
  tree.mkdir("EMPTY");
  HeldPort closed;  // an address that parses, but nobody accepts on this port
  const std::string& closedPort = closed.port;
  for (const char* server : {"localhost", "127.0.1", "127.0.0.1.1", "0127.0.0.1", "127.0.0.1"}) {
    e2e::Result r =
        e2e::runProgram(VELTRA_SV, alertRun({"C:\\EMPTY", "/ALERT", server}, closedPort), tree);
    EXPECT_EQ(r.exitCode, 0) << server;
    EXPECT_NE(r.out.find("Cannot connect to the specified server!\n"), std::string::npos) << server;
    EXPECT_NE(r.out.find("Summary report on C:\\EMPTY"), std::string::npos) << server;
  }
}

// The first client of listenSocket, or -1 after 30 seconds.
int acceptClient(int listenSocket) {
  uint32_t peer = 0;
  int s = -1;
  for (int i = 0; i < 300 && s < 0; ++i) s = wire::acceptPeer(listenSocket, 100, &peer);
  return s;
}

// Reads what sv sends until it closes the connection (or 30 seconds pass).
void drain(int socket) {
  wire::Message m;
  while (wire::receive(socket, m, wire::Sender::kScanner, 30000) != wire::kReceiveFailed) {
  }
}

// A server that takes sv's update request and never answers; once sv waits
// for the answer, it is sent the signal.
TEST(SvNetwork, TerminationEndsAWaitForTheServer) {
  e2e::DriveTree tree;
  tree.mkdir("EMPTY");
  for (int signal : {SIGTERM, SIGHUP}) {
    Listener listener;
    std::atomic<int> pid{0};
    auto server = std::async(std::launch::async, [&] {
      int s = acceptClient(listener.socket);
      wire::Message m;
      bool asked = s >= 0 &&
                   wire::receive(s, m, wire::Sender::kScanner, 30000) == wire::kReceived &&
                   m.number == wire::kCmdUpdate && pid.load() > 0;
      if (asked) kill(pid.load(), signal);
      drain(s);
      wire::closeSocket(s);
      return asked;
    });
    e2e::Run run = alertRun({"C:\\EMPTY", "/ALERT", "127.0.0.1"}, listener.port());
    run.pid = &pid;
    auto begun = std::chrono::steady_clock::now();
    e2e::Result r = e2e::runProgram(VELTRA_SV, run, tree);
    EXPECT_LT(std::chrono::steady_clock::now() - begun, kPromptEnd) << signal;
    ASSERT_EQ(server.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(server.get()) << signal;
    EXPECT_EQ(r.exitCode, kTerminated) << signal << r.out;
  }
}

// A server that drips its reply one byte at a time, each byte in time for
// a per-byte wait: the deadline is the whole message's, so sv gives up on
// the reply and forwards nothing more; the scan goes on.  Returns the
// number of lines forwarded.
int dripFirstReply(int listenSocket) {
  int s = acceptClient(listenSocket);
  if (s < 0) return -1;
  int lines = 0;
  wire::Message m;
  while (wire::receive(s, m, wire::Sender::kScanner, 30000) == wire::kReceived) {
    if (m.tag == wire::Tag::kSys && m.number == wire::kCmdGoodbye) break;
    if (m.tag == wire::Tag::kData && ++lines == 1) {
      for (char byte : std::string("<SVACK 999>", 12)) {
        wire::sendAll(s, &byte, 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
      }
      continue;
    }
    wire::sendWithZero(s, wire::Tag::kAck, wire::kAckNumber);
  }
  wire::closeSocket(s);
  return lines;
}

TEST(SvNetwork, AReplyDrippedPastTheDeadlineEndsForwarding) {
  e2e::DriveTree tree;
  svscan::plant(tree, "appender.com", "SCAN/A.COM");
  svscan::plant(tree, "appender.com", "SCAN/B.COM");
  Listener listener;
  auto server = std::async(std::launch::async, [&] { return dripFirstReply(listener.socket); });
  e2e::Run run = alertRun({"C:\\SCAN", "/ALERT", "127.0.0.1"}, listener.port());
  run.env["VELTRA_NET_TIMEOUT_MS"] = "1000";  // the 30 seconds, shortened for the test
  e2e::Result r = e2e::runProgram(VELTRA_SV, run, tree);
  ASSERT_EQ(server.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(server.get(), 1);
  EXPECT_EQ(r.exitCode, 13) << r.out;
  EXPECT_NE(r.out.find("C:\\SCAN\\B.COM\n\t Found the Specimen.Appender virus"), std::string::npos)
      << r.out;
}

// sv in listen mode on a thread of the test; the server drives it.
class SvListen : public ::testing::Test {
 protected:
  void start(const char* server = "127.0.0.1") {
    svscan::plant(tree, "appender.com", "SCAN/SUB/A.COM");
    port = held.port;
    e2e::Run run;
    run.pid = &pid;
    run.args = {"/LISTEN", server};
    run.env = svscan::fixedClock();
    run.env["VELTRA_PORT"] = port;
    run.holdStdin = true;  // a key wait would hang: none may happen
    run.timeoutMs = 120000;
    sv = std::async(std::launch::async, [this, run] { return e2e::runProgram(VELTRA_SV, run, tree); });
  }
  svserver::ListenResult drive(svserver::ListenCommand command) {
    command.port = std::stoi(port);
    return svserver::driveListener(command);
  }
  e2e::Result end() {
    EXPECT_EQ(sv.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    return sv.get();
  }

  e2e::DriveTree tree;
  HeldPort held;  // released after sv has ended (members go in reverse order)
  std::string port;
  std::atomic<int> pid{0};
  std::future<e2e::Result> sv;
};

TEST_F(SvListen, ServerCommandsRunScansUntilItTerminates) {
  start();
  svserver::ListenCommand command;
  command.version = 2;  // a server of another version is sent away
  svserver::ListenResult wrongVersion = drive(command);
  EXPECT_TRUE(wrongVersion.connected);
  EXPECT_FALSE(wrongVersion.accepted);
  EXPECT_TRUE(wrongVersion.goodbye);

  command = {};
  command.options = "/XYZ";
  svserver::ListenResult refused = drive(command);
  EXPECT_TRUE(refused.accepted);
  EXPECT_EQ(refused.reply, "012 00000001");
  // The server does not name files for sv to read options from.
  tree.write("OPTS.TXT", "/SUB C:\\SCAN\n");
  command.options = "/LOAD C:\\OPTS.TXT";
  EXPECT_EQ(drive(command).reply, "012 00000001");

  command = {};
  command.options = "/SUB C:\\SCAN";
  command.askConfig = true;
  svserver::ListenResult scan = drive(command);
  EXPECT_EQ(scan.config, "00002010\n00100000:127.0.0.1\n00200000:127.0.0.1\n.EOD\n");
  EXPECT_EQ(scan.reply, "ACK");
  EXPECT_TRUE(scan.goodbye);
  std::string lines;
  for (const std::string& line : scan.lines) lines += line + "|";
  EXPECT_NE(lines.find("C:\\SCAN\\SUB\\A.COM"), std::string::npos) << lines;
  EXPECT_NE(lines.find("Found the Specimen.Appender virus"), std::string::npos) << lines;
  EXPECT_NE(lines.find("Time: "), std::string::npos) << lines;

  command = {};
  command.terminate = true;
  svserver::ListenResult terminate = drive(command);
  EXPECT_TRUE(terminate.accepted);
  EXPECT_TRUE(terminate.goodbye);
  e2e::Result r = end();
  EXPECT_EQ(r.exitCode, kTerminatedByServer) << r.out;
  EXPECT_NE(r.out.find("Found the Specimen.Appender virus"), std::string::npos);
  EXPECT_NE(r.out.find("\nPosting break!\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("XYZ: invalid option"), std::string::npos) << r.out;
}

// A server that greets sv and sends no command: sv waits for one, and a
// termination ends that wait.
TEST_F(SvListen, TerminationEndsAWaitForACommand) {
  start();
  int s = -1;
  for (int i = 0; i < 300 && s < 0; ++i) {
    s = wire::connectTo(loopback(), std::stoi(port), 1000);
    if (s < 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_GE(s, 0);
  wire::Message m;
  ASSERT_EQ(wire::receive(s, m, wire::Sender::kScanner, 30000), wire::kReceived);
  ASSERT_TRUE(wire::sendWithZero(s, wire::Tag::kHello, wire::kProtocolVersion));
  ASSERT_EQ(wire::receive(s, m, wire::Sender::kScanner, 30000), wire::kReceived);  // ACK
  ASSERT_EQ(wire::receive(s, m, wire::Sender::kScanner, 30000), wire::kReceived);
  ASSERT_EQ(m.number, wire::kCmdReady);
  ASSERT_GT(pid.load(), 0);
  kill(pid.load(), SIGHUP);
  auto signalled = std::chrono::steady_clock::now();
  e2e::Result r = end();
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, kPromptEnd);
  EXPECT_EQ(r.exitCode, kTerminated) << r.out;
  wire::closeSocket(s);
}

TEST_F(SvListen, AbortStopsTheScanAndTheListenerGoesOn) {
  for (int i = 0; i < 40; ++i) svscan::plant(tree, "appender.com", "MANY/F" + std::to_string(i) + ".COM");
  start();
  svserver::ListenCommand command;
  command.options = "C:\\MANY";
  command.abortAfter = 2;
  svserver::ListenResult aborted = drive(command);
  EXPECT_EQ(aborted.reply, "ACK");
  EXPECT_TRUE(aborted.goodbye);
  EXPECT_LT(aborted.lines.size(), 20u);
  command = {};
  command.terminate = true;
  EXPECT_TRUE(drive(command).goodbye);
  e2e::Result r = end();
  EXPECT_EQ(r.exitCode, kTerminatedByServer);
  EXPECT_EQ(r.out.find("F39.COM"), std::string::npos) << r.out;
}

TEST_F(SvListen, AnotherPeerIsSentAway) {
  start("127.0.0.2");
  svserver::ListenCommand command;
  command.host = "127.0.0.1";
  command.source = "127.0.0.1";
  command.terminate = true;
  svserver::ListenResult stranger = drive(command);
  EXPECT_TRUE(stranger.connected);
  EXPECT_FALSE(stranger.accepted);
  command.source = "127.0.0.2";
  EXPECT_TRUE(drive(command).accepted);
  EXPECT_EQ(end().exitCode, kTerminatedByServer);
}

// A copy of sv in C:\BIN with a data set, and a newer set in C:\NEW.
class SvUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    e2e::installCopy(tree, VELTRA_SV, "BIN", {});
    tree.mkdir("NEW");
    tree.mkdir("EMPTY");
    build("BIN", "2.11", kCreated);
    build("NEW", "2.12", kCreated + 86400);
  }
  void build(const std::string& dir, const std::string& version, int64_t created) {
    tree.write("data.vsrc", "version " + version +
                                "\nvirus 3 \"Specimen.First\"\n  file 61 62 63 64 65 66 67\n");
    std::string command = "ASAN_OPTIONS=detect_leaks=0 " + kSvdata + " build --created " +
                          std::to_string(created) + " -o " + tree.path(dir) + " " +
                          tree.path("data.vsrc");
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  e2e::Result run(const std::string& port, bool unprivileged = false) {
    e2e::Run r = alertRun({"C:\\EMPTY", "/ALERT", "127.0.0.1"}, port);
    r.env["VELTRA_FIXED_TIME"] = std::to_string(kCreated + 86400);
    r.unprivileged = unprivileged;
    return e2e::runProgram(tree.path("BIN/sv"), r, tree);
  }
  bool leftovers() {
    for (const auto& entry : fs::directory_iterator(tree.path("BIN")))
      if (entry.path().extension() == ".vlt") return true;
    return false;
  }

  e2e::DriveTree tree;
};

TEST_F(SvUpdate, NewerFilesReplaceTheDataAndTheNextRunLoadsThem) {
  std::string oldScan = tree.read("BIN/scan.dat"), oldNames = tree.read("BIN/names.dat");
  Listener listener;
  svserver::AlertConfig config;
  config.updateDir = tree.path("NEW");
  auto server = std::async(std::launch::async, [&] {
    svserver::runAlertServer(listener.socket, config, 2);
  });
  e2e::Result r = run(listener.port());
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_NE(r.out.find("\nUpdating file scan.dat\nSleeping ... \nAwake again ... \n"
                       "Request to update file names.dat\n\nUpdating file names.dat\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Virus data file  V2.12"), std::string::npos) << r.out;
  EXPECT_EQ(tree.read("BIN/scan.dat"), tree.read("NEW/scan.dat"));
  EXPECT_EQ(tree.read("BIN/names.dat"), tree.read("NEW/names.dat"));
  EXPECT_EQ(tree.read("BIN/scan._!_"), oldScan);
  EXPECT_EQ(tree.read("BIN/names._!_"), oldNames);
  EXPECT_FALSE(leftovers());
  // The next run is up to date: nothing is offered, the new set loads.
  e2e::Result next = run(listener.port());
  ASSERT_EQ(server.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(next.out.find("Updating"), std::string::npos) << next.out;
  EXPECT_NE(next.out.find("Virus data file  V2.12"), std::string::npos) << next.out;
}

// A scripted server that offers a file whose CRC does not match; returns
// sv's answer to the data.
std::string offerBadFile(int listenSocket) {
  uint32_t peer = 0;
  int s = -1;
  for (int i = 0; i < 300 && s < 0; ++i) s = wire::acceptPeer(listenSocket, 100, &peer);
  if (s < 0) return "no client";
  std::string answer = "no request";
  for (;;) {
    wire::Message m;
    if (wire::receive(s, m, wire::Sender::kScanner, 30000) != wire::kReceived) break;
    if (m.tag == wire::Tag::kSys && m.number == wire::kCmdGoodbye) break;
    if (m.tag == wire::Tag::kSys && m.number == wire::kCmdUpdate && answer == "no request") {
      std::string header = std::string("scan.dat\0", 9) + "0000000A0000000A12345678" + '\0';
      wire::sendMessage(s, wire::Tag::kSys, wire::kCmdFile, header.data(), header.size());
      continue;
    }
    if (m.tag == wire::Tag::kAck && answer == "no request") {
      // The data is acknowledged like any; the CRC check then fails it.
      wire::sendMessage(s, wire::Tag::kData, 10, "QRsearch.x", 10);
      answer.clear();
      for (int i = 0; i < 2 && wire::receive(s, m, wire::Sender::kScanner, 30000) == 0; ++i)
        answer += (m.tag == wire::Tag::kSys ? "SYS" : m.tag == wire::Tag::kAck ? "ACK" : "?") +
                  std::to_string(m.number) + " ";
      continue;
    }
    wire::sendWithZero(s, wire::Tag::kAck, wire::kAckNumber);
  }
  wire::closeSocket(s);
  return answer;
}

TEST_F(SvUpdate, AFileWithAWrongCrcChangesNothing) {
  std::string oldScan = tree.read("BIN/scan.dat");
  Listener listener;
  auto server = std::async(std::launch::async, [&] { return offerBadFile(listener.socket); });
  e2e::Result r = run(listener.port());
  ASSERT_EQ(server.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(server.get(), "ACK999 SYS11 ");
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_NE(r.out.find("\nError while downloading file 1\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Virus data file  V2.11"), std::string::npos) << r.out;
  EXPECT_EQ(tree.read("BIN/scan.dat"), oldScan);
  EXPECT_FALSE(fs::exists(tree.path("BIN/scan._!_")));
  EXPECT_FALSE(leftovers());
}

TEST_F(SvUpdate, AReadOnlyProgramDirectoryChangesNothing) {
  std::string oldScan = tree.read("BIN/scan.dat");
  ASSERT_EQ(chmod(tree.path("BIN").c_str(), 0555), 0);
  Listener listener;
  svserver::AlertConfig config;
  config.updateDir = tree.path("NEW");
  auto server = std::async(std::launch::async, [&] {
    svserver::runAlertServer(listener.socket, config, 1);
  });
  e2e::Result r = run(listener.port(), true);
  ASSERT_EQ(server.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  chmod(tree.path("BIN").c_str(), 0755);
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_NE(r.out.find("\nError while downloading file 1\n"), std::string::npos) << r.out;
  EXPECT_EQ(tree.read("BIN/scan.dat"), oldScan);
  EXPECT_FALSE(leftovers());
}

}  // namespace
