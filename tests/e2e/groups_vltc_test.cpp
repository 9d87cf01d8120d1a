// The group commands of vltc against a vltserver child: the database-product
// test tree read back by QUERY and SHOW KELBASEUDB, the shadow-copy test
// groups listed by QUERY GROUP with SHOWMEMBERS, BACKUP ENUMLIST's two
// leaders and members in the server's catalogue, and the fixed answers of
// SHOW SYSTEMOBJECT and QUERY VSS.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/backup_vltc_test_support.h"

namespace backup_test {
namespace {

// A fixture for commands that ask questions: the answers go in as one string, and the tests check
// the printed text as well as the catalogue rows that stored() returns.
class GroupsVltc : public BackupCase {
 protected:
  // Runs vltc with input as its scripted answers and returns its exit code. The password option
  // goes last, so the command words keep their place: {"query", "group"} becomes query, group,
  // -password=.... The error text is always collected, but is handed over only when err is not
  // null.
  int vltcWith(std::vector<std::string> args, const std::string& input, std::string* out,
               std::string* err = nullptr) {
    args.push_back("-password=secret1");
    std::string errText;
    int code = run(args, input, out, &errText);
    if (err != nullptr) *err = errText;
    return code;
  }
  // Counts occurrences of what in text. The search resumes one character after each hit, so
  // overlapping hits count too: "aa" occurs twice in "aaa".
  static size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  // Splits text at newlines and keeps empty lines, so indexes match the printed rows. A final
  // newline adds no extra entry: "a\n\nb\n" gives "a", "" and "b".
  static std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
  }
};

TEST_F(GroupsVltc, KelbaseTestTreesReadBackWithHostsAndPartitions) {
  // The option matters even for listing: KelbaseQueryRefusals starts the server without it and
  // QUERY KELBASEUDB is refused.
  startServer({"--backup-delete"});
  std::string out, err;
  // The destination "both" builds the tree twice, under LOCAL and under KVD. This is why the
  // counts further down expect 2 for every host and partition.
  ASSERT_EQ(vltcWith({"test", "kelbasegroups", "-database=DB1", "-backupdestination=both"}, "",
                     &out, &err),
            0)
      << out << err;
  EXPECT_NE(out.find("kelbase group test driver."), std::string::npos) << out;
  EXPECT_NE(out.find("  + creating group leader 'LOCAL': 'myInstance' 'myDBName'"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("  + creating group leader 'KVD': 'myInstance' 'myDBName'"), std::string::npos);
  EXPECT_NE(out.find("      + creating group leader 'PARTITIONNAME_5'"), std::string::npos);
  EXPECT_NE(out.find("Exiting kelbase group test driver."), std::string::npos) << out;

  // The leaders in the catalogue: both database leaders under their final
  // names, each host a member of its database leader.
  std::map<std::string, const StoredObject*> byName;
  // The map below holds pointers into this vector, so it has to be a named variable that outlives
  // the map's use and is not resized. Pointers taken while looping over stored() directly would
  // dangle once the loop ended.
  std::vector<StoredObject> objects = stored();
  for (const StoredObject& o : objects)
    if (o.state == "active") byName[o.name()] = &o;
  // The count is asserted before the name is looked up, because operator[] on a missing name would
  // insert a null pointer and the next -> would dereference it.
  ASSERT_EQ(byName.count("/myInstance/myDBName/LOCAL"), 1u);
  ASSERT_EQ(byName.count("/myInstance/myDBName/KVD"), 1u);
  EXPECT_EQ(byName["/myInstance/myDBName/KVD"]->type, 20u);
  ASSERT_EQ(byName.count("/KVD/HOSTNAME_0"), 1u);
  EXPECT_EQ(byName["/KVD/HOSTNAME_0"]->type, 1u);
  ASSERT_EQ(byName["/KVD/HOSTNAME_0"]->groups.size(), 1u);
  // Membership is read from the member's side: the host's row carries the id of the database
  // leader it belongs to.
  EXPECT_EQ(byName["/KVD/HOSTNAME_0"]->groups[0], byName["/myInstance/myDBName/KVD"]->id);
  ASSERT_EQ(byName["/KVD/HOSTNAME_0"]->gtypes.size(), 1u);
  EXPECT_TRUE(byName["/myInstance/myDBName/KVD"]->leader);

  ASSERT_EQ(vltcWith({"query", "kelbaseudb", "-database=DB1", "-backupdestination=both",
                      "-detail"},
                     "", &out, &err),
            0)
      << out << err;
  // The newline in the search text ties the match to the end of a line, so a longer line that
  // merely contains the name is not counted. Two hits mean one database line for LOCAL and one for
  // KVD.
  EXPECT_EQ(count(out, " myDBName\n"), 2u) << out;
  EXPECT_NE(out.find(" LOCAL "), std::string::npos) << out;
  EXPECT_NE(out.find(" KVD "), std::string::npos) << out;
  // Three hosts and six partitions are expected in both trees, so each name must end a line
  // exactly twice. The newline also keeps a number such as 1 from matching a longer one such as
  // 10.
  for (int h = 0; h < 3; ++h)
    EXPECT_EQ(count(out, "   + HOSTNAME_" + std::to_string(h) + "\n"), 2u) << out;
  for (int p = 0; p < 6; ++p)
    EXPECT_EQ(count(out, "     + PARTITIONNAME_" + std::to_string(p) + "\n"), 2u) << out;
  EXPECT_EQ(count(out, "   myInstance DB1\n"), 2u) << out;

  // SHOW adds the tree of object ids, and no configuration group exists.
  ASSERT_EQ(vltcWith({"show", "kelbaseudb", "-database=DB1", "-backupdestination=both", "-detail"},
                     "", &out, &err),
            0)
      << out << err;
  EXPECT_EQ(count(out, "                   <no configuration files>\n"), 2u) << out;
  // SHOW prints more after the name, so the search text ends in a space here, where the QUERY
  // checks end in a newline.
  EXPECT_EQ(count(out, " + HOSTNAME_1 "), 2u) << out;
  EXPECT_EQ(count(out, "   + PARTITIONNAME_3 "), 2u) << out;

  // The backup and the restore are the database product's own work: without
  // its plug-in session they stop with 1184 once the list is built.
  EXPECT_EQ(vltcWith({"backup", "kelbaseudb", "-database=DB1"}, "", &out, &err), 12);
  EXPECT_NE(err.find("VLM1184E"), std::string::npos) << out << err;
  EXPECT_EQ(vltcWith({"restore", "kelbaseudb", "-database=DB1", "-backupdestination=both"}, "",
                     &out, &err),
            12);
  EXPECT_NE(err.find("VLM1184E"), std::string::npos) << out << err;
  // Both commands stop with the same message number; the word RESTORE shows that the text names
  // the operation that was asked for.
  EXPECT_NE(err.find("RESTORE"), std::string::npos) << err;

  // One location only.
  ASSERT_EQ(vltcWith({"query", "kelbaseudb", "-database=DB1", "-backupdestination=local"}, "", &out,
                     &err),
            0)
      << out << err;
  EXPECT_EQ(count(out, " myDBName\n"), 1u) << out;
  EXPECT_NE(out.find(" LOCAL "), std::string::npos) << out;

  // The test driver's default destination is the local one: one tree.
  ASSERT_EQ(vltcWith({"test", "kelbasegroups", "-database=DB2"}, "", &out, &err), 0) << out << err;
  // The quotes matter: the driver prints the leader's name in quotes, so this looks for a created
  // KVD leader and not for the letters elsewhere in the output.
  EXPECT_EQ(out.find("'KVD'"), std::string::npos) << out;
  ASSERT_EQ(vltcWith({"query", "kelbaseudb", "-database=DB2", "-backupdestination=both"}, "", &out,
                     &err),
            0)
      << out << err;
  // The query asks for both destinations and still finds one tree, so the KVD tree is really
  // absent and not just filtered out of the listing.
  EXPECT_EQ(count(out, " myDBName\n"), 1u) << out;
  EXPECT_EQ(out.find(" KVD "), std::string::npos) << out;
  // A test without the DATABASE option.
  EXPECT_NE(vltcWith({"test", "kelbasegroups"}, "", &out, &err), 0);
  EXPECT_NE(out.find("-DATABASE option not specified.\n"), std::string::npos) << out << err;
}

TEST_F(GroupsVltc, KelbaseQueryRefusals) {
  // Started without --backup-delete on purpose, since the second query below depends on the node
  // lacking that right.
  startServer();
  std::string out, err;
  // No DATABASE: 2700 before any sign-on.
  EXPECT_NE(vltcWith({"query", "kelbaseudb"}, "", &out, &err), 0);
  EXPECT_NE((out + err).find("VLM2700E"), std::string::npos) << out << err;
  // The sign-on message must be absent, which shows that the missing option is noticed before a
  // session is opened.
  EXPECT_EQ((out + err).find("VLM11109I"), std::string::npos) << "signed on\n" << out << err;
  // A node the server does not let delete backups: no listing.
  EXPECT_NE(vltcWith({"query", "kelbaseudb", "-database=DB1"}, "", &out, &err), 0);
  EXPECT_NE((out + err).find("The node may not delete backup objects."), std::string::npos)
      << out << err;
  // VLM1092E is the answer for a database without backups, as the next test shows. A refusal for
  // lack of rights must not be reported as an empty result.
  EXPECT_EQ((out + err).find("VLM1092E"), std::string::npos) << out << err;
}

TEST_F(GroupsVltc, KelbaseQueryOfADatabaseWithoutBackups) {
  startServer({"--backup-delete"});
  std::string out, err;
  EXPECT_NE(vltcWith({"query", "kelbaseudb", "-database=NONE"}, "", &out, &err), 0);
  EXPECT_NE((out + err).find("VLM1092E"), std::string::npos) << out << err;
  // QUERY KELBASECONFIG checks its database and session; no entries exist.
  EXPECT_EQ(vltcWith({"query", "kelbaseconfig", "-database=DB1"}, "", &out, &err), 0) << out << err;
  EXPECT_NE(vltcWith({"query", "kelbaseconfig"}, "", &out, &err), 0);
  EXPECT_NE((out + err).find("VLM2700E"), std::string::npos) << out << err;
}

TEST_F(GroupsVltc, VssTestGroupListsItsLevelOneLeadersAndTheirMembers) {
  startServer();
  std::string out, err;
  // The driver reads seven answers: 1 picks the menu entry and the six empty lines accept
  // defaults. The output checked below shows some of these: file space vsstest, names NG and
  // LOCAL, dimensions 2 by 2. Other tests replace the fifth answer (a dimension) or the sixth (the
  // kind of group).
  ASSERT_EQ(vltcWith({"test", "vss"}, "1\n\n\n\n\n\n\n", &out, &err), 0) << out << err;
  EXPECT_NE(out.find("VSS test driver.\n\nPlease select one of the following:\n  1 - Create VSS "
                     "groups \nChoice : "),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\tFS=<vsstest>, Grp HL=<NG>, LL=<LOCAL>\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\tGroup dimen X:2 Y:2, GroupType=1\n"), std::string::npos) << out;
  EXPECT_NE(out.find("**** Top level Group: 'vsstest/NG/LOCAL'****"), std::string::npos) << out;
  EXPECT_NE(out.find("\t objType:'20'\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("Exit line"), std::string::npos) << out;

  ASSERT_EQ(vltcWith({"query", "group", "/vsstest/NG/LOCAL", "-showmembers"}, "", &out, &err), 0)
      << out << err;
  std::vector<std::string> lines = linesOf(out);
  // Gives the index of the first line containing what, or -1. It matches substrings, so
  // "/NG/LOCAL/LEVEL1_0" also matches the line of a member below it. The leader's own line is the
  // one found only if it is printed first, which the order checks below rely on.
  auto at = [&](const std::string& what) {
    for (size_t i = 0; i < lines.size(); ++i)
      if (lines[i].find(what) != std::string::npos) return static_cast<int>(i);
    return -1;
  };
  int top = at("FULL /vsstest/NG/LOCAL");
  int l10 = at("/NG/LOCAL/LEVEL1_0");
  int l11 = at("/NG/LOCAL/LEVEL1_1");
  int l20 = at("/NG/LOCAL/LEVEL1_0/LEVEL2_0");
  // This loop has no break, so it keeps the last matching line, unlike at(), which returns the
  // first.
  int l21b = -1;
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i].find("/NG/LOCAL/LEVEL1_1/LEVEL2_1") != std::string::npos) l21b = static_cast<int>(i);
  // These checks must come before the comparisons: a missing line has index -1, and -1 is less
  // than any real index, so EXPECT_LT(top, l10) would pass without a top line.
  ASSERT_GE(top, 0) << out;
  ASSERT_GE(l10, 0) << out;
  ASSERT_GE(l11, 0) << out;
  ASSERT_GE(l20, 0) << out;
  ASSERT_GE(l21b, 0) << out;
  EXPECT_LT(top, l10);
  EXPECT_LT(l10, l11);
  // A nested listing would fail here. With LEVEL1_0, its two members and then LEVEL1_1, l11 would
  // be three lines after l10 and l20 only one.
  EXPECT_LT(l11, l20) << "the level-1 leaders come first, then their members\n" << out;
  EXPECT_LT(l20, l21b);
  // Two level-1 leaders with two members each give four lines, each holding "LEVEL2_" once.
  EXPECT_EQ(count(out, "LEVEL2_"), 4u) << out;

  // Without SHOWMEMBERS: the top leader alone.
  ASSERT_EQ(vltcWith({"query", "group", "/vsstest/NG/LOCAL"}, "", &out, &err), 0) << out << err;
  EXPECT_NE(out.find("FULL /vsstest/NG/LOCAL"), std::string::npos) << out;
  EXPECT_EQ(out.find("LEVEL1_"), std::string::npos) << out;

  // An incremental group over the full one.
  ASSERT_EQ(vltcWith({"test", "vss"}, "1\n\n\n\n\n2\n\n", &out, &err), 0) << out << err;
  // The sixth answer was 2, for an incremental group, whose leader has type 21 where a full one
  // has 20. It succeeds because the first run of this test left a full group to build on.
  EXPECT_NE(out.find("\t objType:'21'\n"), std::string::npos) << out;
}

TEST_F(GroupsVltc, VssIncrementalWithoutABaseIsRefused) {
  startServer();
  std::string out, err;
  // The same answers as the incremental run in the previous test, but here the server holds no
  // full group, so the run ends with 12.
  EXPECT_EQ(vltcWith({"test", "vss"}, "1\n\n\n\n\n2\n\n", &out, &err), 12) << out << err;
  EXPECT_NE(out.find("Exit line 8 rc 2\n"), std::string::npos) << out;
  // The exit code alone would not show whether a leader was stored before the run stopped, so the
  // catalogue is searched for type 21 as well.
  for (const StoredObject& o : stored())
    EXPECT_NE(o.type, 21u) << "a leader was made: " << o.name();
}

TEST_F(GroupsVltc, VssDifferentialOverAFullGroupTakesItAsAMember) {
  startServer();
  std::string out, err;
  // The fifth answer is 0, which leaves level 1 without members, so the top leader is the whole
  // group. The sixth stays empty for a full group; the second run answers 3 there for a
  // differential one.
  ASSERT_EQ(vltcWith({"test", "vss"}, "1\n\n\n\n0\n\n\n", &out, &err), 0) << out << err;
  EXPECT_NE(out.find("\t--Level:'1',  Members:'0'--\n"), std::string::npos) << out;
  ASSERT_EQ(vltcWith({"test", "vss"}, "1\n\n\n\n0\n3\n\n", &out, &err), 0) << out << err;
  EXPECT_NE(out.find("\t objType:'21'\n"), std::string::npos) << out;
  const StoredObject* full = nullptr;
  const StoredObject* diff = nullptr;
  std::vector<StoredObject> objects = stored();
  for (const StoredObject& o : objects) {
    EXPECT_EQ(o.name().find("LEVEL"), std::string::npos) << "dimension 0 makes only the top";
    // Both leaders have the same name and differ only in type, so a map by name, as other tests
    // use, would keep just one of them.
    if (o.name() == "/NG/LOCAL" && o.type == 20) full = &o;
    if (o.name() == "/NG/LOCAL" && o.type == 21) diff = &o;
  }
  ASSERT_NE(full, nullptr);
  ASSERT_NE(diff, nullptr);
  ASSERT_EQ(full->groups.size(), 1u);
  // The link runs from the full group to the differential: the full leader's row lists the
  // differential's id as its group. The type recorded for this membership is 2.
  EXPECT_EQ(full->groups[0], diff->id);
  ASSERT_EQ(full->gtypes.size(), 1u);
  EXPECT_EQ(full->gtypes[0], 2u);
}

TEST_F(GroupsVltc, QueryGroupRefusals) {
  startServer();
  std::string out, err;
  EXPECT_NE(vltcWith({"query", "group"}, "", &out, &err), 0);
  EXPECT_NE(err.find("VLM1079E"), std::string::npos) << out << err;
  EXPECT_NE(vltcWith({"query", "group", "/vsstest/NG/LOCAL", "-showmembers", "-inactive"}, "", &out,
                     &err),
            0);
  EXPECT_NE(err.find("VLM1957E"), std::string::npos) << out << err;
  // A group is made first so that the wildcard has something to match. The same pattern is refused
  // with SHOWMEMBERS and accepted without it, so the refusal comes from the combination and not
  // from an empty result.
  ASSERT_EQ(vltcWith({"test", "vss"}, "1\n\n\n\n\n\n\n", &out, &err), 0) << out << err;
  EXPECT_NE(vltcWith({"query", "group", "/vsstest/NG/LO*", "-showmembers"}, "", &out, &err), 0);
  EXPECT_NE(err.find("VLM1081E"), std::string::npos) << out << err;
  ASSERT_EQ(vltcWith({"query", "group", "/vsstest/NG/LO*"}, "", &out, &err), 0) << out << err;
  EXPECT_NE(out.find("FULL /vsstest/NG/LOCAL"), std::string::npos) << out;
}

TEST_F(GroupsVltc, EnumListLeavesBothLeadersWithTheFilesInTheChild) {
  startServer();
  writeFile(tree + "/first", "first file");
  writeFile(tree + "/second", "second file");
  // The first four answers name the parent and child groups. Then come two entries of path, file
  // name and recursion, answered once with n and once with N so that both cases are tried. The 0
  // given where a path is asked for ends the list.
  std::string input = "/P\nparent\n/P/C\nchild\n" + tree + "\nfirst\nn\n" + tree +
                      "\nsecond\nN\n0\n";
  std::string out, err;
  ASSERT_EQ(vltcWith({"backup", "enumlist"}, input, &out, &err), 0) << out << err;
  // The prompts form one unbroken string because the answers come from the scripted input and are
  // not echoed into the output.
  EXPECT_NE(out.find("Enter hl for parent group (with starting delim): Enter ll for parent group "
                     "(no starting delim)  : Enter hl for child group (with starting delim) : "
                     "Enter ll for child group (no starting delim)   : Enter path name for file "
                     "list entry [0 to quit]: Enter file name specification                  : "
                     "Recursive Y or N                               : "),
            std::string::npos)
      << out;
  std::map<std::string, const StoredObject*> byName;
  std::vector<StoredObject> objects = stored();
  for (const StoredObject& o : objects)
    if (o.state == "active") byName[o.name()] = &o;
  ASSERT_EQ(byName.count("/P/parent"), 1u) << out << err;
  ASSERT_EQ(byName.count("/P/C/child"), 1u) << out << err;
  const StoredObject* parent = byName["/P/parent"];
  const StoredObject* child = byName["/P/C/child"];
  EXPECT_EQ(parent->type, 20u);
  EXPECT_TRUE(parent->leader);
  ASSERT_EQ(child->groups.size(), 1u);
  EXPECT_EQ(child->groups[0], parent->id);
  for (const char* name : {"/first", "/second"}) {
    const StoredObject* file = nullptr;
    for (const StoredObject& o : objects)
      if (o.state == "active" && o.name() == tree + name) file = &o;
    ASSERT_NE(file, nullptr) << name << " is not stored\n" << out << err;
    // Exactly one group is expected: a file is a member of the child group alone and reaches the
    // parent through it. A file assigned to both would have two entries.
    ASSERT_EQ(file->groups.size(), 1u) << name;
    EXPECT_EQ(file->groups[0], child->id) << name;
  }
}

TEST_F(GroupsVltc, EnumListWithNoFilesStillMakesBothLeaders) {
  startServer();
  std::string out, err;
  // The 0 comes at the first path question, so the list is empty, yet the run succeeds and both
  // leaders are stored.
  ASSERT_EQ(vltcWith({"backup", "enumlist"}, "/Q\nparent\n/Q/C\nchild\n0\n", &out, &err), 0)
      << out << err;
  std::map<std::string, const StoredObject*> byName;
  std::vector<StoredObject> objects = stored();
  for (const StoredObject& o : objects)
    if (o.state == "active") byName[o.name()] = &o;
  ASSERT_EQ(byName.count("/Q/parent"), 1u) << out << err;
  ASSERT_EQ(byName.count("/Q/C/child"), 1u) << out << err;
  // End of input in the group questions: nothing is made.
  EXPECT_NE(vltcWith({"backup", "enumlist"}, "/R\nparent\n", &out, &err), 0);
  // The input ended after two of the four group names. Rows of every state are checked here, so a
  // leader that was made and then deactivated would also be noticed.
  for (const StoredObject& o : stored()) EXPECT_NE(o.hl, "/R") << o.name();
}

TEST_F(GroupsVltc, SystemObjectsAndVss) {
  startServer();
  std::string out, err;
  ASSERT_EQ(vltcWith({"show", "systemobject"}, "", &out, &err), 0) << out << err;
  std::vector<std::string> lines = linesOf(out);
  // If the heading is missing, head ends up equal to lines.size(), and the assertion below stops
  // the test before any line is indexed.
  size_t head = 0;
  while (head < lines.size() && lines[head] != "stat  rc    system object") ++head;
  // The table takes 14 lines: the heading, the rule and 12 object rows. The last row is at head +
  // 13, so with head at 0 there must be at least 14 lines.
  ASSERT_LT(head + 13, lines.size() + 0) << out;
  EXPECT_EQ(lines[head + 1], "----  ----  -------------");
  for (size_t i = head + 2; i < head + 14; ++i) {
    // The length is asserted first because substr throws when its start lies beyond the end of the
    // string.
    ASSERT_GE(lines[i].size(), 12u) << lines[i];
    // Columns are fixed: state in 0 to 3, a gap in 4 and 5, the code in 6 to 9, a gap in 10 and
    // 11, and the name from 12. Shorter states are padded, hence "OK  " with two spaces.
    const std::string state = lines[i].substr(0, 4);
    EXPECT_TRUE(state == "OK  " || state == "excl" || state == "srv " || state == "n/a " ||
                state == "??? ")
        << lines[i];
    EXPECT_EQ(lines[i].substr(4, 2), "  ") << lines[i];
    EXPECT_EQ(lines[i].substr(10, 2), "  ") << lines[i];
  }
  // SHOW CLUSTER (the CLUSTERDB code) passes its type bit to the platform's show.
  ASSERT_EQ(vltcWith({"show", "cluster"}, "", &out, &err), 0) << out << err;
  // Only the text before the value is checked, since the answer depends on the machine the test
  // runs on.
  EXPECT_NE(out.find("fsubIsClusterAvailable() returned: "), std::string::npos) << out;
  ASSERT_EQ(vltcWith({"query", "vss"}, "", &out, &err), 0) << out << err;
  // The command still ends with 0: the notice is its normal answer, not a failure.
  EXPECT_NE(out.find("The QUERY VSS function is only implemented for Windows Server 2003.\n"),
            std::string::npos)
      << out;
}

}  // namespace
}  // namespace backup_test
