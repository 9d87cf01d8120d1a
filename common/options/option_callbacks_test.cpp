// The option callbacks: one table of (option, value, store flag, result,
// fields) over a fresh options object per row, the same values checked with
// store 0 against the whole record, and the callbacks whose effects reach
// past the options object (automounter, trace, messages, shadow copies).
#include "common/options/option_callbacks.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/core/common_startup.h"
#include "common/messages/catalog_test_support.h"
#include "common/messages/display_formats.h"
#include "common/messages/message_catalog.h"
#include "common/messages/trace_test_support.h"
#include "common/options/client_options.h"
#include "common/options/option_copies.h"
#include "common/platform/automount.h"
#include "common/platform/process.h"

namespace {

// Entries are joined with ';' in list order, so a comma inside a name stays visible: DOMAIN
// "'/a,/b'" shows "/a,/b" as one name, while "/a,/b" without quotes would show "/a;/b". A null
// head gives an empty string.
std::string names(const DomainEntryList* list) {
  std::string out;
  for (; list != nullptr; list = list->next)
    out += (out.empty() ? "" : ";") + std::string(list->name);
  return out;
}

// The order is part of what is checked: VIRTUALMOUNTPOINT "/a,/b" is expected as "/b;/a" in its
// option list, newest first, while VDMNODE appends and shows "mail1;mail2".
std::string texts(const optTextList_t* list) {
  std::string out;
  for (; list != nullptr; list = list->next)
    out += (out.empty() ? "" : ";") + std::string(list->text);
  return out;
}

// Keeps a null pointer apart from an empty string: USERS "" must leave null, whereas an unset
// error log name is an empty array and shows as ''.
std::string quoted(const char* s) { return s == nullptr ? "null" : "'" + std::string(s) + "'"; }

// The attribute has the compiler check the arguments against the format, which matters because the
// views below mix integers and C strings in long lists.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
  // Text beyond 4095 characters is cut by vsnprintf, not overrun, so two views that differ only
  // past that point would compare equal.
  char buffer[4096];
  va_list args;
  va_start(args, fmt);
  vsnprintf(buffer, sizeof buffer, fmt, args);
  va_end(args);
  return buffer;
}

// ---- what a row shows of the options object ----------------------------------------------

using Show = std::string (*)(const clientOptions&);

// The # flag prints a zero without a prefix, hence "kw=0" beside "kw=0x1". The keyword bits add
// up: "all-nfs,ALL-LOFS" gives 0xa, two bits, with the nfs and lofs flags both 1.
std::string domain(const clientOptions& o) {
  return format("kw=%#x local=%d nfs=%d lofs=%d implicit=%d in=%s out=%s", o.domainKeywords,
                o.allLocal, o.allNfs, o.allLofs, o.implicitLocal, names(o.domainList).c_str(),
                names(o.domainExclList).c_str());
}
std::string nas(const clientOptions& o) {
  return format("kw=%#x nas=%s", o.domainKeywords, names(o.domainNasList).c_str());
}
// An exclusion takes a name back out of this list: "/a /b -/a" leaves only "/b". There is no
// separate exclusion list to show, unlike DOMAIN.
std::string image(const clientOptions& o) { return "image=" + names(o.domainImageList); }
std::string snapshot(const clientOptions& o) { return "snapshot=" + names(o.domainSnapshotList); }
// The two lists are shown together because FILESPACE must fill only the second, while
// VIRTUALMOUNTPOINT fills both.
std::string mountPoints(const clientOptions& o) {
  return "option=" + texts(o.vmpOptList) + " fs=" + names(o.virtualMountPoints);
}
// The value is given in KB and kept in bytes: 0x10 becomes 16 * 1024 = 16384. The upper limit is
// kept one byte short, 512 * 1024 - 1 = 524287. Refused rows show the 32768 that was there before.
std::string buffSize(const clientOptions& o) { return std::to_string(o.tcpBuffSize); }
// A new object already holds 1, so the "TCP" row first gives "sharedmem" (3); otherwise its
// expected 1 could not be told from a call that stored nothing.
std::string commMethod(const clientOptions& o) { return std::to_string(o.commMethod); }
std::string lanFreeMethod(const clientOptions& o) { return std::to_string(o.lanFreeCommMethod); }
// Number and unit are separate fields and are shown side by side. "N" must reset both, which is
// why its row starts from a stored 5 and expects "10000 D". A plain 10000 is refused.
std::string errorRetention(const clientOptions& o) {
  return std::to_string(o.errorLogRetention) + " " + o.errorLogRetentionDisp;
}
std::string schedRetention(const clientOptions& o) {
  return std::to_string(o.schedLogRetention) + " " + o.schedLogRetentionDisp;
}
// Both ports must be given, and they are stored as a pair or not at all: "1581 32768" is refused
// and leaves 0 0, although the first number alone would be acceptable.
std::string webPorts(const clientOptions& o) {
  return format("%d %d", o.webPorts[0], o.webPorts[1]);
}
// The rows for this view expect zeros throughout: the ones that parse run with store 0, and the
// one that would store is refused with 400. What the parser accepts shows in the result code
// alone.
std::string idleWait(const clientOptions& o) {
  return format("%d/%d min %d/%d given %d", o.snapshotFsIdleWait, o.snapshotFsIdleWaitUnit,
                o.snapshotFsIdleWaitMin, o.snapshotFsIdleWaitMinUnit, o.snapshotFsIdleWaitMinGiven);
}
// A bit sum: schedule is 1 and webclient 2, so both give 3. A new object holds 2, which is what
// refused rows show; "none" clears it, and "none,webclient" ends at 2 again.
std::string services(const clientOptions& o) { return std::to_string(o.managedServices); }
// pwa and key are shown because a virtual node name must end with both at 0, even when
// PASSWORDACCESS generate or ENCRYPTKEY save was given before it. NODENAME given after a virtual
// name returns 0 but leaves the virtual one in place.
std::string node(const clientOptions& o) {
  return format("%s virtual=%d given=%d pwa=%d key=%d", o.nodeName, o.virtualNodeName,
                o.nodeNameGiven, o.passwordAccess, o.encryptKey);
}
std::string asNode(const clientOptions& o) { return quoted(o.asNodeName); }
std::string offload(const clientOptions& o) { return quoted(o.offloadNodeName); }
std::string vdm(const clientOptions& o) { return texts(o.vdmNodeList); }
// The names are kept as one string with a blank before and after each, so "a b" followed by "c"
// reads " a b c ". A tab in the value becomes a blank.
std::string users(const clientOptions& o) { return quoted(o.users); }
std::string groups(const clientOptions& o) { return quoted(o.groups); }
// One call adds one entry, the first word or quoted string: "'rm -rf' more" stores "rm -rf" and
// drops the rest.
std::string exceptions(const clientOptions& o) { return texts(o.schedCmdExceptionList); }
// The two numbers after a command are its wait and block fields. PRESCHEDULECMD 'echo hi' gives
// 1/0; a command that is empty or starts with a blank is stored as empty text with 1/1. The
// post-schedule texts appear together so that setting one is seen to leave the other's text alone.
std::string sched(const clientOptions& o) {
  return format("pre=%s/%d/%d postN=%s post=%s/%d/%d", quoted(o.preSchedCmd).c_str(),
                o.preCmdWaitOpt, o.blockCmd, quoted(o.postNSchedCmd).c_str(),
                quoted(o.postSchedCmd).c_str(), o.postCmdWaitOpt, o.postBlockCmd);
}
// Each right is one bit of a mask that starts at 0xffff. "access" clears the lowest bit, giving
// 0xfffe, and "none" sets it again.
std::string revoke(const clientOptions& o) { return format("%#x", o.revokeRemoteAccess); }
// The flag has to be cleared as well as set: "yes" after "d" keeps the value 1 but must bring the
// flag back to 0.
std::string memEff(const clientOptions& o) {
  return format("%d flag=%d", o.memoryEfficientBackup, o.diskCacheMethod);
}
// Both are pointers that stay null until a value is stored. Only the first word counts and it is
// put in upper case: "class1 extra" gives CLASS1.
std::string classes(const clientOptions& o) {
  return "dirmc=" + quoted(o.dirMC) + " policy=" + quoted(o.snapshotPolicy);
}
std::string formats(const clientOptions& o) {
  return format("%d %d %d", o.dateFormat, o.timeFormat, o.numberFormat);
}
std::string errorLog(const clientOptions& o) {
  return quoted(o.errorLogName) + " dir=" + quoted(o.errorLogDir);
}
// For rows where only the result code matters; the expected text is empty, so the field comparison
// passes by itself.
std::string nothing(const clientOptions&) { return ""; }

