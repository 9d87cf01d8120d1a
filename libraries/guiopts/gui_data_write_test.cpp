// Saving the GUI record back into a pair of option files laid out like a
// long-used client's: an unchanged record leaves both files byte for byte,
// each changed field changes only its own line in its own file and stanza,
// and a save that cannot be made whole writes nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <chrono>
#include <future>
#include <string>

#include "common/core/bounded_copy.h"
#include "common/core/environment_table.h"
#include "common/core/temp_dir_test_support.h"
#include "common/core/tracked_memory.h"
#include "common/options/client_options.h"
#include "common/options/domains.h"
#include "common/platform/mount_test_support.h"
#include "libraries/guiopts/gui_data.h"

namespace {

using core::copyBounded;

// Must stay above the system file's third stanza, which is built from it: constants in one source
// file are initialised in the order they are defined. The leading "* " makes the line a comment in
// the option file, and 2 + 4998 characters give its length.
const std::string kLongComment = "* " + std::string(4998, 'x');

// The user file: comments, blank lines, tabs, abbreviated and lower-case
// keywords.
const std::string kUser =
    "* user options\n"
    "servern  b\n"
    "\n"
    "  verbose\n"
    "SCROLLL\t20\n"
    "replace prompt\n"
    "DATEF 1\n"
    "DOMAIN /export\n";

// The system file: three stanzas, the first with CR-LF lines; the third,
// which the client does not read, holds an unknown option and a
// 5,000-character line.
const std::string kSysA =
    "* system options\r\n"
    "SERVERNAME a\r\n"
    "   TCPSERVERADDRESS 10.0.0.1\r\n"
    "   TCPPORT 1500\r\n"
    "   ERRORLOGMAX 5\r\n"
    "\r\n";
// The stanza that "servern  b" in the user file selects, so most cases edit it. It repeats values
// of the first stanza on purpose: "  ERRORLOGMAX 5\n" cannot match there because a carriage return
// stands before that newline, so replaced() finds the line here.
const std::string kSysB =
    "servername B\n"
    "  tcpport 1500\n"
    "\tTCPSERVERA 10.0.0.2\n"
    "  ERRORLOGMAX 5\n"
    "  ERRORLOGRETENTION 30 D\n"
    "  WEBPORTS 1500,1501\n"
    "  MANAGEDSERVICES WEBCLIENT\n"
    "  IMAGEGAPSIZE 32K\n"
    "  USERS carol\n"
    "  PASSWORDACCESS   generate\n"
    "  EXCLUDE /tmp/*\n"
    "\tinclude /home/.../*\n";
// Its ERRORLOGMAX is 7, not 5, so a save that strayed into this stanza would show in the byte
// comparison.
const std::string kSysC =
    "SERVERNAME C\n"
    "  TCPSERVERADDRESS 10.0.0.3\n"
    "  ERRORLOGMAX 7\n" +
    kLongComment + "\n"
    "  NOSUCHOPTION 1\n";

// Changes the first match only, so the text searched for must be specific enough to hit the
// intended stanza. A missing match fails the test but returns the text unchanged. The text is
// taken by value, which leaves the shared constants as they are.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Gives each test its own option directory and mount table, and owns the record, the option
// objects and the error block, so a test that stops at a failed assertion still has them released
// in TearDown.
class GuiWrite : public mount_test::MountCase {
 protected:
  void SetUp() override {
    MountCase::SetUp();
    const char* dirVar = getenv("VLT_DIR");
    hadDir = dirVar != nullptr;
    // Copied into a string because the setenv below may invalidate the pointer getenv returned.
    // The separate flag tells an unset variable from an empty one, so TearDown can restore either
    // state.
    savedDir = hadDir ? dirVar : "";
    // Set before euGetEnvironment and before any options object exists, so the files are looked up
    // in the test's directory and not in a real installation.
    setenv("VLT_DIR", dir.path().c_str(), 1);
    euGetEnvironment(nullptr);
    usersMp = mp("users");
    add("/", "ext4", "/dev/sda1");
    // A second ext4 mount besides the root; the domain and virtual mount point tests need a local
    // file system with a path of its own. Both entries are added before writeTables.
    add(usersMp, "ext4", "/dev/sdb1");
    writeTables();
    error = new_optError();
    // A fatal failure here skips the test body, but TearDown still runs.
    ASSERT_NE(error, nullptr);
  }
  void TearDown() override {
    // The record goes first, then the object that produced it, then the options that object was
    // given as a bare pointer.
    if (data != nullptr) freeCommonGuiData(data);
    common.reset();
    source.reset();
    delete_optError(error);
    euFreeEnvironment(nullptr);
    if (hadDir)
      setenv("VLT_DIR", savedDir.c_str(), 1);
    else
      unsetenv("VLT_DIR");
    // The writer is set through a free function and so outlives the fixture; clearing it here
    // keeps a failing writer out of later tests.
    guiopts::setLineWriter(nullptr);
    MountCase::TearDown();
  }
  void write(const std::string& name, const std::string& bytes) {
    // Binary mode keeps the CR-LF line ends as given. The temporary stream is flushed and closed
    // at the end of the statement, so the file is complete before anything reads it.
    std::ofstream(dir.file(name), std::ios::binary) << bytes;
  }
  std::string bytes(const std::string& name) { return trace_test::fileBytes(dir.file(name)); }
  // Writes the pair and reads the record; false when it cannot be read.
  bool load(const std::string& user = kUser, const std::string& sys = kSysA + kSysB + kSysC) {
    write("vlt.opt", user);
    write("vlt.sys", sys);
    source = std::make_unique<clientOptions>(CLBackup);
    source->optEnvVarInit();
    common = std::make_unique<optionCommonClass>(1, source.get(), 0);
    // Overwrites the pointer without freeing the old record, so a test that loads again must free
    // it first, as the loops below do.
    data = common->getCommonGuiData(error);
    return data != nullptr;
  }

