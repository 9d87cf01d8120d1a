// The platform hooks of the image plug-in's set-up and end: this platform
// needs neither.
#pragma once

// 0.
int psEnvSetUp();
void psEnvCleanUp();
