// The launcher: starts the workbench in its native window.
#pragma once

namespace kestrova::desktop::native {

// Registers the Workbench page on an application of its own, then runs the
// page toolkit in window mode: a 1200 x 800 window titled
// "Kestrova — 科研工作台" showing the Workbench page served on a loopback port.
// Returns when the user has closed the window.
void main();

}  // namespace kestrova::desktop::native