// Everything the callbacks may change, for the store-0 comparison: the
// record's bytes cannot show an entry appended behind an unchanged head.
std::string everyList(const clientOptions& o) {
  // Users, groups and the two class names are held by pointer, so a change made in place would
  // leave the record's bytes equal too. The automount list is included here although no table view
  // shows it.
  return domain(o) + "|" + nas(o) + "|" + image(o) + "|" + snapshot(o) + "|" + mountPoints(o) +
         "|" + names(o.autoMounts) + "|" + vdm(o) + "|" + users(o) + "|" + groups(o) + "|" +
         exceptions(o) + "|" + classes(o);
}

// ---- the table ---------------------------------------------------------------------------

constexpr const char* kHost = "@host";  // replaced by this machine's name, in lower case

// The option goes through give(), thus through the whole validator, and must be accepted there,
// unlike the option under test, whose callback is called directly.
struct Step {
  const char* option;
  const char* value;
};

// An aggregate, so rows list the members in this order and may leave out the last three. The
// strings are borrowed pointers and must outlive the tests.
struct Case {
  const char* option;
  const char* value;
  int store;
  int rc;
  Show show;
  // Expected after a refusal too. It then shows what was stored before the bad word: DOMAIN "/a
  // -all-lofs" returns 400 but keeps /a.
  const char* fields;
  Step before = {nullptr, nullptr};  // given first, stored from the user options file
  uint8_t mode = 0x04;               // validation mode of the call
  // Some callbacks depend on the source: with 0x08 the quoted DOMAIN value "'/a /b'" is split into
  // two names, and with 0x10 an empty ASNODENAME returns 0 where 0x01 gives 400.
  uint8_t source = 0x01;
};

// GoogleTest finds this by argument-dependent lookup and uses it to print the parameter; without
// it a failure would show the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.option << " \"" << c.value << "\" store " << c.store;
}

// Lower case makes the value differ from a machine name that has capitals, so the 408 expected for
// it must not depend on case. If no name is written to the buffer the result is empty, and the
// tests skip the row.
std::string hostName() {
  char host[64] = "";
  psGetComputerName(host);
  for (char* c = host; *c != '\0'; ++c)
    *c = static_cast<char>(tolower(static_cast<unsigned char>(*c)));
  return host;
}

// 65 printable characters without '*' or '#': the name passes the character check, so the 400
// expected for it comes from its length and not from the 407 rule.
const std::string k65(65, 'n');
// 1025 characters with the slash, refused as a DOMAIN name. Both strings have to stay above the
// table, which takes their c_str(): objects of one source file are initialised in order of
// definition.
const std::string k1025 = "/" + std::string(1024, 'd');

