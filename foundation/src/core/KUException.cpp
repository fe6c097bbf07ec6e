/*
 * Turns the exception being handled into a status or a text by rethrowing it and catching it by
 * type. Outside a catch block there is no current exception, and both calls say so in their own
 * way.
 */
#include "foundation/KUException.h"

#include <exception>
#include <new>

KTErr KUCurrentExceptionStatus() noexcept {
    const std::exception_ptr current = std::current_exception();
    if (!current)
        return eExceptionErr;
    try {
        std::rethrow_exception(current);
    } catch (const std::bad_alloc&) {
        return eMemNewFailed;
    } catch (...) {
        return eExceptionErr;
    }
}

// The outer try keeps the call noexcept: if building the returned string throws, an empty string
// comes back instead.
std::string KUCurrentExceptionText() noexcept {
    const std::exception_ptr current = std::current_exception();
    try {
        if (!current)
            return "no exception";
        try {
            std::rethrow_exception(current);
        } catch (const std::bad_alloc&) {
            return "out of memory";
        } catch (const std::exception& e) {
            return e.what();
        } catch (...) {
            return "unknown exception";
        }
    } catch (...) {
        // The text could not be made.
        return std::string();
    }
}
