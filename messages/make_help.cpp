// Writes vltc's help file: the sections as written, then the message part,
// one entry per message of the catalogue source between lines of 50 dashes.
// Usage: make_help sections.txt vltclientV3.msg out.hlp
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

namespace {

// The text of one catalogue line (N "VLMnnnnS \001text"), its escapes
// and response letters removed; empty for a line that is no entry.
std::string entryText(const std::string& line) {
  size_t open = line.find('"');
  if (open == std::string::npos || line.empty() || line[0] < '0' || line[0] > '9') return "";
  size_t close = line.rfind('"');
  if (close <= open) return "";
  std::string raw = line.substr(open + 1, close - open - 1);
  std::string text;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\\' || i + 1 >= raw.size()) {
      text += raw[i];
      continue;
    }
    char next = raw[++i];
    if (next == 'n' || next == 't') {
      text += ' ';
    } else if (next == '0' && i + 2 < raw.size()) {
      std::string octal = raw.substr(i, 3);
      i += 2;
      if (octal == "022") break;  // the response letters follow
    } else {
      text += next;
    }
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: make_help sections.txt catalogue.msg out.hlp\n";
    return 2;
  }
  std::ifstream sections(argv[1]), catalogue(argv[2]);
  std::ofstream out(argv[3]);
  if (!sections || !catalogue || !out) {
    std::cerr << "make_help: cannot open the files\n";
    return 1;
  }
  const std::string dashes(50, '-');
  std::string line;
  while (std::getline(sections, line)) out << line << '\n';
  out << dashes << '\n';
  while (std::getline(catalogue, line)) {
    std::string text = entryText(line);
    if (text.compare(0, 3, "VLM") != 0) continue;
    out << text << '\n' << dashes << '\n';
  }
  return out.good() ? 0 : 1;
}
