#pragma once
// What a thread of ours tells the operating system about itself: its name (shown by debuggers
// and `top -H`) and, for work that must never hold up what is on the screen, a lower priority.

namespace quillmere::desktop::system {

// Names the calling thread; longer names are cut to what the system keeps.
void name_this_thread(const char* name);

// Makes the calling thread yield to every thread of normal priority, the interface and the
// frames it draws among them: it runs on what they leave of the processor. Best effort: a
// system that refuses leaves the thread as it was.
void lower_this_thread_priority();

}  // namespace quillmere::desktop::system
