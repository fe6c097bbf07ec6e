/*
 * Checks what KUCurrentExceptionStatus and KUCurrentExceptionText report inside a catch-all
 * handler for several kinds of exception, and what they report when no exception is being handled.
 */
#include "foundation/KUException.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct Thrown {
    const char* what;
    std::function<void()> raise;
    KTErr status;
    std::string text;
};

} // namespace

// A handler says what it caught: memory as memory, any other exception in
// its own words or as unknown, never as memory.
TEST(CurrentException, StatusAndTextNameWhatWasCaught) {
    // A thrown KTErr is not passed through as its own status: it counts as an unknown exception,
    // eExceptionErr. The length error from reserve is reported with its what() text.
    const std::vector<Thrown> cases = {
        {"bad_alloc", [] { throw std::bad_alloc(); }, eMemNewFailed, "out of memory"},
        {"bad_array_new_length", [] { throw std::bad_array_new_length(); }, eMemNewFailed,
         "out of memory"},
        {"a vector too long",
         [] { std::vector<double>().reserve(std::vector<double>().max_size() + 1); }, eExceptionErr,
         "vector::reserve"},
        {"runtime_error", [] { throw std::runtime_error("the stream's device went away"); },
         eExceptionErr, "the stream's device went away"},
        {"a status", [] { throw KTErr(eFMFileNotFound); }, eExceptionErr, "unknown exception"},
    };
    for (const Thrown& c : cases) {
        SCOPED_TRACE(c.what);
        KTErr status = eNoErr;
        std::string text;
        try {
            c.raise();
            // Reached only if raise returns normally, which would leave status and text at their
            // defaults.
            ADD_FAILURE() << "nothing was thrown";
        } catch (...) {
            status = KUCurrentExceptionStatus();
            text = KUCurrentExceptionText();
        }
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(text, c.text);
    }
}

TEST(CurrentException, OutsideAHandlerNothingIsClaimed) {
    EXPECT_EQ(KUCurrentExceptionStatus(), eExceptionErr);
    EXPECT_EQ(KUCurrentExceptionText(), "no exception");
}