// Each row serves two tests, once with its own store flag and result, and once with store 0, where
// only the unchanged object counts. An unclosed quote gives 402 in these rows except for
// ASNODENAME, which gives 177. A row whose expected value equals the initial one proves a store
// only if its before step set something else.
const Case kCases[] = {
    // DOMAIN: names, keywords, exclusions.
    {"DOMAIN", "/data,/usr", 1, 0, domain,
     "kw=0 local=0 nfs=0 lofs=0 implicit=0 in=/data;/usr out="},
    {"DOMAIN", "-ALL-LOCAL", 1, 400, domain, "kw=0 local=0 nfs=0 lofs=0 implicit=0 in= out="},
    {"DOMAIN", "all-local -/tmp", 1, 0, domain,
     "kw=0x1 local=1 nfs=0 lofs=0 implicit=0 in= out=/tmp"},
    {"DOMAIN", "all-nfs,ALL-LOFS '/my dir'", 1, 0, domain,
     "kw=0xa local=0 nfs=1 lofs=1 implicit=0 in=/my dir out="},
    {"DOMAIN", "/a -all-lofs", 1, 400, domain, "kw=0 local=0 nfs=0 lofs=0 implicit=0 in=/a out="},
    {"DOMAIN", "/a - /b", 1, 400, domain, "kw=0 local=0 nfs=0 lofs=0 implicit=0 in=/a out="},
    {"DOMAIN", "systemobject", 1, 400, domain, "kw=0 local=0 nfs=0 lofs=0 implicit=0 in= out="},
    {"DOMAIN", "'/unclosed", 1, 402, domain, "kw=0 local=0 nfs=0 lofs=0 implicit=0 in= out="},
    {"DOMAIN", "", 1, 109, domain, "kw=0 local=0 nfs=0 lofs=0 implicit=0 in= out="},
    {"DOMAIN", "'/a,/b'", 1, 0, domain, "kw=0 local=0 nfs=0 lofs=0 implicit=0 in=/a,/b out="},
    {"DOMAIN",
     "'/a /b'",
     1,
     0,
     domain,
     "kw=0 local=0 nfs=0 lofs=0 implicit=0 in=/a;/b out=",
     {nullptr, nullptr},
     0x04,
     0x08},
    {"DOMAIN", k1025.c_str(), 1, 400, domain, "kw=0 local=0 nfs=0 lofs=0 implicit=0 in= out="},
    {"DOMAIN.NAS", "all-nas", 1, 0, nas, "kw=0x20 nas=/all-nas"},
    {"DOMAIN.NAS", "vol1,Vol2", 1, 0, nas, "kw=0 nas=vol1;Vol2"},
    {"DOMAIN.IMAGE", "/a /b -/a", 1, 0, image, "image=/b"},
    {"DOMAIN.IMAGE", "/a -all-local", 1, 400, image, "image=/a"},
    {"DOMAIN.SNAPSHOT", "/a,/b", 1, 0, snapshot, "snapshot=/a;/b"},
    {"DOMAIN.SNAPSHOT", "", 1, 109, snapshot, "snapshot="},
    {"FILESPACE", "/a,/b", 1, 0, mountPoints, "option= fs=/a;/b"},
    {"VIRTUALMOUNTPOINT", "/a,/b", 1, 0, mountPoints, "option=/b;/a fs=/a;/b"},
    {"VIRTUALMOUNTPOINT", "'/a", 1, 402, mountPoints, "option= fs="},
    {"VIRTUALMOUNTPOINT", "", 1, 109, mountPoints, "option= fs="},

    // Communication.
    {"TCPBUFFSIZE", "512", 1, 0, buffSize, "524287"},
    {"TCPBUFFSIZE", "1", 1, 0, buffSize, "1024"},
    {"TCPBUFFSIZE", "0x10", 1, 0, buffSize, "16384"},
    {"TCPBUFFSIZE", "0", 1, 400, buffSize, "32768"},
    {"TCPBUFFSIZE", "513", 1, 400, buffSize, "32768"},
    {"TCPBUFFSIZE", "64k", 1, 400, buffSize, "32768"},
    {"COMMMETHOD", "NAMEDPIPES", 1, 400, commMethod, "1"},
    {"COMMMETHOD", "kvdem", 1, 400, commMethod, "1"},
    {"COMMMETHOD", "SHAREDMEM", 1, 0, commMethod, "3"},
    {"COMMMETHOD", "v6tcp", 1, 0, commMethod, "6"},
    {"COMMMETHOD", "TCP", 1, 0, commMethod, "1", {"COMMMETHOD", "sharedmem"}},
    {"COMMMETHOD", "TC", 1, 400, commMethod, "1"},
    {"LANFREECOMMMETHOD", "V6TCPIP", 1, 0, lanFreeMethod, "6"},
    {"LANFREECOMMMETHOD", "sharedmem", 1, 0, lanFreeMethod, "3"},

    // Log retention and web ports.
    {"ERRORLOGRETENTION", "N", 1, 0, errorRetention, "10000 D", {"ERRORLOGRETENTION", "5"}},
    {"ERRORLOGRETENTION", "7 S", 1, 0, errorRetention, "7 S"},
    {"ERRORLOGRETENTION", "'7,s'", 1, 0, errorRetention, "7 S"},
    {"ERRORLOGRETENTION", "0x10 d", 1, 0, errorRetention, "16 D"},
    {"ERRORLOGRETENTION", "7 X", 1, 400, errorRetention, "10000 D"},
    {"ERRORLOGRETENTION", "7 SS", 1, 400, errorRetention, "10000 D"},
    {"ERRORLOGRETENTION", "10000", 1, 400, errorRetention, "10000 D"},
    {"ERRORLOGRETENTION", "X", 1, 400, errorRetention, "10000 D"},
    {"SCHEDLOGRETENTION", "3 s", 1, 0, schedRetention, "3 S"},
    {"WEBPORTS", "1581", 1, 400, webPorts, "0 0"},
    {"WEBPORTS", "0 0", 1, 0, webPorts, "0 0", {"WEBPORTS", "1581 1582"}},
    {"WEBPORTS", "999 1582", 1, 400, webPorts, "0 0"},
    {"WEBPORTS", "1581,0x7fff", 1, 0, webPorts, "1581 32767"},
    {"WEBPORTS", "1581 32768", 1, 400, webPorts, "0 0"},
    {"WEBPORTS", "1581 x", 1, 400, webPorts, "0 0"},

    // Idle wait: parsed with store 0; storing needs snapshots, which this platform has not.
    {"SNAPSHOTFSIDLEWAIT", "5", 0, 0, idleWait, "0/0 min 0/0 given 0"},
    {"SNAPSHOTFSIDLEWAIT", "5s,500ms", 0, 0, idleWait, "0/0 min 0/0 given 0"},
    {"SNAPSHOTFSIDLEWAIT", "1,2", 0, 400, idleWait, "0/0 min 0/0 given 0"},
    {"SNAPSHOTFSIDLEWAIT", "1,999ms", 0, 0, idleWait, "0/0 min 0/0 given 0"},
    {"SNAPSHOTFSIDLEWAIT", "1,1001ms", 0, 400, idleWait, "0/0 min 0/0 given 0"},
    {"SNAPSHOTFSIDLEWAIT", "5m", 0, 400, idleWait, "0/0 min 0/0 given 0"},
    {"SNAPSHOTFSIDLEWAIT", "1000", 0, 400, idleWait, "0/0 min 0/0 given 0"},
    {"SNAPSHOTFSIDLEWAIT", "s5", 0, 400, idleWait, "0/0 min 0/0 given 0"},
    {"SNAPSHOTFSIDLEWAIT", "5", 1, 400, idleWait, "0/0 min 0/0 given 0"},

    // Managed services.
    {"MANAGEDSERVICES", "schedule,webclient", 1, 0, services, "3"},
    {"MANAGEDSERVICES", "'sched'", 1, 0, services, "1"},
    {"MANAGEDSERVICES", "none", 1, 0, services, "0"},
    {"MANAGEDSERVICES", "non", 1, 400, services, "2"},
    {"MANAGEDSERVICES", "none,webclient", 1, 0, services, "2"},
    {"MANAGEDSERVICES", "sch", 1, 400, services, "2"},
    {"MANAGEDSERVICES", "", 1, 400, services, "2"},

    // Node names.
    {"VIRTUALNODENAME", kHost, 1, 408, node, " virtual=0 given=0 pwa=0 key=0"},
    {"VIRTUALNODENAME",
     "other",
     1,
     400,
     node,
     " virtual=0 given=0 pwa=0 key=0",
     {nullptr, nullptr},
     0x02},
    {"VIRTUALNODENAME",
     "vnode",
     1,
     0,
     node,
     "VNODE virtual=1 given=1 pwa=0 key=0",
     {"PASSWORDACCESS", "generate"}},
    {"VIRTUALNODENAME",
     "vnode",
     1,
     0,
     node,
     "VNODE virtual=1 given=1 pwa=0 key=0",
     {"ENCRYPTKEY", "save"}},
    {"VIRTUALNODENAME",
     "same",
     1,
     408,
     node,
     "SAME virtual=0 given=1 pwa=0 key=0",
     {"NODENAME", "same"}},
    {"VIRTUALNODENAME", "a#b", 1, 407, node, " virtual=0 given=0 pwa=0 key=0"},
    {"VIRTUALNODENAME", k65.c_str(), 1, 400, node, " virtual=0 given=0 pwa=0 key=0"},
    {"NODENAME", "mynode", 1, 0, node, "MYNODE virtual=0 given=1 pwa=0 key=0"},
    {"NODENAME",
     "real",
     1,
     0,
     node,
     "VNODE virtual=1 given=1 pwa=0 key=0",
     {"VIRTUALNODENAME", "vnode"}},
    {"NODENAME",
     "vnode",
     1,
     408,
     node,
     "VNODE virtual=1 given=1 pwa=0 key=0",
     {"VIRTUALNODENAME", "vnode"},
     0x02},
    {"NODENAME", "a*b", 1, 407, node, " virtual=0 given=0 pwa=0 key=0"},
    {"NODENAME", "", 1, 400, node, " virtual=0 given=0 pwa=0 key=0"},
    {"OFFLOADNODENAME", "off", 1, 0, offload, "'OFF'"},
    {"ASNODENAME", "target", 1, 0, asNode, "'TARGET'"},
    {"ASNODENAME", "'target", 1, 177, asNode, "''"},
    {"ASNODENAME", "", 1, 400, asNode, "''"},
    {"ASNODENAME", "", 1, 0, asNode, "''", {nullptr, nullptr}, 0x04, 0x10},

    // Lists of names.
    {"VDMNODE", "mail1", 1, 0, vdm, "mail1", {"VDMNODE", "mail1"}},
    {"VDMNODE", "mail2 ignored", 1, 0, vdm, "mail1;mail2", {"VDMNODE", "mail1"}},
    {"VDMNODE", "", 1, 400, vdm, ""},
    {"USERS", "c", 1, 0, users, "' a b c '", {"USERS", "a b"}},
    {"USERS", "a\tb", 1, 0, users, "' a b '"},
    {"USERS", "", 1, 0, users, "null"},
    {"GROUPS", "staff", 1, 0, groups, "' staff '"},
    {"SCHEDCMDEXCEPTION", "'rm -rf' more", 1, 0, exceptions, "rm -rf"},
    {"SCHEDCMDEXCEPTION", "", 1, 109, exceptions, ""},
    {"SCHEDCMDEXCEPTION", "'rm", 1, 402, exceptions, ""},

    // Schedule commands.
    {"PRESCHEDULECMD", "'echo hi'", 1, 0, sched, "pre='echo hi'/1/0 postN='' post=''/0/0"},
    {"POSTNSCHEDULECMD",
     "cleanup",
     1,
     0,
     sched,
     "pre=''/0/0 postN='cleanup' post='x'/0/0",
     {"POSTSCHEDULECMD", "x"}},
    {"POSTSCHEDULECMD", "\"\"", 1, 0, sched, "pre=''/0/0 postN='' post=''/1/1"},
    {"PRESCHEDULECMD", "' lead'", 1, 0, sched, "pre=''/1/1 postN='' post=''/0/0"},
    {"PRESCHEDULECMD", "'echo", 1, 402, sched, "pre=''/0/0 postN='' post=''/0/0"},

    // Keywords.
    {"REVOKEREMOTEACCESS", "access", 1, 0, revoke, "0xfffe"},
    {"REVOKEREMOTEACCESS", "none", 1, 0, revoke, "0xffff", {"REVOKEREMOTEACCESS", "access"}},
    {"REVOKEREMOTEACCESS", "owner", 1, 400, revoke, "0xffff"},
    {"MEMORYEFFICIENTBACKUP", "diskcachem", 1, 0, memEff, "1 flag=1"},
    {"MEMORYEFFICIENTBACKUP", "yes", 1, 0, memEff, "1 flag=0", {"MEMORYEFFICIENTBACKUP", "d"}},
    {"MEMORYEFFICIENTBACKUP", "maybe", 1, 400, memEff, "0 flag=0"},
    {"DIRMC", "class1 extra", 1, 0, classes, "dirmc='CLASS1' policy=null"},
    {"DIRMC", "second", 1, 0, classes, "dirmc='SECOND' policy=null", {"DIRMC", "first"}},
    {"SNAPSHOTPOLICY", "pol", 1, 0, classes, "dirmc=null policy='POL'"},

    // Formats (stored ones switch the process's formats: checked with store 0).
    {"DATEFORMAT", "3", 0, 0, formats, "0 0 0"},
    {"DATEFORMAT", "6", 0, 400, formats, "0 0 0"},
    {"TIMEFORMAT", "5", 0, 400, formats, "0 0 0"},
    {"NUMBERFORMAT", "0", 0, 400, formats, "0 0 0"},
    {"NUMBERFORMAT", "x", 0, 400, formats, "0 0 0"},

    // Error log name.
    {"ERRORLOGNAME", "/var/log/vlt/err.log", 1, 0, errorLog,
     "'/var/log/vlt/err.log' dir='/var/log/vlt'"},
    {"ERRORLOGNAME", "'/var/my logs/err.log'", 1, 0, errorLog,
     "'/var/my logs/err.log' dir='/var/my logs'"},
    {"ERRORLOGNAME", "'/var/log", 1, 402, errorLog, "'' dir=''"},

    // Options this platform has nothing for.
    {"SNAPSHOTCACHELOCATION", "/cache", 1, 400, nothing, ""},
    {"PRESNAPSHOTCMD", "'echo'", 1, 400, nothing, ""},
    {"LANGUAGE", "de_de", 1, 0, nothing, ""},
    {"TESTFLAGS", "", 1, 109, nothing, ""},
    {"TRACEFLAGS", "", 0, 109, nothing, ""},
};

