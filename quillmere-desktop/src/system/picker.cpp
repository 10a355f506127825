#include "system/picker.hpp"

#include <gtk/gtk.h>

namespace quillmere::desktop::system {
namespace {

// GTK is started on first use only, so a session without pickers never touches it; it must not
// switch the process to the user's locale behind the rest of the program's back.
bool gtk_ready() {
  static const bool ok = [] {
    gtk_disable_setlocale();
    return gtk_init_check(nullptr, nullptr) == TRUE;
  }();
  return ok;
}

// Lets GTK finish closing the dialog before control returns to the window loop.
void settle() {
  while (gtk_events_pending()) gtk_main_iteration();
}

std::vector<std::filesystem::path> run_chooser(GtkFileChooserAction action, const char* title,
                                               bool multiple) {
  std::vector<std::filesystem::path> out;
  if (!gtk_ready()) return out;
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(title, nullptr, action, "_Open", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, multiple ? TRUE : FALSE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    GSList* names = gtk_file_chooser_get_filenames(chooser);
    for (GSList* it = names; it; it = it->next) {
      out.emplace_back(static_cast<const char*>(it->data));
      g_free(it->data);
    }
    g_slist_free(names);
  }
  g_object_unref(dialog);
  settle();
  return out;
}

}  // namespace

std::optional<std::filesystem::path> pick_folder_dialog() {
  auto paths = run_chooser(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "Choose a folder to send", false);
  if (paths.empty()) return std::nullopt;
  return paths.front();
}

std::vector<std::filesystem::path> pick_files_dialog() {
  return run_chooser(GTK_FILE_CHOOSER_ACTION_OPEN, "Choose files to send", true);
}

}  // namespace quillmere::desktop::system
