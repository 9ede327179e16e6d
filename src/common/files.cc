#include "common/files.h"

namespace kestrova::files {

fs::path data_dir() { return home_dir() / ".kestrova-science"; }

}  // namespace kestrova::files
