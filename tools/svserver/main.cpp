// svserver: the server side of sv's alert protocol.  See README.md.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sv/net/wire.h"
#include "tools/svserver/server.h"

namespace {

const char kUsage[] =
    "usage: svserver alert [--port N] [--log DIR] [--updates DIR] [--clients N]\n"
    "         accepts /ALERT clients: logs their lines in DIR/ADDRESS.log and\n"
    "         offers them the newer data files of the updates directory\n"
    "       svserver listen ADDRESS [--port N] [--config] [--classes N]\n"
    "                       [--abort-after N] (--options TEXT | --add TEXT | --terminate)\n"
    "         connects to sv /LISTEN at ADDRESS, sends the options (002, or 003\n"
    "         with --add) or ends it (--terminate), prints what it forwards\n";

// Returns 2, the exit status used for every usage or start-up error.
int fail(const char* what, const char* detail) {
  std::fprintf(stderr, "svserver: error: %s%s\n", what, detail);
  return 2;
}

// "--name VALUE" at argv[i]; advances i past the value.
const char* valueOf(int argc, char** argv, int& i) {
  // Null when the option is the last argument; otherwise i moves onto the value, so the caller's
  // loop skips it.
  return i + 1 < argc ? argv[++i] : nullptr;
}

bool number(const char* text, int* out) {
  if (text == nullptr || *text == 0) return false;
  char* end = nullptr;
  // Base 0 accepts decimal, 0x hex and leading-zero octal: "2000", "0x7D0" and "03720" all give
  // 2000; trailing text or values outside 0-65535 are refused.
  long value = std::strtol(text, &end, 0);
  if (*end != 0 || value < 0 || value > 65535) return false;
  *out = static_cast<int>(value);
  return true;
}

int runAlert(int argc, char** argv) {
  svserver::AlertConfig config;
  int port = sv::wire::kDefaultPort, clients = 0;
  // Every alert option takes a value, and the value is taken before the name is checked, so an
  // unknown option also uses up the next argument.
  for (int i = 2; i < argc; ++i) {
    std::string option = argv[i];
    const char* value = valueOf(argc, argv, i);
    if (value == nullptr) return fail("missing value for ", option.c_str());
    if (option == "--log") config.logDir = value;
    else if (option == "--updates") config.updateDir = value;
    else if (option == "--port" ? !number(value, &port) : option == "--clients" ? !number(value, &clients) : true)
      return fail("bad option or value: ", option.c_str());
  }
  int listener = -1;
  if (sv::wire::listenOn(0, port, &listener) != 0) return fail("cannot listen on the port", "");
  // The port is printed and flushed before serving starts, so a process reading stdout sees it
  // while the server blocks.
  std::printf("listening on port %d\n", sv::wire::boundPort(listener));
  std::fflush(stdout);
  // A client count of 0 serves without limit.
  svserver::runAlertServer(listener, config, clients);
  sv::wire::closeSocket(listener);
  return 0;
}

int parseListen(int argc, char** argv, svserver::ListenCommand& command) {
  bool commandGiven = false;
  for (int i = 3; i < argc; ++i) {
    std::string option = argv[i];
    // Flags without values are handled before valueOf, so they never take the next argument.
    if (option == "--config") { command.askConfig = true; continue; }
    if (option == "--terminate") { command.terminate = commandGiven = true; continue; }
    const char* value = valueOf(argc, argv, i);
    if (value == nullptr) return fail("missing value for ", option.c_str());
    // When --options or --add is given more than once, the last one wins.
    if (option == "--options" || option == "--add") {
      command.options = value;
      command.add = option == "--add";
      commandGiven = true;
    } else if (option == "--port" ? !number(value, &command.port)
               : option == "--classes" ? !number(value, &command.classes)
               : option == "--abort-after" ? !number(value, &command.abortAfter) : true) {
      return fail("bad option or value: ", option.c_str());
    }
  }
  return commandGiven ? 0 : fail("no command: give --options, --add or --terminate", "");
}

int runListen(int argc, char** argv) {
  // argv[2] is the address, so parseListen starts reading options at index 3.
  if (argc < 3) return fail("missing address", "");
  svserver::ListenCommand command;
  command.host = argv[2];
  if (int failed = parseListen(argc, argv, command); failed != 0) return failed;
  svserver::ListenResult result = svserver::driveListener(command);
  if (!result.connected) return fail("cannot connect to ", command.host.c_str());
  if (!result.accepted) return fail("sv did not accept the connection", "");
  std::fputs(result.config.c_str(), stdout);
  if (!result.reply.empty()) std::printf("reply: %s\n", result.reply.c_str());
  for (const std::string& line : result.lines) std::printf("%s\n", line.c_str());
  // Exit 0 when sv acknowledged or no command reply came (as after --terminate), 1 when sv
  // answered with anything else.
  return result.reply.empty() || result.reply == "ACK" ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "alert") == 0) return runAlert(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "listen") == 0) return runListen(argc, argv);
  std::fputs(kUsage, stderr);
  return 2;
}
