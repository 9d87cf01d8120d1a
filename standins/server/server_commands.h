// vltserver's command line: `serve` and the one-shot commands that change the
// catalogue of a data directory. A one-shot command that changes the
// catalogue is refused while a vltserver serves the same directory.
//
//   vltserver register-node --data-dir DIR NODE [--password-file FILE]
//                           [--expired] [--contact TEXT]
//   vltserver set-password  --data-dir DIR NODE [--password-file FILE] [--expired]
//   vltserver remove-node   --data-dir DIR NODE
//   vltserver grant-proxy   --data-dir DIR TARGET AGENT [--revoke]
//   vltserver option-set    --data-dir DIR NODE KEYWORD VALUE [--force]
//   vltserver option-set    --data-dir DIR NODE --clear
//   vltserver set-copygroup --data-dir DIR [--class NAME] KEYWORD=VALUE...
//   vltserver define-class  --data-dir DIR NAME [--backup DEST] [--archive DEST]
//   vltserver expire        --data-dir DIR [--now SECONDS]
//   vltserver list-objects  --data-dir DIR
//   vltserver list-events   --data-dir DIR
//   vltserver register-admin --data-dir DIR NAME [--password-file FILE] [--expired]
//   vltserver remove-admin  --data-dir DIR NAME
//   vltserver set-password  --data-dir DIR --admin NAME [--password-file FILE] [--expired]
//   vltserver serve         --data-dir DIR [switches of server_settings.h]
//
// A password comes from the file that --password-file names ("-" is standard
// input) or else from standard input: its first line, without the line end,
// 1 to 64 characters. It is never taken from the command line.
//
// Messages are numbered, "VLSnnnnX text" (I information on standard output,
// E error on standard error). Exit codes are those of server_constants.h.
#pragma once

namespace server {

// The whole program; argv[0] is the program name.
int vltserverMain(int argc, char** argv);

}  // namespace server
