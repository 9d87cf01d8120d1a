// The option table: one row per option id, in ascending id order, ending with
// ZZZLASTENTRY (999). Each row states where the option may be given, for which
// programs and platforms, how its value is read and what its default is; the
// validator, the default passes, the displays and the option editors all read
// these rows and nothing else.
//
// Rows whose platform mask is kOptPlatformOther exist on other platforms only
// and are accepted here without effect; among them the four Windows
// system-state statements, the only statements not allowed in a DFSINCLEXCL
// file (0x0B).
//
// Row(id, field, value type, platform mask, client classes, where allowed,
//     validation kind, minimum, maximum, modifier, callback, prescan,
//     keyword list, default value[, default string])
#include <cstddef>

#include "common/options/client_options.h"
#include "common/options/incl_excl_callbacks.h"
#include "common/options/option_callbacks.h"
#include "common/options/option_fields.h"
#include "common/options/option_table.h"

namespace {

// A row's field: its descriptor, and the array size for character and byte
// arrays (0 for every other field).
struct FieldRef {
  // Comes from OPT_FIELD through the FLD and ARR macros, and is 0 in kNoField. Row copies it into
  // the third slot of the entry. It has to stay the first member, because both macros and kNoField
  // fill this struct by position; both members are uint32_t, so exchanging them would still
  // compile and would put array sizes where descriptors belong. Two rows may carry the same
  // descriptor: QUIET and VERBOSE both name verbose, and TFLAGS and TRACEFLAGS both name
  // traceFlags, so the two names lead to one field.
  uint32_t descriptor;
  // Measured from the member itself, so it follows a change of the array without an edit in the
  // table. The row's maximum is a separate number, and nothing in this table compares the two.
  // Before raising the maximum of a character option, make sure the array in clientOptionFields
  // holds that many characters and the closing null: the 64 characters allowed for SERVERNAME take
  // 65 bytes. Row copies this into the fifth slot of the entry, behind the value type, and not
  // next to the descriptor.
  uint32_t size;
};

// For numbers, booleans, lists and the fields of type kOptTypeString, such as those of DIRMC,
// GROUPS and USERS. It takes the bare member name, which could not be passed to a function:
// FLD(tcpPort) becomes a FieldRef holding OPT_FIELD(tcpPort) and 0, which Row takes by value. The
// macro does not look at the kind of member, so using it on a character array would compile and
// leave the row with size 0. Rows of type kOptTypeChars or kOptTypeBytes therefore use ARR.
#define FLD(name) \
  FieldRef { OPT_FIELD(name), 0 }
// For members that are real arrays: the kOptTypeChars rows and WEBPORTS, the one kOptTypeBytes
// row. The sizeof names the member through its class, which needs no object because the operand is
// not evaluated. The result is in bytes, not elements. On a pointer member it would give the size
// of the pointer and not of the text behind it, which is why this macro does not suit the
// kOptTypeString rows. The argument is used twice, but only as a name, so nothing is evaluated
// twice.
#define ARR(name) \
  FieldRef { OPT_FIELD(name), static_cast<uint32_t>(sizeof(clientOptionFields::name)) }
// Marks a row that has no single field to fill: the include and exclude statements, TESTFLAGS,
// SIZE, FILELEVELTYPE and the closing ZZZLASTENTRY. The value type in such a row, kOptTypeU8
// except for TESTFLAGS, describes no storage. These rows carry kOptModNoDefault, apart from SIZE
// and FILELEVELTYPE, which are kOptModPlain; a row with a real field does not carry that modifier
// anywhere in the table. A new statement row that is handled wholly by its callback follows the
// same pattern: kNoField together with kOptModNoDefault.
constexpr FieldRef kNoField{0, 0};

// Many neighbouring parameters are integers that convert silently, so a swapped minimum and
// maximum compiles. For TCPPORT the call reads: limits 1 and 32767, default 1500. The limits do
// not bound the default: TCPWINDOWSIZE has the maximum 1024 and the default 64512, and
// ERRORLOGRETENTION has 9999 and 10000, so a default must be given as the field is to hold it. In
// toggle rows the limits are no range at all: SUBDIR has 1 and 2, and "yes" stores the 1. Limits
// are unsigned 64-bit numbers, so 0xFFFFFFFF fits. Only JOURNALPIPE passes dfltString.
constexpr optionEntry Row(uint16_t id, FieldRef field, uint32_t type, uint32_t platform,
                          uint16_t classes, uint8_t where, uint32_t kind, uint64_t minimum,
                          uint64_t maximum, uint32_t modifier, optCallback_t callback,
                          uint32_t prescan, const keywordListEntry* list, uint64_t dflt,
                          const char* dfltString = nullptr) {
  // The braces fill the entry by position, so this order must follow the one optionEntry takes; a
  // member added there in the middle shifts the values behind it. The FieldRef is split here: its
  // descriptor goes third and its size fifth, with the value type between them. Two slots, the
  // second and the ninth, get 0 in every row, since Row has no parameter for them. Brace
  // initialization also refuses a narrowing conversion from a parameter, so widening a parameter
  // of Row beyond its member stops the build instead of cutting values off.
  return optionEntry{
      id,   0,       field.descriptor, type,     field.size, platform, classes, where, 0,
      kind, minimum, maximum,          modifier, callback,   prescan,  list,    dflt,  dfltString};
}

// Short name for the platform argument, the fourth of Row. It stands directly before the class
// mask, and the two are independent: RETRYPERIOD is kAll yet limited to the classes 0x305, while
// TCPPORT is kAll with kOptClassAll. Restricting an option to some programs is therefore done in
// the fifth argument, and this one stays as it is. Both arguments are plain integers, so the
// compiler does not notice when they are exchanged.
constexpr uint32_t kAll = kOptPlatformAll;
// Rows with this mask are still complete: they name a field, a kind, limits and a default, as
// SUBFILECACHESIZE does with 1 to 1073741824 and the default 1048576. Their fields must therefore
// exist in clientOptionFields, or FLD and ARR do not compile. The exceptions are the four system
// object, state and service statements, which use kNoField like the other statements. A field may
// be shared with a kAll row: DFSINCLEXCL names inclExcl, the same field as INCLEXCL, so removing
// the field of a row with this mask can break another option.
constexpr uint32_t kOther = kOptPlatformOther;

// Used by PASSWORDACCESS, whose default 0 is the last number of PROMPT. Each entry is a word
// followed by two numbers, the last of which is the value the word stands for. The entry with a
// null word has to stay at the end: the row passes only a pointer to the first entry, without a
// count, so nothing else marks where the list stops. New words go in front of it. The same holds
// for the other lists below.
constexpr keywordListEntry kPasswordAccessWords[] = {
    {"PROMPT", 1, 0}, {"GENERATE", 1, 1}, {nullptr, 0, 0}};

// Used by ENCRYPTKEY, whose default 1 is the number of SAVE. The list shares the words PROMPT and
// GENERATE with kPasswordAccessWords but must not be merged with it: GENERATE is 2 here and 1
// there, because SAVE takes the 1. Giving this row the other list would turn GENERATE into the
// number that means SAVE in encryptKey. Code that tests the field has to use the numbers of this
// list, and a change to a number here needs the row's default checked as well.
constexpr keywordListEntry kEncryptKeyWords[] = {
    {"PROMPT", 1, 0}, {"SAVE", 1, 1}, {"GENERATE", 1, 2}, {nullptr, 0, 0}};

// Used by ENCRYPTIONTYPE. The row's default is 1, the number of AES128, so the first word of the
// list is not the default: an option file without this option gets the second entry. The default
// is kept as a number in the row and not as a position in this list, so reordering the entries
// leaves it alone, while renumbering them changes which word it means. Exchanging the 0 and the 1
// here would quietly make DES56 the default.
constexpr keywordListEntry kEncryptionTypeWords[] = {
    {"DES56", 3, 0}, {"AES128", 3, 1}, {nullptr, 0, 0}};

// Used by AUDITLOGGING and reduced to three values: eleven words give 0, sixteen, from BASIC to
// SURE, give 1, and the last four, MAXIMUM, FULL, UBER and 11, give 4. No word gives 2 or 3, so
// code that reads auditLogging must not expect consecutive numbers. The field is a 32-bit number
// and not a boolean for the same reason. The default is 0, the number of OFF. Unlike the other
// lists with yes and no words, this one has no entry for a single "1", while "11" stands for the
// highest value.
constexpr keywordListEntry kAuditLoggingWords[] = {
    {"OFF", 3, 0},       {"NOPE", 4, 0},         {"FALSE", 1, 0}, {"NO", 1, 0},
    {"NOWAYMAN", 8, 0},  {"NON", 3, 0},          {"NEIN", 4, 0},  {"0", 1, 0},
    {"UNCOOL", 6, 0},    {"NEGATIVE", 8, 0},     {"BOGUS", 5, 0}, {"BASIC", 5, 1},
    {"YES", 3, 1},       {"YUP", 3, 1},          {"TRUE", 1, 1},  {"ON", 2, 1},
    {"YOUBETCHA", 9, 1}, {"OUI", 3, 1},          {"SI", 2, 1},    {"JA", 2, 1},
    {"COOL", 4, 1},      {"AFFIRMATIVE", 11, 1}, {"10-4", 4, 1},  {"WAY", 3, 1},
    {"EXCELLENT", 9, 1}, {"BODACIOUS", 9, 1},    {"SURE", 4, 1},  {"MAXIMUM", 3, 4},
    {"FULL", 4, 4},      {"UBER", 4, 4},         {"11", 2, 4},    {nullptr, 0, 0}};

// Used by SCHEDMODE. The numbers start at 1: POLLING is 1, which is also the row's default, and
// PROMPTED is 2. No word gives 0, so a schedMode of 0 cannot come from this list and means that
// neither the default nor a word was stored. A test such as "schedMode is not zero" therefore does
// not tell the two modes apart. Both words begin with P, and both carry a 2 in the middle, where
// the words of kPasswordAccessWords, with different first letters, carry a 1.
constexpr keywordListEntry kSchedModeWords[] = {
    {"POLLING", 2, 1}, {"PROMPTED", 2, 2}, {nullptr, 0, 0}};

// Used by MANAGEDSERVICES, whose default 2 is the number of WEBCLIENT. The numbers combine as
// bits: SCHEDULE is 1, WEBCLIENT is 2, and both together are 3, which is 1 or 2 joined; NONE is 0.
// A further service would need the number 4 and entries for its combinations, not the next free
// number 4 followed by 5 for another one on its own. The pair is one entry whose word contains a
// blank. This is the one keyword row with a callback other than optGeneralCallback: it names
// optCADModeCallback.
constexpr keywordListEntry kManagedServicesWords[] = {{"NONE", 4, 0},
                                                      {"SCHEDULE", 5, 1},
                                                      {"WEBCLIENT", 5, 2},
                                                      {"SCHEDULE WEBCLIENT", 19, 3},
                                                      {nullptr, 0, 0}};

// Used by REPLACE, whose default 1 is the number of PROMPT. The four real choices are 1 to 4:
// PROMPT, YES, NO and ALL; the other words are synonyms that give 2 for yes or 3 for no. The
// digits are words like the others, so the text "1" gives 2 and the text "0" gives 3, not their
// own values. No word gives 0. Because NO is 3, the field must not be tested as a truth value: a
// refusal is not zero. A new synonym must take 2 or 3, not the 1 or 0 used in kAutoFsRenameWords.
constexpr keywordListEntry kReplaceWords[] = {{"PROMPT", 1, 1},    {"YES", 1, 2},
                                              {"NO", 1, 3},        {"ALL", 1, 4},
                                              {"YUP", 3, 2},       {"TRUE", 1, 2},
                                              {"ON", 2, 2},        {"YOUBETCHA", 9, 2},
                                              {"OUI", 3, 2},       {"SI", 2, 2},
                                              {"JA", 2, 2},        {"1", 1, 2},
                                              {"COOL", 4, 2},      {"AFFIRMATIVE", 11, 2},
                                              {"10-4", 4, 2},      {"WAY", 3, 2},
                                              {"EXCELLENT", 9, 2}, {"BODACIOUS", 9, 2},
                                              {"SURE", 4, 2},      {"NOPE", 4, 3},
                                              {"FALSE", 1, 3},     {"OFF", 2, 3},
                                              {"NOWAYMAN", 8, 3},  {"NON", 3, 3},
                                              {"NEIN", 4, 3},      {"0", 1, 3},
                                              {"UNCOOL", 6, 3},    {"NEGATIVE", 8, 3},
                                              {"BOGUS", 5, 3},     {nullptr, 0, 0}};

// Used by CLIENTVIEW, whose default 0 is the number of STANDARD. The row is of kind
// kOptKindKeyword, so its minimum and maximum are both 0 and the possible values come from this
// list alone; a third view would be added as a new entry before the closing one, with no limit to
// raise in the row. The field is a 32-bit number, so more than two values fit.
constexpr keywordListEntry kClientViewWords[] = {
    {"STANDARD", 2, 0}, {"BRISKO", 2, 1}, {nullptr, 0, 0}};

// Used by OPTIONFORMAT. SHORT stands first but has the number 1, and the default 0 is the number
// of STANDARD, so position and number do not agree here. Do not renumber the entries by their
// order: that would make 0 mean SHORT and change the format of everyone who does not set the
// option. STANDARD is 0 in kClientViewWords too, but the lists belong to different fields, and the
// 1 means BRISKO there and SHORT here.
constexpr keywordListEntry kOptionFormatWords[] = {
    {"SHORT", 2, 1}, {"STANDARD", 2, 0}, {nullptr, 0, 0}};

// Used by SESSIONINITIATION. CLIENT is 1 and is the row's default; SERVERONLY is 2. As in
// kSchedModeWords no word gives 0, so code that reads sessionInitiation should compare with 1 or 2
// and not test for zero. If an entry with the number 0 were added, a field that was only cleared
// could no longer be told from one that was set by that word.
constexpr keywordListEntry kSessionInitiationWords[] = {
    {"CLIENT", 1, 1}, {"SERVERONLY", 7, 2}, {nullptr, 0, 0}};

// Used by METHOD. NONE is 0 and is also the row's default, so a method of 0 reads the same whether
// the option was left out or given as NONE. The other three words are numbered 1 to 3 in the order
// listed. INCREMENTAL and IMAGE begin with the same letter, and their middle numbers are 4 and 2,
// both above 1; a new word that begins like an existing one needs its middle number looked at
// together with that word's.
constexpr keywordListEntry kMethodWords[] = {
    {"NONE", 4, 0}, {"INCREMENTAL", 4, 1}, {"SELECTIVE", 3, 2}, {"IMAGE", 2, 3}, {nullptr, 0, 0}};

// Used by VMBACKUPTYPE, a row with the kOther mask, so choosing FULLVM on this platform is
// accepted but changes nothing. The list must still be complete and end with its null entry,
// because the row points to it like any other keyword row. FILE is 0 and is the default; FULLVM is
// 1. Both words begin with F and both have 2 in the middle.
constexpr keywordListEntry kVmBackupTypeWords[] = {
    {"FILE", 2, 0}, {"FULLVM", 2, 1}, {nullptr, 0, 0}};

// Shared by two rows, SNAPSHOTPROVIDERFS and SNAPSHOTPROVIDERIMAGE, each with its own field and
// the default 0, the number of NONE. NONE is the only entry, so both options have a single
// possible value. A provider added here becomes available to both options at once; one that suits
// only file systems or only images needs a separate list and a change of the list argument in that
// row.
constexpr keywordListEntry kSnapshotProviderWords[] = {{"NONE", 4, 0}, {nullptr, 0, 0}};

// Used by AUTOFSRENAME, with three outcomes: sixteen yes words give 1, eleven no words give 0, and
// PROMPT gives 2. The third value is why the field is a 32-bit number and not a kOptTypeBool
// toggle. The default is 0, the number of NO. A plain truth test on autoFsRename would treat
// PROMPT like YES, so code must compare with 1 and 2. The words are those of kReplaceWords without
// ALL, but the numbers differ: NO is 0 here and 3 there, so the two rows cannot share a list.
constexpr keywordListEntry kAutoFsRenameWords[] = {
    {"YES", 1, 1},       {"YUP", 3, 1},       {"TRUE", 1, 1},         {"ON", 2, 1},
    {"YOUBETCHA", 9, 1}, {"OUI", 3, 1},       {"SI", 2, 1},           {"JA", 2, 1},
    {"1", 1, 1},         {"COOL", 4, 1},      {"AFFIRMATIVE", 11, 1}, {"10-4", 4, 1},
    {"WAY", 3, 1},       {"EXCELLENT", 9, 1}, {"BODACIOUS", 9, 1},    {"SURE", 4, 1},
    {"NO", 1, 0},        {"NOPE", 4, 0},      {"FALSE", 1, 0},        {"OFF", 2, 0},
    {"NOWAYMAN", 8, 0},  {"NON", 3, 0},       {"NEIN", 4, 0},         {"0", 1, 0},
    {"UNCOOL", 6, 0},    {"NEGATIVE", 8, 0},  {"BOGUS", 5, 0},        {"PROMPT", 1, 2},
    {nullptr, 0, 0}};

// Used by MEMORYEFFICIENTBACKUP: yes words give 1, DISKCACHEMETHOD gives 2 and NO gives 0, the
// default. This row is the only one that is not of kind kOptKindKeyword and still has a list: it
// is a kOptKindToggle with the numbers 1 and 0, joined with this list and with optMemEffCallback,
// used nowhere else in the table. The list adds the third value that the two toggle numbers do not
// offer. Anyone who changes the row's kind, list or callback has to consider the three together,
// and the numbers for yes and no must stay equal to the toggle's 1 and 0.
constexpr keywordListEntry kMemEffWords[] = {
    {"NO", 1, 0},           {"YES", 1, 1},       {"DISKCACHEMETHOD", 1, 2},
    {"YUP", 3, 1},          {"TRUE", 1, 1},      {"ON", 2, 1},
    {"YOUBETCHA", 9, 1},    {"OUI", 3, 1},       {"SI", 2, 1},
    {"JA", 2, 1},           {"1", 1, 1},         {"COOL", 4, 1},
    {"AFFIRMATIVE", 11, 1}, {"10-4", 4, 1},      {"WAY", 3, 1},
    {"EXCELLENT", 9, 1},    {"BODACIOUS", 9, 1}, {"SURE", 4, 1},
    {nullptr, 0, 0}};

}  // namespace

