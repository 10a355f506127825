#include "system/threads.hpp"

#include <pthread.h>

#include <algorithm>
#include <string>

#if defined(__APPLE__)
#include <pthread/qos.h>
#else
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace quillmere::desktop::system {

void name_this_thread(const char* name) {
#if defined(__APPLE__)
  pthread_setname_np(name);
#else
  // Linux keeps at most 15 characters of a thread's name.
  std::string shown(name);
  shown.resize(std::min<std::size_t>(shown.size(), 15));
  pthread_setname_np(pthread_self(), shown.c_str());
#endif
}

void lower_this_thread_priority() {
#if defined(__APPLE__)
  pthread_set_qos_class_self_np(QOS_CLASS_UTILITY, 0);
#else
  // On Linux a nice value belongs to the thread, not the process: raising it on this thread's
  // id leaves every other thread as it was. Raising needs no privilege.
  const auto tid = static_cast<id_t>(syscall(SYS_gettid));
  (void)setpriority(PRIO_PROCESS, tid, 19);
#endif
}

}  // namespace quillmere::desktop::system
