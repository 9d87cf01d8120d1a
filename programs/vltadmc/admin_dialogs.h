// The sign-on dialogues of the administrative client: the administrator's
// name, the password, and a new password when the old one has expired. All
// of them talk on standard error and read standard input or the terminal.
#pragma once

#include <cstdint>

struct loginStruct_t;

// The name is asked for only when name is empty: 0, or 940 for an empty
// answer. The answer is upper-cased (7-bit letters).
int DoLoginDialog(char* name, uint32_t size);
// 0 with the password upper-cased in password; 137 when no prompt is
// possible or the answer is empty; 173 when it cannot be read.
int DoPassword(const char* name, char* password, uint32_t size);
// Up to three attempts at a new password entered twice alike and not
// empty: 0, 173, or -1 after the third failure. promptMsg asks for it.
int GetNewPassword(char* newPassword, uint32_t size, int promptMsg);
int DoPasswordExpDialog(const char* name, char* oldPassword, char* newPassword, uint32_t size);
int DoNewPassword(const char* name, char* oldPassword, char* newPassword, uint32_t size);
// Where the current password typed in an expired-password or change
// dialogue goes (the session signs on with it); null: nowhere.
using AdmcPasswordSink = void (*)(const char* password);
void admcSetPasswordSink(AdmcPasswordSink sink);
// The session layer's front-end call for the codes above (1 to 5); other
// codes ask nothing and give 0.
int gsLoginCallback(uint16_t code, loginStruct_t* login);
