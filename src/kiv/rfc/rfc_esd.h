// Engine start through an engine-start daemon, over the remote-call layer:
// the client's exchange that ends with the daemon connection entered in the
// connection table as the connection to the new engine, the message that
// ends a daemon, and the engine's success note to its daemon.
#pragma once

#include "kiv/rfc/rfc.h"

// 0 when the engine started and its connection is in the table; 1 when the
// start failed after the daemon was reached (6552 with the daemon's or
// engine's text when it said why); -1 when the daemon cannot be reached.
int Rfc_connect_esd_engine(const char* first, const char* daemon, const char* user,
                           const char* password, const char* database, const char* log,
                           rfc_conn_cb cb, void* data);
// Sends "!ENDNOW!" to the daemon on a connection of its own: the send's
// result, or 0 when the daemon cannot be reached.
int Rfc_terminate_esd(const char* daemon);
// "!WEBUIE!" with "SUCCESS" and the own address on the daemon socket; 1
// when the process was not started by a daemon.
int Rfc_send_ui_success(void);