// A new options object and message system for every row, so no row sees what another stored; a row
// that needs earlier state names it in its before step.
class OptionCallbacks : public ::testing::TestWithParam<Case> {
 protected:
  // The message system is set up before the options object is built, and TearDown takes them down
  // in the opposite order.
  void SetUp() override {
    messages_test::captured().clear();
    nlsObject_t* obj = newNlsGlobalObject(messages_test::capturingCallbacks(), 1);
    ASSERT_EQ(obj->initMsgSys(nullptr, nullptr, 0, 10, VLT_TEST_CATALOG_DIR, nullptr), 0);
    o = new clientOptions(CLBackup);
    ASSERT_NE(o->optGetShTabP(), nullptr);
    // Fields the table shows from their zero state.
    o->passwordAccess = 0;
    o->encryptKey = 0;
    // 1 is neither of the results expected for LANFREECOMMMETHOD (6 and 3), so a call that stored
    // nothing would fail its row.
    o->lanFreeCommMethod = 1;
    saved = optionsP;
    optionsP = o;
  }
  // The global pointer is put back before the object is deleted, so it never refers to freed
  // memory.
  void TearDown() override {
    optionsP = saved;
    delete o;
    nlterm();
    destroyNlsGlobalObject();
  }
  // An option given before the one under test, as a whole options file gives it.
  void give(const char* option, const char* value) {
    // The lookup can return a negated id; the rows are found by its absolute value, here and in
    // both call() helpers.
    int id = o->optGetOptionId(option);
    if (id < 0) id = -id;
    // Mode 0x01 holds only for this step. Going back to 0x04 afterwards keeps the state equal to
    // the one call() leaves behind, whatever mode the row asks for.
    o->optSetValidMode(0x01);
    EXPECT_EQ(o->optValidateOption2(value, option, 1, 1, 0x01, id), 0) << option << " " << value;
    o->optSetValidMode(0x04);
  }
  // The row's callback, as the validator calls it, on a copy of the value.
  int call(const char* option, const char* text, int store, uint8_t mode = 0x04,
           uint8_t source = 0x01) {
    int id = o->optGetOptionId(option);
    if (id < 0) id = -id;
    const optionEntry* row = o->optGetOptEntry(id);
    EXPECT_NE(row, nullptr) << option;
    // EXPECT_NE reports but does not stop, so the null row must be left here before it is used. -1
    // matches no result in the table.
    if (row == nullptr) return -1;
    // The comparison is between pointers, not text: a row asks for the machine's name only by
    // using kHost itself, and a value that merely reads the same need not match.
    std::string value = text == kHost ? hostName() : std::string(text);
    // The callbacks take a writable char*, while the table points to string literals and constant
    // strings, so each call gets its own terminated copy.
    std::vector<char> buffer(value.begin(), value.end());
    buffer.push_back('\0');
    o->optSetValidMode(mode);
    int rc = row->callback(o, buffer.data(), option, 1, row, store, source);
    o->optSetValidMode(0x04);
    return rc;
  }
  clientOptions* o = nullptr;
  clientOptions* saved = nullptr;
};

