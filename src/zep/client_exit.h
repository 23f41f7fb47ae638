// The exit handler of the graphical client and the session starter: when
// the process exits through the run-time it asks ciserver:delete_addr_file
// to remove the session's address file and closes the socket layer.  A
// failure of either ends the process with status 1.
#pragma once

// Registers the handler with the run-time's exit functions (once).
void client_exit_register();
// The handler itself: 1 when everything succeeded.
int client_exit_run();
