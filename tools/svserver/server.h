// svserver: the server side of sv's alert protocol.  It logs the lines
// /ALERT clients forward, offers them newer data files, and drives /LISTEN
// clients.  See README.md for the commands and the framing rule.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace svserver {

// ------------------------------------------------------------ alert side
struct AlertConfig {
  std::string logDir;     // one log file per client address: DIR/a.b.c.d.log
  std::string updateDir;  // newer scan.dat and names.dat offered to clients; "" none
};
// Serves one connected client until it says goodbye, closes or goes
// silent.  peer: its IPv4 address in network order.  Closes socket.
void serveAlertClient(int socket, uint32_t peer, const AlertConfig& config);
// Accepts clients one after another on a listening socket; stops after
// maxClients (0: never).
void runAlertServer(int listenSocket, const AlertConfig& config, int maxClients);

// Creation time of the data set in dir (its scan.dat's first block), 0
// when there is none.
uint32_t dataSetCreated(const std::string& dir);

// ----------------------------------------------------------- listen side
struct ListenCommand {
  std::string host = "127.0.0.1";
  std::string source;          // local address to connect from ("" any)
  int port = 2000;
  int version = 1;             // the protocol version answered to sv's hello
  bool askConfig = false;      // send 001 first and keep the configuration report
  std::string options;         // options text of 002 (or 003 with add)
  bool add = false;
  bool terminate = false;      // send 021 instead of options
  int classes = -1;            // 005 as the reply to the first forwarded line (-1 none)
  int abortAfter = 0;          // reply 010 to this forwarded line (0 never)
  int connectTimeoutMs = 10000;  // sv may not be listening yet
};
struct ListenResult {
  bool connected = false;
  bool accepted = false;        // sv said ready (001) after the hello
  std::string config;           // configuration report texts, one per line
  std::string reply;            // sv's answer to the command: "ACK", "012 00000001", ...
  std::vector<std::string> lines;  // forwarded lines, control texts as "^5", "^6", "^7"
  bool goodbye = false;         // sv closed with 021
};
ListenResult driveListener(const ListenCommand& command);

}  // namespace svserver