// The fields are compared whatever the result was, so a refusal that still changed something fails
// as well.
TEST_P(OptionCallbacks, ResultAndFields) {
  const Case& c = GetParam();
  if (c.value == kHost && hostName().empty()) GTEST_SKIP() << "no host name";
  if (c.before.option != nullptr) give(c.before.option, c.before.value);
  EXPECT_EQ(call(c.option, c.value, c.store, c.mode, c.source), c.rc);
  // The left side is a std::string, so this compares the text and not the addresses.
  EXPECT_EQ(c.show(*o), c.fields);
}

// With store 0 nothing of the object changes, whatever the value: not the
// record's bytes, not an entry behind a list's head.
TEST_P(OptionCallbacks, CheckOnlyLeavesTheObjectAsItWas) {
  // The seeds go in before the row's own earlier step, in the order an options file could give
  // them, and the snapshot is taken after both. From there until the comparison only the callback
  // may touch the object.
  const Case& c = GetParam();
  if (c.value == kHost && hostName().empty()) GTEST_SKIP() << "no host name";
  // Something in every list, so that an append would show.
  give("DOMAIN", "/seed -/seedx");
  for (Step s :
       {Step{"DOMAIN.NAS", "seed"}, Step{"DOMAIN.IMAGE", "/seed"}, Step{"DOMAIN.SNAPSHOT", "/seed"},
        Step{"VIRTUALMOUNTPOINT", "/seed"}, Step{"VDMNODE", "seed"}, Step{"USERS", "seed"},
        Step{"GROUPS", "seed"}, Step{"SCHEDCMDEXCEPTION", "seed"}, Step{"DIRMC", "seed"},
        Step{"SNAPSHOTPOLICY", "seed"}})
    give(s.option, s.value);
  if (c.before.option != nullptr) give(c.before.option, c.before.value);
  // The snapshot covers the plain base part of the object byte by byte, pointers included. A
  // string replaced by an equal one at another address is therefore caught, but a change behind an
  // unchanged pointer is not; the text of the lists covers that.
  std::vector<unsigned char> before(sizeof(clientOptionFields));
  memcpy(before.data(), static_cast<clientOptionFields*>(o), before.size());
  std::string listsBefore = everyList(*o);

  // The result is ignored because it may rightly differ from the row's: SNAPSHOTFSIDLEWAIT "5"
  // gives 400 when storing and 0 when only checking.
  call(c.option, c.value, 0, c.mode, c.source);

  EXPECT_EQ(memcmp(before.data(), static_cast<clientOptionFields*>(o), before.size()), 0)
      << c.option << " " << c.value;
  EXPECT_EQ(everyList(*o), listsBefore) << c.option << " " << c.value;
}

