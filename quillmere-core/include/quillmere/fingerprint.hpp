#pragma once
// The fingerprint people compare between the sending and the receiving screen: the BLAKE3 digest
// of the whole pack (header, manifest and payload), so that it changes when anything in the pack
// changes, the names of its files included. The manifest's hash_blake3 covers the payload only
// and stays what it is. For a pack file the fingerprint is what `b3sum` prints for it; over
// Wi-Fi it is the digest the offer carries.

#include <string>
#include <string_view>

#include "quillmere/bytes.hpp"

namespace quillmere {

// 64 lowercase hexadecimal digits.
std::string pack_fingerprint(ByteView pack);

// The short form shown to people: the first 8 digits, a space, the next 8, " … ", the last 4
// ("1a2b3c4d 5e6f7a8b … 9c0d"). Texts of up to 20 characters are returned as they are.
std::string short_fingerprint(std::string_view hex);

}  // namespace quillmere
