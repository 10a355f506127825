#pragma once
// Keeping a received pack on disk before its receipt goes out. The pack arrives in a partial file
// (already flushed to disk by the fetcher); these put it where it belongs without ever replacing
// anything the user has, and flush the folder so that the new name survives a crash too.

#include <filesystem>
#include <string>
#include <string_view>

#include "quillmere/error.hpp"

namespace quillmere::cli {

// Renames `partial` to `name` in its folder, or to the first free numbered form of it, never
// replacing anything; returns the new path.
Result<std::filesystem::path> keep_received_file(const std::filesystem::path& partial,
                                                 const std::string& name);

// The folder the partial file of `receive -o PATH` goes into (PATH's, or the working folder for
// "-"), checked before anything is fetched: a folder PATH, a missing or unwritable folder, or
// (unless `force`) an existing PATH is refused at once.
Result<std::filesystem::path> check_output_place(std::string_view out, bool force);

// Puts the finished partial file where -o says: renamed to PATH (over an existing file only with
// `force`), or copied to standard output for "-" (the partial file then stays until the caller
// removes it). Returns where the bytes are.
Result<std::filesystem::path> store_output(const std::filesystem::path& partial,
                                           std::string_view out, bool force);

}  // namespace quillmere::cli
