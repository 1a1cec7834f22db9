// The options of one end of a message queue, as the tests open them.
#pragma once

#include "wince.h"

inline MSGQUEUEOPTIONS QueueOptions(BOOL read, DWORD maxMessages = 2, DWORD maxSize = 20, DWORD flags = 0) {
  MSGQUEUEOPTIONS o{};
  o.dwSize = sizeof o;
  o.dwFlags = flags;
  o.dwMaxMessages = maxMessages;
  o.cbMaxMessage = maxSize;
  o.bReadAccess = read;
  return o;
}
