// Router posts, the help URL and the host table over the router client:
// the router that the platform library's posts reach through Post_Router.
// Each operation connects when no connection to the router is open
// (without registering), calls and waits without a time limit, and closes
// a connection it opened.
#pragma once

#include "platform/posts.h"

// Installs the router client as the posts' router (Post_SetRouter).
void kivrfc_install_posts(void);