  std::string usersMp;
  bool hadDir = false;
  std::string savedDir;
  std::unique_ptr<clientOptions> source;
  std::unique_ptr<optionCommonClass> common;
  // Owned by the fixture and freed in TearDown unless null. A test that frees it early must set it
  // to null.
  optCommonGuiData* data = nullptr;
  optError* error = nullptr;
};

TEST_F(GuiWrite, AnUnchangedRecordLeavesBothFilesAsTheyAre) {
  ASSERT_TRUE(load()) << error->rc << " " << error->optionName;
  EXPECT_STREQ(data->currentServer, "B");
  ASSERT_EQ(common->setCommonGuiData(data), 1);
  EXPECT_EQ(bytes("vlt.opt"), kUser);
  EXPECT_EQ(bytes("vlt.sys"), kSysA + kSysB + kSysC);
  // A second save of the same record changes nothing either.
  ASSERT_EQ(common->setCommonGuiData(data), 1);
  EXPECT_EQ(bytes("vlt.opt"), kUser);
  EXPECT_EQ(bytes("vlt.sys"), kSysA + kSysB + kSysC);
}

// One edit of the record with the full expected text of both files, so a stray change anywhere in
// either file fails the case. The mount point path is passed in because it is known only once the
// fixture is set up.
struct ChangeCase {
  const char* name;
  std::function<void(optCommonGuiData&, const std::string& usersMp)> change;
  std::string user;  // the expected user file
  std::string sys;   // the expected system file
};

TEST_F(GuiWrite, EachChangedFieldChangesOnlyItsLine) {
  const std::string sys = kSysA + kSysB + kSysC;
  // An edited single-value line keeps its place and indentation but gets the full upper-case
  // keyword: "  tcpport 1500" becomes "  TCPPORT 1600". Added lines are not indented; they go
  // right after the SERVERNAME line in the system file and at the end of the user file. Some
  // values are converted: date format 2 in the record is written as 3, and managed services 3
  // names both services.
  const ChangeCase cases[] = {
      {"port", [](optCommonGuiData& d, const std::string&) { d.tcpPort.value = 1600; }, kUser,
       replaced(sys, "  tcpport 1500\n", "  TCPPORT 1600\n")},
      {"verbose off", [](optCommonGuiData& d, const std::string&) { d.verbose.value = 0; },
       replaced(kUser, "  verbose\n", "") + "QUIET\n", sys},
      {"retention kept and saved",
       [](optCommonGuiData& d, const std::string&) {
         d.errorLog.retentionDays = 7;
         // Selects the letter after the day count: with this set, "30 D" becomes "7 S", while a
         // plain retention is written with D.
         d.errorLog.savePruned = 1;
       },
       kUser, replaced(sys, "  ERRORLOGRETENTION 30 D\n", "  ERRORLOGRETENTION 7 S\n")},
      {"no pruning", [](optCommonGuiData& d, const std::string&) { d.errorLog.retentionOn = 0; },
       kUser, replaced(sys, "  ERRORLOGRETENTION 30 D\n", "  ERRORLOGRETENTION N\n")},
      {"wrapping off", [](optCommonGuiData& d, const std::string&) { d.errorLog.wrappingOn = 0; },
       kUser, replaced(sys, "  ERRORLOGMAX 5\n", "")},
      {"web ports",
       [](optCommonGuiData& d, const std::string&) {
         // Two fields share one option line, acceptor port first and agent port second, giving
         // "1581,1582".
         d.acceptorPort.value = 1581;
         d.agentPort.value = 1582;
       },
       kUser, replaced(sys, "  WEBPORTS 1500,1501\n", "  WEBPORTS 1581,1582\n")},
      {"both services", [](optCommonGuiData& d, const std::string&) { d.managedServices = 3; },
       kUser,
       replaced(sys, "  MANAGEDSERVICES WEBCLIENT\n", "  MANAGEDSERVICES SCHEDULE WEBCLIENT\n")},
      {"replace all",
       [](optCommonGuiData& d, const std::string&) {
         // The two fields together come out as the single word ALL.
         d.replace.value = 2;
         d.replaceReadOnly.value = 1;
       },
       replaced(kUser, "replace prompt\n", "REPLACE ALL\n"), sys},
      {"gap in gigabytes",
       [](optCommonGuiData& d, const std::string&) {
         // The value is held in kilobytes and the unit picks the suffix: 3145728 / 1024 / 1024 =
         // 3, and unit 3 is written as G.
         d.imageGapSize.value = 3145728;
         d.imageGapUnit = 3;
       },
       kUser, replaced(sys, "  IMAGEGAPSIZE 32K\n", "  IMAGEGAPSIZE 3G\n")},
      {"date format", [](optCommonGuiData& d, const std::string&) { d.dateFormat.value = 2; },
       replaced(kUser, "DATEF 1\n", "DATEFORMAT 3\n"), sys},
      {"users one line each",
       [](optCommonGuiData& d, const std::string&) {
         // Static because the record keeps the pointer and both saves happen after this lambda has
         // returned. The space-separated names are written as one USERS line each, in the same
         // order.
         static char names[] = "alice bob";
         d.users = names;
       },
       kUser,
       replaced(replaced(sys, "  USERS carol\n", ""), "servername B\n",
                "servername B\nUSERS alice\nUSERS bob\n")},
      {"domains",
       [](optCommonGuiData& d, const std::string& local) {
         // Static for the same reason: the record points at the list after the lambda ends.
         static DomainEntryList* list = nullptr;
         optFreeDomainList(&list);
         for (const std::string& name : {std::string("/export"), local}) {
           // The name lies in the same block as the entry, so its length is added to the size; the
           // copy below includes the terminating null.
           auto* e = static_cast<DomainEntryList*>(
               vltMalloc(sizeof(DomainEntryList) + name.size(), __FILE__, __LINE__));
           e->next = nullptr;
           memcpy(e->name, name.c_str(), name.size() + 1);
           // Walks to the last empty link and appends there, which keeps /export ahead of the
           // mount point.
           DomainEntryList** at = &list;
           while (*at != nullptr) at = &(*at)->next;
           *at = e;
         }
         d.domainList = list;
         // The list also holds the local mount point, yet no line of its own is expected for it:
         // ALL-LOCAL already covers it. /export is not in the mount table, so it keeps its line.
         d.domainAllLocal = 1;
         d.domainAllNfs = 1;
       },
       replaced(kUser, "DOMAIN /export\n", "") +
           "DOMAIN ALL-LOCAL\nDOMAIN \"/export\"\nDOMAIN ALL-NFS\n",
       sys},
      {"statements replaced",
       [](optCommonGuiData& d, const std::string&) {
         static osListElement_t* edited = nullptr;
         listElementListDelete(edited);
         edited = newElement("INCLUDE /x");
         edited->next = newElement("EXCLUDE.FS /a/.../b");
         d.inclExclOutList = edited;
         // Marks the list as edited. Of the two statements only INCLUDE /x is expected in the
         // system file, in the place of the old EXCLUDE line; the EXCLUDE.FS one appears in
         // neither file.
         d.statementsChanged = 1;
       },
       kUser,
       replaced(replaced(sys, "  EXCLUDE /tmp/*\n", "INCLUDE /x\n"), "\tinclude /home/.../*\n",
                "")},
      {"a new server",
       [](optCommonGuiData& d, const std::string&) {
         copyBounded(d.serverName.text, sizeof d.serverName.text, "NEW");
       },
       replaced(kUser, "servern  b\n", "SERVERNAME NEW\n"),
       sys + "SERVERNAME NEW\nTCPSERVERADDRESS 127.0.0.1\n"},
  };
  for (const ChangeCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (data != nullptr) freeCommonGuiData(data);
    // Cleared so that TearDown cannot free the same record twice. load() then rewrites both files,
    // and no case sees the edits of the one before.
    data = nullptr;
    ASSERT_TRUE(load()) << error->rc << " " << error->optionName;
    c.change(*data, usersMp);
    ASSERT_EQ(common->setCommonGuiData(data), 1);
    EXPECT_EQ(bytes("vlt.opt"), c.user);
    EXPECT_EQ(bytes("vlt.sys"), c.sys);
    // Saved again, the same record changes nothing more.
    ASSERT_EQ(common->setCommonGuiData(data), 1);
    // Matters most for the options that add lines: a save that did not recognise its own output
    // would append a second set of USERS or DOMAIN lines.
    EXPECT_EQ(bytes("vlt.opt"), c.user);
    EXPECT_EQ(bytes("vlt.sys"), c.sys);
  }
}

TEST_F(GuiWrite, AValueWithoutMaskIsNeverWritten) {
  ASSERT_TRUE(load());
  data->tcpPort.value = 1600;
  data->tcpPort.mask = 0;
  data->verbose.value = 0;
  // Keeps the low five bits and so clears 0x60, the bits that tell which file the option may be
  // updated in. The edit is then skipped, and the save still returns 1.
  data->verbose.mask &= 0x1F;
  ASSERT_EQ(common->setCommonGuiData(data), 1);
  EXPECT_EQ(bytes("vlt.opt"), kUser);
  EXPECT_EQ(bytes("vlt.sys"), kSysA + kSysB + kSysC);
}

TEST_F(GuiWrite, ARefusedLineWritesNeitherFile) {
  const std::function<void(optCommonGuiData&)> faults[] = {
      [](optCommonGuiData& d) {
        d.errorLog.retentionDays = 7;  // made first, in memory
        d.tcpPort.value = 70000;       // outside the option's range
      },
      [](optCommonGuiData& d) {
        // A valid change that belongs to the user file, paired with a bad one for the system file:
        // refusing the second must hold back the first as well.
        d.verbose.value = 0;
        // Written as it stands, this value would put a second line, "TCPPORT 1", into the file.
        // The next case does the same with a lone carriage return.
        copyBounded(d.tcpServerAddress.text, sizeof d.tcpServerAddress.text,
                    "host\nTCPPORT 1");
      },
      [](optCommonGuiData& d) {
        copyBounded(d.preScheduleCmd, sizeof d.preScheduleCmd, "/bin/true\rSCHEDMODE PROMPTED");
      },
  };
  for (const auto& fault : faults) {
    if (data != nullptr) freeCommonGuiData(data);
    data = nullptr;
    ASSERT_TRUE(load());
    fault(*data);
    EXPECT_EQ(common->setCommonGuiData(data), 0);
    EXPECT_EQ(bytes("vlt.opt"), kUser);
    EXPECT_EQ(bytes("vlt.sys"), kSysA + kSysB + kSysC);
  }
}

TEST_F(GuiWrite, AReadOnlyUserFileStaysAsItIs) {
  write("vlt.opt", kUser);
  // The mode must change after the file is written and before it is read, so the steps of load()
  // are spelled out here instead of calling it.
  chmod(dir.file("vlt.opt").c_str(), 0444);
  write("vlt.sys", kSysA + kSysB + kSysC);
  source = std::make_unique<clientOptions>(CLBackup);
  source->optEnvVarInit();
  common = std::make_unique<optionCommonClass>(1, source.get(), 0);
  data = common->getCommonGuiData(error);
  ASSERT_NE(data, nullptr);
  // The missing permission already shows when the record is read: the update bits are zero. The
  // verbose edit below is therefore passed over without failing the save, and the port still
  // reaches the system file.
  EXPECT_EQ(data->verbose.mask & 0x60, 0);
  data->verbose.value = 0;
  data->tcpPort.value = 1600;
  EXPECT_EQ(common->setCommonGuiData(data), 1);
  EXPECT_EQ(bytes("vlt.opt"), kUser);
  EXPECT_EQ(bytes("vlt.sys"),
            replaced(kSysA + kSysB + kSysC, "  tcpport 1500\n",
                     "  TCPPORT 1600\n"));
}

TEST_F(GuiWrite, AFailedSaveKeepsItsChangesForTheNextSave) {
  ASSERT_TRUE(load());
  data->errorLog.retentionDays = 7;
  data->errorLog.savePruned = 1;
  data->tcpPort.value = 70000;
  // The failed save must not count the retention edit as stored. If it did, the next save would
  // see no difference and leave "30 D" in the file.
  ASSERT_EQ(common->setCommonGuiData(data), 0);
  data->tcpPort.value = 1600;
  ASSERT_EQ(common->setCommonGuiData(data), 1);
  EXPECT_EQ(bytes("vlt.sys"),
            replaced(replaced(kSysA + kSysB + kSysC, "  ERRORLOGRETENTION 30 D\n",
                              "  ERRORLOGRETENTION 7 S\n"),
                     "  tcpport 1500\n", "  TCPPORT 1600\n"));
}

TEST_F(GuiWrite, TwoSavesAtOnceKeepBothChanges) {
  ASSERT_TRUE(load());
  // Both records are read before either is saved, so each still holds the old value of the field
  // the other one changes. Whichever save runs second has to apply its own edit to the file as it
  // then stands, or the first edit is lost.
  optionCommonClass other(1, source.get(), 0);
  optCommonGuiData* second = other.getCommonGuiData(error);
  ASSERT_NE(second, nullptr);
  data->tcpPort.value = 1600;
  second->acceptorPort.value = 1581;
  second->agentPort.value = 1582;
  // The async policy forces a thread of its own. A deferred call would not overlap the other save,
  // and its wait would never report ready.
  auto a = std::async(std::launch::async, [&] { return common->setCommonGuiData(data); });
  auto b = std::async(std::launch::async, [&] { return other.setCommonGuiData(second); });
  // Bounded: two saves that wait on each other fail here instead of hanging.
  if (a.wait_for(std::chrono::seconds(30)) != std::future_status::ready ||
      b.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "the two saves did not end within 30 seconds";
    // Returning would not end the test: the destructor of a future from std::async waits for its
    // thread, so a deadlock would hang there.
    std::abort();
  }
  EXPECT_EQ(a.get(), 1);
  EXPECT_EQ(b.get(), 1);
  EXPECT_EQ(bytes("vlt.sys"),
            replaced(replaced(kSysA + kSysB + kSysC, "  tcpport 1500\n", "  TCPPORT 1600\n"),
                     "  WEBPORTS 1500,1501\n", "  WEBPORTS 1581,1582\n"));
  freeCommonGuiData(second);
}

TEST_F(GuiWrite, OneFileTakesEveryWritableOption) {
  const std::string file = "* one file\nSERVERNAME b\n  TCPSERVERADDRESS 10.0.0.2\n  TCPPORT 1500\n";
  write("single.opt", file);
  source = std::make_unique<clientOptions>(CLBackup);
  source->optEnvVarInit();
  // The single file is named directly in the options, before the option class is built from them.
  // That class gets 0 as its first argument here, where the tests with a file pair pass 1.
  copyBounded(source->optFileName, sizeof source->optFileName, dir.file("single.opt").c_str());
  common = std::make_unique<optionCommonClass>(0, source.get(), 0);
  data = common->getCommonGuiData(error);
  ASSERT_NE(data, nullptr) << error->rc << " " << error->optionName;
  // With a pair of files the port is updated in the system file. Here its update bits name the
  // user file, so the edit lands in the one file there is.
  EXPECT_EQ(data->tcpPort.mask & 0x60, guiopts::SOURCE_UPDATE_USER);
  data->tcpPort.value = 1600;
  ASSERT_EQ(common->setCommonGuiData(data), 1);
  EXPECT_EQ(bytes("single.opt"), replaced(file, "  TCPPORT 1500\n", "  TCPPORT 1600\n"));
}

TEST_F(GuiWrite, TheWizardsStanzaGoesAtTheSave) {
  const std::string wizard =
      "SERVERNAME SETUPWIZARDDEFAULTSERVERNAME\n"
      "  TCPSERVERADDRESS 127.0.0.1\n"
      "  TCPPORT 1500\n";
  ASSERT_TRUE(load(kUser, kSysA + kSysB + kSysC + wizard));
  ASSERT_EQ(common->setCommonGuiData(data), 1);
  EXPECT_EQ(bytes("vlt.opt"), kUser);
  // The save removes the stanza's SERVERNAME and address lines although the record was not edited.
  // The port line stays and now follows the last line of stanza C.
  EXPECT_EQ(bytes("vlt.sys"), kSysA + kSysB + kSysC + "  TCPPORT 1500\n");
}

TEST_F(GuiWrite, AnEmptyNodeNameRemovesItsLine) {
  const std::string sys = replaced(kSysA + kSysB + kSysC, "servername B\n",
                                   "servername B\n  NODENAME gui-node\n");
  ASSERT_TRUE(load(kUser, sys));
  EXPECT_STREQ(data->nodeName.text, "GUI-NODE");
  // An empty name means that the option is absent: the whole NODENAME line goes, which gives back
  // the file as it was before the line was inserted above.
  data->nodeName.text[0] = '\0';
  ASSERT_EQ(common->setCommonGuiData(data), 1);
  EXPECT_EQ(bytes("vlt.sys"), kSysA + kSysB + kSysC);
}

TEST_F(GuiWrite, ARefreshingObjectReadsTheSavedFilesAgain) {
  write("vlt.opt", kUser);
  write("vlt.sys", kSysA + kSysB + kSysC);
  source = std::make_unique<clientOptions>(CLBackup);
  source->optEnvVarInit();
  // The third argument is 1 here and 0 in the other tests. With it, the object's own options, and
  // not just the record, must show the new port after the save.
  common = std::make_unique<optionCommonClass>(1, source.get(), 1);
  data = common->getCommonGuiData(error);
  ASSERT_NE(data, nullptr);
  data->tcpPort.value = 1600;
  ASSERT_EQ(common->setCommonGuiData(data), 1);
  EXPECT_EQ(common->privateOptions()->tcpPort, 1600);
}

TEST_F(GuiWrite, AnotherOptionsObjectReceivesTheSavedRecord) {
  write("vlt.opt", kUser);
  write("vlt.sys", kSysA + kSysB + kSysC);
  source = std::make_unique<clientOptions>(CLBackup);
  source->optEnvVarInit();
  // The other object holds what the files hold, but for its port.
  optionCommonClass reader(1, source.get(), 0);
  clientOptions* otherP = reader.getClientOptions(error);
  ASSERT_NE(otherP, nullptr);
  clientOptions& other = *otherP;
  // Differs from the 1500 in the file, so a record showing 1777 can only have taken it from this
  // object.
  other.tcpPort = 1777;
  common = std::make_unique<optionCommonClass>(1, source.get(), 0);
  // Called before the record is requested, because the record is filled from the other object. The
  // save later updates that object as well as the file.
  common->setOtherOptions(&other);
  data = common->getCommonGuiData(error);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->tcpPort.value, 1777);  // the record shows the other object
  data->tcpPort.value = 1600;
  ASSERT_EQ(common->setCommonGuiData(data), 1);
  EXPECT_EQ(other.tcpPort, 1600);
  EXPECT_EQ(bytes("vlt.sys"),
            replaced(kSysA + kSysB + kSysC, "  tcpport 1500\n", "  TCPPORT 1600\n"));
  // Freed here because the reader is local and is gone, with its options, before TearDown runs.
  freeCommonGuiData(data);
  data = nullptr;
}

