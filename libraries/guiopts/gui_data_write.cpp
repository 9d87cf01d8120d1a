// Writing the GUI data back into the option files.
#include "libraries/guiopts/gui_data.h"

// Writing the changes back comes with the save path of the preferences.
int optionCommonClass::setCommonGuiData(optCommonGuiData*) { return 0; }
