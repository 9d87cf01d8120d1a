// Test support of the registry tests: reading vltclientV3.msg into its
// entries and checking their form, reading the conversions of an entry's
// format, and finding the calls in the sources that pass a literal message
// number (with their inserts).
#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace catalogue_scan {

std::string readFile(const std::filesystem::path& path);

// The source tree (VLT_SOURCE_DIR) and its catalogue source.
std::filesystem::path sourceDir();
std::filesystem::path catalogueSource();

struct Checked {
  std::vector<std::string> problems;
  std::set<int> numbers;
  // The body of each well-formed entry (after the identifier, its blank and
  // the \001 marker, without the response letters), escapes read.
  std::map<int, std::string> bodies;
};

// Checks the whole .msg text against the registry rules.
Checked checkSource(const std::string& text);

// One printf conversion of a body.
struct Conversion {
  int stars = 0;       // '*' widths and precisions: one int argument each
  std::string length;  // "", "h", "l", "ll", "z", ...
  char letter = 0;     // d i o u x X c s p e E f g G a A
};

// The conversions of a body in order; false (with the reason) for a '%'
// that starts none.
bool conversionsOf(const std::string& body, std::vector<Conversion>* out, std::string* problem);

// The arguments a body reads: one per star and one per conversion.
int argumentsRead(const std::vector<Conversion>& conversions);

// A call that passes a literal message number.
struct Call {
  std::string function;
  int number = 0;
  bool takesInserts = false;         // false: the function has no insert list
  std::vector<std::string> inserts;  // the argument texts after the number's fixed arguments
  int line = 0;
};

// The calls of the message and log functions (and of the wrappers that pass
// their inserts on) in a source text. Comments are skipped; a number is a
// decimal literal or a constant kMsg... that the same text defines.
std::vector<Call> messageCalls(const std::string& code);

// What a call passes compared with what the body reads: "" when they agree,
// else the disagreement. An argument whose kind shows in the text (a string
// literal, c_str(), a whole-number or character literal) must meet a
// conversion of that kind.
std::string insertMismatch(const Call& call, const std::string& body);

// The source files scanned: .cpp and .h under the program folders, less the
// tests and their supports (which build fixture catalogues of their own).
std::vector<std::filesystem::path> scannedSources();

}  // namespace catalogue_scan
