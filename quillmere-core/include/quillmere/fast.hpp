#pragma once
// The direct Wi-Fi transfer: sockets and the local-network rule, the PIN handshake and
// encrypted Session, the transfer of a pack, and the pairing ticket.

#include "quillmere/fast/net.hpp"
#include "quillmere/fast/spake2.hpp"
#include "quillmere/fast/ticket.hpp"
#include "quillmere/fast/transfer.hpp"
#include "quillmere/fast/wire.hpp"
