// What a program sets for the pages of the workbench when it registers them
// (register_workbench in desktop/pages.h).
#pragma once

#include "model/chat.h"

namespace kestrova::desktop {

struct WorkbenchOptions {
  // How long a research run waits for the model service at each step
  // (connecting, and every wait for data), in seconds: on the Workbench page
  // and on a project's page alike.
  double research_chat_timeout = model::DEFAULT_CHAT_TIMEOUT;
  // How long a connection test of the "/settings" page waits for the service
  // at each step, in seconds.
  double connection_check_timeout = model::DEFAULT_CHAT_TIMEOUT;
};

}  // namespace kestrova::desktop
