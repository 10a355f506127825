#pragma once
// Handing files to the rest of the desktop: open with the default application, show in the file
// manager. Both return at once; failures are silent, as the user simply sees nothing open.

#include <filesystem>
#include <string>

namespace quillmere::desktop::system {

void open_path(const std::filesystem::path& path);
// A web address in the default browser.
void open_url(const std::string& url);
// Shows the item selected in the file manager, else opens its folder.
void reveal(const std::filesystem::path& path);
// file:// URI of an absolute path, every byte but unreserved ones and "/" percent-encoded.
std::string file_uri(const std::filesystem::path& path);

}  // namespace quillmere::desktop::system