TEST_F(GuiWrite, ACrLfStanzaKeepsItsLineEnds) {
  const std::string user = replaced(kUser, "servern  b\n", "servern  a\n");
  ASSERT_TRUE(load(user));
  // Both files spell the name in lower case, so the record holds it folded to upper case.
  EXPECT_STREQ(data->currentServer, "A");
  data->tcpPort.value = 1600;
  // This stanza has no retention line, so one is inserted after SERVERNAME. It must end in CR-LF
  // like its neighbours, as must the port line edited in place.
  data->errorLog.retentionDays = 9;
  data->errorLog.retentionOn = 1;
  ASSERT_EQ(common->setCommonGuiData(data), 1);
  EXPECT_EQ(bytes("vlt.opt"), user);
  EXPECT_EQ(bytes("vlt.sys"),
            replaced(replaced(kSysA, "   TCPPORT 1500\r\n", "   TCPPORT 1600\r\n"),
                     "SERVERNAME a\r\n", "SERVERNAME a\r\nERRORLOGRETENTION 9 D\r\n") +
                kSysB + kSysC);
}

TEST_F(GuiWrite, TracingOnWritesItsLinesAndOffRemovesThem) {
  ASSERT_TRUE(load());
  copyBounded(data->traceFileName.text, sizeof data->traceFileName.text, "/tmp/gui.trace");
  copyBounded(data->traceFlags.text, sizeof data->traceFlags.text, "CONFIG");
  ASSERT_EQ(common->setCommonGuiData(data), 1);
  const std::string traced = kUser + "TRACEFILE \"/tmp/gui.trace\"\nTRACEFLAGS CONFIG\n";
  EXPECT_EQ(bytes("vlt.opt"), traced);
  ASSERT_EQ(common->setCommonGuiData(data), 1);
  EXPECT_EQ(bytes("vlt.opt"), traced);
  // Clearing the file name alone turns tracing off: both lines go, although the flags field still
  // holds CONFIG.
  data->traceFileName.text[0] = '\0';
  ASSERT_EQ(common->setCommonGuiData(data), 1);
  EXPECT_EQ(bytes("vlt.opt"), kUser);
  EXPECT_EQ(bytes("vlt.sys"), kSysA + kSysB + kSysC);
}

