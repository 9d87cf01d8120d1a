// Nothing of the plug-in waits here any longer.
#include "plugins/volume/img_pending.h"
