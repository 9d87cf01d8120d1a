// TEST VM: single steps of the virtual-machine offload backup and vltc's own
// group commands for full virtual-machine backups, from a console menu or
// one choice given as the operand.
#pragma once

#include <string>
#include <vector>

namespace drivers {

// Runs one command line (an argument vector, never a shell): its exit code,
// the signal that ended it, or 901 when it could not be started. Tests
// replace it.
extern int (*vmRunCommand)(const std::vector<std::string>& argv);
// The program the group commands run: vltc itself (empty: "vltc").
extern std::string (*vmClientProgram)(void);

// The virtual file space of full virtual-machine backups.
inline constexpr char kVmFullFs[] = "/VMFULL";

}  // namespace drivers