TEST_F(GuiWrite, AnEditedVirtualMountPointListIsWrittenOnlyWhenMarked) {
  ASSERT_TRUE(load());
  ASSERT_EQ(data->virtualMountPointMask & 0x60, guiopts::SOURCE_UPDATE_SYSTEM);
  listElementListDelete(data->virtualMountPoints);
  // Replacing the list is not enough to have it written. The first save returns 1 and ignores it;
  // only the changed flag set below makes the next save add the line.
  data->virtualMountPoints = newElement(usersMp.c_str());
  ASSERT_EQ(common->setCommonGuiData(data), 1);  // not marked as edited
  EXPECT_EQ(bytes("vlt.sys"), kSysA + kSysB + kSysC);
  data->virtualMountPointsChanged = 1;
  ASSERT_EQ(common->setCommonGuiData(data), 1);
  EXPECT_EQ(bytes("vlt.opt"), kUser);
  EXPECT_EQ(bytes("vlt.sys"), replaced(kSysA + kSysB + kSysC, "servername B\n",
                                       "servername B\nVIRTUALMOUNTPOINT " + usersMp + "\n"));
}

// Stands in for the function that writes the lines: it puts out one line and then reports failure
// with 0, as a full disk might.
int failHalfWay(FILE* file, osListElement_t*) {
  fputs("SERVERNAME half\n", file);
  return 0;
}

TEST_F(GuiWrite, AWriteFailingHalfWayLeavesTheOldFile) {
  ASSERT_TRUE(load());
  data->tcpPort.value = 1600;
  guiopts::setLineWriter(failHalfWay);
  EXPECT_EQ(common->setCommonGuiData(data), 0);
  guiopts::setLineWriter(nullptr);
  // The partial line must not show up in the system file, as it would if the save wrote straight
  // over the old contents.
  EXPECT_EQ(bytes("vlt.opt"), kUser);
  EXPECT_EQ(bytes("vlt.sys"), kSysA + kSysB + kSysC);
}

}  // namespace
