#include "Main.h"
#include "rtl/Lifecycle.h"

namespace {

void MainBody() {}

constexpr rtl::Module Modules[] = {{InitializeMain, nullptr}};

} // namespace

// Arguments are ignored, so the command line is never looked at.
int main() { return rtl::RunProgram(Modules, MainBody); }
