// Why a file handed to the host was refused, in a few words: the text a
// message puts after the file's name.
#pragma once

#include "foundation/KTErr.h"

#include <cstdint>
#include <string>

// The reason for a refusal of the file reader with the size bound
// `maxBytes`: "larger than 8 MB, the most <kind> may be" for a file over
// the bound, "a folder", "not a regular file", "no such file", or
// "cannot be read (<status name>)". `kind` names the file's kind ("a preset
// file").
std::string FileRefusalReason(KTErr status, uint64_t maxBytes, const std::string& kind);

// Whether the status says the file was refused as it is (too large, a
// folder, a pipe or device) rather than missing or unreadable for now.
bool IsFileRefusal(KTErr status);
