#pragma once
// Reaching an IPv6 link-local address given without its interface.

#include <chrono>

#include "quillmere/fast/net.hpp"

namespace quillmere::fast {

// Connects through every interface of this computer that has a link-local address of its own,
// all at once, and keeps the first connection made: two computers joined by a cable know each
// other's address but not which of their own interfaces leads there.
Result<TcpStream> connect_link_local(const SocketAddr& to, std::chrono::milliseconds timeout);

}  // namespace quillmere::fast
