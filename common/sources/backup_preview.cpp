#include "common/sources/backup_preview.h"
