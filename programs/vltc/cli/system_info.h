// QUERY SYSTEMINFO: the diagnostic report of the client and its host, one
// section per item, written to the report file or to the console.
//
// The report file is created 0600 without following a symbolic link, and
// only a regular file is replaced.
#pragma once

#include <cstdio>

class Sess_o;

// Opens the report target ("<CONSOLE>" in any case: standard output): the
// stream, or null after "Unable to open file '%s'" on standard output.
FILE* siOpenReport(const char* target);

void QuerySystemInfoKVDVERSION(FILE* out);
void QuerySystemInfoVLTOPTFILE(FILE* out);
void QuerySystemInfoVLTSYSFILE(FILE* out);
void QuerySystemInfoOPTIONS(FILE* out);
void QuerySystemInfoINCLEXCL(FILE* out);
void QuerySystemInfoFILESNOTTOBACKUP(FILE* out);
void QuerySystemInfoKEYSNOTTORESTORE(FILE* out);
void QuerySystemInfoSFP(const char* path, FILE* out);
void QuerySystemInfoENV(FILE* out);
void QuerySystemInfoERRORLOG(FILE* out);
void QuerySystemInfoSCHEDLOG(FILE* out);
void QuerySystemInfoPOLICY(FILE* out);
void QuerySystemInfoSYSTEMOBJECT(Sess_o* sess, FILE* out);
void QuerySystemInfoOSINFO(FILE* out);
void QuerySystemInfoENCRYPT(FILE* out);
void QuerySystemInfoREGISTRY(FILE* out);
void QuerySystemInfoCLUSTER(FILE* out);
void QuerySystemInfoFILE(const char* path, FILE* out);
void QuerySystemInfoTOKENPRIVILEGES(FILE* out);
void QuerySystemInfoMSINFO(FILE* out);
void QuerySystemInfoKELBASEUDB(Sess_o* sess, FILE* out, const char* database);
