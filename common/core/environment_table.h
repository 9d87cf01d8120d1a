// The environment variables the client reads once at start-up, kept so that
// later code never asks the platform for them again.
#pragma once

inline constexpr int kEnvVarNameSize = 36;

struct envVarEntry_t {
  char varName[kEnvVarNameSize];  // NUL-padded; empty ends the table
  char** varValue;                // the slot: a vltMalloc'd copy, or null
};

extern char* envVLT_LOG;
extern char* envVLT_DIR;
extern char* envVLT_CONFIG;
extern char* envLANG;
extern char* envVLTI_LOG;
extern char* envVLTI_DIR;
extern char* envVLTI_CONFIG;
extern char* envODBC_CONFIG;
extern char* envODBC_DIR;
extern char* envODBC_LOG;
extern char* envSAGUI;
extern char* envVLT_CDP;

// VLT_LOG, VLT_DIR, VLT_CONFIG, LANG, VLTI_LOG, VLTI_DIR, VLTI_CONFIG,
// VLTODBC_CONFIG, VLTODBC_DIR, VLTODBC_LOG, VLTG_DIR, VLT_CDP.
extern envVarEntry_t dfltVarList[];

// Fills every slot of the table (null: dfltVarList). A value that begins and
// ends with the same quote character loses that pair. In a privileged
// process (effective ids differ from the real ones) every variable that
// names a directory or a file stays unset (VLT_LOG, VLT_DIR, VLT_CONFIG, the
// VLTI_ and VLTODBC_ paths and VLTG_DIR), so the fixed defaults apply; LANG
// and VLT_CDP are kept.
void euGetEnvironment(envVarEntry_t* table);
// Frees every filled slot and sets it to null.
void euFreeEnvironment(envVarEntry_t* table);

// 1 when the variable is set and its value with its NUL fits in size bytes
// (copied); otherwise 0 with an empty buffer (untouched for a null or empty
// name, a null buffer or a size of 0).
int psGetEnvVariable(const char* name, char* buffer, int size);
// Sets name=value in the process environment; 1, or 0 (null or empty name,
// no memory).
int psPutEnvVariable(const char* name, const char* value);

// Whether this process runs with ids other than its real ones. Tests replace
// it; null restores the real check.
typedef int (*euPrivilegeCheck_t)(void);
void euSetPrivilegeCheck(euPrivilegeCheck_t check);