// Several fields are fed by two rows: verbose by QUIET and VERBOSE, useLargeBuffers by
// LARGECOMMBUFFERS and USELARGEBUFFERS, nodeName by NODENAME and VIRTUALNODENAME, vmpOptList by
// FILESPACE and VIRTUALMOUNTPOINT. Keep the defaults of such a pair equal, as they are now, or the
// result depends on which row is applied last. QUIET and VERBOSE also mirror each other: their
// number pairs are 0, 4 and 4, 0, and both default to 4. A new option goes in at the place its id
// demands, and kOptionRowCount grows with it.
const optionEntry optionTable[] = {
    // AFSBACKUPMNTPNT
    Row(122, FLD(afsBackupMntPnt), kOptTypeBool, kOther, kOptClassAll, 0x05, kOptKindToggle, 1, 0,
        kOptModPlain, optGeneralCallback, 0, nullptr, 0),
    // AUTOMOUNT
    Row(124, FLD(autoMounts), kOptTypeList, kAll, kOptClassAll, 0xFF, kOptKindSpecial, 0, 0,
        kOptModPlain, optAutomountCallback, 0, nullptr, 0),
    // BACKUPREGISTRY
    Row(131, FLD(backupRegistry), kOptTypeBool, kOther, kOptClassAll, 0x05, kOptKindToggle, 1, 0,
        kOptModPlain, optGeneralCallback, 0, nullptr, 0),
    // CHANGINGRETRIES
    Row(141, FLD(changingRetries), kOptTypeS32, kAll, 0x305, 0x03, kOptKindRange, 0, 4,
        kOptModPlain, optGeneralCallback, 0, nullptr, 4),
    // CHECKTHRESHOLDS
    Row(142, FLD(checkThresholds), kOptTypeS32, kAll, kOptClassAll, 0xFF, kOptKindRange, 1, 9999,
        kOptModPlain, optGeneralCallback, 0, nullptr, 1),
    // COLLOCATEBYFILESPEC
    Row(143, FLD(collocateByFilespec), kOptTypeBool, kAll, kOptClassAll, 0xFF, kOptKindToggle, 1, 0,
        kOptModPlain, optGeneralCallback, 0, nullptr, 0),
    // COMMMETHOD
    Row(144, FLD(commMethod), kOptTypeS32, kAll, kOptClassAll, 0x03, kOptKindSpecial, 0, 0,
        kOptModPlain, optCommCallback, 0, nullptr, 1),
    // COMMRESTARTDURATION
    Row(145, FLD(commRestartDuration), kOptTypeS32, kAll, kOptClassAll, 0x03, kOptKindRange, 0,
        9999, kOptModPlain, optGeneralCallback, 0, nullptr, 0),
    // COMMRESTARTINTERVAL
    Row(146, FLD(commRestartInterval), kOptTypeS32, kAll, kOptClassAll, 0x03, kOptKindRange, 0,
        65535, kOptModPlain, optGeneralCallback, 0, nullptr, 0),
    // CLIENTVIEW
    Row(147, FLD(clientView), kOptTypeS32, kAll, kOptClassAll, 0x05, kOptKindKeyword, 0, 0,
        kOptModPlain, optGeneralCallback, 0, kClientViewWords, 0),
    // COMPRESSALWAYS
    Row(148, FLD(compressAlways), kOptTypeBool, kAll, kOptClassAll, 0x05, kOptKindToggle, 1, 0,
        kOptModPlain, optGeneralCallback, 0, nullptr, 0),
    // COMPRESSION
    Row(149, FLD(compression), kOptTypeBool, kAll, 0x365, 0x03, kOptKindToggle, 1, 0, kOptModPlain,
        optGeneralCallback, 0, nullptr, 0),
    // DATEFORMAT
    Row(161, FLD(dateFormat), kOptTypeS32, kAll, kOptClassAll, 0x05, kOptKindSpecial, 0, 5,
        kOptModPlain, optNLSCallback, 1, nullptr, 0),
    // DEFAULTSERVER
    Row(162, ARR(defaultServer), kOptTypeChars, kAll, kOptClassAll, 0xFF, kOptKindToken, 1, 64,
        kOptModPlain, optGeneralCallback, 0, nullptr, 0),
    // DFSBACKUPMNTPNT
    Row(163, FLD(dfsBackupMntPnt), kOptTypeBool, kOther, kOptClassAll, 0x05, kOptKindToggle, 1, 0,
        kOptModPlain, optGeneralCallback, 0, nullptr, 0),
    // DFSINCLEXCL
    Row(164, FLD(inclExcl), kOptTypeList, kOther, 0x365, 0x0B, kOptKindByType, 0, 0, kOptModPlain,
        mxInclExclCallBack, 0, nullptr, 0),
    // DIRMC
    Row(166, FLD(dirMC), kOptTypeString, kAll, kOptClassAll, 0x03, kOptKindSpecial, 0, 0,
        kOptModPlain, optMCCallback, 0, nullptr, 0),
    // DOMAIN
    Row(167, FLD(domainList), kOptTypeList, kAll, 0x305, 0x07, kOptKindSpecial, 0, 0, kOptModPlain,
        optDomainCallback, 0, nullptr, 0),
    // VLTTRACELISTEN
    Row(170, FLD(vltTraceListen), kOptTypeBool, kAll, kOptClassAll, 0xFF, kOptKindToggle, 1, 0,
        kOptModPlain, optGeneralCallback, 0, nullptr, 0),
    // EDITOR
    Row(181, FLD(editor), kOptTypeBool, kAll, kOptClassAll, 0x05, kOptKindToggle, 1, 0,
        kOptModPlain, optGeneralCallback, 0, nullptr, 0),
    // ERRORLOGNAME
    Row(183, ARR(errorLogName), kOptTypeChars, kAll, kOptClassAll, 0x03, kOptKindSpecial, 1, 1279,
        kOptModPlain, optErrorLogNameCallback, 1, nullptr, 0),
    // ERRORLOGRETENTION
    Row(184, FLD(errorLogRetention), kOptTypeU16, kAll, kOptClassAll, 0x03, kOptKindSpecial, 0,
        9999, kOptModPlain, optLogRetentionCallback, 1, nullptr, 10000),
    // ERRORPROG
    Row(185, ARR(errorProg), kOptTypeChars, kAll, kOptClassAll, 0x03, kOptKindTokenCase, 1, 1279,
        kOptModKeepCase, optGeneralCallback, 0, nullptr, 0),
    // EVENTLOGGING
    Row(186, FLD(eventLogging), kOptTypeBool, kAll, kOptClassAll, 0xFF, kOptKindToggle, 1, 0,
        kOptModPlain, optGeneralCallback, 0, nullptr, 0),
    // EXCLUDE
    Row(187, kNoField, kOptTypeU8, kAll, 0x365, 0x1B, kOptKindInclExcl, 0, 0, kOptModNoDefault,
        mxIECallBack, 0, nullptr, 0),
    // EXCLUDE.BACKUP
    Row(188, kNoField, kOptTypeU8, kAll, 0x365, 0x1B, kOptKindInclExcl, 0, 0, kOptModNoDefault,
        mxIECallBack, 0, nullptr, 0),
    // EXCLUDE.DIR
    Row(189, kNoField, kOptTypeU8, kAll, 0x365, 0x1B, kOptKindInclExcl, 0, 0, kOptModNoDefault,
        mxIECallBack, 0, nullptr, 0),
    // EXCLUDE.FILE
    Row(190, kNoField, kOptTypeU8, kAll, 0x365, 0x1B, kOptKindInclExcl, 0, 0, kOptModNoDefault,
        mxIECallBack, 0, nullptr, 0),
    // EXCLUDE.FILE.BACKUP
    Row(191, kNoField, kOptTypeU8, kAll, 0x365, 0x1B, kOptKindInclExcl, 0, 0, kOptModNoDefault,
        mxIECallBack, 0, nullptr, 0),
    // EXCLUDE.FILE.SPACEMGMT
    Row(192, kNoField, kOptTypeU8, kAll, 0x325, 0x1B, kOptKindInclExcl, 0, 0, kOptModNoDefault,
        mxIECallBack, 0, nullptr, 0),
    // EXCLUDE.FS
    Row(193, kNoField, kOptTypeU8, kAll, 0x365, 0x1B, kOptKindInclExcl, 0, 0, kOptModNoDefault,
        mxIECallBack, 0, nullptr, 0),
    // EXCLUDE.SPACEMGMT
    Row(194, kNoField, kOptTypeU8, kAll, 0x325, 0x1B, kOptKindInclExcl, 0, 0, kOptModNoDefault,
        mxIECallBack, 0, nullptr, 0),
    // ENABLE8DOT3NAMESUPPORT
    Row(197, FLD(enable8dot3NameSupport), kOptTypeBool, kOther, kOptClassAll, 0x01, kOptKindToggle,
        1, 0, kOptModPlain, optGeneralCallback, 0, nullptr, 0),
    // FILESPACE
    Row(201, FLD(vmpOptList), kOptTypeList, kAll, kOptClassAll, 0x03, kOptKindSpecial, 0, 0,
        kOptModPlain, optMountPointCallback, 0, nullptr, 0),
    // FOLLOWSYMBOLIC
    Row(203, FLD(followSymbolic), kOptTypeS32, kAll, kOptClassAll, 0xFF, kOptKindToggle, 1, 2,
        kOptModPlain, optGeneralCallback, 0, nullptr, 2),
    // ARCHSYMLINKASFILE
    Row(205, FLD(archSymLinkAsFile), kOptTypeS32, kAll, kOptClassAll, 0x05, kOptKindToggle, 1, 2,
        kOptModPlain, optGeneralCallback, 0, nullptr, 2),
    // AUDITLOGGING
    Row(208, FLD(auditLogging), kOptTypeS32, kAll, 0x305, 0x03, kOptKindKeyword, 0, 0, kOptModPlain,
        optGeneralCallback, 1, kAuditLoggingWords, 0),
    // AUDITLOGNAME
    Row(209, ARR(auditLogName), kOptTypeChars, kAll, 0x305, 0x03, kOptKindTokenCase, 1, 1280,
        kOptModPlain, optGeneralCallback, 1, nullptr, 0),
    // GROUPS
    Row(211, FLD(groups), kOptTypeString, kAll, kOptClassAll, 0x03, kOptKindSpecial, 0, 0,
        kOptModPlain, optUserGroupCallback, 0, nullptr, 0),
    // GUITREEVIEWAFTERBACKUP
    Row(213, FLD(guiTreeViewAfterBackup), kOptTypeBool, kAll, kOptClassAll, 0x05, kOptKindToggle, 1,
        0, kOptModPlain, optGeneralCallback, 0, nullptr, 0),
    // ICSSNAME
    Row(221, ARR(icssName), kOptTypeChars, kOther, kOptClassAll, 0x02, kOptKindToken, 1, 8,
        kOptModPlain, optGeneralCallback, 0, nullptr, 0),
    // INCLEXCL
    Row(222, FLD(inclExcl), kOptTypeList, kAll, 0x365, 0x03, kOptKindByType, 0, 0, kOptModPlain,
        mxInclExclCallBack, 0, nullptr, 0),
    // INCLUDE
    Row(223, kNoField, kOptTypeU8, kAll, 0x365, 0x1B, kOptKindInclExcl, 0, 0, kOptModNoDefault,
        mxIECallBack, 0, nullptr, 0),
    // INCLUDE.FILE
    Row(224, kNoField, kOptTypeU8, kAll, 0x365, 0x1B, kOptKindInclExcl, 0, 0, kOptModNoDefault,
        mxIECallBack, 0, nullptr, 0),
    // INCRTHRESHOLD
    Row(225, FLD(incrThreshold), kOptTypeS32, kAll, kOptClassAll, 0x03, kOptKindRange, 0,
        2000000000, kOptModPlain, optGeneralCallback, 0, nullptr, 0),
    // INCLUDE.FS
    Row(226, kNoField, kOptTypeU8, kAll, 0x365, 0x1B, kOptKindInclExcl, 0, 0, kOptModNoDefault,
        mxIECallBack, 0, nullptr, 0),
    // KERNELMESSAGES
    Row(231, FLD(kernelMessages), kOptTypeBool, kAll, kOptClassAll, 0xFF, kOptKindToggle, 1, 0,
        kOptModPlain, optGeneralCallback, 0, nullptr, 0),
    // LANGUAGE
    Row(242, ARR(language), kOptTypeChars, kAll, kOptClassAll, 0x05, kOptKindSpecial, 0, 1024,
        kOptModPlain, optLanguageCallback, 1, nullptr, 0),
    // LOGO
    Row(243, FLD(logo), kOptTypeBool, kAll, kOptClassAll, 0x05, kOptKindToggle, 1, 0, kOptModPlain,
        optGeneralCallback, 0, nullptr, 0),
    // LARGECOMMBUFFERS
    Row(244, FLD(useLargeBuffers), kOptTypeBool, kAll, kOptClassAll, 0x03, kOptKindToggle, 1, 0,
        kOptModPlain, optGeneralCallback, 0, nullptr, 0),
    // DISKBUFFSIZE
    Row(245, FLD(diskBuffSize), kOptTypeU32, kAll, kOptClassAll, 0x03, kOptKindRange, 16, 1023,
        kOptModPlain, optGeneralCallback, 0, nullptr, 0),
    // MAKESPARSEFILE: on unless the user turns it off, so that a file backed
    // up with holes is restored with them.
    Row(253, FLD(makeSparseFile), kOptTypeBool, kAll, kOptClassAll, 0x05, kOptKindToggle, 1, 0,
        kOptModPlain, optGeneralCallback, 0, nullptr, 1),
    // MAXCMDRETRIES
    Row(256, FLD(maxCmdRetries), kOptTypeS16, kAll, 0x305, 0x03, kOptKindRange, 0, 9999,
        kOptModPlain, optGeneralCallback, 0, nullptr, 2),
    // MAXRECALLDAEMONS
    Row(257, FLD(maxRecallDaemons), kOptTypeS32, kAll, kOptClassAll, 0xFF, kOptKindRange, 2, 99,
        kOptModPlain, optGeneralCallback, 0, nullptr, 2),
    // MAXRECONCILEPROC
    Row(258, FLD(maxReconcileProc), kOptTypeS32, kAll, kOptClassAll, 0xFF, kOptKindRange, 1, 99,
        kOptModPlain, optGeneralCallback, 0, nullptr, 1),
    // MAXTHRESHOLDPROC
    Row(259, FLD(maxThresholdProc), kOptTypeS32, kAll, kOptClassAll, 0xFF, kOptKindRange, 1, 99,
        kOptModPlain, optGeneralCallback, 0, nullptr, 1),
    // MIGFILEEXPIRATION
    Row(260, FLD(migFileExpiration), kOptTypeS32, kAll, kOptClassAll, 0xFF, kOptKindRange, 0, 9999,
        kOptModPlain, optGeneralCallback, 0, nullptr, 0),
    // MIGRATESERVER
    Row(261, ARR(migrateServer), kOptTypeChars, kAll, kOptClassAll, 0xFF, kOptKindToken, 1, 64,
        kOptModPlain, optGeneralCallback, 0, nullptr, 0),
    // MINRECALLDAEMONS
    Row(262, FLD(minRecallDaemons), kOptTypeS32, kAll, kOptClassAll, 0xFF, kOptKindRange, 1, 99,
        kOptModPlain, optGeneralCallback, 0, nullptr, 1),
    // MEMORYEFFICIENTBACKUP
    Row(264, FLD(memoryEfficientBackup), kOptTypeS32, kAll, kOptClassAll, 0x05, kOptKindToggle, 1,
        0, kOptModPlain, optMemEffCallback, 0, kMemEffWords, 0),
    // DISKCACHELOCATION
    Row(265, ARR(diskCacheLocation), kOptTypeChars, kAll, kOptClassAll, 0x03, kOptKindName, 1, 1279,
        kOptModPath, optGeneralCallback, 0, nullptr, 0),
    // NAMEDPIPENAME
    Row(271, ARR(namedPipeName), kOptTypeChars, kAll, kOptClassAll, 0x03, kOptKindTokenCase, 1, 255,
        kOptModKeepCase, optGeneralCallback, 0, nullptr, 0),
    // NODENAME
    Row(276, ARR(nodeName), kOptTypeChars, kAll, 0x3E5, 0x03, kOptKindSpecial, 0, 64, kOptModPlain,
        optMachineNameCallback, 0, nullptr, 0),
    // NUMBERFORMAT
    Row(277, FLD(numberFormat), kOptTypeS32, kAll, kOptClassAll, 0x05, kOptKindSpecial, 1, 6,
        kOptModPlain, optNLSCallback, 1, nullptr, 0),
    // NWPWFILE
    Row(278, FLD(nwPwFile), kOptTypeBool, kOther, kOptClassAll, 0x04, kOptKindToggle, 1, 0,
        kOptModPlain, optGeneralCallback, 0, nullptr, 0),
    // NWUSER
    Row(279, ARR(nwUser), kOptTypeChars, kOther, kOptClassAll, 0x04, kOptKindSpecial, 0, 0,
        kOptModPlain, optNWUserCallback, 0, nullptr, 0),
    // NWEXITNLMPROMPT
    Row(280, FLD(nwExitNlmPrompt), kOptTypeBool, kOther, kOptClassAll, 0x04, kOptKindSpecial, 1, 0,
        kOptModPlain, optNWWaitCallback, 0, nullptr, 0),
    // NWIGNORECOMPRESSBIT
    Row(281, FLD(nwIgnoreCompressBit), kOptTypeBool, kOther, kOptClassAll, 0x04, kOptKindToggle, 1,
        0, kOptModPlain, optGeneralCallback, 0, nullptr, 0),
    // NFSTIMEOUT
    Row(282, FLD(nfsTimeout), kOptTypeU32, kAll, kOptClassAll, 0xFF, kOptKindRange, 0, 0xFFFFFFFF,
        kOptModPlain, optGeneralCallback, 0, nullptr, 0),
    // OPTIONFORMAT
    Row(291, FLD(optionFormat), kOptTypeS32, kAll, kOptClassAll, 0x05, kOptKindKeyword, 0, 0,
        kOptModPlain, optGeneralCallback, 0, kOptionFormatWords, 0),
    // OPTFILE
    Row(292, ARR(optFile), kOptTypeChars, kAll, kOptClassAll, 0x03, kOptKindTokenCase, 0, 1279,
        kOptModPlain, optGeneralCallback, 1, nullptr, 0),
    // PASSWORD
    Row(302, ARR(password), kOptTypeChars, kAll, 0xFFFD, 0xFF, kOptKindToken, 0, 64, kOptModPlain,
        optGeneralCallback, 0, nullptr, 0),
    // PASSWORDACCESS
    Row(303, FLD(passwordAccess), kOptTypeS32, kAll, 0x345, 0x03, kOptKindKeyword, 0, 0,
        kOptModPlain, optGeneralCallback, 0, kPasswordAccessWords, 0),
    // PASSWORDDIR
    Row(304, ARR(passwordDir), kOptTypeChars, kAll, kOptClassAll, 0x03, kOptKindTokenCase, 1, 1023,
        kOptModKeepCase, optGeneralCallback, 0, nullptr, 0),
    // POSTNSCHEDULECMD
    Row(306, ARR(postNSchedCmd), kOptTypeChars, kAll, kOptClassAll, 0x03, kOptKindSpecial, 0, 1279,
        kOptModKeepCase, optSchedCallback, 0, nullptr, 0),
    // POSTSCHEDULECMD
    Row(307, ARR(postSchedCmd), kOptTypeChars, kAll, kOptClassAll, 0x03, kOptKindSpecial, 0, 1279,
        kOptModKeepCase, optSchedCallback, 0, nullptr, 0),
    // PRENSCHEDULECMD
    Row(308, ARR(preNSchedCmd), kOptTypeChars, kAll, kOptClassAll, 0x03, kOptKindSpecial, 0, 1279,
        kOptModKeepCase, optSchedCallback, 0, nullptr, 0),
    // PRESCHEDULECMD
    Row(309, ARR(preSchedCmd), kOptTypeChars, kAll, kOptClassAll, 0x03, kOptKindSpecial, 0, 1279,
        kOptModKeepCase, optSchedCallback, 0, nullptr, 0),
    // PROCESSORUTILIZATION
    Row(310, FLD(processorUtilization), kOptTypeS32, kAll, kOptClassAll, 0xFF, kOptKindRange, 0,
        100, kOptModPlain, optGeneralCallback, 0, nullptr, 0),
    // RESOURCEUTILIZATION
    Row(313, FLD(resourceUtilization), kOptTypeS32, kAll, 0x305, 0x03, kOptKindRange, 1, 100,
        kOptModPlain, optGeneralCallback, 0, nullptr, 2),
    // SKIPMIGRATED
    Row(314, FLD(skipMigrated), kOptTypeBool, kAll, kOptClassAll, 0x05, kOptKindToggle, 1, 0,
        kOptModPlain, optGeneralCallback, 0, nullptr, 0),
    // HSMEVENTDESTROY
    Row(315, FLD(hsmEventDestroy), kOptTypeBool, kOther, kOptClassAll, 0x02, kOptKindToggle, 1, 0,
        kOptModPlain, optGeneralCallback, 0, nullptr, 0),
    // HSMEXTOBJIDATTR
    Row(316, FLD(hsmExtObjIdAttr), kOptTypeBool, kOther, kOptClassAll, 0xFF, kOptKindToggle, 1, 0,
        kOptModPlain, optGeneralCallback, 0, nullptr, 0),
    // HSMGROUPEDMIGRATE
    Row(317, FLD(hsmGroupedMigrate), kOptTypeBool, kOther, kOptClassAll, 0x06, kOptKindToggle, 1, 0,
        kOptModPlain, optGeneralCallback, 0, nullptr, 0),
    // HSMIMMUTABLEFILES
    Row(318, FLD(hsmImmutableFiles), kOptTypeBool, kOther, kOptClassAll, 0x06, kOptKindToggle, 1, 0,
        kOptModPlain, optGeneralCallback, 0, nullptr, 0),
    // ENABLESPMRETENTIONPROTECTION
    Row(319, FLD(enableSpmRetentionProtection), kOptTypeBool, kAll, kOptClassAll, 0xFF,
        kOptKindToggle, 1, 0, kOptModPlain, optGeneralCallback, 0, nullptr, 0),
    // HSMDISABLEAUTOMIGDAEMONS
    Row(320, FLD(hsmDisableAutomigDaemons), kOptTypeBool, kOther, kOptClassAll, 0x02,
        kOptKindToggle, 1, 0, kOptModPlain, optGeneralCallback, 0, nullptr, 0),
    // QUERYSCHEDPERIOD
    Row(321, FLD(querySchedPeriod), kOptTypeS16, kAll, 0x305, 0x03, kOptKindRange, 1, 9999,
        kOptModPlain, optGeneralCallback, 0, nullptr, 12),
    // QUIET
    Row(322, FLD(verbose), kOptTypeS32, kAll, 0x325, 0x05, kOptKindToggleOpt, 0, 4, kOptModPlain,
        optGeneralCallback, 0, nullptr, 4),
    // RECONCILEINTERVAL
    Row(331, FLD(reconcileInterval), kOptTypeS32, kAll, kOptClassAll, 0xFF, kOptKindRange, 0, 9999,
        kOptModPlain, optGeneralCallback, 0, nullptr, 0),
    // REPLACE
    Row(334, FLD(replace), kOptTypeS32, kAll, 0x305, 0x05, kOptKindKeyword, 0, 0, kOptModPlain,
        optGeneralCallback, 0, kReplaceWords, 1),
    // RESTOREMIGSTATE
    Row(335, FLD(restoreMigState), kOptTypeBool, kAll, kOptClassAll, 0x05, kOptKindToggle, 1, 0,
        kOptModPlain, optGeneralCallback, 0, nullptr, 0),
    // RETRYPERIOD
    Row(336, FLD(retryPeriod), kOptTypeS16, kAll, 0x305, 0x03, kOptKindRange, 1, 9999, kOptModPlain,
        optGeneralCallback, 0, nullptr, 20),
    // RUNASSERVICE
    Row(337, FLD(runAsService), kOptTypeBool, kAll, kOptClassAll, 0x05, kOptKindToggle, 1, 0,
        kOptModPlain, optGeneralCallback, 0, nullptr, 0),
    // SCHEDLOGNAME
    Row(342, ARR(schedLogName), kOptTypeChars, kAll, 0x305, 0x03, kOptKindTokenCase, 1, 1279,
        kOptModPlain, optGeneralCallback, 1, nullptr, 0),
    // SCHEDLOGRETENTION
    Row(343, FLD(schedLogRetention), kOptTypeU16, kAll, kOptClassAll, 0x03, kOptKindSpecial, 0,
        9999, kOptModPlain, optLogRetentionCallback, 1, nullptr, 10000),
    // SCHEDMODE
    Row(344, FLD(schedMode), kOptTypeS32, kAll, 0x3C5, 0x03, kOptKindKeyword, 0, 0, kOptModPlain,
        optGeneralCallback, 0, kSchedModeWords, 1),
    // SCROLLLINES
    Row(346, FLD(scrollLines), kOptTypeS32, kAll, kOptClassAll, 0x05, kOptKindRange, 1, 80,
        kOptModPlain, optGeneralCallback, 0, nullptr, 1),
    // SCROLLPROMPT
    Row(347, FLD(scrollPrompt), kOptTypeBool, kAll, kOptClassAll, 0x05, kOptKindToggle, 1, 0,
        kOptModPlain, optGeneralCallback, 0, nullptr, 0),
    // SERVERNAME
    Row(348, ARR(serverName), kOptTypeChars, kAll, kOptClassAll, 0x06, kOptKindToken, 1, 64,
        kOptModPlain, optGeneralCallback, 1, nullptr, 0),
    // SHMPORT
    Row(349, FLD(shmPort), kOptTypeS32, kAll, kOptClassAll, 0x03, kOptKindRange, 1000, 32767,
        kOptModPlain, optGeneralCallback, 0, nullptr, 1510),
    // SHMQUEUENAME
    Row(350, ARR(shmQueueName), kOptTypeChars, kAll, kOptClassAll, 0x03, kOptKindTokenCase, 1, 31,
        kOptModKeepCase, optGeneralCallback, 0, nullptr, 0),
    // SESSIONINITIATION
    Row(351, FLD(sessionInitiation), kOptTypeS32, kAll, kOptClassAll, 0x03, kOptKindKeyword, 0, 0,
        kOptModPlain, optGeneralCallback, 0, kSessionInitiationWords, 1),
    // SUBDIR
    Row(356, FLD(subdir), kOptTypeS32, kAll, 0x321, 0x05, kOptKindToggle, 1, 2, kOptModPlain,
        optGeneralCallback, 0, nullptr, 2),
    // TAPEPROMPT
    Row(361, FLD(tapePrompt), kOptTypeBool, kAll, kOptClassAll, 0x05, kOptKindToggle, 1, 0,
        kOptModPlain, optGeneralCallback, 0, nullptr, 0),
    // TCPBUFFSIZE
    Row(362, FLD(tcpBuffSize), kOptTypeU32, kAll, kOptClassAll, 0x03, kOptKindSpecial, 1, 512,
        kOptModPlain, optCommCallback, 0, nullptr, 32768),
    // TCPCLIENTADDRESS
    Row(363, ARR(tcpClientAddress), kOptTypeChars, kAll, kOptClassAll, 0x03, kOptKindToken, 1, 64,
        kOptModPlain, optGeneralCallback, 0, nullptr, 0),
    // TCPCLIENTPORT
    Row(364, FLD(tcpClientPort), kOptTypeS32, kAll, kOptClassAll, 0x03, kOptKindRange, 1000, 32767,
        kOptModPlain, optGeneralCallback, 0, nullptr, 1501),
    // TCPDEBUG
    Row(365, FLD(tcpDebug), kOptTypeBool, kAll, kOptClassAll, 0x03, kOptKindToggle, 1, 0,
        kOptModPlain, optGeneralCallback, 0, nullptr, 0),
    // TCPNODELAY
    Row(366, FLD(tcpNoDelay), kOptTypeBool, kAll, kOptClassAll, 0x03, kOptKindToggle, 1, 0,
        kOptModPlain, optGeneralCallback, 0, nullptr, 1),
    // TCPPORT
    Row(367, FLD(tcpPort), kOptTypeS32, kAll, kOptClassAll, 0x03, kOptKindRange, 1, 32767,
        kOptModPlain, optGeneralCallback, 0, nullptr, 1500),
    // TCPSERVERADDRESS
    Row(368, ARR(tcpServerAddress), kOptTypeChars, kAll, kOptClassAll, 0x03, kOptKindToken, 1, 64,
        kOptModPlain, optGeneralCallback, 0, nullptr, 0),
    // TCPWINDOWSIZE
    Row(369, FLD(tcpWindowSize), kOptTypeS32, kAll, kOptClassAll, 0x03, kOptKindSpecial, 0, 1024,
        kOptModPlain, optCommCallback, 0, nullptr, 64512),
    // TESTFLAGS
    Row(370, kNoField, kOptTypeS32, kAll, kOptClassAll, 0xFF, kOptKindSpecial, 0, 0,
        kOptModNoDefault, optFlagCallback, 1, nullptr, 0),
    // TFLAGS
    Row(371, ARR(traceFlags), kOptTypeChars, kAll, kOptClassAll, 0xFF, kOptKindSpecial, 0, 0,
        kOptModPlain, optFlagCallback, 1, nullptr, 0),
    // TIMEFORMAT
    Row(372, FLD(timeFormat), kOptTypeS32, kAll, kOptClassAll, 0x05, kOptKindSpecial, 0, 4,
        kOptModPlain, optNLSCallback, 1, nullptr, 0),
    // TCPADMINPORT
    Row(373, FLD(tcpAdminPort), kOptTypeS32, kAll, kOptClassAll, 0x03, kOptKindRange, 1, 32767,
        kOptModPlain, optGeneralCallback, 0, nullptr, 0),
    // TRACEFILE
    Row(374, ARR(traceFile), kOptTypeChars, kAll, kOptClassAll, 0x05, kOptKindSpecial, 0, 0,
        kOptModPlain, optFlagCallback, 1, nullptr, 0),
    // TRACEFLAGS
    Row(375, ARR(traceFlags), kOptTypeChars, kAll, kOptClassAll, 0xFF, kOptKindSpecial, 0, 0,
        kOptModPlain, optFlagCallback, 1, nullptr, 0),
    // TRACEMAX
    Row(376, FLD(traceMax), kOptTypeU32, kAll, kOptClassAll, 0x05, kOptKindRange, 0, 0xFFFFFFFF,
        kOptModPlain, optGeneralCallback, 1, nullptr, 0),
    // TXNBYTELIMIT
    Row(377, FLD(txnByteLimit), kOptTypeU32, kAll, kOptClassAll, 0x03, kOptKindRange, 300, 2097152,
        kOptModKilo, optGeneralCallback, 0, nullptr, 26214400),
    // TCPRECVDELAY
    Row(378, FLD(tcpRecvDelay), kOptTypeS32, kOther, kOptClassAll, 0x05, kOptKindRange, 0, 9999,
        kOptModPlain, optGeneralCallback, 0, nullptr, 0),
    // TCPSENDDELAY
    Row(379, FLD(tcpSendDelay), kOptTypeS32, kOther, kOptClassAll, 0x05, kOptKindRange, 0, 9999,
        kOptModPlain, optGeneralCallback, 0, nullptr, 0),
    // TRACESEGSIZE
    Row(380, FLD(traceSegSize), kOptTypeU32, kAll, kOptClassAll, 0x05, kOptKindRange, 0, 1000,
        kOptModPlain, optGeneralCallback, 1, nullptr, 0),
    // USELARGEBUFFERS
    Row(381, FLD(useLargeBuffers), kOptTypeBool, kAll, kOptClassAll, 0x03, kOptKindToggle, 1, 0,
        kOptModPlain, optGeneralCallback, 0, nullptr, 0),
    // USERS
    Row(382, FLD(users), kOptTypeString, kAll, kOptClassAll, 0x03, kOptKindSpecial, 0, 0,
        kOptModPlain, optUserGroupCallback, 0, nullptr, 0),
    // USEUNCNAMES
    Row(383, FLD(useUncNames), kOptTypeBool, kOther, kOptClassAll, 0x01, kOptKindToggle, 1, 0,
        kOptModPlain, optGeneralCallback, 0, nullptr, 0),
    // VERBOSE
    Row(391, FLD(verbose), kOptTypeS32, kAll, 0x325, 0x05, kOptKindToggleOpt, 4, 0, kOptModPlain,
        optGeneralCallback, 0, nullptr, 4),
    // VIRTUALMOUNTPOINT
    Row(393, FLD(vmpOptList), kOptTypeList, kAll, kOptClassAll, 0x03, kOptKindSpecial, 0, 0,
        kOptModPlain, optMountPointCallback, 0, nullptr, 0),
    // VIRTUALNODENAME
    Row(395, ARR(nodeName), kOptTypeChars, kAll, kOptClassAll, 0x07, kOptKindSpecial, 0, 64,
        kOptModPlain, optVirtualNodeNameCallback, 0, nullptr, 0),
    // ARCHMC
    Row(402, FLD(archMC), kOptTypeString, kAll, kOptClassAll, 0x20, kOptKindByType, 0, 0,
        kOptModPlain, optGeneralCallback, 0, nullptr, 0),
    // USEUNICODEFILENAMES
    Row(428, FLD(useUnicodeFileNames), kOptTypeBool, kOther, kOptClassAll, 0x04, kOptKindToggle, 1,
        0, kOptModPlain, optGeneralCallback, 0, nullptr, 0),
    // SKIPNTPERMISSIONS
    Row(430, FLD(skipNTPermissions), kOptTypeBool, kOther, kOptClassAll, 0x05, kOptKindToggle, 1, 0,
        kOptModPlain, optGeneralCallback, 0, nullptr, 0),
    // SKIPNTSECURITYCRC
    Row(431, FLD(skipNTSecurityCrc), kOptTypeBool, kOther, kOptClassAll, 0x05, kOptKindToggle, 1, 0,
        kOptModPlain, optGeneralCallback, 0, nullptr, 0),
    // MINMIGFILESIZE
    Row(432, FLD(minMigFileSize), kOptTypeS32, kAll, kOptClassAll, 0xFF, kOptKindRange, 0,
        2147483647, kOptModPlain, optGeneralCallback, 0, nullptr, 0),
    // OVERLAPRECALL
    Row(433, FLD(overlapRecall), kOptTypeBool, kAll, kOptClassAll, 0xFF, kOptKindToggle, 1, 0,
        kOptModPlain, optGeneralCallback, 0, nullptr, 0),
    // HTTPPORT
    Row(434, FLD(httpPort), kOptTypeS32, kAll, 0x384, 0x03, kOptKindRange, 1000, 32767,
        kOptModPlain, optGeneralCallback, 0, nullptr, 1581),
    // REVOKEREMOTEACCESS
    Row(436, FLD(revokeRemoteAccess), kOptTypeU16, kAll, kOptClassAll, 0x03, kOptKindSpecial, 0, 0,
        kOptModPlain, optRevokeAccessCallback, 0, nullptr, 65535),
    // FASTQUERYBACKUP
    Row(437, FLD(fastQueryBackup), kOptTypeS32, kAll, kOptClassAll, 0x00, kOptKindToggle, 1, 2,
        kOptModPlain, optGeneralCallback, 0, nullptr, 2),
    // ALLOWWILDCARDCH
    Row(438, FLD(allowWildcardCh), kOptTypeS32, kAll, kOptClassAll, 0x00, kOptKindToggle, 1, 2,
        kOptModPlain, optGeneralCallback, 0, nullptr, 2),
    // ACTIVATEKEY
    Row(439, FLD(activateKey), kOptTypeBool, kOther, kOptClassAll, 0x20, kOptKindToggle, 1, 0,
        kOptModPlain, optGeneralCallback, 0, nullptr, 0),
    // E2AOBJNAME
    Row(440, FLD(e2aObjName), kOptTypeS32, kAll, kOptClassAll, 0x00, kOptKindToggle, 1, 2,
        kOptModPlain, optGeneralCallback, 0, nullptr, 2),
    // CLUSTERNODE
    Row(441, FLD(clusterNode), kOptTypeBool, kOther, kOptClassAll, 0x03, kOptKindToggle, 1, 0,
        kOptModPlain, optGeneralCallback, 1, nullptr, 0),
    // INCLUDE.SIZE
    Row(455, kNoField, kOptTypeU8, kAll, 0x325, 0x1B, kOptKindInclExcl, 0, 0, kOptModNoDefault,
        mxIECallBack, 0, nullptr, 0),
    // SIZE
    Row(456, kNoField, kOptTypeU8, kAll, kOptClassAll, 0x00, kOptKindInclExcl, 0, 0, kOptModPlain,
        optGeneralCallback, 0, nullptr, 0),
    // INCLUDE.ARCHIVE
    Row(460, kNoField, kOptTypeU8, kAll, 0x365, 0x1B, kOptKindInclExcl, 0, 0, kOptModNoDefault,
        mxIECallBack, 0, nullptr, 0),
    // INCLUDE.BACKUP
    Row(461, kNoField, kOptTypeU8, kAll, 0x365, 0x1B, kOptKindInclExcl, 0, 0, kOptModNoDefault,
        mxIECallBack, 0, nullptr, 0),
    // INCLUDE.IMAGE
    Row(462, kNoField, kOptTypeU8, kAll, 0x325, 0x1B, kOptKindInclExcl, 0, 0, kOptModNoDefault,
        mxIECallBack, 0, nullptr, 0),
    // EXCLUDE.ARCHIVE
    Row(463, kNoField, kOptTypeU8, kAll, 0x365, 0x1B, kOptKindInclExcl, 0, 0, kOptModNoDefault,
        mxIECallBack, 0, nullptr, 0),
    // EXCLUDE.IMAGE
    Row(464, kNoField, kOptTypeU8, kAll, 0x325, 0x1B, kOptKindInclExcl, 0, 0, kOptModNoDefault,
        mxIECallBack, 0, nullptr, 0),
    // DOMAIN.IMAGE
    Row(465, FLD(domainImageList), kOptTypeList, kAll, 0x305, 0x07, kOptKindSpecial, 0, 0,
        kOptModPlain, optImgDomainCallback, 0, nullptr, 0),
    // ENCRYPTKEY
    Row(466, FLD(encryptKey), kOptTypeS32, kAll, 0x345, 0x03, kOptKindKeyword, 0, 0, kOptModPlain,
        optGeneralCallback, 0, kEncryptKeyWords, 1),
    // ENCRYPTIONTYPE
    Row(467, FLD(encryptionType), kOptTypeS32, kAll, 0x345, 0x03, kOptKindKeyword, 0, 0,
        kOptModPlain, optGeneralCallback, 0, kEncryptionTypeWords, 1),
    // INCLUDE.ENCRYPTION
    Row(469, kNoField, kOptTypeU8, kAll, 0x365, 0x1B, kOptKindInclExcl, 0, 0, kOptModNoDefault,
        mxIECallBack, 0, nullptr, 0),
    // EXCLUDE.ENCRYPTION
    Row(470, kNoField, kOptTypeU8, kAll, 0x365, 0x1B, kOptKindInclExcl, 0, 0, kOptModNoDefault,
        mxIECallBack, 0, nullptr, 0),
    // ENABLECLIENTENCRYPTKEY
    Row(471, FLD(enableClientEncryptKey), kOptTypeBool, kAll, kOptClassAll, 0x03, kOptKindToggle, 1,
        0, kOptModPlain, optGeneralCallback, 0, nullptr, 0),
    // MIGRATEENCRYPTKEY
    Row(472, FLD(migrateEncryptKey), kOptTypeBool, kAll, kOptClassAll, 0x03, kOptKindToggle, 1, 0,
        kOptModPlain, optGeneralCallback, 0, nullptr, 0),
    // SUBFILEBACKUP
    Row(477, FLD(subfileBackup), kOptTypeBool, kOther, kOptClassAll, 0x03, kOptKindToggle, 1, 0,
        kOptModPlain, optGeneralCallback, 0, nullptr, 0),
    // SUBFILECACHEPATH
    Row(478, ARR(subfileCachePath), kOptTypeChars, kOther, kOptClassAll, 0x03, kOptKindName, 1,
        1024, kOptModPath, optGeneralCallback, 0, nullptr, 0),
    // SUBFILECACHESIZE
    Row(479, FLD(subfileCacheSize), kOptTypeU32, kOther, kOptClassAll, 0x03, kOptKindRange, 1,
        1073741824, kOptModMega, optGeneralCallback, 0, nullptr, 1048576),
    // AUTOFSRENAME
    Row(481, FLD(autoFsRename), kOptTypeS32, kAll, kOptClassAll, 0x03, kOptKindKeyword, 0, 0,
        kOptModPlain, optGeneralCallback, 0, kAutoFsRenameWords, 0),
    // FAILOVERDISABLED
    Row(483, FLD(failoverDisabled), kOptTypeBool, kAll, kOptClassAll, 0xFF, kOptKindToggle, 1, 0,
        kOptModPlain, optGeneralCallback, 0, nullptr, 0),
    // STREAMSEQ
    Row(484, FLD(streamSeq), kOptTypeS32, kAll, kOptClassAll, 0xFF, kOptKindRange, 0, 9999,
        kOptModPlain, optGeneralCallback, 0, nullptr, 0),
    // CHECKFORORPHANS
    Row(485, FLD(checkForOrphans), kOptTypeBool, kAll, kOptClassAll, 0xFF, kOptKindToggle, 1, 0,
        kOptModPlain, optGeneralCallback, 0, nullptr, 0),
    // MAXMIGRATORS
    Row(486, FLD(maxMigrators), kOptTypeS32, kAll, kOptClassAll, 0xFF, kOptKindRange, 0, 9999,
        kOptModPlain, optGeneralCallback, 0, nullptr, 0),
    // CANDIDATESINTERVAL
    Row(487, FLD(candidatesInterval), kOptTypeS32, kAll, kOptClassAll, 0xFF, kOptKindRange, 0, 9999,
        kOptModPlain, optGeneralCallback, 0, nullptr, 0),
    // MAXCANDPROCS
    Row(488, FLD(maxCandProcs), kOptTypeS32, kAll, kOptClassAll, 0xFF, kOptKindRange, 0, 9999,
        kOptModPlain, optGeneralCallback, 0, nullptr, 0),
    // SCHEDCMDDISABLED
    Row(490, FLD(schedCmdDisabled), kOptTypeBool, kAll, kOptClassAll, 0x03, kOptKindToggle, 1, 0,
        kOptModPlain, optGeneralCallback, 0, nullptr, 0),
    // WEBPORTS
    Row(493, ARR(webPorts), kOptTypeBytes, kAll, kOptClassAll, 0x03, kOptKindSpecial, 1000, 32767,
        kOptModPlain, optWebPortCallback, 0, nullptr, 0),
    // MANAGEDSERVICES
    Row(494, FLD(managedServices), kOptTypeU16, kAll, 0x385, 0x03, kOptKindKeyword, 0, 0,
        kOptModPlain, optCADModeCallback, 0, kManagedServicesWords, 2),
    // NASNODENAME
    Row(496, ARR(nasNodeName), kOptTypeChars, kAll, kOptClassAll, 0xFF, kOptKindToken, 1, 64,
        kOptModPlain, optGeneralCallback, 0, nullptr, 0),
    // INCLUDE.FS.NAS
    Row(497, kNoField, kOptTypeU8, kAll, 0x325, 0x1B, kOptKindInclExcl, 0, 0, kOptModNoDefault,
        mxIECallBack, 0, nullptr, 0),
    // EXCLUDE.FS.NAS
    Row(498, kNoField, kOptTypeU8, kAll, 0x325, 0x1B, kOptKindInclExcl, 0, 0, kOptModNoDefault,
        mxIECallBack, 0, nullptr, 0),
    // DOMAIN.NAS
    Row(499, FLD(domainNasList), kOptTypeList, kAll, 0x305, 0x07, kOptKindSpecial, 0, 0,
        kOptModPlain, optNasDomainCallback, 0, nullptr, 0),
    // INCLUDE.SUBFILE
    Row(501, kNoField, kOptTypeU8, kAll, 0x325, 0x1B, kOptKindInclExcl, 0, 0, kOptModNoDefault,
        mxIECallBack, 0, nullptr, 0),
    // EXCLUDE.SUBFILE
    Row(502, kNoField, kOptTypeU8, kAll, 0x325, 0x1B, kOptKindInclExcl, 0, 0, kOptModNoDefault,
        mxIECallBack, 0, nullptr, 0),
    // INCLUDE.COMPRESSION
    Row(503, kNoField, kOptTypeU8, kAll, 0x365, 0x1B, kOptKindInclExcl, 0, 0, kOptModNoDefault,
        mxIECallBack, 0, nullptr, 0),
    // EXCLUDE.COMPRESSION
    Row(504, kNoField, kOptTypeU8, kAll, 0x365, 0x1B, kOptKindInclExcl, 0, 0, kOptModNoDefault,
        mxIECallBack, 0, nullptr, 0),
    // INCLUDE.SYSTEMOBJECT
    Row(505, kNoField, kOptTypeU8, kOther, 0x325, 0x0B, kOptKindInclExcl, 0, 0, kOptModNoDefault,
        mxIECallBack, 0, nullptr, 0),
    // EXCLUDE.SYSTEMOBJECT
    Row(506, kNoField, kOptTypeU8, kOther, 0x325, 0x0B, kOptKindInclExcl, 0, 0, kOptModNoDefault,
        mxIECallBack, 0, nullptr, 0),
    // EXCLUDE.RESTORE
    Row(507, kNoField, kOptTypeU8, kAll, 0x325, 0x1B, kOptKindInclExcl, 0, 0, kOptModNoDefault,
        mxIECallBack, 0, nullptr, 0),
    // INCLUDE.SYSTEMSTATE
    Row(508, kNoField, kOptTypeU8, kOther, 0x325, 0x0B, kOptKindInclExcl, 0, 0, kOptModNoDefault,
        mxIECallBack, 0, nullptr, 0),
    // EXCLUDE.SYSTEMSERVICE
    Row(509, kNoField, kOptTypeU8, kOther, 0x325, 0x0B, kOptKindInclExcl, 0, 0, kOptModNoDefault,
        mxIECallBack, 0, nullptr, 0),
    // LOCALBACKUPSET
    Row(511, FLD(localBackupSet), kOptTypeBool, kAll, kOptClassAll, 0x20, kOptKindToggle, 1, 0,
        kOptModPlain, optGeneralCallback, 0, nullptr, 0),
    // USEDIRECTORY
    Row(512, FLD(useDirectory), kOptTypeBool, kOther, kOptClassAll, 0x05, kOptKindToggle, 1, 0,
        kOptModPlain, optGeneralCallback, 0, nullptr, 0),
    // ASRMODE
    Row(513, FLD(asrMode), kOptTypeBool, kOther, kOptClassAll, 0x01, kOptKindToggle, 1, 0,
        kOptModPlain, optGeneralCallback, 0, nullptr, 0),
    // COMPUTERNAME
    Row(515, ARR(computerName), kOptTypeChars, kOther, kOptClassAll, 0x20, kOptKindToken, 1, 64,
        kOptModPlain, optGeneralCallback, 0, nullptr, 0),
    // ASRFILESPATH
    Row(516, ARR(asrFilesPath), kOptTypeChars, kOther, kOptClassAll, 0x01, kOptKindTokenCase, 0,
        1024, kOptModKeepCase, optGeneralCallback, 0, nullptr, 0),
    // IMAGE
    Row(517, FLD(image), kOptTypeBool, kAll, kOptClassAll, 0x20, kOptKindToggle, 1, 0, kOptModPlain,
        optGeneralCallback, 0, nullptr, 0),
    // ENABLELANFREE
    Row(525, FLD(enableLanFree), kOptTypeBool, kAll, kOptClassAll, 0x03, kOptKindToggle, 1, 0,
        kOptModPlain, optGeneralCallback, 0, nullptr, 0),
    // LANFREECOMMMETHOD
    Row(526, FLD(lanFreeCommMethod), kOptTypeS32, kAll, kOptClassAll, 0x03, kOptKindSpecial, 0, 0,
        kOptModPlain, optCommCallback, 0, nullptr, 1),
    // LANFREETCPPORT
    Row(527, FLD(lanFreeTcpPort), kOptTypeS32, kAll, kOptClassAll, 0x03, kOptKindRange, 1, 32767,
        kOptModPlain, optGeneralCallback, 0, nullptr, 1500),
    // LANFREESHMPORT
    Row(528, FLD(lanFreeShmPort), kOptTypeS32, kAll, kOptClassAll, 0x03, kOptKindRange, 1000, 32767,
        kOptModPlain, optGeneralCallback, 0, nullptr, 1510),
    // LANFREETCPSERVERADDRESS
    Row(529, ARR(lanFreeTcpServerAddress), kOptTypeChars, kAll, kOptClassAll, 0x03, kOptKindToken,
        1, 64, kOptModPlain, optGeneralCallback, 0, nullptr, 0),
    // SNAPSHOTCACHESIZE
    Row(576, FLD(snapshotCacheSize), kOptTypeS32, kAll, kOptClassAll, 0x03, kOptKindRange, 1, 100,
        kOptModPlain, optGeneralCallback, 0, nullptr, 100),
    // SNAPSHOTCACHELOCATION
    Row(577, ARR(snapshotCacheLocation), kOptTypeChars, kOther, kOptClassAll, 0x05, kOptKindSpecial,
        0, 1023, kOptModKeepCase, optSnapshotCallback, 0, nullptr, 0),
    // PRESNAPSHOTCMD
    Row(578, ARR(preSnapshotCmd), kOptTypeChars, kAll, kOptClassAll, 0x03, kOptKindSpecial, 0, 1279,
        kOptModKeepCase, optSnapshotCallback, 0, nullptr, 0),
    // POSTSNAPSHOTCMD
    Row(579, ARR(postSnapshotCmd), kOptTypeChars, kAll, kOptClassAll, 0x03, kOptKindSpecial, 0,
        1279, kOptModKeepCase, optSnapshotCallback, 0, nullptr, 0),
    // IMAGEGAPSIZE
    Row(580, FLD(imageGapSize), kOptTypeU32, kAll, 0x345, 0x03, kOptKindSize, 0, 0xFFFFFFFF,
        kOptModPlain, optGeneralCallback, 0, nullptr, 32),
    // SNAPSHOTFSIDLEWAIT
    Row(582, FLD(snapshotFsIdleWait), kOptTypeS32, kOther, kOptClassAll, 0x05, kOptKindSpecial, 0,
        999, kOptModPlain, optSnapshotFsIdleWaitCallback, 0, nullptr, 0),
    // SNAPSHOTFSIDLERETRIES
    Row(583, FLD(snapshotFsIdleRetries), kOptTypeS32, kOther, kOptClassAll, 0x05, kOptKindRange, 0,
        99, kOptModPlain, optGeneralCallback, 0, nullptr, 0),
    // PRESERVELASTACCESSDATE
    Row(584, FLD(preserveLastAccessDate), kOptTypeBool, kAll, kOptClassAll, 0x05, kOptKindToggle, 1,
        0, kOptModPlain, optGeneralCallback, 0, nullptr, 0),
    // FILELEVELTYPE
    Row(587, kNoField, kOptTypeU8, kAll, kOptClassAll, 0x20, kOptKindInclExcl, 0, 0, kOptModPlain,
        optGeneralCallback, 0, nullptr, 0),
    // RESETARCHIVEATTRIBUTE
    Row(596, FLD(resetArchiveAttribute), kOptTypeBool, kOther, kOptClassAll, 0x05, kOptKindToggle,
        1, 0, kOptModPlain, optGeneralCallback, 0, nullptr, 0),
    // FRSPRIMARYRESTORE
    Row(597, FLD(frsPrimaryRestore), kOptTypeBool, kOther, kOptClassAll, 0x01, kOptKindToggle, 1, 0,
        kOptModPlain, optGeneralCallback, 0, nullptr, 0),
    // NWIPCPORT
    Row(600, FLD(nwIpcPort), kOptTypeS32, kOther, kOptClassAll, 0x04, kOptKindRange, 0, 32767,
        kOptModPlain, optGeneralCallback, 0, nullptr, 0),
    // ENABLEARCHIVERETENTIONPROTECTION
    Row(605, FLD(enableArchiveRetentionProtection), kOptTypeBool, kAll, kOptClassAll, 0xFF,
        kOptKindToggle, 1, 0, kOptModPlain, optGeneralCallback, 0, nullptr, 0),
    // EXCLUDE.ATTRIBUTE.SYMLINK
    Row(608, kNoField, kOptTypeU8, kAll, 0x325, 0x1B, kOptKindInclExcl, 0, 0, kOptModNoDefault,
        mxIECallBack, 0, nullptr, 0),
    // INCLUDE.ATTRIBUTE.SYMLINK
    Row(609, kNoField, kOptTypeU8, kAll, 0x325, 0x1B, kOptKindInclExcl, 0, 0, kOptModNoDefault,
        mxIECallBack, 0, nullptr, 0),
    // CASESENSITIVEAWARE
    Row(610, FLD(caseSensitiveAware), kOptTypeBool, kAll, kOptClassAll, 0xFF, kOptKindToggle, 1, 0,
        kOptModPlain, optGeneralCallback, 0, nullptr, 0),
    // CLUSTERDISKSONLY
    Row(611, FLD(clusterDisksOnly), kOptTypeBool, kOther, kOptClassAll, 0x03, kOptKindToggle, 1, 0,
        kOptModPlain, optGeneralCallback, 1, nullptr, 0),
    // ERRORLOGMAX
    Row(614, FLD(errorLogMax), kOptTypeU32, kAll, kOptClassAll, 0x03, kOptKindRange, 0, 2146435072,
        kOptModMega, optGeneralCallback, 1, nullptr, 0),
    // SCHEDLOGMAX
    Row(615, FLD(schedLogMax), kOptTypeU32, kAll, kOptClassAll, 0x03, kOptKindRange, 0, 2146435072,
        kOptModMega, optGeneralCallback, 1, nullptr, 0),
    // VDMNODE
    Row(620, FLD(vdmNodeList), kOptTypeList, kAll, kOptClassAll, 0xFF, kOptKindSpecial, 1, 1024,
        kOptModPlain, optDPNodeCallback, 0, nullptr, 0),
    // HSMREPARSETAG
    Row(621, FLD(hsmReparseTag), kOptTypeU32, kOther, kOptClassAll, 0x04, kOptKindRange, 0,
        0xFFFFFFFF, kOptModPlain, optGeneralCallback, 0, nullptr, 0),
    // ASNODENAME
    Row(700, ARR(asNodeName), kOptTypeChars, kAll, kOptClassAll, 0x03, kOptKindSpecial, 0, 64,
        kOptModPlain, optAsNodeNameCallback, 0, nullptr, 0),
    // TCPCADADDRESS
    Row(701, ARR(tcpCadAddress), kOptTypeChars, kAll, kOptClassAll, 0x03, kOptKindToken, 1, 64,
        kOptModPlain, optGeneralCallback, 0, nullptr, 0),
    // VSSALTSTAGINGDIR
    Row(710, ARR(vssAltStagingDir), kOptTypeChars, kOther, kOptClassAll, 0x01, kOptKindName, 1,
        1024, kOptModPath, optGeneralCallback, 0, nullptr, 0),
    // VSSUSESYSTEMPROVIDER
    Row(711, FLD(vssUseSystemProvider), kOptTypeBool, kOther, kOptClassAll, 0x01, kOptKindToggle, 1,
        0, kOptModPlain, optGeneralCallback, 0, nullptr, 0),
    // JOURNALPIPE
    Row(724, ARR(journalPipe), kOptTypeChars, kAll, kOptClassAll, 0x03, kOptKindTokenCase, 1, 256,
        kOptModKeepCase, optGeneralCallback, 0, nullptr, 0, "/tmp/kvdjbbd.pipe.jnlSessionMgr"),
    // SKIPACL
    Row(725, FLD(skipACL), kOptTypeBool, kAll, kOptClassAll, 0x05, kOptKindToggle, 1, 0,
        kOptModPlain, optGeneralCallback, 0, nullptr, 0),
    // SKIPACLUPDATECHECK
    Row(726, FLD(skipACLUpdateCheck), kOptTypeBool, kAll, kOptClassAll, 0xFF, kOptKindToggle, 1, 0,
        kOptModPlain, optGeneralCallback, 0, nullptr, 0),
    // NOSNAPRESTORE
    Row(729, FLD(noSnapRestore), kOptTypeBool, kAll, kOptClassAll, 0xFF, kOptKindToggle, 1, 0,
        kOptModPlain, optGeneralCallback, 0, nullptr, 0),
    // ICATPASSWORD
    Row(732, ARR(icatPassword), kOptTypeChars, kAll, kOptClassAll, 0x03, kOptKindTokenCase, 0, 64,
        kOptModKeepCase, optGeneralCallback, 0, nullptr, 0),
    // SRVPREPOSTSCHEDDISABLED
    Row(740, FLD(srvPrePostSchedDisabled), kOptTypeBool, kAll, kOptClassAll, 0x03, kOptKindToggle,
        1, 0, kOptModPlain, optGeneralCallback, 0, nullptr, 0),
    // SCHEDRESTRETRDISABLED
    Row(741, FLD(schedRestRetrDisabled), kOptTypeBool, kAll, kOptClassAll, 0x03, kOptKindToggle, 1,
        0, kOptModPlain, optGeneralCallback, 0, nullptr, 0),
    // SRVPREPOSTSNAPDISABLED
    Row(742, FLD(srvPrePostSnapDisabled), kOptTypeBool, kAll, kOptClassAll, 0x03, kOptKindToggle, 1,
        0, kOptModPlain, optGeneralCallback, 0, nullptr, 0),
    // SSL
    Row(745, FLD(ssl), kOptTypeBool, kAll, kOptClassAll, 0x03, kOptKindToggle, 1, 0, kOptModPlain,
        optGeneralCallback, 0, nullptr, 0),
    // SNAPSHOTPROVIDERFS
    Row(751, FLD(snapshotProviderFs), kOptTypeS32, kAll, kOptClassAll, 0x03, kOptKindKeyword, 0, 0,
        kOptModPlain, optGeneralCallback, 0, kSnapshotProviderWords, 0),
    // SNAPSHOTPROVIDERIMAGE
    Row(752, FLD(snapshotProviderImage), kOptTypeS32, kAll, kOptClassAll, 0x03, kOptKindKeyword, 0,
        0, kOptModPlain, optGeneralCallback, 0, kSnapshotProviderWords, 0),
    // EFSDECRYPT
    Row(755, FLD(efsDecrypt), kOptTypeBool, kOther, kOptClassAll, 0x05, kOptKindToggle, 1, 0,
        kOptModPlain, optGeneralCallback, 0, nullptr, 0),
    // VMLIST
    Row(756, ARR(vmList), kOptTypeChars, kOther, kOptClassAll, 0x03, kOptKindByType, 0, 0,
        kOptModKeepCase, optVMListCallback, 0, nullptr, 0),
    // VMCHOST
    Row(757, ARR(vmcHost), kOptTypeChars, kOther, kOptClassAll, 0x03, kOptKindTokenCase, 1, 64,
        kOptModKeepCase, optGeneralCallback, 0, nullptr, 0),
    // VMCUSER
    Row(758, ARR(vmcUser), kOptTypeChars, kOther, kOptClassAll, 0x03, kOptKindTokenCase, 1, 64,
        kOptModKeepCase, optGeneralCallback, 0, nullptr, 0),
    // VMCPW
    Row(759, ARR(vmcPw), kOptTypeChars, kOther, kOptClassAll, 0x03, kOptKindTokenCase, 0, 64,
        kOptModKeepCase, optGeneralCallback, 0, nullptr, 0),
    // VMBACKUPTYPE
    Row(760, FLD(vmBackupType), kOptTypeS32, kOther, kOptClassAll, 0x03, kOptKindKeyword, 0, 0,
        kOptModPlain, optGeneralCallback, 0, kVmBackupTypeWords, 0),
    // DISABLENQR
    Row(761, FLD(disableNQR), kOptTypeBool, kAll, kOptClassAll, 0xFF, kOptKindToggle, 1, 0,
        kOptModPlain, optGeneralCallback, 0, nullptr, 0),
    // RESTORECHECKSTUBACCESS
    Row(763, FLD(restoreCheckStubAccess), kOptTypeBool, kAll, kOptClassAll, 0x03, kOptKindToggle, 1,
        0, kOptModPlain, optGeneralCallback, 0, nullptr, 0),
    // VMBACKDIR
    Row(764, ARR(vmBackDir), kOptTypeChars, kOther, kOptClassAll, 0x03, kOptKindName, 1, 1024,
        kOptModPath, optGeneralCallback, 0, nullptr, 0),
    // DOMAIN.SNAPSHOT
    Row(765, FLD(domainSnapshotList), kOptTypeList, kAll, 0x305, 0x07, kOptKindSpecial, 0, 0,
        kOptModPlain, optSnapDomainCallback, 0, nullptr, 0),
    // METHOD
    Row(767, FLD(method), kOptTypeS32, kAll, kOptClassAll, 0xFF, kOptKindKeyword, 0, 0,
        kOptModPlain, optGeneralCallback, 0, kMethodWords, 0),
    // OFFLOADNODENAME
    Row(768, ARR(offloadNodeName), kOptTypeChars, kAll, kOptClassAll, 0x03, kOptKindSpecial, 0, 64,
        kOptModPlain, optMachineNameCallback, 0, nullptr, 0),
    // SNAPSHOTPOLICY
    Row(770, FLD(snapshotPolicy), kOptTypeString, kAll, kOptClassAll, 0xFF, kOptKindSpecial, 0, 0,
        kOptModPlain, optMCCallback, 0, nullptr, 0),
    // VMBACKNODELETE
    Row(772, FLD(vmBackNoDelete), kOptTypeBool, kOther, kOptClassAll, 0x03, kOptKindToggle, 1, 0,
        kOptModPlain, optGeneralCallback, 0, nullptr, 0),
    // SCHEDCMDEXCEPTION
    Row(774, FLD(schedCmdExceptionList), kOptTypeList, kAll, kOptClassAll, 0x03, kOptKindSpecial, 1,
        1024, kOptModPlain, optSchedCmdExceptionCallback, 0, nullptr, 0),
    // SRVOPTSETENCRYPTIONDISABLED
    Row(775, FLD(srvOptSetEncryptionDisabled), kOptTypeBool, kAll, kOptClassAll, 0x03,
        kOptKindToggle, 1, 0, kOptModPlain, optGeneralCallback, 0, nullptr, 0),
    // STAGINGDIRECTORY
    Row(776, ARR(stagingDirectory), kOptTypeChars, kAll, kOptClassAll, 0x05, kOptKindName, 1, 1024,
        kOptModPath, optGeneralCallback, 0, nullptr, 0),
    // RKREPOSLOCATION
    Row(779, ARR(rkReposLocation), kOptTypeChars, kOther, kOptClassAll, 0x20, kOptKindTokenCase, 0,
        1024, kOptModKeepCase, optGeneralCallback, 0, nullptr, 0),
    // RKBRANCH
    Row(780, ARR(rkBranch), kOptTypeChars, kOther, kOptClassAll, 0x20, kOptKindTokenCase, 0, 64,
        kOptModKeepCase, optGeneralCallback, 0, nullptr, 0),
    // RKSERVER
    Row(781, ARR(rkServer), kOptTypeChars, kOther, kOptClassAll, 0x20, kOptKindTokenCase, 0, 64,
        kOptModKeepCase, optGeneralCallback, 0, nullptr, 0),
    // RKPOLICYNAME
    Row(782, ARR(rkPolicyName), kOptTypeChars, kOther, kOptClassAll, 0x20, kOptKindTokenCase, 0, 64,
        kOptModKeepCase, optGeneralCallback, 0, nullptr, 0),
    // RKCLIENTNAME
    Row(783, ARR(rkClientName), kOptTypeChars, kOther, kOptClassAll, 0x20, kOptKindTokenCase, 0, 64,
        kOptModKeepCase, optGeneralCallback, 0, nullptr, 0),
    // RKVOLUMENAME
    Row(784, ARR(rkVolumeName), kOptTypeChars, kOther, kOptClassAll, 0x20, kOptKindTokenCase, 0, 64,
        kOptModKeepCase, optGeneralCallback, 0, nullptr, 0),
    // BACKMC
    Row(785, FLD(backMC), kOptTypeString, kOther, kOptClassAll, 0x20, kOptKindByType, 0, 0,
        kOptModPlain, optGeneralCallback, 0, nullptr, 0),
    // SKIPMISSINGSYSWFILES
    Row(797, FLD(skipMissingSysWFiles), kOptTypeBool, kAll, kOptClassAll, 0xFF, kOptKindToggle, 1,
        0, kOptModPlain, optGeneralCallback, 0, nullptr, 0),
    // ZZZLASTENTRY
    Row(999, kNoField, kOptTypeU8, kAll, kOptClassAll, 0xFF, kOptKindByType, 0, 0, kOptModNoDefault,
        optGeneralCallback, 0, nullptr, 0),
};

// The array takes its length from the rows above, so dividing its size by that of one entry gives
// the real number of rows, the closing ZZZLASTENTRY included. Adding or removing a row without
// changing kOptionRowCount stops the build here, before code that relies on the constant could run
// past the end or miss the last rows. Only the number is compared: two exchanged rows or a
// repeated id pass this check, so the ascending order of the ids has to be kept by hand when a row
// is added.
static_assert(sizeof(optionTable) / sizeof(optionTable[0]) == kOptionRowCount);
