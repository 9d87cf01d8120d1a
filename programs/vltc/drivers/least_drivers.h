// The command drivers the dispatchers call beyond those DoFunc calls itself.
#pragma once

#include <cstdint>

class Sess_o;

int WqcRestore(Sess_o* sess);
int WqcArchive(Sess_o* sess);
int WqcImageRestore(Sess_o* sess);
int WqcNasRestore(Sess_o* sess);
int WqcBackupsetRestore(Sess_o* sess);
int WqcRestoreKelbase(Sess_o* sess, const char* database, const char* host,
                      const char* partition, int withdraw);
int WqcRestoreVSS(Sess_o* sess);
int WqcIncrByImageDate(Sess_o* sess);
int WqcSelImage(Sess_o* sess);
int WqcSelNas(Sess_o* sess);
int WqcBackupKelbase(Sess_o* sess);
int WqcBackupVSS(Sess_o* sess);
int WqcBackupEnumList(Sess_o* sess);
int WqcBackupRapidkeep(Sess_o* sess);
int WqcArchiveRapidkeep(Sess_o* sess);
int WqcDeleteArchive(Sess_o* sess);
int WqcDeleteImage(Sess_o* sess);
int WqcDeleteBackup(Sess_o* sess);
int WqcDeleteGroup(Sess_o* sess);
int WqcSetRetentionEvent(Sess_o* sess);
int kelbaseGroupTest(Sess_o* sess, const char* database, uint8_t destination);
void vssTestDriver(Sess_o* sess);
int TestVmBackup(Sess_o* sess);
