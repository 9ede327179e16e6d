// The models page at "/models" ("模型" in the navigation bar): each model
// that served the projects of the data folder, or a chosen set of them,
// judged by what the lab recorded of its iterations (research/scorecard.h),
// as a table and charts. Everything is read from the files of this machine.
//
// The chosen projects are kept in the address ("/models?projects=id1+id2"),
// so that a reload or a link shows the same set.
#pragma once

#include "ui/page.h"

namespace kestrova::desktop {

void models_page(ui::Page& page);

}  // namespace kestrova::desktop
