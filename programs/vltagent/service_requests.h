// The small requests of the agent's backups: the database backup (accepted,
// nothing backed up), the include/exclude information and statement, and
// the snapshot, directory-object and service requests this platform does
// not carry out.
#pragma once

class Sess_o;
struct diUserData;

// diBackupDb: diBackupDbResp with a total of 0, then diEndTxn; always 0.
int diBackupDb(Sess_o* serverSess, Sess_o* agentSess, diUserData* userData);
// diGetIEInfo: the pattern that governs an object and its option file.
int diGetIEInfo(Sess_o* serverSess, Sess_o* agentSess, diUserData* userData);
// diInclExcl: a new statement for the statement editor, the result in
// diResponse; a pattern holding a control character is refused with 109.
int diInclExcl(Sess_o* serverSess, Sess_o* agentSess, diUserData* userData);
// diSnapshot and diSnapshotQry: message 2835, diEndTxn 2/-1, -1. A backup
// left in the user data or key 6 is released as a failed backup is.
int diSnapshot(Sess_o* serverSess, Sess_o* agentSess, diUserData* userData);
int diSnapshotQry(Sess_o* serverSess, Sess_o* agentSess, diUserData* userData);
// diQryADObjects and diSetupAction: diEndTxn 2/906 with no server request.
int diQryADObjects(Sess_o* serverSess, Sess_o* agentSess, diUserData* userData);
int diSetupServices(Sess_o* serverSess, Sess_o* agentSess, diUserData* userData);