// GoogleTest wants unique names made of letters, digits and underscores. The index makes them
// unique, since options repeat, and the dot is replaced: row 12 becomes "12_DOMAIN_NAS".
std::string caseName(const ::testing::TestParamInfo<Case>& info) {
  std::string name = std::to_string(info.index) + "_" + info.param.option;
  for (char& ch : name)
    if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Table, OptionCallbacks, ::testing::ValuesIn(kCases), caseName);

}  // namespace

namespace {

// ---- callbacks whose effects reach the trace, the messages and the platform --------------

int noAutomounter(const char*) { return 1; }
// The answer 0 means that the daemon runs, and 1 that it does not. Neither function looks at the
// command, so no process is started and the result does not depend on the machine.
int automounterRuns(const char*) { return 0; }

// The trace switches, console text and temporary directory come from the base class. Unlike the
// table's fixture, call() here leaves the validation mode as the new object has it and uses source
// 0x01 throughout.
class CallbackEffects : public trace_test::TraceCase {
 protected:
  void SetUp() override {
    TraceCase::SetUp();
    messages_test::captured().clear();
    nlsObject_t* obj = newNlsGlobalObject(messages_test::capturingCallbacks(), 1);
    ASSERT_EQ(obj->initMsgSys(nullptr, nullptr, 0, 10, VLT_TEST_CATALOG_DIR, nullptr), 0);
    o = new clientOptions(CLBackup);
    saved = optionsP;
    optionsP = o;
  }
  void TearDown() override {
    // The runner is set for the whole process, so it is reset after each test, including those
    // that never set one.
    platform::setAutomountCommandRunner(nullptr);
    optionsP = saved;
    delete o;
    nlterm();
    destroyNlsGlobalObject();
    TraceCase::TearDown();
  }
  // The row is used without a null check, so an option name unknown to the table would crash the
  // test instead of failing it.
  int call(const char* option, const std::string& text, int store = 1) {
    int id = o->optGetOptionId(option);
    if (id < 0) id = -id;
    const optionEntry* row = o->optGetOptEntry(id);
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    return row->callback(o, buffer.data(), option, 1, row, store, 0x01);
  }
  // Joins the messages in the order they were captured, without a separator, so a search does not
  // depend on which message holds the phrase.
  std::string capturedText() {
    std::string all;
    for (const auto& c : messages_test::captured()) all += c.text;
    return all;
  }
  clientOptions* o = nullptr;
  clientOptions* saved = nullptr;
};

// A missing daemon is not an error for the caller: the result is 0 and the list stays null.
TEST_F(CallbackEffects, AutomountWithoutTheDaemonLogsOnceAndStoresNothing) {
  platform::setAutomountCommandRunner(noAutomounter);
  traceToConsole();
  TR_FS = 1;
  EXPECT_EQ(call("AUTOMOUNT", dir.path() + "/a," + dir.path() + "/b"), 0);
  EXPECT_EQ(o->autoMounts, nullptr);
  EXPECT_NE(trace_test::consoleText().find("No automounter daemon runs"), std::string::npos)
      << trace_test::consoleText();
  // The first and last occurrence being the same means exactly one, although two names were given:
  // the check runs once per call, not once per name.
  EXPECT_EQ(trace_test::consoleText().find("No automounter daemon runs"),
            trace_test::consoleText().rfind("No automounter daemon runs"));
}

TEST_F(CallbackEffects, AutomountWithTheDaemonKeepsEveryNameAndReportsTheOnesNotMounted) {
  platform::setAutomountCommandRunner(automounterRuns);
  traceToConsole();
  TR_FS = 1;
  std::string present = dir.path() + "/present";
  // Only this directory exists, so of the two names only the other may be reported as not mounted;
  // both must still be kept, in the order given.
  ASSERT_EQ(mkdir(present.c_str(), 0700), 0);
  std::string missing = dir.path() + "/missing";
  EXPECT_EQ(call("AUTOMOUNT", present + " " + missing), 0);
  EXPECT_EQ(names(o->autoMounts), present + ";" + missing);
  const std::string& text = trace_test::consoleText();
  EXPECT_NE(text.find("could not be mounted"), std::string::npos) << text;
  EXPECT_NE(text.find(missing), std::string::npos) << text;
  // The name is searched with a blank behind it, so a trace line in which something else follows
  // it would not fail this check.
  EXPECT_EQ(text.find(present + " "), std::string::npos) << text;
}

// With store 0 a path that does not exist passes, even though the runner says the daemon is there;
// only the unclosed quote is refused.
TEST_F(CallbackEffects, AutomountCheckOnlyLooksAtTheQuotingAlone) {
  platform::setAutomountCommandRunner(automounterRuns);
  EXPECT_EQ(call("AUTOMOUNT", "'/x", 0), 402);
  EXPECT_EQ(call("AUTOMOUNT", "/nowhere/at/all", 0), 0);
  EXPECT_EQ(o->autoMounts, nullptr);
}

// The window size is clamped to the row's 0..1024 KB, not refused, and kept
// in bytes.
TEST_F(CallbackEffects, TcpWindowSizeIsClampedWithAMessageAndStoredInBytes) {
  traceToConsole();
  TR_CONFIG = 1;
  EXPECT_EQ(call("TCPWINDOWSIZE", "0x40"), 0);
  EXPECT_EQ(o->tcpWindowSize, 64 * 1024);
  // 64 KB is within the range, so no message may appear. This must come before the clamped call,
  // whose message would be found here.
  EXPECT_EQ(trace_test::consoleText().find("window size"), std::string::npos);

  EXPECT_EQ(call("TCPWINDOWSIZE", "2048"), 0);
  EXPECT_EQ(o->tcpWindowSize, 1024 * 1024);
  EXPECT_NE(trace_test::consoleText().find("2048 KB"), std::string::npos)
      << trace_test::consoleText();
  EXPECT_NE(trace_test::consoleText().find("1024 KB is used"), std::string::npos);

  // A negative number is raised to the lower limit, 0, just as 2048 was lowered to 1024.
  EXPECT_EQ(call("TCPWINDOWSIZE", "-5"), 0);
  EXPECT_EQ(o->tcpWindowSize, 0);

  // Clamping applies only to numbers that can be read: one far beyond 32 bits, or one with a unit
  // letter, is refused, and the field keeps the 0 left by the call before.
  EXPECT_EQ(call("TCPWINDOWSIZE", "99999999999999"), 400);
  EXPECT_EQ(call("TCPWINDOWSIZE", "64k"), 400);
  EXPECT_EQ(o->tcpWindowSize, 0);
}

TEST_F(CallbackEffects, AnEmptyOrOverlongErrorLogNameIsShownAndIgnored) {
  ASSERT_EQ(call("ERRORLOGNAME", "/logs/err.log"), 0);
  messages_test::captured().clear();
  // An empty name returns 0 so that processing goes on; the message tells the user which log stays
  // in use.
  EXPECT_EQ(call("ERRORLOGNAME", "\"\""), 0);
  EXPECT_NE(capturedText().find("is empty or too long and is ignored"), std::string::npos)
      << capturedText();
  EXPECT_NE(capturedText().find("The error log in use is /logs/err.log."), std::string::npos)
      << capturedText();

  messages_test::captured().clear();
  // The slash and 1279 letters make 1280 characters, one more than the longest name accepted
  // below. Name and directory must both still be those of the first call.
  EXPECT_EQ(call("ERRORLOGNAME", "/" + std::string(1279, 'x')), 0);
  EXPECT_NE(capturedText().find("is empty or too long and is ignored"), std::string::npos);
  EXPECT_STREQ(o->errorLogName, "/logs/err.log");
  EXPECT_STREQ(o->errorLogDir, "/logs");

  // 1279 bytes fit the field.
  std::string longest = "/" + std::string(1278, 'x');
  EXPECT_EQ(call("ERRORLOGNAME", longest), 0);
  EXPECT_EQ(std::string(o->errorLogName), longest);
  // The directory is the part before the last slash. Here the only slash is the first character,
  // so nothing remains, whereas "/logs/err.log" gave "/logs".
  EXPECT_STREQ(o->errorLogDir, "");
}

// A shadow copy starts with its master's strings: replacing one there must
// leave the master's string alone, and the copy's own is freed when it is
// replaced again or the copy goes (the sanitizer sees a double free or a
// leak).
TEST_F(CallbackEffects, AShadowCopyReplacesStringsWithoutTouchingItsMasters) {
  ASSERT_EQ(call("USERS", "alice"), 0);
  ASSERT_EQ(call("DIRMC", "gold"), 0);
  clientOptions* copy = nullptr;
  ASSERT_EQ(ouCloneOptions(o, &copy), 0);
  // call() works on the master, so the copy needs its own helper; the row is looked up through the
  // copy as well.
  auto shadowCall = [&](const char* option, const char* text) {
    int id = copy->optGetOptionId(option);
    const optionEntry* row = copy->optGetOptEntry(id < 0 ? -id : id);
    std::vector<char> buffer(text, text + strlen(text) + 1);
    return row->callback(copy, buffer.data(), option, 1, row, 1, 0x01);
  };
  EXPECT_EQ(shadowCall("USERS", "bob"), 0);
  // The second replacement is the one that frees a string the copy owns; the first only moves the
  // copy away from its master's string.
  EXPECT_EQ(shadowCall("USERS", "carol"), 0);
  EXPECT_EQ(shadowCall("DIRMC", "silver"), 0);
  // The copy extends the names it took over, so alice appears here too, while the master's string
  // still holds only alice.
  EXPECT_STREQ(copy->users, " alice bob carol ");
  EXPECT_STREQ(copy->dirMC, "SILVER");
  EXPECT_STREQ(o->users, " alice ");
  EXPECT_STREQ(o->dirMC, "GOLD");
  ouDeleteShadowOpts(&copy);
  // Read again after the copy is gone: had the copy freed a string it shared, this would touch
  // freed memory.
  EXPECT_STREQ(o->users, " alice ");
}

TEST_F(CallbackEffects, TraceSwitchesReachTheTraceAndKeepTheirText) {
  EXPECT_EQ(call("TRACEFLAGS", "config"), 0);
  EXPECT_NE(TR_CONFIG, 0);
  EXPECT_STREQ(o->traceFlags, "config");
  ::testing::internal::CaptureStdout();  // "Invalid trace flag"
  // One unknown name refuses the whole value, and the stored text stays that of the last accepted
  // call.
  EXPECT_EQ(call("TFLAGS", "config nosuchclass"), 400);
  ::testing::internal::GetCapturedStdout();
  EXPECT_STREQ(o->traceFlags, "config");
  EXPECT_EQ(call("TRACEFLAGS", std::string(1025, 'a')), 400);

  std::string file = dir.path() + "/trace.out";
  EXPECT_EQ(call("TRACEFILE", "'" + file + "'"), 0);
  // The stored name must be the one the trace itself reports, not the quoted text as given, so the
  // next check only looks for the path inside it.
  EXPECT_EQ(std::string(o->traceFile), trGetTraceFileName());
  EXPECT_NE(std::string(o->traceFile).find(file), std::string::npos) << o->traceFile;

  EXPECT_EQ(call("TESTFLAGS", "nosuchflag"), 400);
  // Without storing, the flag name is not looked up, so even an unknown one gives 0.
  EXPECT_EQ(call("TESTFLAGS", "x", 0), 0);
}

// A stored format switches the process's formatters at once.
TEST_F(CallbackEffects, StoredFormatsSwitchTheProcessFormats) {
  // The formats belong to the process and would leak into later tests, so they are saved here and
  // put back through the setters at the end. Only EXPECT checks stand between, so the end is
  // reached even after a failure.
  const int32_t date = date_fmt, time = time_fmt, number = number_fmt;
  EXPECT_EQ(call("DATEFORMAT", "3"), 0);
  EXPECT_EQ(call("TIMEFORMAT", "2"), 0);
  EXPECT_EQ(call("NUMBERFORMAT", "0x5"), 400);  // read in decimal: 0
  EXPECT_EQ(call("NUMBERFORMAT", "4"), 0);
  EXPECT_EQ(o->dateFormat, 3);
  EXPECT_EQ(o->timeFormat, 2);
  EXPECT_EQ(o->numberFormat, 4);
  EXPECT_EQ(date_fmt, 3);
  EXPECT_EQ(time_fmt, 2);
  EXPECT_EQ(number_fmt, 4);
  // A refused value must leave the process's format alone, not only the field.
  EXPECT_EQ(call("DATEFORMAT", "6"), 400);
  EXPECT_EQ(date_fmt, 3);
  setDateFmt(date);
  setTimeFmt(time);
  setNumberFmt(number);
}

// The link points to a file that does not exist, so the refusal rests on the link itself. Its code
// 959 must reach the caller and not be turned into the general 400, and no name may be stored.
TEST_F(CallbackEffects, ATraceFileThatIsALinkIsRefusedWithItsOwnCode) {
  std::string target = dir.path() + "/target";
  std::string link = dir.path() + "/link";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(call("TRACEFILE", link), 959);
  ::testing::internal::GetCapturedStdout();
  EXPECT_STREQ(o->traceFile, "");
}

}  // namespace
