// The product level table: builds and their version, release, level and
// product code.
// Incomplete: the table and its look-ups are still missing, so the start-up
// check has nothing to check yet (the product level table issue completes it).
#pragma once

// Start-up's check that the table knows this build (6.1.5, product 4).
void vrlmVerify(void);
