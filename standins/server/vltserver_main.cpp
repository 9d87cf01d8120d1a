// vltserver: the storage-management server stand-in (server_commands.h).
#include "standins/server/server_commands.h"

int main(int argc, char** argv) { return server::vltserverMain(argc, argv); }
