#include "resources/data/program_resources.h"

namespace mv {

// Generated at build time from the files listed in CMakeLists.txt.
void fillDataResources(ResourceModule& Module);

namespace {

ResourceModule makeModule() {
  ResourceModule module;
  fillDataResources(module);
  return module;
}

}  // namespace

const ResourceModule& ProgramResources() {
  static const ResourceModule module = makeModule();
  return module;
}

}  // namespace mv
