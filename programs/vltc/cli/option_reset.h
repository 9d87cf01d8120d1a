// Options given on one command of a loop, a macro or a schedule apply to
// that command only. Before such an option is validated into the process
// options its field is saved; after the command every saved field is put
// back, last first. Strings are saved as text and stored back through the
// options object, which owns them, so no copy of the options ever holds a
// pointer the object may free.
#pragma once

struct clientOptions;

// Saves the field of option id (no-op for an id without a row or field).
void clcSaveOptionField(clientOptions* options, int id);
// Puts every saved field back and forgets them.
void clcRestoreOptionFields(clientOptions* options);
