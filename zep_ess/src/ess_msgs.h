// The service's message table (the message file of its event source).
#pragma once
#include <cstddef>

#include "win32/w32_eventlog.h"

extern const w32_event_message ess_messages[];
extern const size_t ess_message_count;
