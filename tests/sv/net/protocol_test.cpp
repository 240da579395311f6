// sv's side of the protocol over a socket pair: forwarded lines with their
// exact bytes, replies handled on the scanning thread, forwarding switched
// off by a dead or confused server, the control word and the update request.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "sv/core/job.h"
#include "sv/net/net.h"
#include "sv/net/wire.h"

namespace {

namespace wire = sv::wire;

class Protocol : public ::testing::Test {
 protected:
  void SetUp() override {
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    job->net.socket = ends[0];
    server = ends[1];
    job->optionFlags = sv::kOptAlert;
  }
  void TearDown() override {
    wire::closeSocket(job->net.socket);
    wire::closeSocket(server);
  }
  void reply(const std::string& bytes) { ASSERT_TRUE(wire::sendAll(server, bytes.data(), bytes.size())); }
  // Everything sv has sent so far.
  std::string sent() {
    std::string bytes;
    char buffer[4096];
    for (;;) {
      ssize_t got = recv(server, buffer, sizeof buffer, MSG_DONTWAIT);
      if (got <= 0) return bytes;
      bytes.append(buffer, static_cast<size_t>(got));
    }
  }

  std::unique_ptr<sv::ScanJob> job = std::make_unique<sv::ScanJob>();
  int server = -1;
};

const std::string kAck("<SVACK 999>\0", 12);

TEST_F(Protocol, ALineGoesOutWithItsLengthAndZeroByte) {
  reply(kAck);
  EXPECT_EQ(sv::sendOutputLine(*job, "Scanning C:"), 0);
  EXPECT_EQ(sent(), std::string("<SVDAT 012>Scanning C:\0", 23));
  // The longest line and its zero byte follow a whole head.
  reply(kAck);
  std::string line(511, 'x');
  EXPECT_EQ(sv::sendOutputLine(*job, line.c_str()), 0);
  EXPECT_EQ(sent(), "<SVDAT 512>" + line + std::string(1, '\0'));
  reply(kAck);
  EXPECT_EQ(sv::sendControl(*job, sv::kNetNewLine), 0);
  EXPECT_EQ(sent(), std::string("<SVDAT 002>\x06\0", 13));
  EXPECT_NE(job->optionFlags & sv::kOptAlert, 0u);
}

TEST_F(Protocol, AbortAsAReplyIsAcknowledgedAtOnce) {
  // The scan forwarding the line is the one to stop: waiting for it to end
  // would never end.
  job->statusWord = sv::kStatusRunning;
  reply(std::string("<SVSYS 010>\0", 12));
  EXPECT_EQ(sv::sendOutputLine(*job, "C:\\A.COM"), 0);
  EXPECT_TRUE(job->net.stopRequested());
  EXPECT_EQ(sent(), std::string("<SVDAT 009>C:\\A.COM\0", 20) + kAck);
}

TEST_F(Protocol, ControlWordAndSimpleCommands) {
  reply(std::string("<SVSYS 005>\x41\x02\0", 14));
  EXPECT_EQ(sv::receiveMessage(*job), 0);
  EXPECT_EQ(job->net.classes(), 0x41);
  EXPECT_TRUE(job->net.keyWait());
  EXPECT_EQ(sent(), kAck);
  reply(std::string("<SVSYS 007>\0", 12));
  EXPECT_EQ(sv::receiveMessage(*job), 0);
  EXPECT_EQ(sent(), std::string("<SVSYS 011>\0", 12));
  reply(std::string("<SVSYS 012>\0<SVSYS 020>\0<SVSYS 099>\0<SVXYZ 001>", 47));
  EXPECT_EQ(sv::receiveMessage(*job), 0);
  EXPECT_TRUE(job->net.has(sv::kNetCancel));
  EXPECT_EQ(sv::receiveMessage(*job), 0);
  EXPECT_TRUE(job->net.has(sv::kNetFlag20));
  EXPECT_EQ(sv::receiveMessage(*job), sv::kNetUnknownCommand);
  EXPECT_EQ(sv::receiveMessage(*job), sv::kNetUnknownTag);
  EXPECT_EQ(sent(), "");
}

TEST_F(Protocol, AConfusedOrDeadServerEndsForwarding) {
  reply("<SVXYZ 001>");
  EXPECT_EQ(sv::sendOutputLine(*job, "line"), 1);
  EXPECT_EQ(job->optionFlags & sv::kOptAlert, 0u);
  job->optionFlags = sv::kOptAlert;
  wire::closeSocket(server);
  EXPECT_EQ(sv::sendOutputLine(*job, "line"), 2);
  EXPECT_EQ(job->optionFlags & sv::kOptAlert, 0u);
  // The goodbye cannot be sent; the socket is closed all the same.
  sv::closeConnection(*job);
  EXPECT_EQ(job->net.socket, -1);
}

TEST_F(Protocol, UpdateRequestCarriesNoAddress) {
  sv::FileRecord record;
  record.attributes = 0x20;
  record.size = 0x1234;
  record.lastWrite = {13, 12, 126, 22, 30, 5};
  uint8_t form[34];
  sv::wireRecord(record, form);
  ASSERT_EQ(sv::requestUpdate(*job, form, "scan.dat", 0x6AB1C2D3, 2, 7), 0);
  std::string expected("<SVSYS 008>", 11);
  expected += std::string("\0\0\0\0\x20\0\0\0\x34\x12\0\0\0\0\0\0\x0D\x0C\x7E\x16\x1E\x05", 22);
  expected += std::string(12, '\0');
  expected += std::string("~/scan.dat\0", 11) + "6AB1C2D300020007";
  EXPECT_EQ(sent(), expected);
}

}  // namespace
