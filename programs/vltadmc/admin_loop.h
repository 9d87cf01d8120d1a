// The command loop of the administrative client: command lines from the
// prompt, standard input or macro files, continuation lines, macro
// parameters, output redirection, commit and rollback, the AdmCmd verb and
// the reply of every command.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "programs/vltadmc/admin_reply.h"

// What the loop needs of the session with the server.
class AdmcLink {
 public:
  virtual ~AdmcLink() = default;
  virtual int Ping() = 0;                 // cuPing: 0 or a failure
  virtual int Reestablish() = 0;          // close and sign on again: 0 or a failure
  virtual int SendVerb(const std::vector<uint8_t>& verb) = 0;
  // The next AdmCmdResp payload (cuGetAdmCmdResp): 0 or a failure.
  virtual int ReceivePayload(std::vector<uint8_t>& payload) = 0;
  virtual uint8_t CodeSet() = 0;          // session attribute 10
  virtual bool Authenticated() = 0;       // session attribute 23
  // Enciphers the text under the session key (authenticated sessions): 0 or a failure.
  virtual int Encipher(std::vector<uint8_t>& text) = 0;
  virtual std::string ServerName() = 0;
};

// The console side of the loop.
struct AdmcConsole {
  FILE* input = stdin;
  // input is the process's standard input: outside command mode the loop
  // starts the line editor and reads it through the editor.
  int lineEditor = 0;
  int inputTerminal = 0;    // standard input is a terminal
  int outputTerminal = 0;
  // OutText: every text of the loop and the replies.
  std::function<void(const std::string& text, int redirectable)> out;
  // Prompts and questions, never redirected.
  std::function<void(const std::string& text)> prompt;
  int rows = 23;
  int columns = 79;
};

// The AdmCmd verb: length, 0xF0, 0xA5, the command's offset 0 and length,
// impliedCommit, confirmation, then the command bytes.
std::vector<uint8_t> BuildAdmCmd(const std::vector<uint8_t>& command, uint8_t impliedCommit,
                                 uint8_t confirmation);
// Converts, enciphers when authenticated, and sends: 0 or the failure.
int cuAdmCmd(AdmcLink& link, const std::string& command, uint8_t impliedCommit, uint8_t confirmation);

// Runs the loop until the program is to end; admc.maxrc holds the exit status.
void CommandModeProcessing(AdmcLink& link, AdmcConsole& console);

// The server's name for HALT (GetAliasHalt), "HALT" until it answers.
const std::string& admcAliasHalt(void);

// The payload of a received AdmCmdResp verb (cuGetAdmCmdResp's check): 0,
// or 136 for another verb, a length below the 4-byte header or past the
// bytes received.
int admcAdmCmdRespPayload(const uint8_t* verb, uint32_t received, std::vector<uint8_t>& payload);
