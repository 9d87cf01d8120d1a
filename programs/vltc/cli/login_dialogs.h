// The text-mode sign-on dialogs of vltc: what the session layer asks through
// gsLoginCallback (node name, user id, password, new password, registration
// details) and the notices it hands over, on standard error and standard
// input. Names and passwords are upper-cased as they are read; passwords are
// never echoed.
#pragma once

#include <cstdint>

struct loginStruct_t;

// Request 12: the user id for a NAS node (only clPromptForAdminUser asks it).
inline constexpr int kLoginNasUserId = 12;

// The callback vltc registers: 0 when the request is satisfied, 137 when no
// usable password was had or the process cannot prompt, 173 when the
// terminal cannot be read, -1 when a new password was not confirmed in three
// tries. Codes above 13 do nothing and answer 0.
int vltcLoginCallback(int request, loginStruct_t* login);

int DoLoginDialog(loginStruct_t* login);
int DoLoginDialogPI(loginStruct_t* login);
int DoUserIdLoginDialog(loginStruct_t* login);
int DoNasUserIdLoginDialog(loginStruct_t* login);
int DoPasswordExpDialog(loginStruct_t* login);
int DoPassword(const char* userId, char* password, uint16_t size, int admin);
int DoNewPassword(loginStruct_t* login);
// Asks a new password with prompt message promptMsg and its confirmation:
// 0, 137, 173 or -1. The password buffer is wiped on every failure, the
// work buffer on every return.
int GetNewPassword(char* password, uint16_t size, int promptMsg);
int DoOpenRegDialog(loginStruct_t* login);
int DoLoginSuccessful(loginStruct_t* login);

namespace cli {
// Replaces psCanPrompt for the dialogs when set (tests).
extern int (*canPromptSeam)(void);
}  // namespace cli
