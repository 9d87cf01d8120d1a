// A catalogue text as a value in a listing.
#pragma once

#include <string>

// Message msgNum without inserts and without its trailing line ends and
// blanks; "" when there is none.
std::string clcCatalogueText(int msgNum);
