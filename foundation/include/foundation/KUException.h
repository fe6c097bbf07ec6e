// What a catch-all handler caught, in the words and the status the rest of
// the program uses: call these inside a `catch (...)` block (or any catch
// block) to report the exception being handled rather than a guess.
#pragma once

#include "foundation/KTErr.h"

#include <string>

// eMemNewFailed for std::bad_alloc, eExceptionErr for any other exception
// (and outside a handler).
KTErr KUCurrentExceptionStatus() noexcept;

// "out of memory" for std::bad_alloc, the what() of any other
// std::exception, "unknown exception" for anything else thrown, "no
// exception" outside a handler. Empty only when the text itself cannot be
// made (memory).
std::string KUCurrentExceptionText() noexcept;
