// The socket bridge's stream code, shared by the board's server and the cut
// proxy: a listening socket that appears at its path only once it listens,
// a connection to one, bounded sends, and the messages of a stream (a
// 4-byte little-endian length, then that many bytes).
#pragma once

#include "busaccess/U2CFrame.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace u2csim::socketio {

// A non-blocking socket listening at `path`, bound under a staging name
// and renamed once it listens: whoever sees the path can connect at once.
// -1 with the reason when it cannot be made.
int Listen(const std::string& path, std::string& error);
// A stream to the socket at `path`, or -1.
int Connect(const std::string& path);
// Sends every byte; false when the peer is gone or took nothing for
// `timeoutMs` (a peer that stops reading never holds the sender for ever).
bool SendAll(int fd, const uint8_t* p, size_t n, int timeoutMs);

enum class Framing { partial, whole, tooLong };
// Whether `pending` starts with a whole message (its length after the
// 4-byte header in `length`), not yet, or one longer than the socket bridge
// takes.
Framing FrontMessage(const u2c::Bytes& pending, uint32_t& length);

} // namespace u2csim::socketio
